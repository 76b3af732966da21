// The Go toolchain on generated code, each go build with a fresh GOCACHE
// (the standard library comes prebuilt with go 1.19):
// - pages of N uses of a component with two conditionals, N = 250 to
//   20,000: go build's wall time and peak memory on the Go file, and tsc's
//   wall time on the TypeScript file of the same page (to 4,000). The time
//   per use stays about the same while the cost grows in proportion to
//   the page; a page held in one function made it grow much faster.
// - the generated project of 100 pages in 1,000 modules and the one of
//   3,000 modules (and of 10,000 for the kiv named by --large), compiled to
//   Go by each kiv given: go build's CPU, wall time and peak, and the time a
//   page takes to render, called 2,000 times with its zero-value parameters
//   on one core.
// - an entrypoint of 1,000 and 4,000 parameters, by each kiv given.
//
//   build/bench_go_build [source dir] [--kiv NAME=PATH]... [--large NAME]
//
// The source dir (default: the working directory) holds tsc in
// tests/js/node_modules; without --kiv, the kiv beside this program is
// measured alone. Several --kiv compare builds side by side in one run.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/cased_string.hpp"
#include "compile_project.hpp"
#include "ir/orchestrator.hpp"
#include "ir/transpile/go.hpp"
#include "ir/transpile/js.hpp"
#include "pages_project.hpp"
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
  double cpu_ms = 0;
  long peak_kib = 0;
  std::string out;
};

/// Runs `argv` in `dir` and measures it, with its children, by what it
/// waited for; its standard output is kept, and a failing run shows its
/// errors in the report.
Run run_in(const std::vector<std::string>& argv, const fs::path& dir) {
  std::fflush(stdout);
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::dup2(::fileno(out), 1);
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
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  std::rewind(out);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) run.out.append(buffer, n);
  std::fclose(out);
  return run;
}

/// go build of the package in `dir` with a cache of its own, so that
/// nothing of an earlier build is reused; `runs` times, each figure the
/// median of the runs (the peak varies by a third from run to run with the
/// moments the compiler's collector runs).
Run go_build(const fs::path& dir, int runs = 1) {
  std::vector<Run> all;
  for (int i = 0; i < runs; ++i) {
    const fs::path cache = dir / ".gocache";
    fs::remove_all(cache);
    fs::remove(dir / "render");
    ::setenv("GOCACHE", cache.c_str(), 1);
    all.push_back(run_in({"go", "build", "-o", "render", "."}, dir));
    fs::remove_all(cache);
  }
  auto median = [&](auto field) {
    std::vector<double> values;
    for (const Run& run : all) values.push_back(static_cast<double>(run.*field));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  Run run = all.back();
  for (const Run& each : all) run.status = std::max(run.status, each.status);
  run.cpu_ms = median(&Run::cpu_ms);
  run.wall_ms = median(&Run::wall_ms);
  run.peak_kib = static_cast<long>(median(&Run::peak_kib));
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

void write_go_module(const fs::path& dir) {
  bench::write_file(dir / "go.mod", "module bench\n\ngo 1.19\n");
}

/// The flag pages, built in process by this build's transpilers.
int flag_pages(const fs::path& root, const fs::path& source) {
  const fs::path tsc = source / "tests/js/node_modules/.bin/tsc";
  const fs::path types = source / "tests/js/node_modules/@types";
  if (!fs::exists(tsc)) std::printf("no tsc at %s: run npm ci in tests/js; tsc is left out\n", tsc.c_str());
  const fs::path dir = root / "page";
  write_go_module(dir);
  bench::write_file(dir / "main.go",
                    "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Print(len(FlagPage(FlagPageParams{}))) }\n");
  std::printf("pages of N uses of a component, this kiv; go build figures the median of 3\n");
  std::printf("%8s %14s %16s %14s %14s %14s\n", "uses", "go build (s)", "go peak (MiB)", "go ms per use",
              "tsc (s)", "tsc ms per use");
  int failures = 0;
  for (const int uses : {250, 1000, 4000, 20000}) {
    const Page page = generate(uses);
    if (page.go.empty()) {
      std::printf("%8d the page does not compile\n", uses);
      return 1;
    }
    bench::write_file(dir / "views.go", page.go);
    const Run go = go_build(dir, 3);
    std::printf("%8d %14.2f %16.1f %14.3f", uses, go.wall_ms / 1000, static_cast<double>(go.peak_kib) / 1024,
                go.wall_ms / uses);
    if (go.status != 0) {
      std::printf("  go build failed with status %d", go.status);
      ++failures;
    }
    if (fs::exists(tsc) && uses <= 4000) {
      bench::write_file(dir / "module.ts", page.ts);
      const Run ts = run_in({tsc.string(), "--strict", "--target", "es2020", "--module", "es2020", "--moduleResolution",
                             "node10", "--types", "node", "--typeRoots", types.string(), "module.ts"},
                            dir);
      std::printf(" %14.2f %14.3f", ts.wall_ms / 1000, ts.wall_ms / uses);
      if (ts.status != 0) std::printf("  tsc failed with status %d", ts.status);
    }
    std::printf("\n");
  }
  return failures;
}

/// A kiv binary to measure, by the name it is shown with.
struct Kiv {
  std::string name;
  std::string path;
};

/// Compiles the project in `project` (kiv.toml writes views.go into its
/// `go` directory) with `kiv`; the Go file's size, or -1 when kiv failed.
long compile_to_go(const Kiv& kiv, const fs::path& project) {
  const bench::CompileRun run = bench::run_compile(kiv.path, project);
  if (run.status != 0) {
    std::printf("%s: kiv compile failed with status %d:\n%s\n", kiv.name.c_str(), run.status, run.err.c_str());
    return -1;
  }
  return static_cast<long>(fs::file_size(project / "go" / "views.go"));
}

/// The program that renders each page 2,000 times and prints the
/// nanoseconds a page took, the best of five rounds of 400.
std::string render_main(int pages) {
  std::string out = "package main\n\nimport (\n\t\"fmt\"\n\t\"time\"\n)\n\nvar pages = []func() string{\n";
  for (int p = 0; p < pages; ++p) {
    const std::string name = base::CasedString::split(bench::pages_detail::page_name(p), '-').to_pascal_case();
    out += "\tfunc() string { return " + name + "(" + name + "Params{}) },\n";
  }
  return out +
         "}\n\nfunc main() {\n"
         "\tbest := time.Duration(1 << 62)\n"
         "\tfor round := 0; round < 5; round++ {\n"
         "\t\tstart := time.Now()\n"
         "\t\tfor i := 0; i < 400; i++ {\n"
         "\t\t\tfor _, page := range pages {\n\t\t\t\tpage()\n\t\t\t}\n\t\t}\n"
         "\t\tif d := time.Since(start); d < best {\n\t\t\tbest = d\n\t\t}\n\t}\n"
         "\tfmt.Print(best.Nanoseconds() / int64(400*len(pages)))\n}\n";
}

/// The generated projects, each compiled by every kiv and built.
int projects(const fs::path& root, const std::vector<Kiv>& kivs, const std::string& large) {
  std::printf("\nthe generated pages project, go build of the Go file of each kiv (median of 3 at 1,000 modules)\n");
  std::printf("%-8s %-12s %9s %10s %12s %10s %11s %13s\n", "modules", "kiv", "Go (MB)", "functions", "CPU (s)",
              "wall (s)", "peak (MiB)", "CPU per page");
  int failures = 0;
  std::vector<int> scales{1, 3};
  if (!large.empty()) scales.push_back(10);
  for (const int scale : scales) {
    const fs::path project = root / ("pages" + std::to_string(scale));
    for (const auto& [module, text] : bench::pages_project_modules(scale)) {
      bench::write_file(project / (module + ".kiv"), text);
    }
    bench::write_file(project / "kiv.toml", "[target.go]\noutput = \"go/views.go\"\npackage = \"main\"\n");
    const fs::path dir = project / "go";
    write_go_module(dir);
    const int pages = bench::kPagesPages * scale;
    bench::write_file(dir / "main.go", render_main(pages));
    for (const Kiv& kiv : kivs) {
      // A build of 10,000 modules takes many gigabytes: only the kiv named.
      if (scale == 10 && kiv.name != large) continue;
      const long bytes = compile_to_go(kiv, project);
      if (bytes < 0) {
        ++failures;
        continue;
      }
      std::ifstream file(dir / "views.go");
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      std::size_t functions = 0;
      for (std::size_t at = text.find("\nfunc "); at != std::string::npos; at = text.find("\nfunc ", at + 1)) {
        ++functions;
      }
      const Run build = go_build(dir, scale == 1 ? 3 : 1);
      std::printf("%-8d %-12s %9.1f %10zu %12.1f %10.1f %11.0f %10.1f ms", scale * bench::kPagesModules,
                  kiv.name.c_str(), static_cast<double>(bytes) / 1e6, functions, build.cpu_ms / 1000,
                  build.wall_ms / 1000, static_cast<double>(build.peak_kib) / 1024, build.cpu_ms / pages);
      if (build.status != 0) {
        std::printf("  go build failed with status %d\n", build.status);
        ++failures;
        continue;
      }
      if (scale == 1) fs::rename(dir / "render", root / ("render-" + kiv.name));
      std::printf("\n");
    }
  }
  // The pages rendered by each kiv's code in turn, three times, so that
  // the machine's load falls on all alike; the best time of each.
  std::vector<double> best(kivs.size(), 1e30);
  ::setenv("GOMAXPROCS", "1", 1);
  for (int round = 0; round < 3; ++round) {
    for (std::size_t k = 0; k < kivs.size(); ++k) {
      const fs::path render = root / ("render-" + kivs[k].name);
      if (!fs::exists(render)) continue;
      const Run run = run_in({render.string()}, root);
      if (run.status == 0) best[k] = std::min(best[k], std::atof(run.out.c_str()) / 1000);
    }
  }
  ::unsetenv("GOMAXPROCS");
  std::printf("\nrendering a page of the 1,000-module project, 2,000 times on one core, the best of 3 turns\n");
  for (std::size_t k = 0; k < kivs.size(); ++k) {
    if (best[k] < 1e30) std::printf("%-12s %8.2f us\n", kivs[k].name.c_str(), best[k]);
  }
  return failures;
}

/// An entrypoint of `count` String parameters, each written once.
std::string parameters_module(int count) {
  std::string parameters;
  std::string body;
  for (int i = 0; i < count; ++i) {
    const std::string name = "p" + std::to_string(i);
    parameters += (i > 0 ? ", " : "") + name + ": String";
    body += "<i>{" + name + "}</i>";
  }
  return "<many-page entrypoint {" + parameters + "}>" + body + "</many-page>\n";
}

/// The entrypoints of many parameters, compiled by every kiv and built.
int many_parameters(const fs::path& root, const std::vector<Kiv>& kivs) {
  std::printf("\nan entrypoint of N String parameters, go build of the Go file of each kiv\n");
  std::printf("%-8s %-12s %12s %10s %11s %16s\n", "N", "kiv", "CPU (s)", "wall (s)", "peak (MiB)",
              "CPU per param");
  int failures = 0;
  for (const int count : {1000, 4000}) {
    const fs::path project = root / ("params" + std::to_string(count));
    bench::write_file(project / "many.kiv", parameters_module(count));
    bench::write_file(project / "kiv.toml", "[target.go]\noutput = \"go/views.go\"\npackage = \"main\"\n");
    write_go_module(project / "go");
    bench::write_file(project / "go" / "main.go",
                      "package main\n\nimport \"fmt\"\n\nfunc main() { fmt.Print(len(ManyPage(ManyPageParams{}))) }\n");
    for (const Kiv& kiv : kivs) {
      if (compile_to_go(kiv, project) < 0) {
        ++failures;
        continue;
      }
      const Run build = go_build(project / "go");
      std::printf("%-8d %-12s %12.1f %10.1f %11.0f %13.2f ms", count, kiv.name.c_str(), build.cpu_ms / 1000,
                  build.wall_ms / 1000, static_cast<double>(build.peak_kib) / 1024, build.cpu_ms / count);
      if (build.status != 0) {
        std::printf("  go build failed with status %d", build.status);
        ++failures;
      }
      std::printf("\n");
    }
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path source = fs::current_path();
  std::vector<Kiv> kivs;
  std::string large;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--large" && i + 1 < argc) {
      large = argv[++i];
    } else if (arg == "--kiv" && i + 1 < argc) {
      const std::string named = argv[++i];
      const std::size_t equals = named.find('=');
      if (equals == std::string::npos) {
        std::printf("--kiv takes NAME=PATH\n");
        return 2;
      }
      kivs.push_back({named.substr(0, equals), fs::absolute(named.substr(equals + 1)).string()});
    } else {
      source = fs::absolute(arg);
    }
  }
  if (kivs.empty()) kivs.push_back({"this", (fs::absolute(argv[0]).parent_path() / "kiv").string()});
  char pattern[] = "/tmp/kiv-bench-go-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  // kiv compile keeps what it may reuse in a cache of the bench's own.
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("GOFLAGS", "", 1);
  ::setenv("GOPROXY", "off", 1);
  int failures = flag_pages(root, source);
  failures += projects(root, kivs, large);
  failures += many_parameters(root, kivs);
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}
