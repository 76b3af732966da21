// Runs named tests one after another in headless Chromium, each with a
// fresh browser context, and prints "ok - name" or "not ok - name" and the
// error for each; and what the scripts that drive kiv dev in it share.
import { createServer } from "node:net";

import { chromium } from "playwright-core";

/// The options of the system's headless Chromium, quiet: no network of
/// its own. Chromium refuses to start its sandbox as root only.
export const CHROMIUM = {
  executablePath: "/usr/bin/chromium",
  args: ["--headless", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--disable-quic",
    "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
};

export function launchChromium() {
  return chromium.launch(CHROMIUM);
}

/// An init script that counts the connections of the page's event
/// sources in `window.__connected`: a save before the stream is open never
/// reaches the page, so a test waits for one before it edits.
export const COUNT_CONNECTIONS = () => {
  const Original = window.EventSource;
  window.__connected = 0;
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args);
      this.addEventListener("open", () => window.__connected++);
    }
  };
};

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
