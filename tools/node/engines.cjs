#!/usr/bin/env node
// What scripts/setup asks of Node and of each `npm ci`, read from the lock files:
//   node engines.cjs check LOCK...  fails, naming the version needed, when the
//                                   node running it does not meet the `engines`
//                                   of every package that installs here
//   node engines.cjs installed DIR  fails, naming each one, when DIR/node_modules
//                                   lacks a package of DIR/package-lock.json that
//                                   installs here (npm drops an optional one that
//                                   it cannot install, with only a warning)
// Plain CommonJS, so that the oldest node that may be on PATH can run it.
"use strict";
const fs = require("fs");
const path = require("path");

function fail(message) {
  process.stderr.write(message + "\n");
  process.exit(1);
}

// Versions are [major, minor, patch]; prerelease tags play no part here.
function parseVersion(text) {
  const match = /^v?(\d+)\.(\d+)\.(\d+)/.exec(text);
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

function show(version) {
  return version.join(".");
}

// A comparator: {op, version}, where op is one of >= > <= < =.
// A partial version ("20", "18.17", "1.x") stands for the versions it leaves open.
function partial(text, range) {
  const match = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:-[0-9A-Za-z.-]+)?$/.exec(text);
  if (!match) throw new Error(`cannot read the version "${text}" in the range "${range}"`);
  const parts = [];
  for (const part of match.slice(1)) {
    if (part === undefined || /^[xX*]$/.test(part)) break;
    parts.push(Number(part));
  }
  return parts;
}

function padded(parts) {
  return [parts[0] || 0, parts[1] || 0, parts[2] || 0];
}

// The least version above every one that `parts` leaves open: 1.2 -> 1.3.0.
function past(parts) {
  if (parts.length === 1) return [parts[0] + 1, 0, 0];
  if (parts.length === 2) return [parts[0], parts[1] + 1, 0];
  return parts;
}

function comparators(op, text, range) {
  const parts = partial(text, range);
  const low = padded(parts);
  if (parts.length === 0) return op === "<" || op === ">" ? [{ op: "<", version: [0, 0, 0] }] : [];
  switch (op) {
    case "":
    case "=":
      return parts.length === 3 ? [{ op: "=", version: low }] : [{ op: ">=", version: low }, { op: "<", version: past(parts) }];
    case ">=":
      return [{ op: ">=", version: low }];
    case ">":
      return parts.length === 3 ? [{ op: ">", version: low }] : [{ op: ">=", version: past(parts) }];
    case "<":
      return [{ op: "<", version: low }];
    case "<=":
      return parts.length === 3 ? [{ op: "<=", version: low }] : [{ op: "<", version: past(parts) }];
    case "~":
      return [{ op: ">=", version: low }, { op: "<", version: parts.length === 1 ? [low[0] + 1, 0, 0] : [low[0], low[1] + 1, 0] }];
    case "^": {
      let top;
      if (low[0] > 0 || parts.length === 1) top = [low[0] + 1, 0, 0];
      else if (low[1] > 0 || parts.length === 2) top = [0, low[1] + 1, 0];
      else top = [0, 0, low[2] + 1];
      return [{ op: ">=", version: low }, { op: "<", version: top }];
    }
  }
  throw new Error(`cannot read the operator "${op}" in the range "${range}"`);
}

// A range is a list of alternatives (||), each a list of comparators all of which must hold.
function parseRange(range) {
  return range.split("||").map((alternative) => {
    const text = alternative.trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, "$1");
    if (text === "" || text === "*") return [];
    const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(text);
    if (hyphen) return comparators(">=", hyphen[1], range).concat(comparators("<=", hyphen[2], range));
    const set = [];
    for (const word of text.split(/\s+/)) {
      const match = /^(>=|<=|>|<|=|\^|~)?(.*)$/.exec(word);
      set.push(...comparators(match[1] || "", match[2], range));
    }
    return set;
  });
}

function holds(comparator, version) {
  const order = compare(version, comparator.version);
  switch (comparator.op) {
    case ">=": return order >= 0;
    case ">": return order > 0;
    case "<=": return order <= 0;
    case "<": return order < 0;
    default: return order === 0;
  }
}

function satisfies(alternatives, version) {
  return alternatives.some((set) => set.every((comparator) => holds(comparator, version)));
}

// The os, cpu and libc fields as npm reads them: a name listed with "!" is
// excluded, and where names are listed without one, this machine's must be among them.
function allows(field, own) {
  if (field === undefined) return true;
  const names = Array.isArray(field) ? field : [field];
  if (own !== undefined && names.includes("!" + own)) return false;
  const wanted = names.filter((name) => !name.startsWith("!"));
  return wanted.length === 0 || (own !== undefined && wanted.includes(own));
}

function ownLibc() {
  if (process.platform !== "linux") return undefined;
  const report = process.report && process.report.getReport();
  return report && report.header && report.header.glibcVersionRuntime ? "glibc" : "musl";
}

// The packages of a lock file that npm installs on this machine, with their paths.
function installedHere(lockPath) {
  const lock = JSON.parse(fs.readFileSync(lockPath, "utf8"));
  if (!lock.packages) fail(`${lockPath}: no "packages" (a lock file of npm 7 or later is needed)`);
  const libc = ownLibc();
  return Object.entries(lock.packages).filter(
    ([, entry]) => allows(entry.os, process.platform) && allows(entry.cpu, process.arch) && allows(entry.libc, libc));
}

function check(lockPaths) {
  const own = parseVersion(process.version);
  const demands = [];
  for (const lockPath of lockPaths) {
    for (const [key, entry] of installedHere(lockPath)) {
      const engines = entry.engines;
      if (!engines || Array.isArray(engines) || typeof engines.node !== "string") continue;
      const name = key === "" ? entry.name || lockPath : key.slice(key.lastIndexOf("node_modules/") + 13);
      let alternatives;
      try {
        alternatives = parseRange(engines.node);
      } catch (error) {
        fail(`${lockPath}: ${name}: ${error.message}`);
      }
      demands.push({ lockPath, name, range: engines.node, alternatives });
    }
  }
  const unmet = demands.filter((demand) => !satisfies(demand.alternatives, own));
  if (unmet.length === 0) return;
  // The least version that meets them all is among their lower bounds.
  const bounds = [];
  for (const demand of demands)
    for (const set of demand.alternatives) {
      const low = set.filter((c) => c.op === ">=" || c.op === "=").map((c) => c.version);
      bounds.push(low.length ? low.reduce((a, b) => (compare(a, b) >= 0 ? a : b)) : [0, 0, 0]);
    }
  bounds.sort(compare);
  const least = bounds.find((version) => demands.every((demand) => satisfies(demand.alternatives, version)));
  const needed = least ? `Node ${show(least)} or later (one that meets each range below)` : "a Node that meets each range below";
  // One line per lock file and range, naming its first package.
  const groups = new Map();
  for (const demand of unmet) {
    const key = `${demand.lockPath}\n${demand.range}`;
    if (groups.has(key)) groups.get(key).others++;
    else groups.set(key, { demand, others: 0 });
  }
  const lines = [...groups.values()].map(({ demand, others }) =>
    `  ${demand.lockPath}: ${demand.name}${others ? ` and ${others} more` : ""} want${others ? "" : "s"} node "${demand.range}"`);
  fail(`The locked npm packages need ${needed}; this node is ${process.version} (${process.execPath}):\n${lines.join("\n")}`);
}

function installed(dir) {
  const lockPath = path.join(dir, "package-lock.json");
  const missing = [];
  for (const [key, entry] of installedHere(lockPath)) {
    if (key === "" || entry.link) continue;
    let version;
    try {
      version = JSON.parse(fs.readFileSync(path.join(dir, key, "package.json"), "utf8")).version;
    } catch (error) {
      version = undefined;
    }
    if (version !== entry.version) missing.push(`  ${key} ${entry.version}${entry.optional ? " (optional)" : ""}`);
  }
  if (missing.length)
    fail(`npm ci in ${dir} left out what ${lockPath} locks for this machine:\n${missing.join("\n")}\n` +
      `(npm leaves out an optional package whose engines or platform it finds unmet, or whose install failed; see its warnings above)`);
}

const [mode, ...args] = process.argv.slice(2);
if (mode === "check" && args.length) check(args);
else if (mode === "installed" && args.length === 1) installed(args[0]);
else fail("usage: node engines.cjs check LOCK... | installed DIR");
