// `kiv dev` end to end: the real command on a copy of a fixture project,
// its Node application server, and the page in headless Chromium.
// Usage: node kiv_dev_test.mjs KIV FIXTURE_PROJECT
import { execFileSync, spawn, spawnSync } from "node:child_process";
import {
  cpSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { COUNT_CONNECTIONS, freePort, runInChromium } from "./run_in_chromium.mjs";

const [kiv, fixture] = process.argv.slice(2).map((arg) => resolve(arg));
const WAIT = { timeout: 60000 };
const scratch = mkdtempSync(join(tmpdir(), "kiv-dev-e2e-"));
// kiv's cache: the one this run was given (CTest gives each test one of its
// own), else one in the scratch directory; never the user's.
if (!process.env.XDG_CACHE_HOME?.startsWith("/")) process.env.XDG_CACHE_HOME = join(scratch, "cache");
const KIV_CACHE = join(process.env.XDG_CACHE_HOME, "kiv");

// A fresh copy of the fixture, with `editConfig` applied to kiv.toml's text.
let copies = 0;
function project(editConfig = (text) => text) {
  const dir = join(scratch, `project-${copies++}`);
  cpSync(fixture, dir, { recursive: true });
  const config = join(dir, "kiv.toml");
  writeFileSync(config, editConfig(readFileSync(config, "utf8")));
  return dir;
}

// Runs `kiv dev` in `dir` with its own temporary directory; collects its
// output and resolves `ready` with the application server's line.
function startDev(dir, args = []) {
  const temp = mkdtempSync(join(scratch, "tmp-"));
  const child = spawn(kiv, ["dev", ...args], {
    cwd: dir,
    env: { ...process.env, TMPDIR: temp, NO_COLOR: "1", KIV_DEV_MODE: "enabled" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  let onLine;
  const app = new Promise((resolve) => (onLine = resolve));
  child.stdout.on("data", (chunk) => {
    out += chunk;
    const match = /app listening (\d+) pid (\d+) dev (\S+)/.exec(out);
    if (match) onLine({ port: Number(match[1]), pid: Number(match[2]), devServer: match[3] });
  });
  child.stderr.on("data", (chunk) => (err += chunk));
  const exit = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  // Once its pipes close, all kiv dev wrote has been read.
  const closed = new Promise((resolve) => child.on("close", resolve));
  return { child, temp, app, exit, closed, output: () => ({ out, err }) };
}

// The application server's line; should kiv dev end first, or not say it
// in time, the error holds kiv dev's output, where the cause is.
async function appStart(dev) {
  let failure;
  try {
    const first = await withTimeout(
      Promise.race([dev.app.then((app) => ({ app })), dev.exit.then((exit) => ({ exit }))]), "application server start");
    if (first.app) return first.app;
    const { code, signal } = first.exit;
    failure = new Error(`kiv dev ended (${signal ?? `exit status ${code}`}) before the application server started`);
    // What it wrote last may still be in the pipes, unless a child it left holds them open.
    await withTimeout(dev.closed, "kiv dev's output to end", 5000).catch(() => {});
  } catch (error) {
    failure = error;
  }
  const { out, err } = dev.output();
  failure.message += `\n--- kiv dev's standard output:\n${out}--- kiv dev's standard error:\n${err}`;
  throw failure;
}

async function withTimeout(promise, what, ms = 120000) {
  let timer;
  const timeout = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)));
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

// The process group of `pid`, or null once the process is gone.
function processGroup(pid) {
  try {
    return execFileSync("ps", ["-o", "pgid=", "-p", String(pid)], { encoding: "utf8" }).trim();
  } catch {
    return null;
  }
}
// The live processes of a group (a zombie has ended; whoever adopted it
// may not reap it at once).
function groupMembers(pgid) {
  const lines = execFileSync("ps", ["-eo", "pid=,pgid=,stat="], { encoding: "utf8" }).split("\n");
  return lines.map((l) => l.trim().split(/\s+/))
    .filter((f) => f[1] === pgid && !f[2].startsWith("Z")).map((f) => f[0]);
}

// Ends a kiv dev that a failed test left running the way that also ends
// its children.
async function stopDev(dev) {
  if (dev.child.exitCode !== null || dev.child.signalCode !== null) return;
  dev.child.kill("SIGTERM");
  await withTimeout(dev.exit, "kiv dev to end after SIGTERM").catch(() => dev.child.kill("SIGKILL"));
}

async function openApp(context, app) {
  const page = await context.newPage();
  await page.addInitScript(COUNT_CONNECTIONS);
  await page.goto(`http://127.0.0.1:${app.port}/`);
  // A save before the event stream is open would never reach the page.
  await page.waitForFunction(() => window.__connected >= 1, null, WAIT);
  return page;
}

// Polls `done` (which may be async) until it holds.
async function until(done, what) {
  const deadline = Date.now() + WAIT.timeout;
  while (!(await done())) {
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Headless Chromium shows every tab: the test says which are hidden.
const EMULATE_VISIBILITY = () => {
  Object.defineProperty(Document.prototype, "visibilityState", {
    configurable: true, get: () => (window.__hidden ? "hidden" : "visible") });
  Object.defineProperty(Document.prototype, "hidden", { configurable: true, get: () => Boolean(window.__hidden) });
};
async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    window.__hidden = h;
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
}

// Runs `body` beside a kiv dev on a fresh copy of the fixture, on a port of
// its own.
async function withDev(body) {
  const dir = project();
  const dev = startDev(dir, ["--port", String(await freePort())]);
  try {
    await body(dir, dev, await appStart(dev));
  } finally {
    await stopDev(dev);
  }
}

// Opens `count` tabs of the application and waits until each has its own
// rendering (none starts from a cached copy); each counts its streams, and
// `prepare(page, i)` runs before it loads.
async function openTabs(context, app, count, prepare = async () => {}) {
  await context.addInitScript(COUNT_CONNECTIONS);
  await context.addInitScript(EMULATE_VISIBILITY);
  await context.addInitScript(() => localStorage.clear());
  const pages = [];
  for (let i = 0; i < count; i++) {
    const page = await context.newPage();
    await prepare(page, i);
    await page.goto(`http://127.0.0.1:${app.port}/`);
    pages.push(page);
  }
  for (const page of pages) await waitForText(page, "#greeting", "Hello from kiv");
  return pages;
}

// The event streams the pages have opened, all together.
async function streams(pages) {
  let total = 0;
  for (const page of pages) total += await page.evaluate(() => window.__connected);
  return total;
}

async function waitForText(page, selector, expected) {
  await page.waitForFunction(
    ([s, t]) => document.querySelector(s)?.textContent === t, [selector, expected], WAIT);
}

function moduleText(body) {
  return `<home-page entrypoint>\n  ${body}\n</home-page>\n`;
}

function save(dir, body) {
  writeFileSync(join(dir, "index.kiv"), moduleText(body));
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

// The live cycle on one port: render, edit in place, restyle, break, fix.
async function liveCycle(context, args, expectDevServer) {
  const dir = project();
  const dev = startDev(dir, args);
  try {
    const app = await appStart(dev);
    if (app.devServer !== expectDevServer) throw new Error(`KIV_DEV_SERVER is ${app.devServer}`);
    const page = await openApp(context, app);
    await waitForText(page, "#greeting", "Hello from kiv");
    await page.evaluate(() => (window.__marker = "kept"));
    const url = page.url();

    save(dir, `<h1 id="greeting">Edited in place</h1>`);
    await waitForText(page, "#greeting", "Edited in place");
    if ((await page.evaluate(() => window.__marker)) !== "kept") throw new Error("the page navigated");
    if (page.url() !== url) throw new Error(`navigated to ${page.url()}`);

    const colour = () => page.evaluate(() => getComputedStyle(document.querySelector("#greeting")).color);
    const before = await colour();
    save(dir, `<h1 id="greeting" class="text-red-500">Edited in place</h1>`);
    await page.waitForFunction(
      (b) => getComputedStyle(document.querySelector("#greeting")).color !== b, before, WAIT);

    // The end of kiv dev breaks the event stream; the page then loads
    // itself again, about a second later (into the browser's own error
    // page: kiv dev took the application server with it).
    const reloaded = page.waitForRequest((r) => r.isNavigationRequest() && r.url() === url, WAIT);
    const killed = Date.now();
    dev.child.kill("SIGTERM");
    const { code } = await withTimeout(dev.exit, "kiv dev to end");
    if (code !== 0) throw new Error(`kiv dev exited with ${code}: ${dev.output().err}`);
    await reloaded;
    if (Date.now() - killed < 900) throw new Error("the page reloaded before the script's delay");
    await page.close();
  } finally {
    await stopDev(dev);
  }
}

test("a page follows template and CSS edits and the end of kiv dev", async ({ context }) => {
  await liveCycle(context, [], "http://127.0.0.1:33861");
});

test("the same on a port chosen with --port", async ({ context }) => {
  const port = await freePort();
  await liveCycle(context, ["--port", String(port)], `http://127.0.0.1:${port}`);
});

// The fault: a type error or an unknown component rendered as an emptied
// page, a parse error as "Failed to connect", and the terminal said nothing.
test("a template broken three ways shows each message with its line; each fix restores the page in place", async ({ context }) => {
  await withDev(async (dir, dev, app) => {
    const page = await openApp(context, app);
    await waitForText(page, "#greeting", "Hello from kiv");
    await page.evaluate(() => (window.__marker = "kept"));
    const url = page.url();
    const breaks = [
      { text: moduleText(`<h1 id="greeting">{nope}</h1>`),
        message: "error: Undefined variable: nope\n  --> index.kiv (line 2, col 22)" },
      { text: moduleText(`<no-such-thing />`),
        message: "error: Component no-such-thing is not defined\n  --> index.kiv (line 2, col 4)" },
      { text: `<home-page entrypoint>\n  <h1 id="greeting">Broken</h1>\n`,
        message: "error: Unclosed <home-page>\n  --> index.kiv (line 1, col 2)" },
    ];
    let shown = "Hello from kiv";
    for (const [i, broken] of breaks.entries()) {
      writeFileSync(join(dir, "index.kiv"), broken.text);
      await page.waitForFunction(
        (m) => document.querySelector("#kiv-dev-error pre")?.textContent.includes(m), broken.message, WAIT);
      await until(() => dev.output().err.includes(broken.message), `the excerpt in the terminal: ${broken.message}`);
      // Under the message, the page as it was.
      if ((await page.textContent("#greeting")) !== shown) throw new Error("the page was not kept");
      shown = `Fixed ${i}`;
      save(dir, `<h1 id="greeting">${shown}</h1>`);
      await waitForText(page, "#greeting", shown);
      await page.waitForSelector("#kiv-dev-error", { ...WAIT, state: "detached" });
      await until(() => dev.output().err.split("The project checks cleanly again").length === i + 2,
        "the line that says the project checks again");
    }
    if ((await page.evaluate(() => window.__marker)) !== "kept") throw new Error("the page navigated");
    if (page.url() !== url) throw new Error(`navigated to ${page.url()}`);

    // A page loaded while the template is broken shows the message, and
    // the fix renders it in place.
    writeFileSync(join(dir, "index.kiv"), breaks[0].text);
    await page.waitForSelector("#kiv-dev-error", { ...WAIT, state: "attached" });
    const late = await context.newPage();
    await late.goto(url);
    await late.waitForFunction((m) => document.body?.textContent.includes(m), breaks[0].message, WAIT);
    save(dir, `<h1 id="greeting">Mended</h1>`);
    await waitForText(late, "#greeting", "Mended");
    await waitForText(page, "#greeting", "Mended");
  });
});

// The fault: each tab held an event stream, and Chromium opens about six
// connections to one server: from the sixth tab on no render got through.
test("ten tabs of one browser follow a save: the visible ones at once, the hidden ones when shown", async ({ context }) => {
  await withDev(async (dir, dev, app) => {
    const pages = await openTabs(context, app, 10);
    // One stream serves them all.
    await until(async () => (await streams(pages)) === 1, "one event stream");
    const hidden = pages.slice(7);
    for (const page of hidden) await setHidden(page, true);

    save(dir, `<h1 id="greeting">Ten tabs</h1>`);
    for (const page of pages.slice(0, 7)) await waitForText(page, "#greeting", "Ten tabs");
    for (const page of hidden) {
      await setHidden(page, false);
      await waitForText(page, "#greeting", "Ten tabs");
    }
    const eleventh = await context.newPage();
    await eleventh.goto(`http://127.0.0.1:${app.port}/`);
    await waitForText(eleventh, "#greeting", "Ten tabs");
    pages.push(eleventh);

    // When the tab that holds the stream goes, another takes over.
    const holder = await (async () => {
      for (const page of pages) if ((await page.evaluate(() => window.__connected)) === 1) return page;
      throw new Error("no tab holds the stream");
    })();
    await holder.close();
    const rest = pages.filter((page) => page !== holder);
    await until(async () => (await streams(rest)) === 1, "another tab to take the stream over");
    save(dir, `<h1 id="greeting">Taken over</h1>`);
    for (const page of rest) await waitForText(page, "#greeting", "Taken over");
  });
});

test("where tabs cannot share a stream, hidden ones give theirs up and render when shown", async ({ context }) => {
  await withDev(async (dir, dev, app) => {
    // Outside a secure context a page has no locks to share a stream with.
    await context.addInitScript(() => Object.defineProperty(Navigator.prototype, "locks", { get: () => undefined }));
    const pages = await openTabs(context, app, 10, async (page, i) => {
      if (i >= 3) await page.addInitScript(() => { window.__hidden = true; });
    });
    await until(async () => (await streams(pages)) === 3, "a stream for each visible tab");

    save(dir, `<h1 id="greeting">Shown later</h1>`);
    for (const page of pages.slice(0, 3)) await waitForText(page, "#greeting", "Shown later");
    for (const page of pages.slice(3)) {
      await setHidden(page, false);
      await waitForText(page, "#greeting", "Shown later");
      await setHidden(page, true);
    }
  });
});

// The directory of one project's CSS files in the cache: 64-bit FNV-1a of
// its real path, in hexadecimal.
function projectCache(cache, dir) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(realpathSync(dir))) {
    hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return join(cache, "projects", hash.toString(16).padStart(16, "0"));
}

// The fault: start-up read and checked the modules and ran the CSS tool
// twice, once for the compile (in the compile command's cache) and once
// for the server, and every run unpacked a copy of the tool of its own.
// Once is enough, in the server's own directory with the tool of the
// user's cache, so neither a compile of the project nor an unpacking that
// holds the cache holds kiv dev up.
test("kiv dev starts without the compile command's locks, which another run may hold", async ({ context }) => {
  const dir = project();
  // The tool is in the cache once a compile has run.
  const compiled = spawnSync(kiv, ["compile"], { cwd: dir, env: { ...process.env, NO_COLOR: "1" } });
  if (compiled.status !== 0) throw new Error(String(compiled.stderr));
  const own = projectCache(KIV_CACHE, dir);
  if (!existsSync(own)) throw new Error(`no directory ${own} of the project in the cache`);
  const locks = [join(KIV_CACHE, "unpack.lock"), join(own, "lock")];
  // Its own group, so that the locks go with it, whatever holds them.
  const holder = spawn("flock", [locks[0], "flock", locks[1], "sleep", "600"], { stdio: "ignore", detached: true });
  try {
    for (const lock of locks) {
      await until(() => spawnSync("flock", ["-n", lock, "true"]).status === 1, `${lock} to be held`);
    }
    const dev = startDev(dir, ["--port", String(await freePort())]);
    try {
      const app = await appStart(dev);
      const page = await openApp(context, app);
      await waitForText(page, "#greeting", "Hello from kiv");
      if (dev.output().err.includes("Waiting for the lock")) throw new Error(dev.output().err);
      const unpacked = readdirSync(dev.temp, { recursive: true }).filter((f) => String(f).includes("tailwindcss-"));
      if (unpacked.length !== 0) throw new Error(`kiv dev unpacked the tool: ${unpacked}`);
    } finally {
      await stopDev(dev);
    }
  } finally {
    process.kill(-holder.pid, "SIGKILL");
  }
});

test("ctrl-c ends kiv dev with status 0, every child and the temporary directory gone", async () => {
  const dir = project((t) => t.replace('"node server.mjs"', '"sleep 300 & node server.mjs"'));
  const dev = startDev(dir, ["--port", String(await freePort())]);
  try {
    const app = await appStart(dev);
    const group = processGroup(app.pid);
    if (group === null) throw new Error("no application server");
    const members = groupMembers(group);
    if (members.length < 2) throw new Error(`expected the shell's children in group ${group}: ${members}`);
    const ours = () => readdirSync(dev.temp).filter((f) => f.startsWith("kiv-dev-"));
    if (ours().length !== 1) throw new Error("no temporary directory of kiv dev");
    const { out } = dev.output();
    if (!out.includes("kiv | ready in ") || !out.includes("built, dev mode unset")) {
      throw new Error(`unexpected output: ${out}`);
    }
    dev.child.kill("SIGINT");
    const { code } = await withTimeout(dev.exit, "kiv dev to end");
    if (code !== 0) throw new Error(`exit ${code}: ${dev.output().err}`);
    const left = groupMembers(group);
    if (left.length !== 0) throw new Error(`processes left: ${left}`);
    if (ours().length !== 0) throw new Error(`left in the temporary directory: ${ours()}`);
  } finally {
    await stopDev(dev);
  }
});

// Commands that end kiv dev with an error, and the message each gives.
const failures = [
  {
    name: "an application server that exits",
    config: (t) => t.replace('"node server.mjs"', '"exit 3"'),
    message: "Error: Server exited with status: exit status: 3",
  },
  {
    name: "a failing build command",
    config: (t) => t.replace('"node build.mjs"', '"echo out; echo err >&2; exit 2"'),
    message: "Error: Command failed: echo out; echo err >&2; exit 2",
    check: ({ out, err }) => out.includes("\nout\n") && err.includes("\nerr\n") && !out.includes("app listening"),
  },
];
for (const failure of failures) {
  test(`${failure.name} ends kiv dev with its error`, async () => {
    const dev = startDev(project(failure.config), ["--port", String(await freePort())]);
    const { code } = await withTimeout(dev.exit, "kiv dev to end");
    const output = dev.output();
    if (code !== 1 || !output.err.includes(failure.message)) {
      throw new Error(`exit ${code}, stderr: ${output.err}`);
    }
    if (failure.check && !failure.check(output)) throw new Error(`output: ${JSON.stringify(output)}`);
    if (readdirSync(dev.temp).some((f) => f.startsWith("kiv-dev-"))) throw new Error("temporary directory left");
  });
}

test("a port in use gives the bind error before anything is built", async () => {
  const busy = createServer();
  await new Promise((resolve) => busy.listen(0, "127.0.0.1", resolve));
  try {
    const port = busy.address().port;
    const dev = startDev(project(), ["--port", String(port)]);
    const { code } = await withTimeout(dev.exit, "kiv dev to end");
    const { out, err } = dev.output();
    const expected =
      `Error: 127.0.0.1:${port} is already in use, by another program or another kiv dev; ` +
      "pick another port with --port\n\nCaused by:\n    Address already in use (os error 98)\n";
    if (code !== 1 || !err.includes(expected)) {
      throw new Error(`exit ${code}, stderr: ${err}`);
    }
    if (out.includes("ready")) throw new Error("the header was printed");
  } finally {
    busy.close();
  }
});

const failed = await runInChromium(tests, () => rmSync(scratch, { recursive: true, force: true }));
process.exit(failed === 0 ? 0 : 1);
