// Runs named tests one after another in headless Chromium, each with a
// fresh browser context, and prints "ok - name" or "not ok - name" and the
// error for each; and what the scripts that drive kiv dev in it share.
import { createServer } from "node:net";

import { chromium } from "playwright-core";

/// The system's headless Chromium, quiet: no network of its own.
export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

/// A port of 127.0.0.1 that nobody listens on right now.
export async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

/// Runs `tests` ({name, body}; body gets {context}), then `cleanup`;
/// resolves with the number that failed.
export async function runInChromium(tests, cleanup = () => {}) {
  const browser = await launchChromium();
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
