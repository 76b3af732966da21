// kiv dev mode: renders this page through the development server, shows the
// last rendering at once, and morphs the page again after every reload
// notice. The DOM-morphing library follows this part.

const LOCAL_STORAGE_PREFIX = "kiv-html-cache";
// The server that served this script; the fixed address only when the
// script's own URL is unknown.
const DEV_SERVER_URL = (() => {
  const fallback = "http://127.0.0.1:33861";
  const script = document.currentScript;
  if (!script || !script.src) return fallback;
  try {
    const origin = new URL(script.src).origin;
    return origin && origin !== "null" ? origin : fallback;
  } catch (error) {
    return fallback;
  }
})();
const EVENT_SOURCE_URL = DEV_SERVER_URL + "/event_source";
const RENDER_URL = DEV_SERVER_URL + "/render";
const DEBOUNCE_DELAY_MS = 15;

// Renders are numbered as they are requested; an answer older than the last
// one applied is dropped, so a slow stale render never overwrites a newer one.
let renderRequests = 0;
let lastAppliedRender = 0;

function loadConfig() {
  const element = document.querySelector('script[type="application/json"]');
  if (!element) throw new Error("Element kiv-config not found");
  const text = element.textContent;
  if (!text) throw new Error("Text content of kiv-config is empty");
  return JSON.parse(text);
}

async function fetchEntryPoint(cfg) {
  const response = await fetch(RENDER_URL, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ entrypoint: cfg.entrypoint, params: cfg.params }),
  });
  if (!response.ok) throw new Error(`HTTP error! status: ${response.status}`);
  return await response.text();
}

// Morphs the page into `html`; with a configuration, also keeps `html` as
// the entrypoint's cached copy. The error page is never cached.
async function morphDOM(html, cfg) {
  const doc = new DOMParser().parseFromString(html, "text/html");
  Idiomorph.morph(document.documentElement, doc.documentElement);
  if (cfg) localStorage.setItem(`${LOCAL_STORAGE_PREFIX}-${cfg.entrypoint}`, html);
}

function setupHMR(cfg) {
  const eventSource = new EventSource(EVENT_SOURCE_URL);
  let reloadTimeout = null;

  eventSource.onmessage = (event) => {
    if (event.data !== "reload") return;
    if (reloadTimeout !== null) clearTimeout(reloadTimeout);
    reloadTimeout = setTimeout(async () => {
      const request = ++renderRequests;
      try {
        const html = await fetchEntryPoint(cfg);
        if (request > lastAppliedRender) {
          lastAppliedRender = request;
          await morphDOM(html, cfg);
        }
      } catch (error) {
        console.error("Hot reload fetch error:", error);
      }
      reloadTimeout = null;
    }, DEBOUNCE_DELAY_MS);
  };

  eventSource.onerror = (event) => {
    console.log("Hot reload connection error:", event);
    setTimeout(() => {
      eventSource.close();
      window.location.reload();
    }, 1000);
  };

  window.addEventListener("beforeunload", () => {
    eventSource.close();
    if (reloadTimeout !== null) clearTimeout(reloadTimeout);
  });
}

function escapeHtml(text) {
  return String(text)
    .replaceAll("&", "&amp;")
    .replaceAll("<", "&lt;")
    .replaceAll(">", "&gt;")
    .replaceAll('"', "&quot;")
    .replaceAll("'", "&#39;");
}

// Kept to ASCII: the script is served without a charset, and pages may
// decode it as windows-1252.
function errorPage(error) {
  const message = error instanceof Error ? error.message : String(error);
  return `<html><body><div style="font-family: monospace; color: #dc2626; padding: 2rem; max-width: 800px; margin: 2rem auto; border: 2px solid #dc2626; border-radius: 8px; background-color: #fef2f2;">
<h2 style="margin-top: 0; font-size: 1.5rem;">\u{1F6A8} Development Server Error</h2>
<p style="font-size: 1rem; line-height: 1.5;">Failed to connect to <strong>${escapeHtml(new URL(DEV_SERVER_URL).host)}</strong></p>
<p style="font-size: 0.875rem; color: #7f1d1d;">Make sure the Kiv development server is running:</p>
<pre style="background-color: #1e293b; color: #f8fafc; padding: 1rem; border-radius: 4px; overflow-x: auto;">kiv dev</pre>
<details style="margin-top: 1rem;"><summary style="cursor: pointer; font-size: 0.875rem; color: #7f1d1d;">Error Details</summary><pre style="margin-top: 0.5rem; padding: 0.5rem; background-color: white; border: 1px solid #e5e7eb; border-radius: 4px; font-size: 0.75rem; overflow-x: auto;">${escapeHtml(message)}</pre></details>
</div></body></html>`;
}

// Resolves once the page has been parsed: a failure while the shell page is
// still loading waits for the library and for the page's body.
function documentParsed() {
  if (document.readyState !== "loading") return Promise.resolve();
  return new Promise((resolve) => document.addEventListener("DOMContentLoaded", resolve, { once: true }));
}

async function bootstrap() {
  let cfg;
  let html;
  let request;
  try {
    cfg = loadConfig();
    const cached = localStorage.getItem(`${LOCAL_STORAGE_PREFIX}-${cfg.entrypoint}`);
    if (cached) {
      const doc = new DOMParser().parseFromString(cached, "text/html");
      document.replaceChild(document.adoptNode(doc.documentElement), document.documentElement);
    }
    request = ++renderRequests;
    html = await fetchEntryPoint(cfg);
  } catch (error) {
    console.error("Failed to load from development server:", error);
    await documentParsed();
    morphDOM(errorPage(error), null);
    return;
  }
  if (request > lastAppliedRender) {
    lastAppliedRender = request;
    morphDOM(html, cfg);
  }
  setupHMR(cfg);
}

bootstrap();
