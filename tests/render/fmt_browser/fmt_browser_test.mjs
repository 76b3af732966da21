// `kiv fmt` keeps what the page shows: each page rendered from the sources
// before and after formatting is loaded in headless Chromium, and the
// body's innerText, the title and the text of every pre and textarea must
// be equal. Pages come from the fmt_pages program: the fixtures, the
// storefront example, the formatter's corpus and two random projects (a
// mixed one and an inline-heavy one) for each of KIV_FMT_SEEDS seeds (300
// by default), from seed KIV_FMT_FIRST_SEED (0 by default) on, so that a
// failing seed can be run alone.
// Usage: node fmt_browser_test.mjs FMT_PAGES KIV SOURCE_DIR
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

import { runInChromium } from "../../dev/browser/run_in_chromium.mjs";

const [pagesBinary, kivBinary, sourceDir] = process.argv.slice(2);
const seeds = process.env.KIV_FMT_SEEDS ?? "300";
const firstSeed = process.env.KIV_FMT_FIRST_SEED ?? "0";
const BATCH = 50;

// Writes each document into one sandboxed frame (scripts off, so no page
// changes itself) and reads what it shows the reader. Writing into one
// frame is much faster than loading a frame per document, and parses the
// same way.
async function read(page, documents) {
  return page.evaluate(
    (sources) =>
      sources.map((source) => {
        const doc = document.querySelector("iframe").contentDocument;
        doc.open();
        doc.write(source);
        doc.close();
        return {
          text: doc.body ? doc.body.innerText : null,
          title: doc.title,
          kept: [...doc.querySelectorAll("pre, textarea")].map((e) => `${e.tagName}: ${e.textContent}`),
        };
      }),
    documents,
  );
}

let compared = 0;
let failed = 0;
let summary = null;
const child = spawn(pagesBinary, [kivBinary, sourceDir, seeds, firstSeed], { stdio: ["ignore", "pipe", "inherit"] });
const exited = new Promise((resolve) => child.on("close", (code) => resolve(code)));

async function check(page, batch) {
  const results = await read(page, batch.flatMap((pair) => [pair.before, pair.after]));
  batch.forEach((pair, i) => {
    const before = results[2 * i];
    const after = results[2 * i + 1];
    compared += 1;
    if (JSON.stringify(before) === JSON.stringify(after)) return;
    failed += 1;
    console.log(`FAILED - ${pair.name}: the page changed`);
    if (failed > 5) return;  // the first few in full
    console.log(`  before: ${JSON.stringify(before)}`);
    console.log(`  after:  ${JSON.stringify(after)}`);
    for (const [module, texts] of Object.entries(pair.sources)) {
      if (texts.before === texts.after) continue;
      console.log(`  --- ${module}.kiv\n${texts.before}\n  --- formatted\n${texts.after}`);
    }
  });
}

async function compareAll({ context }) {
  const page = await context.newPage();
  await page.setContent('<!DOCTYPE html><body><iframe sandbox="allow-same-origin"></iframe></body>');
  try {
    let batch = [];
    for await (const line of createInterface({ input: child.stdout, crlfDelay: Infinity })) {
      const record = JSON.parse(line);
      if (record.summary) {
        summary = record.summary;
        continue;
      }
      batch.push(record);
      if (batch.length === BATCH) {
        await check(page, batch);
        batch = [];
      }
    }
    if (batch.length > 0) await check(page, batch);
  } catch (error) {
    // Nobody reads the pages any more.
    child.kill();
    throw error;
  }
  if (failed > 0) throw new Error(`${failed} pages changed`);
}

const notOk = await runInChromium([{ name: "formatting keeps what every page shows", body: compareAll }]);
const code = await exited;
console.log(
  `${compared} pages compared in the browser (${summary?.random_projects} random projects of ${summary?.seeds} seeds, ` +
    `${summary?.projects} projects, ${summary?.modules} modules, ${summary?.not_rendered} pages not renderable on either side); ` +
    `${failed} changed`,
);
if (code !== 0) console.log(`fmt_pages reported problems (exit status ${code})`);
process.exit(notOk === 0 && code === 0 && summary !== null && compared > 0 ? 0 : 1);
