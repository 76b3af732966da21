// Figures for a save under `kiv dev` as a browser sees it: from writing a
// component of the example project (with its real Tailwind CSS) in place to
// the changed page in headless Chromium, p50 and p95, with one tab and with
// ten tabs of one browser; and from spawning kiv dev to its serving.
// Usage: node bench/dev_browser.mjs KIV [REPOSITORY_ROOT] (run by the
// bench_dev_browser target).
import { spawn } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";

// With the browser driver the browser tests install.
import { COUNT_CONNECTIONS, freePort, launchChromium } from "../tests/dev/browser/run_in_chromium.mjs";

const [kiv, repository = "."] = process.argv.slice(2).map((arg) => resolve(arg));
if (!kiv) {
  console.error("usage: node bench/dev_browser.mjs KIV [REPOSITORY_ROOT]");
  process.exit(2);
}

const SAVES = 30;
const TAB_COUNTS = [1, 10];
const scratch = mkdtempSync(join(tmpdir(), "kiv-bench-browser-"));

function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(fraction * (sorted.length - 1))];
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Starts kiv dev on a copy of the example; resolves once the application
// server and the development server both answer.
async function startDev(label) {
  const dir = join(scratch, label);
  cpSync(join(repository, "examples/storefront"), dir, { recursive: true });
  const [devPort, appPort] = [await freePort(), await freePort()];
  const spawned = performance.now();
  const child = spawn(kiv, ["dev", "--port", String(devPort)], {
    cwd: dir,
    env: { ...process.env, PORT: String(appPort), TMPDIR: mkdtempSync(join(scratch, "tmp-")), NO_COLOR: "1" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let err = "";
  child.stderr.on("data", (chunk) => (err += chunk));
  child.stdout.on("data", () => {});
  const exited = new Promise((done) => child.on("exit", done));
  for (;;) {
    if (child.exitCode !== null) throw new Error(`kiv dev ended: ${err}`);
    try {
      const [script, page] = await Promise.all([
        fetch(`http://127.0.0.1:${devPort}/development_mode.js`, { method: "HEAD" }),
        fetch(`http://127.0.0.1:${appPort}/`),
      ]);
      if (script.ok && page.ok) break;
    } catch {
      // Not listening yet.
    }
    await sleep(10);
  }
  return {
    dir,
    url: `http://127.0.0.1:${appPort}/`,
    serving: performance.now() - spawned,
    async stop() {
      child.kill("SIGTERM");
      await exited;
    },
  };
}

// In the page: resolves with the wall-clock time at which the page first
// holds `marker`, seen by a mutation observer rather than by polling.
const WHEN_SHOWN = (marker) => new Promise((done) => {
  const holds = () => document.body?.textContent.includes(marker);
  if (holds()) return done(Date.now());
  const observer = new MutationObserver(() => {
    if (!holds()) return;
    observer.disconnect();
    done(Date.now());
  });
  observer.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
});

async function measure(browser, tabs) {
  const dev = await startDev(`tabs-${tabs}`);
  const context = await browser.newContext();
  try {
    await context.addInitScript(COUNT_CONNECTIONS);
    const pages = [];
    for (let i = 0; i < tabs; i++) {
      const page = await context.newPage();
      await page.goto(dev.url);
      pages.push(page);
    }
    for (const page of pages) {
      await page.waitForFunction(() => document.body?.textContent.includes("In stock"), null, { timeout: 60000 });
    }
    const card = join(dev.dir, "components/product-card.kiv");
    const original = readFileSync(card, "utf8");
    const eachTab = [];
    const lastTab = [];
    for (let i = 0; i < SAVES; i++) {
      const marker = `In stock ${i}x`;
      const shown = pages.map((page) => page.evaluate(WHEN_SHOWN, marker));
      // Every tab's observer is in place before the save.
      await Promise.all(pages.map((page) => page.evaluate(() => true)));
      const saved = Date.now();
      // In place, as most editors save: truncated, then written.
      writeFileSync(card, original.replace("In stock", marker));
      const times = (await Promise.all(shown)).map((at) => at - saved);
      eachTab.push(...times);
      lastTab.push(Math.max(...times));
      // Lets the CSS tool's rebuild after the save land before the next one.
      await sleep(400);
    }
    let streams = 0;
    for (const page of pages) streams += await page.evaluate(() => window.__connected);
    return { tabs, serving: dev.serving, eachTab, lastTab, streams };
  } finally {
    await context.close();
    await dev.stop();
  }
}

const browser = await launchChromium();
try {
  console.log(`kiv dev on examples/storefront, ${SAVES} in-place saves of components/product-card.kiv ` +
    `(${cpus().length} cores, load average ${loadavg()[0].toFixed(1)})`);
  for (const tabs of TAB_COUNTS) {
    const r = await measure(browser, tabs);
    const line = (label, values) =>
      `${label} p50 ${percentile(values, 0.5).toFixed(1).padStart(6)} ms  p95 ${percentile(values, 0.95).toFixed(1).padStart(6)} ms`;
    console.log(`${String(tabs).padStart(2)} tab(s): ${line("save->page, each tab", r.eachTab)}   ` +
      `${line("save->page, last tab", r.lastTab)}   ` +
      `(${r.streams} event stream(s); spawn->serving ${r.serving.toFixed(0)} ms)`);
  }
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
}
