// The front end's speed and memory goals in one run, each as a ratio to its
// goal (≤ 1.00 meets it), with the figures behind it:
//   - Program built from all modules of the 1,000-module project
//   - `kiv compile`, every phase except the CSS tool, and its peak memory
//   - re-check after an edit of the module that every module imports
//   - Program of 10,000 modules against ten times the 1,000-module time
// Each in-process measure runs in a child of its own, so that its peak
// memory is its own.
//
//   build/bench_goals [path/to/kiv]   (default: kiv beside this program)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "compile_project.hpp"
#include "generated_project.hpp"
#include "kiv/module_name.hpp"
#include "kiv/program.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

kiv::ModuleName name(const std::string& text) { return kiv::ModuleName::known_valid(text); }

/// A figure measured in a child process, with the child's peak memory.
struct Measured {
  double ms = -1;
  long peak_kib = 0;
};

/// Runs `measure` in a child; its result comes back through a pipe.
Measured in_child(const std::function<double()>& measure) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const double ms = measure();
    (void)!::write(pipe_fds[1], &ms, sizeof ms);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Measured result;
  if (::read(pipe_fds[0], &result.ms, sizeof result.ms) != sizeof result.ms) result.ms = -1;
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.peak_kib = usage.ru_maxrss;
  return result;
}

Measured median_of(int runs, const std::function<double()>& measure) {
  std::vector<Measured> all;
  for (int i = 0; i < runs; ++i) all.push_back(in_child(measure));
  std::sort(all.begin(), all.end(), [](const Measured& a, const Measured& b) { return a.ms < b.ms; });
  return all[all.size() / 2];
}

std::unordered_map<kiv::ModuleName, std::string> generated_modules() {
  std::unordered_map<kiv::ModuleName, std::string> modules;
  modules.emplace(name("base"), bench::base_module(0));
  for (int m = 0; m < bench::kModules - 1; ++m) {
    modules.emplace(name("pages/p" + std::to_string(m)), bench::page_module(m));
  }
  return modules;
}

/// One import chain of `count` small modules, each using the component of
/// the one before.
std::unordered_map<kiv::ModuleName, std::string> chain_modules(int count) {
  std::unordered_map<kiv::ModuleName, std::string> modules;
  for (int i = 0; i < count; ++i) {
    const std::string component = bench::letter_name("part-", i);
    std::string text;
    if (i > 0) {
      text += "<import component=\"" + bench::letter_name("part-", i - 1) + "\" from=\"@/chain/m" +
              std::to_string(i - 1) + "\">\n";
    }
    text += "<" + component + " {n: Int}>\n  <p class=\"step\">{n}</p>\n";
    if (i > 0) text += "  <" + bench::letter_name("part-", i - 1) + " {n: n + 1}/>\n";
    text += "</" + component + ">\n";
    modules.emplace(name("chain/m" + std::to_string(i)), std::move(text));
  }
  return modules;
}

double build_program(std::unordered_map<kiv::ModuleName, std::string> modules) {
  const Clock::time_point start = Clock::now();
  kiv::Program program(std::move(modules));
  return ms_since(start);
}

void row(const char* measure, double value, const char* unit, double goal, const std::string& detail) {
  std::printf("  %-46s %10.1f %-3s goal %7.1f %-3s ratio %6.2f  %s\n", measure, value, unit, goal, unit,
              value / goal, detail.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kiv =
      argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path() / "kiv").string();

  size_t bytes = 0;
  for (const auto& [module, text] : generated_modules()) bytes += text.size();

  const Measured program = median_of(3, [] { return build_program(generated_modules()); });

  const Measured recheck = median_of(1, [] {
    kiv::Program program(generated_modules());
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
      const Clock::time_point start = Clock::now();
      const size_t checked = program.update_module(name("base"), bench::base_module(i + 1)).size();
      times.push_back(ms_since(start));
      if (checked != static_cast<size_t>(bench::kModules)) return -1.0;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  });

  const Measured chain_small = median_of(3, [] { return build_program(chain_modules(1000)); });
  const Measured chain_large = median_of(1, [] { return build_program(chain_modules(10000)); });

  char pattern[] = "/tmp/kiv-bench-goals-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path project = pattern;
  bench::generate_compile_project(project);
  bench::write_file(project / "kiv.toml",
                    "[css]\nmode = \"tailwind4\"\n\n[target.javascript]\noutput = \"out/frontend.js\"\n");
  (void)bench::run_compile(kiv, project);  // may unpack the CSS tool
  std::vector<bench::CompileRun> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(bench::run_compile(kiv, project));
  auto without_css = [](const bench::CompileRun& run) {
    long sum = 0;
    for (const auto& [phase, ms] : bench::phase_times(run.out)) sum += phase == "tailwind" ? 0 : ms;
    return sum;
  };
  std::sort(runs.begin(), runs.end(),
            [&](const auto& a, const auto& b) { return without_css(a) < without_css(b); });
  const bench::CompileRun& compile = runs[1];
  fs::remove_all(project);
  if (compile.status != 0) {
    std::printf("kiv compile failed with status %d:\n%s\n", compile.status, compile.err.c_str());
    return 1;
  }
  if (program.ms < 0 || recheck.ms < 0 || chain_small.ms < 0 || chain_large.ms < 0) {
    std::printf("a measure failed\n");
    return 1;
  }

  std::printf("goals (ratio = figure / goal; at most 1.00 meets the goal)\n");
  row("Program of the 1,000-module project", program.ms, "ms", 150,
      std::to_string(static_cast<int>(bytes / 1e6 / (program.ms / 1e3))) + " MB/s of " +
          std::to_string(bytes / 100000 / 10.0).substr(0, 4) + " MB, peak " +
          std::to_string(program.peak_kib / 1024) + " MiB");
  row("kiv compile, every phase but the CSS tool", static_cast<double>(without_css(compile)), "ms", 300,
      "wall " + std::to_string(static_cast<int>(compile.wall_ms)) + " ms with the CSS tool");
  row("peak memory of kiv compile", compile.peak_kib / 1024.0, "MiB", 100, "");
  row("re-check after an edit of the module all import", recheck.ms, "ms", 40,
      std::to_string(bench::kModules) + " modules re-checked, median of 3");
  row("Program of 10,000 modules / 10x 1,000", chain_large.ms, "ms", 10 * chain_small.ms,
      "1,000: " + std::to_string(static_cast<int>(chain_small.ms)) + " ms, one import chain");
  std::printf("kiv compile phases (%d modules, %d entrypoints, javascript):\n", bench::kCompileModules,
              bench::kCompilePages);
  for (const auto& [phase, ms] : bench::phase_times(compile.out)) std::printf("    %-24s %8ld ms\n", phase.c_str(), ms);
  return 0;
}
