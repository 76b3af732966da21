// Runs named tests one after another in headless Chromium, each with a
// fresh browser context, and prints "ok - name" or "not ok - name" and the
// error for each.
import { chromium } from "playwright-core";

/// Runs `tests` ({name, body}; body gets {context}), then `cleanup`;
/// resolves with the number that failed.
export async function runInChromium(tests, cleanup = () => {}) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  let failed = 0;
  try {
    for (const { name, body } of tests) {
      const context = await browser.newContext();
      try {
        await body({ context });
        console.log(`ok - ${name}`);
      } catch (error) {
        failed++;
        console.log(`not ok - ${name}\n  ${error.stack ?? error}`);
      } finally {
        await context.close();
      }
    }
  } finally {
    await browser.close();
    cleanup();
  }
  return failed;
}
