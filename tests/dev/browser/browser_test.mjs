// The dev-mode script in headless Chromium against a real development
// server: first render, in-place re-render on a notice, debounce, the error
// page, and stale answers. Usage: node browser_test.mjs TEST_SERVER FIXTURES
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer } from "node:http";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

import { CHROMIUM } from "./run_in_chromium.mjs";

const [serverBinary, fixtures] = process.argv.slice(2);
const WAIT = { timeout: 60000 };

// The user's application: serves the dev-mode shell page of the entrypoint
// and parameters named in the query, from another origin than the server's.
let devPort;
const app = createServer((request, response) => {
  const query = new URL(request.url, "http://x").searchParams;
  response.writeHead(200, { "Content-Type": "text/html" });
  response.end(shellPage(devPort, query.get("entrypoint"), JSON.parse(query.get("params"))));
});
await new Promise((resolve) => app.listen(0, "127.0.0.1", resolve));
const APP_ORIGIN = `http://127.0.0.1:${app.address().port}`;

// The server process and a command channel to it.
function startServer() {
  const child = spawn(serverBinary, [fixtures, "hello"], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  return {
    child,
    port: next().then((line) => Number(line.split(" ")[1])),
    async command(text) {
      const answer = next();
      child.stdin.write(text + "\n");
      if ((await answer) !== "ok") throw new Error(`server refused ${text}`);
    },
  };
}

function shellPage(port, entrypoint, params) {
  const config = JSON.stringify({ entrypoint, params });
  return `<!DOCTYPE html>\n<script type="application/json">${config}</script>\n<script src="http://127.0.0.1:${port}/development_mode.js"></script>`;
}

// Counts the messages that reach the page's event sources, before the
// script's own handler sees them.
const COUNT_EVENTS = () => {
  const Original = window.EventSource;
  window.__events = 0;
  window.__connected = 0;
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args);
      this.addEventListener("open", () => window.__connected++);
      this.addEventListener("message", () => window.__events++);
    }
  };
};

async function openPage(context, port, entrypoint, params, hold) {
  const page = await context.newPage();
  await page.clock.install();
  await page.addInitScript(COUNT_EVENTS);
  const renders = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/render")) renders.push(request);
  });
  if (hold) await page.route(`http://127.0.0.1:${port}/render`, hold);
  const query = new URLSearchParams({ entrypoint, params: JSON.stringify(params) });
  await page.goto(`${APP_ORIGIN}/page?${query}`);
  return { page, renders };
}

// Gives the server `command` (a bare notice, or a fixture to load, which
// sends one), waits for the notice to reach the page and lets `ms` of page
// time pass.
async function notice(server, page, ms, command = "notice") {
  const before = await page.evaluate(() => window.__events);
  await server.command(command);
  await page.waitForFunction((n) => window.__events > n, before, WAIT);
  await page.clock.runFor(ms);
}

// Waits for the greeting and for the page's event source to connect: a
// notice sent before the connection is never seen by the page.
async function greeting(page, text) {
  await page.waitForFunction(() => window.__connected >= 1, null, WAIT);
  await page.waitForFunction((t) => document.querySelector("#greeting")?.textContent === t, text, WAIT);
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

test("the page renders and re-renders in place on a notice", async ({ context, server, port }) => {
  const { page, renders } = await openPage(context, port, "hello-page", { name: "Ada" });
  await greeting(page, "Hello Ada");
  await page.evaluate(() => { window.__marker = "kept"; });
  await notice(server, page, 20, "load hello-changed");
  await greeting(page, "Goodbye Ada");
  if ((await page.evaluate(() => window.__marker)) !== "kept") throw new Error("the page navigated");
  if (!page.url().startsWith(`${APP_ORIGIN}/page?`)) throw new Error(`navigated to ${page.url()}`);
  if (renders.length !== 2) throw new Error(`${renders.length} render requests`);
  // Only a successful render is cached, under the entrypoint's key.
  const cached = await page.evaluate(() => localStorage.getItem("kiv-html-cache-hello-page"));
  if (!cached.includes("Goodbye Ada")) throw new Error("render not cached");
  await server.command("load hello");
  await page.close();
});

test("three notices 5 ms apart give one render request", async ({ context, server, port }) => {
  const { page, renders } = await openPage(context, port, "hello-page", { name: "Bo" });
  await greeting(page, "Hello Bo");
  // From here on page time moves only when the test moves it.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  const before = renders.length;
  await notice(server, page, 5);
  await notice(server, page, 5);
  await notice(server, page, 15);
  await page.waitForFunction(() => true, null, WAIT);
  await page.clock.runFor(1000);
  const deadline = Date.now() + 60000;
  while (renders.length === before && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
  if (renders.length - before !== 1) throw new Error(`${renders.length - before} render requests`);
  await page.close();
});

// What the error page or the overlay over the page says, and whether its
// text stayed text (no element inside).
const ERROR_TEXT = (root) => {
  const pre = root?.querySelector("pre:last-of-type");
  return pre ? { text: pre.textContent, children: pre.children.length } : null;
};

test("a failed first render shows the server's answer in the error page, as text, uncached", async ({ context, port }) => {
  const { page } = await openPage(context, port, "<b>missing</b>", {});
  await page.waitForSelector("pre", { ...WAIT, state: "attached" });
  const shown = await page.evaluate(ERROR_TEXT, await page.$("body"));
  if (shown.text !== "Error rendering component: Entrypoint '<b>missing</b>' not found" || shown.children !== 0) {
    throw new Error(`error text: ${JSON.stringify(shown)}`);
  }
  const heading = await page.$eval("h2", (h) => h.textContent);
  if (heading !== "🚨 This page could not be rendered") throw new Error(heading);
  // The server was reached: nothing tells the user to start it.
  if ((await page.textContent("body")).includes("Failed to connect")) throw new Error("said the server is down");
  const keys = await page.evaluate(() => Object.keys(localStorage));
  if (keys.some((key) => key.endsWith("-error") || key.includes("missing"))) {
    throw new Error(`error page cached: ${keys}`);
  }
  await page.close();
});

test("a server that cannot be reached is named in the error page", async ({ context, port }) => {
  const { page } = await openPage(context, port, "hello-page", { name: "Ann" },
    (route) => route.abort("connectionrefused"));
  await page.waitForSelector("details pre", { ...WAIT, state: "attached" });
  const heading = await page.$eval("h2", (h) => h.textContent);
  if (heading !== "🚨 Development Server Error") throw new Error(heading);
  const text = await page.textContent("body");
  if (!text.includes(`Failed to connect to 127.0.0.1:${port}`)) throw new Error(`page says: ${text}`);
  await page.close();
});

// The fault: a broken template re-rendered as if nothing were wrong (a type
// error gave an emptied page), or the page kept its old content in silence.
test("a broken template shows its message over the kept page until a good render", async ({ context, server, port }) => {
  const { page } = await openPage(context, port, "hello-page", { name: "Ada" });
  await greeting(page, "Hello Ada");
  await page.evaluate(() => { window.__marker = "kept"; });
  await notice(server, page, 20, "load hello-broken");
  await page.waitForSelector("#kiv-dev-error pre", { ...WAIT, state: "attached" });
  const shown = await page.evaluate(ERROR_TEXT, await page.$("#kiv-dev-error"));
  // The excerpt quotes `<h1 id="greeting">`: as markup it would make a
  // second greeting.
  if (!shown.text.startsWith("Error rendering component: error: Undefined variable: nope\n  --> index.kiv (line 2, col") ||
      !shown.text.includes('<h1 id="greeting">Hello {nope}</h1>') || shown.children !== 0) {
    throw new Error(`overlay: ${JSON.stringify(shown)}`);
  }
  const greetings = await page.$$eval("#greeting", (all) => all.map((g) => g.textContent));
  if (JSON.stringify(greetings) !== '["Hello Ada"]') throw new Error(`kept page: ${greetings}`);

  await notice(server, page, 20, "load hello-changed");
  await greeting(page, "Goodbye Ada");
  await page.waitForSelector("#kiv-dev-error", { ...WAIT, state: "detached" });
  if ((await page.evaluate(() => window.__marker)) !== "kept") throw new Error("the page navigated");
  await server.command("load hello");
  await page.close();
});

test("a page whose first render fails renders in place once the template is mended", async ({ context, server, port }) => {
  await server.command("load hello-broken");
  const { page } = await openPage(context, port, "hello-page", { name: "Eve" });
  await page.waitForFunction(() => document.body?.textContent.includes("Undefined variable: nope"), null, WAIT);
  await page.waitForFunction(() => window.__connected >= 1, null, WAIT);
  await page.evaluate(() => { window.__marker = "kept"; });
  await notice(server, page, 20, "load hello");
  await greeting(page, "Hello Eve");
  if ((await page.evaluate(() => window.__marker)) !== "kept") throw new Error("the page navigated");
  if ((await page.textContent("body")).includes("could not be rendered")) throw new Error("error page left");
  await page.close();
});

test("a stale answer never wins", async ({ context, server, port }) => {
  let count = 0;
  let releaseStale;
  let staleFinished;
  const finished = new Promise((resolve) => { staleFinished = resolve; });
  const hold = async (route) => {
    count += 1;
    if (count !== 2) return route.continue();
    const response = await route.fetch();  // rendered from the changed project
    await new Promise((resolve) => { releaseStale = resolve; });
    await route.fulfill({ response });
    staleFinished();
  };
  const { page } = await openPage(context, port, "hello-page", { name: "Cy" }, hold);
  await greeting(page, "Hello Cy");
  await notice(server, page, 20, "load hello-changed");
  while (!releaseStale) await new Promise((r) => setTimeout(r, 10));
  await notice(server, page, 20, "load hello");
  await page.waitForFunction(() => window.__events >= 2, null, WAIT);
  while (count < 3) await new Promise((r) => setTimeout(r, 10));
  await greeting(page, "Hello Cy");
  releaseStale();
  await finished;
  // Give the stale answer every chance to be applied.
  await new Promise((r) => setTimeout(r, 500));
  await page.evaluate(() => document.readyState);
  await greeting(page, "Hello Cy");
  await page.close();
});

const server = startServer();
const port = await server.port;
devPort = port;
const profile = mkdtempSync(join(tmpdir(), "kiv-browser-"));
let passed = 0;
let failed = 0;
try {
  const context = await chromium.launchPersistentContext(profile, { ...CHROMIUM, headless: true });
  try {
    for (const { name, body } of tests) {
      try {
        await body({ context, server, port });
        console.log(`ok - ${name}`);
        passed += 1;
      } catch (error) {
        console.log(`FAILED - ${name}: ${error.stack ?? error}`);
        failed += 1;
      }
    }
  } finally {
    await context.close();
  }
} finally {
  server.child.stdin.end();
  app.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
