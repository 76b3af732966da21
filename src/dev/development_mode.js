// kiv dev mode: renders this page through the development server, shows the
// last rendering at once, and morphs the page again after every reload
// notice. A page that cannot be rendered shows why. The DOM-morphing library
// follows this part.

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
// The tabs of one origin share one event stream: a browser opens only a few
// connections to one server, and each stream holds one for good. The tab
// holding the lock keeps the stream and passes its notices on.
const STREAM_LOCK = `kiv-event-stream ${DEV_SERVER_URL}`;
const RELAY_CHANNEL = `kiv-reload ${DEV_SERVER_URL}`;
const ERROR_OVERLAY_ID = "kiv-dev-error";

// Renders are numbered as they are requested; an outcome older than the last
// one applied is dropped, so a slow stale render never overwrites a newer one.
let renderRequests = 0;
let lastAppliedRender = 0;
// The page shows the error page rather than a rendering.
let showingErrorPage = false;

// The server answered, but not with the page: its text says why.
class AnswerError extends Error {
  constructor(status, text) {
    super(text || `HTTP error! status: ${status}`);
    this.status = status;
  }
}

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
  if (!response.ok) throw new AnswerError(response.status, await response.text().catch(() => ""));
  return await response.text();
}

// Morphs the page into `html` and keeps it as the entrypoint's cached copy.
async function morphDOM(html, cfg) {
  const doc = new DOMParser().parseFromString(html, "text/html");
  Idiomorph.morph(document.documentElement, doc.documentElement);
  localStorage.setItem(`${LOCAL_STORAGE_PREFIX}-${cfg.entrypoint}`, html);
}

// Kept to ASCII: the script is served without a charset, and pages may
// decode it as windows-1252.
const ERROR_BOX_STYLE =
  "font-family: monospace; color: #dc2626; padding: 2rem; max-width: 800px; margin: 2rem auto; " +
  "border: 2px solid #dc2626; border-radius: 8px; background-color: #fef2f2;";
const ERROR_TEXT_STYLE =
  "margin-top: 0.5rem; padding: 0.5rem; background-color: white; border: 1px solid #e5e7eb; " +
  "border-radius: 4px; font-size: 0.75rem; overflow-x: auto; white-space: pre; text-align: left;";

// An element of `doc`; every text goes in as text, never as markup.
function element(doc, tag, style, ...children) {
  const made = doc.createElement(tag);
  if (style) made.setAttribute("style", style);
  for (const child of children) made.append(child);
  return made;
}

// What the error page and the overlay say about `error`.
function errorBox(doc, error) {
  const message = error instanceof Error ? error.message : String(error);
  if (error instanceof AnswerError) {
    return element(doc, "div", ERROR_BOX_STYLE,
      element(doc, "h2", "margin-top: 0; font-size: 1.5rem;", "\u{1F6A8} This page could not be rendered"),
      element(doc, "pre", ERROR_TEXT_STYLE, message));
  }
  return element(doc, "div", ERROR_BOX_STYLE,
    element(doc, "h2", "margin-top: 0; font-size: 1.5rem;", "\u{1F6A8} Development Server Error"),
    element(doc, "p", "font-size: 1rem; line-height: 1.5;", "Failed to connect to ",
      element(doc, "strong", "", new URL(DEV_SERVER_URL).host)),
    element(doc, "p", "font-size: 0.875rem; color: #7f1d1d;", "Make sure the Kiv development server is running:"),
    element(doc, "pre", "background-color: #1e293b; color: #f8fafc; padding: 1rem; border-radius: 4px; overflow-x: auto;",
      "kiv dev"),
    element(doc, "details", "margin-top: 1rem;",
      element(doc, "summary", "cursor: pointer; font-size: 0.875rem; color: #7f1d1d;", "Error Details"),
      element(doc, "pre", ERROR_TEXT_STYLE, message)));
}

// Morphs the page into the error page for `error`; it is never cached.
function showErrorPage(error) {
  const doc = document.implementation.createHTMLDocument();
  doc.body.append(errorBox(doc, error));
  Idiomorph.morph(document.documentElement, doc.documentElement);
  showingErrorPage = true;
}

// Shows `error` over the page, which stays as it was below.
function showErrorOverlay(error) {
  hideErrorOverlay();
  const overlay = element(document, "div",
    "position: fixed; inset: 0; z-index: 2147483647; overflow: auto; box-sizing: border-box; padding: 1rem; " +
    "background-color: rgba(15, 23, 42, 0.6);",
    errorBox(document, error));
  overlay.id = ERROR_OVERLAY_ID;
  (document.body ?? document.documentElement).append(overlay);
}

function hideErrorOverlay() {
  document.getElementById(ERROR_OVERLAY_ID)?.remove();
}

// The page's rendering, or why there is none.
function applyRendering(html, cfg) {
  hideErrorOverlay();
  showingErrorPage = false;
  morphDOM(html, cfg);
}

function applyFailure(error) {
  if (showingErrorPage) {
    showErrorPage(error);
  } else {
    showErrorOverlay(error);
  }
}

// Calls `onNotice` for every reload notice and `onBroken` when the stream
// breaks. One tab of the origin holds the stream and passes each notice to
// the others; when it goes, another takes over. Where tabs cannot share
// (no locks outside a secure context), each keeps its own stream, but only
// while it is visible, and renders again when shown. The result closes it.
function listenForNotices(onNotice, onBroken) {
  if (typeof BroadcastChannel !== "function" || !navigator.locks) return listenWhileVisible(onNotice, onBroken);
  const channel = new BroadcastChannel(RELAY_CHANNEL);
  channel.onmessage = (message) => {
    if (message.data === "reload") onNotice();
    if (message.data === "broken") onBroken("the event stream of another tab broke");
  };
  let eventSource = null;
  let release = null;
  const waiting = new AbortController();
  navigator.locks.request(STREAM_LOCK, { signal: waiting.signal }, () => new Promise((resolve) => {
    release = resolve;
    eventSource = new EventSource(EVENT_SOURCE_URL);
    eventSource.onmessage = (event) => {
      if (event.data !== "reload") return;
      channel.postMessage("reload");
      onNotice();
    };
    eventSource.onerror = (event) => {
      channel.postMessage("broken");
      onBroken(event);
    };
  })).catch(() => {});
  return {
    close() {
      waiting.abort();
      if (eventSource) eventSource.close();
      channel.close();
      if (release) release();
    },
  };
}

function listenWhileVisible(onNotice, onBroken) {
  let eventSource = null;
  const open = () => {
    eventSource = new EventSource(EVENT_SOURCE_URL);
    eventSource.onmessage = (event) => {
      if (event.data === "reload") onNotice();
    };
    eventSource.onerror = onBroken;
  };
  const onVisibility = () => {
    if (document.visibilityState === "hidden") {
      if (eventSource) eventSource.close();
      eventSource = null;
    } else if (!eventSource) {
      open();
      // What changed while the page was hidden went unseen.
      onNotice();
    }
  };
  document.addEventListener("visibilitychange", onVisibility);
  if (document.visibilityState !== "hidden") open();
  return {
    close() {
      document.removeEventListener("visibilitychange", onVisibility);
      if (eventSource) eventSource.close();
    },
  };
}

function setupHMR(cfg) {
  let reloadTimeout = null;
  // A notice came while the page was hidden: it renders when shown.
  let missed = false;

  const render = async () => {
    const request = ++renderRequests;
    try {
      const html = await fetchEntryPoint(cfg);
      if (request > lastAppliedRender) {
        lastAppliedRender = request;
        applyRendering(html, cfg);
      }
    } catch (error) {
      console.error("Hot reload fetch error:", error);
      if (error instanceof AnswerError && request > lastAppliedRender) {
        lastAppliedRender = request;
        applyFailure(error);
      }
    }
  };

  const onNotice = () => {
    if (document.visibilityState === "hidden") {
      missed = true;
      return;
    }
    if (reloadTimeout !== null) clearTimeout(reloadTimeout);
    reloadTimeout = setTimeout(async () => {
      await render();
      reloadTimeout = null;
    }, DEBOUNCE_DELAY_MS);
  };

  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden" || !missed) return;
    missed = false;
    onNotice();
  });

  const notices = listenForNotices(onNotice, (event) => {
    console.log("Hot reload connection error:", event);
    setTimeout(() => {
      notices.close();
      window.location.reload();
    }, 1000);
  });

  window.addEventListener("beforeunload", () => {
    notices.close();
    if (reloadTimeout !== null) clearTimeout(reloadTimeout);
  });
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
    if (request > lastAppliedRender) lastAppliedRender = request;
    showErrorPage(error);
    // The server is there and says what is wrong: once that is mended, the
    // page renders in place.
    if (error instanceof AnswerError) setupHMR(cfg);
    return;
  }
  if (request > lastAppliedRender) {
    lastAppliedRender = request;
    applyRendering(html, cfg);
  }
  setupHMR(cfg);
}

bootstrap();
