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

// The machine as npm's os, cpu and libc fields name it.
function thisMachine() {
  let libc;
  if (process.platform === "linux") {
    const report = process.report && process.report.getReport();
    libc = report && report.header && report.header.glibcVersionRuntime ? "glibc" : "musl";
  }
  return { platform: process.platform, arch: process.arch, libc };
}

// The packages of a lock file that npm installs on `machine`, with their paths.
function installedOn(lockPath, machine) {
  const lock = JSON.parse(fs.readFileSync(lockPath, "utf8"));
  if (!lock.packages) throw new Error(`${lockPath}: no "packages" (a lock file of npm 7 or later is needed)`);
  return Object.entries(lock.packages).filter(([, entry]) =>
    allows(entry.os, machine.platform) && allows(entry.cpu, machine.arch) && allows(entry.libc, machine.libc));
}

// What the lock files ask of Node on `machine`: the demands that `version`
// does not meet, and the least version that meets them all (null if none does).
function nodeDemands(lockPaths, version, machine) {
  const demands = [];
  for (const lockPath of lockPaths) {
    for (const [key, entry] of installedOn(lockPath, machine)) {
      const engines = entry.engines;
      // npm reads no array of engines.
      if (!engines || Array.isArray(engines) || typeof engines.node !== "string") continue;
      const name = key === "" ? entry.name || lockPath : key.slice(key.lastIndexOf("node_modules/") + 13);
      let alternatives;
      try {
        alternatives = parseRange(engines.node);
      } catch (error) {
        throw new Error(`${lockPath}: ${name}: ${error.message}`);
      }
      demands.push({ lockPath, name, range: engines.node, alternatives });
    }
  }
  const unmet = demands.filter((demand) => !satisfies(demand.alternatives, version));
  // The least version that meets them all is among their lower bounds.
  const bounds = [];
  for (const demand of demands)
    for (const set of demand.alternatives) {
      const low = set.filter((c) => c.op === ">=" || c.op === "=").map((c) => c.version);
      bounds.push(low.length ? low.reduce((a, b) => (compare(a, b) >= 0 ? a : b)) : [0, 0, 0]);
    }
  bounds.sort(compare);
  const least = bounds.find((bound) => demands.every((demand) => satisfies(demand.alternatives, bound))) || null;
  return { unmet, least };
}

function check(lockPaths) {
  const { unmet, least } = nodeDemands(lockPaths, parseVersion(process.version), thisMachine());
  if (unmet.length === 0) return;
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

// The packages that DIR/package-lock.json installs on `machine` and that
// DIR/node_modules lacks, or holds at another version.
function missingPackages(dir, machine) {
  const missing = [];
  for (const [key, entry] of installedOn(path.join(dir, "package-lock.json"), machine)) {
    if (key === "" || entry.link) continue;
    let version;
    try {
      version = JSON.parse(fs.readFileSync(path.join(dir, key, "package.json"), "utf8")).version;
    } catch (error) {
      version = undefined;
    }
    if (version !== entry.version) missing.push(`${key} ${entry.version}${entry.optional ? " (optional)" : ""}`);
  }
  return missing;
}

function installed(dir) {
  const missing = missingPackages(dir, thisMachine());
  if (missing.length)
    fail(`npm ci in ${dir} left out what ${path.join(dir, "package-lock.json")} locks for this machine:\n` +
      missing.map((line) => `  ${line}\n`).join("") +
      `(npm leaves out an optional package whose engines or platform it finds unmet, or whose install failed; see its warnings above)`);
}

if (require.main === module) {
  const [mode, ...args] = process.argv.slice(2);
  try {
    if (mode === "check" && args.length) check(args);
    else if (mode === "installed" && args.length === 1) installed(args[0]);
    else fail("usage: node engines.cjs check LOCK... | installed DIR");
  } catch (error) {
    fail(error.message);
  }
} else {
  module.exports = { parseRange, parseVersion, satisfies, nodeDemands, missingPackages };
}
