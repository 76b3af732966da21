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

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/ir/transpile/size_limit_pages.hpp"

namespace {

namespace fs = std::filesystem;

struct Run {
  int status = -1;  ///< exit status, or 128 + the signal that ended it
  double seconds = 0;
  long peak_kb = 0;
  std::string out;
};

/// Runs `argv` in `cwd`, its output into a file there.
Run run(const std::vector<std::string>& argv, const fs::path& cwd) {
  const fs::path out_path = cwd / ".out";
  // The child would write what is buffered again.
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (freopen(out_path.c_str(), "w", stdout) == nullptr || dup2(fileno(stdout), 2) < 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  Run result;
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peak_kb = usage.ru_maxrss;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  result.out = text.str();
  return result;
}

/// "ok", or the distinct error codes tsc printed, or how it ended.
std::string verdict(const Run& run) {
  if (run.status == 0) return "ok";
  std::set<std::string> codes;
  const std::regex code("error (TS[0-9]+)");
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), code); it != std::sregex_iterator(); ++it) {
    codes.insert((*it)[1]);
  }
  if (run.out.find("Maximum call stack") != std::string::npos || run.out.find("stack overflow") != std::string::npos) {
    codes.insert("stack");
  }
  std::string out;
  for (const std::string& c : codes) out += (out.empty() ? "" : ",") + c;
  return out.empty() ? "exit " + std::to_string(run.status) : out;
}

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
