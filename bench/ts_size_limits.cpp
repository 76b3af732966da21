// Compiles pages past what tsc follows in one function with the real kiv
// binary to TypeScript and checks each with one or more TypeScript
// compilers: one Bool expression of 751 to 32,768 operands in each place an
// expression stands, and rows of 1,000 to 20,000 blocks. Prints, per page,
// whether kiv finished, and per compiler whether `tsc --strict` accepted
// the file, its seconds and its peak memory.
//
//     bench_ts_size_limits <kiv> <node_modules> [<node_modules> ...]
//
// Each node_modules directory holds a TypeScript (.bin/tsc) and @types/node,
// as tests/js/node_modules does.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/ir/transpile/size_limit_pages.hpp"
#include "child_run.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Run;
using bench::run;
using bench::verdict;

struct Compiler {
  fs::path modules;
  std::string version;
};

void measure(const std::string& label, const size_limit_pages::Source& source, const fs::path& kiv,
             const std::vector<Compiler>& compilers, const fs::path& scratch) {
  const fs::path dir = scratch / label;
  fs::create_directories(dir);
  std::ofstream(dir / "kiv.toml") << "[target.typescript]\noutput = \"out/pages.ts\"\ncompile_and_run = [\"true\"]\n";
  std::ofstream(dir / "index.kiv") << source.text;
  const Run compiled = run({kiv.string(), "compile"}, dir);
  std::printf("%-28s %-9s %8.2f", label.c_str(), compiled.status == 0 ? "ok" : verdict(compiled).c_str(),
              compiled.seconds);
  for (const Compiler& compiler : compilers) {
    if (compiled.status != 0) {
      std::printf("  %-14s %8s %9s", "-", "-", "-");
      continue;
    }
    // TypeScript 7 has no node10 resolution; both take bundler.
    const Run checked = run({(compiler.modules / ".bin/tsc").string(), "--strict", "--noEmit", "--target", "es2020",
                             "--module", "es2020", "--moduleResolution", "bundler", "--types", "node",
                             "--typeRoots", (compiler.modules / "@types").string(), "out/pages.ts"},
                            dir);
    std::printf("  %-14s %8.2f %9.0f", verdict(checked).c_str(), checked.seconds, checked.peak_kb / 1024.0);
  }
  std::printf("\n");
  std::fflush(stdout);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <kiv> <node_modules> [<node_modules> ...]\n", argv[0]);
    return 2;
  }
  const fs::path kiv = fs::absolute(argv[1]);
  std::vector<Compiler> compilers;
  char scratch_pattern[] = "/tmp/kiv-ts-size-XXXXXX";
  if (mkdtemp(scratch_pattern) == nullptr) return 1;
  const fs::path scratch = scratch_pattern;
  for (int i = 2; i < argc; ++i) {
    Compiler compiler{fs::absolute(argv[i]), {}};
    compiler.version = run({(compiler.modules / ".bin/tsc").string(), "--version"}, scratch).out;
    while (!compiler.version.empty() && compiler.version.back() == '\n') compiler.version.pop_back();
    compilers.push_back(compiler);
  }
  std::printf("%-28s %-9s %8s", "page", "kiv", "kiv s");
  for (const Compiler& compiler : compilers) {
    std::printf("  %-14s %8s %9s", compiler.version.c_str(), "tsc s", "peak MB");
  }
  std::printf("\n");
  for (const size_limit_pages::Place& place : size_limit_pages::places()) {
    for (std::size_t operands : {750, 751, 2049, 8192, 32768}) {
      measure(place.label + "_" + std::to_string(operands), place.page(size_limit_pages::balanced_and(operands)),
              kiv, compilers, scratch);
    }
  }
  for (const size_limit_pages::Row& row : size_limit_pages::rows()) {
    for (std::size_t blocks : {954, 1000, 4000, 20000}) {
      measure(row.label + "_" + std::to_string(blocks), row.page(blocks), kiv, compilers, scratch);
    }
  }
  fs::remove_all(scratch);
  return 0;
}
