// Runs before the bundled Tailwind CSS CLI inside the single executable.
// The native addons and tailwindcss' own CSS files travel as assets of the
// executable; addons can only be loaded from disk, so they are extracted once
// next to the executable, into a directory keyed by their content hash.
var __tw_import_meta_url = require("url").pathToFileURL(__filename).href;
// The main script of a single executable gets a builtins-only `require`
// without a cache; a full rebuild in watch mode deletes entries from it.
if (require.cache == null) require.cache = Object.create(null);
(() => {
  const fs = require("fs"), path = require("path"), os = require("os");
  const VERSION = __TW_VERSION__, ASSETS = __TW_ASSETS__, HASH = "__TW_HASH__";
  const sea = require("node:sea");
  let dir = null;
  // Extracts into a fresh temporary directory and renames it into place, so a
  // cut-short extraction is never used and parallel first runs do not clash.
  function extract() {
    const base = path.dirname(process.execPath);
    const final = path.join(base, `tailwindcss-${VERSION}-${HASH}`);
    if (fs.existsSync(path.join(final, ".complete"))) return final;
    const tmp = fs.mkdtempSync(path.join(base, ".tw-extract-"));
    try {
      for (const n of ASSETS) fs.writeFileSync(path.join(tmp, n), new Uint8Array(sea.getRawAsset(n)));
      fs.writeFileSync(path.join(tmp, ".complete"), "");
      fs.renameSync(tmp, final);
    } catch (e) {
      fs.rmSync(tmp, { recursive: true, force: true });
      if (!fs.existsSync(path.join(final, ".complete"))) throw e;
    }
    return final;
  }
  const assetDir = () => dir || (dir = extract());
  globalThis.__twLoadNative = (name) => {
    const m = { exports: {} };
    process.dlopen(m, path.join(assetDir(), name), os.constants.dlopen.RTLD_NOW);
    return m.exports;
  };
  const css = {
    "tailwindcss": "index.css", "tailwindcss/index": "index.css", "tailwindcss/index.css": "index.css",
    "tailwindcss/theme": "theme.css", "tailwindcss/theme.css": "theme.css",
    "tailwindcss/preflight": "preflight.css", "tailwindcss/preflight.css": "preflight.css",
    "tailwindcss/utilities": "utilities.css", "tailwindcss/utilities.css": "utilities.css",
  };
  globalThis.__tw_version = VERSION;
  globalThis.__tw_resolve = (id) => (css[id] ? path.join(assetDir(), css[id]) : false);
})();
