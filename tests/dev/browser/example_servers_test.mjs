// The example application servers under examples/servers: each serves the
// compiled page on its own, and under `kiv dev` its page renders in headless
// Chromium and follows an edit of the template.
// Usage: node example_servers_test.mjs KIV EXAMPLES_DIR
import { execFileSync, spawn } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";

import { COUNT_CONNECTIONS, freePort, runInChromium } from "./run_in_chromium.mjs";

const [kiv, examples] = process.argv.slice(2).map((arg) => resolve(arg));
const SERVERS = { node: "Node", python: "Python", go: "Go" };
const WAIT = { timeout: 60000 };
const scratch = mkdtempSync(join(tmpdir(), "kiv-examples-"));
const NAME = "<b>Ada</b>";

// The environment of a production run: no development mode; go offline.
function environment(extra = {}) {
  const env = { ...process.env, NO_COLOR: "1", GOFLAGS: "", GOPROXY: "off", ...extra };
  delete env.KIV_DEV_MODE;
  delete env.KIV_DEV_SERVER;
  return env;
}

function deadline(promise, what, ms = 300000) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, fail) => (timer = setTimeout(() => fail(new Error(`timed out: ${what}`)), ms))),
  ]);
}

// Starts `command` through sh in its own process group and resolves
// `address` with the URL that the application server prints.
function start(command, args, dir, env) {
  const child = spawn(command, args, { cwd: dir, env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  let found;
  const address = new Promise((done) => (found = done));
  child.stdout.on("data", (chunk) => {
    out += chunk;
    const match = /listening on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
    if (match) found(match[1]);
  });
  child.stderr.on("data", (chunk) => (err += chunk));
  const exit = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
  return { child, address, exit, output: () => `stdout:\n${out}\nstderr:\n${err}` };
}

// Ends a process group this test started, by the id of its leader.
async function stop(started, signal = "SIGTERM") {
  if (started.child.exitCode !== null || started.child.signalCode !== null) return;
  try {
    process.kill(-started.child.pid, signal);
  } catch {}
  await deadline(started.exit, "the process to end", 30000).catch(() => process.kill(-started.child.pid, "SIGKILL"));
}

let copies = 0;
function copy(example) {
  const dir = join(scratch, `${example}-${copies++}`);
  cpSync(join(examples, example), dir, {
    recursive: true,
    filter: (path) => !/^(pages\.(js|py|go)|server|__pycache__)$/.test(basename(path)),
  });
  return dir;
}

function compileAndRun(dir) {
  return JSON.parse(/^compile_and_run = (\[.*\])$/m.exec(readFileSync(join(dir, "kiv.toml"), "utf8"))[1]);
}

const pageUrl = (address) => `${address}?name=${encodeURIComponent(NAME)}`;

// `kiv compile`, then the compile_and_run commands by hand: the last one
// serves the finished page, escaped.
async function servesTheCompiledPage(example) {
  const dir = copy(example);
  const env = environment({ PORT: "0" });
  execFileSync(kiv, ["compile"], { cwd: dir, env, stdio: "pipe" });
  const commands = compileAndRun(dir);
  for (const command of commands.slice(0, -1)) execFileSync("sh", ["-c", command], { cwd: dir, env, stdio: "pipe" });
  const server = start("sh", ["-c", commands.at(-1)], dir, env);
  try {
    const address = await deadline(server.address, `${example} server start`).catch((error) => {
      throw new Error(`${error.message}\n${server.output()}`);
    });
    const html = await (await fetch(pageUrl(address))).text();
    const expected = [`<h1 id="greeting">Hello, &lt;b&gt;Ada&lt;/b&gt;!</h1>`, "<li>kiv</li>", `<li>${SERVERS[example]}</li>`];
    for (const part of expected) if (!html.includes(part)) throw new Error(`no ${part} in ${html}`);
    if (html.includes("development_mode.js")) throw new Error("a production page in development mode");
  } finally {
    await stop(server);
  }
}

// `kiv dev` runs the commands itself; the server's page is the development
// shell, which Chromium fills from the development server.
async function rendersUnderKivDev(example, context) {
  const dir = copy(example);
  const temp = mkdtempSync(join(scratch, "tmp-"));
  const port = await freePort();
  const dev = start(kiv, ["dev", "--port", String(port)], dir, environment({ PORT: "0", TMPDIR: temp }));
  try {
    const address = await deadline(dev.address, `${example} server under kiv dev`).catch((error) => {
      throw new Error(`${error.message}\n${dev.output()}`);
    });
    const shell = await (await fetch(pageUrl(address))).text();
    if (!shell.includes(`http://127.0.0.1:${port}/development_mode.js`) || shell.includes("Hello,")) {
      throw new Error(`not the development shell: ${shell}`);
    }
    const page = await context.newPage();
    await page.addInitScript(COUNT_CONNECTIONS);
    await page.goto(pageUrl(address));
    const greeting = (text) =>
      page
        .waitForFunction((t) => document.querySelector("#greeting")?.textContent === t, text, WAIT)
        .catch((error) => {
          throw new Error(`${error.message}\n${dev.output()}`);
        });
    await greeting(`Hello, ${NAME}!`);
    // The page renders first and opens its event stream after: an edit
    // before the stream is open would never reach it.
    await page.waitForFunction(() => window.__connected >= 1, null, WAIT);
    const items = await page.$$eval("#items li", (list) => list.map((li) => li.textContent));
    if (JSON.stringify(items) !== JSON.stringify(["kiv", SERVERS[example]])) throw new Error(`items ${items}`);

    const template = join(dir, "index.kiv");
    writeFileSync(template, readFileSync(template, "utf8").replace("Hello,", "Welcome,"));
    await greeting(`Welcome, ${NAME}!`);
    await page.close();

    process.kill(dev.child.pid, "SIGINT");
    const { code } = await deadline(dev.exit, "kiv dev to end", 60000);
    if (code !== 0) throw new Error(`kiv dev exited with ${code}\n${dev.output()}`);
  } finally {
    await stop(dev);
  }
}

const tests = Object.keys(SERVERS).flatMap((example) => [
  { name: `${example}: serves the compiled page on its own`, body: () => servesTheCompiledPage(example) },
  { name: `${example}: renders and follows edits under kiv dev`, body: ({ context }) => rendersUnderKivDev(example, context) },
]);
const failed = await runInChromium(tests, () => rmSync(scratch, { recursive: true, force: true }));
process.exit(failed === 0 ? 0 : 1);
