// Bundles @tailwindcss/cli into one CommonJS script for a Node.js single
// executable, and writes the executable's configuration beside it.
// Usage: node bundle.mjs <output dir>
import * as esbuild from 'esbuild';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import url from 'node:url';

const here = path.dirname(url.fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2]);
const nm = path.join(here, 'node_modules');
const twPkg = JSON.parse(fs.readFileSync(path.join(nm, 'tailwindcss/package.json'), 'utf8'));

// Asset name -> file below node_modules.
const assets = {
  'oxide.node': '@tailwindcss/oxide-linux-x64-gnu/tailwindcss-oxide.linux-x64-gnu.node',
  'lightningcss.node': 'lightningcss-linux-x64-gnu/lightningcss.linux-x64-gnu.node',
  'watcher.node': '@parcel/watcher-linux-x64-glibc/watcher.node',
  'index.css': 'tailwindcss/index.css',
  'theme.css': 'tailwindcss/theme.css',
  'preflight.css': 'tailwindcss/preflight.css',
  'utilities.css': 'tailwindcss/utilities.css',
};

// Each rewrite fails the build when its pattern stops matching, so an upgrade
// of a package cannot silently produce a broken executable.
function patch(file, re, replacement) {
  const src = fs.readFileSync(file, 'utf8');
  if (!re.test(src)) throw new Error(`patch did not apply to ${file}: ${re}`);
  return src.replace(re, replacement);
}

const plugin = {
  name: 'kiv-tailwind-sea',
  setup(b) {
    // Inside the executable `require` loads builtins only: the addon loaders
    // are replaced by a load of the extracted asset.
    b.onResolve({ filter: /^@tailwindcss\/oxide$/ }, () => ({ path: 'oxide', namespace: 'twnative' }));
    b.onLoad({ filter: /.*/, namespace: 'twnative' }, () => ({
      contents: 'module.exports = globalThis.__twLoadNative("oxide.node");',
      loader: 'js',
    }));
    b.onLoad({ filter: /lightningcss[\\/]node[\\/]index\.js$/ }, (a) => ({
      contents: patch(a.path, /let native;[\s\S]*?\n}\n/, 'let native = globalThis.__twLoadNative("lightningcss.node");\n'),
      loader: 'js',
    }));
    b.onLoad({ filter: /@parcel[\\/]watcher[\\/]index\.js$/ }, (a) => ({
      contents: patch(a.path, /let name = [\s\S]*?\nfunction handleError/, 'let binding = globalThis.__twLoadNative("watcher.node");\nfunction handleError'),
      loader: 'js',
    }));
    // The CLI ends in a top-level await, which a CommonJS main cannot hold.
    b.onLoad({ filter: /@tailwindcss[\\/]cli[\\/]dist[\\/]index\.mjs$/ }, (a) => ({
      contents: patch(a.path, /await ([\w$]+)\(\);\s*$/, '$1().catch((e)=>{console.error(e);process.exit(1)});\n'),
      loader: 'js',
    }));
    // The ESM cache-busting loader is resolved from node_modules, which the
    // executable does not have.
    b.onLoad({ filter: /@tailwindcss[\\/]node[\\/]dist[\\/]index\.mjs$/ }, (a) => ({
      contents: patch(a.path, /if\(!process\.versions\.bun\)/, 'if(false)'),
      loader: 'js',
    }));
  },
};

const hash = crypto.createHash('sha256');
for (const [name, file] of Object.entries(assets)) {
  hash.update(name);
  hash.update(fs.readFileSync(path.join(nm, file)));
}
const prelude = fs.readFileSync(path.join(here, 'prelude.cjs'), 'utf8')
  .replace('__TW_HASH__', hash.digest('hex').slice(0, 12))
  .replace('__TW_VERSION__', JSON.stringify(twPkg.version))
  .replace('__TW_ASSETS__', JSON.stringify(Object.keys(assets)));

fs.mkdirSync(out, { recursive: true });
await esbuild.build({
  entryPoints: [path.join(nm, '@tailwindcss/cli/dist/index.mjs')],
  bundle: true,
  platform: 'node',
  format: 'cjs',
  target: 'node20',
  minify: true,
  outfile: path.join(out, 'tailwindcss.cjs'),
  define: { 'import.meta.url': '__tw_import_meta_url' },
  banner: { js: prelude },
  plugins: [plugin],
  logLevel: 'warning',
});

// Paths relative to the output directory (where the blob is made), since the
// main script's path ends up in the blob: same inputs, same executable.
fs.writeFileSync(path.join(out, 'sea-config.json'), JSON.stringify({
  main: 'tailwindcss.cjs',
  output: 'sea-prep.blob',
  disableExperimentalSEAWarning: true,
  // V8's code cache differs from one build to the next; without it the
  // executable, and so the name it is unpacked under, is reproducible.
  useCodeCache: false,
  assets: Object.fromEntries(Object.entries(assets).map(([k, v]) => [k, path.join(nm, v)])),
}, null, 2));
