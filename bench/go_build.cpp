// The Go toolchain on generated pages of N uses of a component with two
// conditionals, N = 250, 1,000 and 4,000: go build's wall time and peak
// memory on the Go file, and tsc's wall time on the TypeScript file of the
// same page. The time per use stays about the same while the cost grows
// in proportion to the page; a page held in one function made it grow
// much faster.
//
//   build/bench_go_build [source dir]   (default: the working directory;
//                                        tsc from its tests/js/node_modules)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "compile_project.hpp"
#include "ir/orchestrator.hpp"
#include "ir/transpile/go.hpp"
#include "ir/transpile/js.hpp"
#include "program/program.hpp"

namespace fs = std::filesystem;

namespace {

/// The page of `uses` uses of a component with two conditionals.
std::string flag_module(int uses) {
  std::string page = "<flag-box {on: Bool}><if {on}><b>on</b></if><if {!on}><i>off</i></if></flag-box>\n\n"
                     "<flag-page entrypoint {show: Bool}>\n";
  for (int i = 0; i < uses; ++i) page += "  <flag-box {on: show} />\n";
  return page + "</flag-page>\n";
}

/// What one run of a tool did.
struct Run {
  int status = -1;
  double wall_ms = 0;
  long peak_kib = 0;
};

/// Runs `argv` in `dir` with its output thrown away (a failing run shows
/// its own in the report), and measures it with what it waited for.
Run run_in(const std::vector<std::string>& argv, const fs::path& dir) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) ::dup2(::fileno(null), 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

/// The generated Go and TypeScript of the page, or nothing when it does not compile.
struct Page {
  std::string go;
  std::string ts;
};

Page generate(int uses) {
  const kiv::ModuleName name = kiv::ModuleName::known_valid("index");
  const std::unordered_map<kiv::ModuleName, std::string> modules{{name, flag_module(uses)}};
  program::Program program(modules);
  if (!program.get_error_diagnostics(name).empty()) return {};
  auto entrypoints =
      ir::orchestrator::try_orchestrate(program.typed_asts(), std::nullopt, ir::orchestrator::production_mode);
  if (!entrypoints.ok()) return {};
  return {ir::transpile::GoTranspiler("main").transpile_module(*entrypoints),
          ir::transpile::JsTranspiler(true, false).transpile_module(*entrypoints)};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = fs::absolute(argc > 1 ? argv[1] : ".");
  const fs::path tsc = source / "tests/js/node_modules/.bin/tsc";
  const fs::path types = source / "tests/js/node_modules/@types";
  if (!fs::exists(tsc)) std::printf("no tsc at %s: run npm ci in tests/js; tsc is left out\n", tsc.c_str());
  char pattern[] = "/tmp/kiv-bench-go-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  // A cache of its own, warmed by a first build, so that the standard
  // library is compiled once and not in the first figure.
  ::setenv("GOCACHE", (root / "cache").c_str(), 1);
  ::setenv("GOFLAGS", "", 1);
  ::setenv("GOPROXY", "off", 1);
  const fs::path dir = root / "page";
  fs::create_directories(dir);
  bench::write_file(dir / "go.mod", "module bench\n\ngo 1.19\n");
  bench::write_file(dir / "main.go",
                    "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Print(len(FlagPage(FlagPageParams{}))) }\n");

  std::printf("%8s %14s %16s %14s %14s %14s\n", "uses", "go build (s)", "go peak (MiB)", "go ms per use",
              "tsc (s)", "tsc ms per use");
  int failures = 0;
  bool warmed = false;
  for (const int uses : {250, 250, 1000, 4000}) {
    const Page page = generate(uses);
    if (page.go.empty()) {
      std::printf("%8d the page does not compile\n", uses);
      return 1;
    }
    // The go command caches what it built by its sources: a comment of
    // its own makes each build a new one.
    bench::write_file(dir / "views.go", page.go + "// " + std::to_string(uses) + (warmed ? "" : " warm") + "\n");
    const Run go = run_in({"go", "build", "-o", "render", "."}, dir);
    if (!warmed) {
      warmed = true;
      continue;
    }
    std::printf("%8d %14.2f %16.1f %14.3f", uses, go.wall_ms / 1000, static_cast<double>(go.peak_kib) / 1024,
                go.wall_ms / uses);
    if (go.status != 0) {
      std::printf("  go build failed with status %d", go.status);
      ++failures;
    }
    if (fs::exists(tsc)) {
      bench::write_file(dir / "module.ts", page.ts);
      const Run ts = run_in({tsc.string(), "--strict", "--target", "es2020", "--module", "es2020", "--moduleResolution",
                             "node10", "--types", "node", "--typeRoots", types.string(), "module.ts"},
                            dir);
      std::printf(" %14.2f %14.3f", ts.wall_ms / 1000, ts.wall_ms / uses);
      if (ts.status != 0) std::printf("  tsc failed with status %d", ts.status);
    }
    std::printf("\n");
  }
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}
