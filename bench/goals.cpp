// The speed and memory goals in one run, each as a ratio to its goal
// (≤ 1.00 meets it), with the figures behind it:
//   - Program built from all modules of the 1,000-module project
//   - re-check after an edit of the module that every module imports, one
//     that keeps what it offers importers and one that changes it
//   - `kiv compile`, every phase except the CSS tool, kiv's own CPU time
//     and its peak memory, of the 1,000-module project (10 entrypoints) and
//     of the 100-page one
//   - Program of 10,000 modules against ten times the 1,000-module time
// The dev render and the language server's memory have benchmarks of their
// own, named in the table.
// Each in-process measure runs in a child of its own, so that its peak
// memory is its own. Parsing and checking run on every core, so every
// measure is judged by its wall time, which only an idle machine gives
// reliably: the load average heads the table, and the CPU time of all
// threads is shown beside each in-process figure.
//
//   build/bench_goals [path/to/kiv]   (default: kiv beside this program)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/allocator.hpp"
#include "compile_project.hpp"
#include "generated_project.hpp"
#include "kiv/module_name.hpp"
#include "pages_project.hpp"
#include "program/program.hpp"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

/// Wall milliseconds of a measured stretch, and the CPU milliseconds that
/// all threads of the process spent in it.
struct Timing {
  double wall = -1;
  double cpu = -1;
};

double cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// Starts timing at construction; `elapsed` reads both clocks.
class Stopwatch {
 public:
  Stopwatch() : wall_(Clock::now()), cpu_(cpu_ms()) {}
  Timing elapsed() const {
    return {std::chrono::duration<double, std::milli>(Clock::now() - wall_).count(), cpu_ms() - cpu_};
  }

 private:
  Clock::time_point wall_;
  double cpu_;
};

kiv::ModuleName name(const std::string& text) { return kiv::ModuleName::known_valid(text); }

/// A figure measured in a child process, with the child's peak memory.
struct Measured {
  Timing time;
  long peak_kib = 0;
};

/// Runs `measure` in a child; its result comes back through a pipe.
Measured in_child(const std::function<Timing()>& measure) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const Timing time = measure();
    (void)!::write(pipe_fds[1], &time, sizeof time);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Measured result;
  if (::read(pipe_fds[0], &result.time, sizeof result.time) != sizeof result.time) result.time = {};
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.peak_kib = usage.ru_maxrss;
  return result;
}

Measured median_of(int runs, const std::function<Timing()>& measure) {
  std::vector<Measured> all;
  for (int i = 0; i < runs; ++i) all.push_back(in_child(measure));
  std::sort(all.begin(), all.end(), [](const Measured& a, const Measured& b) { return a.time.wall < b.time.wall; });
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
    const std::string component = bench::lettered_name("part-", i);
    std::string text;
    if (i > 0) {
      text += "<import component=\"" + bench::lettered_name("part-", i - 1) + "\" from=\"@/chain/m" +
              std::to_string(i - 1) + "\">\n";
    }
    text += "<" + component + " {n: Int}>\n  <p class=\"step\">{n}</p>\n";
    if (i > 0) text += "  <" + bench::lettered_name("part-", i - 1) + " {n: n + 1}/>\n";
    text += "</" + component + ">\n";
    modules.emplace(name("chain/m" + std::to_string(i)), std::move(text));
  }
  return modules;
}

Timing build_program(std::unordered_map<kiv::ModuleName, std::string> modules) {
  const Stopwatch watch;
  program::Program program(std::move(modules));
  return watch.elapsed();
}

void row(const char* measure, double value, const char* unit, double goal, const std::string& detail) {
  std::printf("  %-50s %10.1f %-3s goal %7.1f %-3s ratio %6.2f  %s\n", measure, value, unit, goal, unit,
              value / goal, detail.c_str());
}


std::string megabytes(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1e6);
  return text;
}

/// Runs of `kiv compile` that each figure is the median of.
constexpr int compile_runs = 5;

/// The median of `compile_runs` runs of `kiv compile` (by the time of
/// every phase but the CSS tool, which runs once before them so that it
/// is unpacked), the median of kiv's own CPU time and of the whole run's
/// (the CSS tool's included) apart from it, and the size of what it wrote.
/// The CSS tool runs beside the check, so the wall time hides a cost that
/// kiv's CPU time shows.
struct CompileMeasure {
  bench::CompileRun run;
  long without_css = 0;
  double own_cpu_ms = -1;
  double cpu_ms = 0;
  size_t output_bytes = 0;
};

long without_css(const bench::CompileRun& run) {
  long sum = 0;
  for (const auto& [phase, ms] : bench::phase_times(run.out)) sum += phase == "tailwind" ? 0 : ms;
  return sum;
}

CompileMeasure measure_compile(const std::string& kiv, const fs::path& project) {
  (void)bench::run_compile(kiv, project);  // may unpack the CSS tool
  std::vector<bench::CompileRun> runs;
  for (int i = 0; i < compile_runs; ++i) runs.push_back(bench::run_compile(kiv, project));
  auto median = [&](double bench::CompileRun::*figure) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.*figure);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double own_cpu_ms = median(&bench::CompileRun::own_cpu_ms);
  const double cpu_ms = median(&bench::CompileRun::cpu_ms);
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return without_css(a) < without_css(b); });
  std::error_code error;
  const auto size = fs::file_size(project / "out/frontend.js", error);
  const bench::CompileRun& middle = runs[runs.size() / 2];
  return {middle, without_css(middle), own_cpu_ms, cpu_ms, error ? 0 : static_cast<size_t>(size)};
}

/// The time and the peak memory rows of one compile project. The peak
/// judged is kiv's own; the whole run's, with the CSS tool, is shown beside.
void compile_rows(const std::string& project, const CompileMeasure& compile, double goal_ms, double goal_mib) {
  const bench::CompileRun& run = compile.run;
  const auto ms = [](double value) { return std::to_string(static_cast<long>(value)) + " ms"; };
  const std::string runs = "median of " + std::to_string(compile_runs);
  std::string detail = "phases, " + runs + "; wall " + ms(run.wall_ms) + " with the CSS tool";
  if (compile.own_cpu_ms >= 0) detail += ", kiv's CPU " + ms(compile.own_cpu_ms);
  row(("kiv compile, " + project + ", all but the CSS tool").c_str(), static_cast<double>(compile.without_css), "ms",
      goal_ms, detail);
  // No goal of its own: a cost that the CSS tool's overlap hides from the
  // wall time shows here, and bench/compare sets it beside the base's.
  if (compile.own_cpu_ms >= 0) {
    std::printf("  %-50s %10.1f %-3s %-27s %s\n", ("  kiv's CPU of kiv compile, " + project).c_str(), compile.own_cpu_ms,
                "ms", "", (runs + ", user and system, all threads; with the CSS tool " + ms(compile.cpu_ms)).c_str());
  } else {
    std::printf("  %-50s %s\n", ("  kiv's CPU of kiv compile, " + project).c_str(),
                "kiv could not be traced to tell it from the CSS tool's");
  }
  const std::string with_tool = "with the CSS tool " + std::to_string(run.peak_kib / 1024) + " MiB";
  if (run.own_peak_kib >= 0) {
    row(("  peak memory of kiv compile, " + project).c_str(), static_cast<double>(run.own_peak_kib) / 1024.0, "MiB",
        goal_mib, with_tool);
  } else {
    row(("  peak memory with the CSS tool, " + project).c_str(), static_cast<double>(run.peak_kib) / 1024.0, "MiB",
        goal_mib, "kiv could not be traced to tell the two apart");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Measured in-process as kiv itself runs.
  base::tune_allocator();
  const std::string kiv =
      argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path() / "kiv").string();

  size_t bytes = 0;
  for (const auto& [module, text] : generated_modules()) bytes += text.size();

  const Measured program = median_of(3, [] { return build_program(generated_modules()); });

  const Measured recheck = median_of(1, [] {
    program::Program program(generated_modules());
    std::vector<Timing> times;
    for (int i = 0; i < 3; ++i) {
      const Stopwatch watch;
      const size_t checked = program.update_module(name("base"), bench::base_module(i + 1)).size();
      times.push_back(watch.elapsed());
      if (checked != static_cast<size_t>(bench::kModules)) return Timing{};
    }
    std::sort(times.begin(), times.end(), [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    return times[times.size() / 2];
  });

  // The same, but each edit changes what the module offers its importers
  // (its parameters swap places), so that every importer is checked again.
  const Measured recheck_interface = median_of(1, [] {
    program::Program program(generated_modules());
    std::vector<Timing> times;
    for (int i = 0; i < 3; ++i) {
      std::string text = bench::base_module(i + 1);
      if (i % 2 == 0) {
        const std::string from = "{title: String, items: Array[String]}";
        text.replace(text.find(from), from.size(), "{items: Array[String], title: String}");
      }
      const Stopwatch watch;
      const size_t checked = program.update_module(name("base"), text).size();
      times.push_back(watch.elapsed());
      if (checked != static_cast<size_t>(bench::kModules)) return Timing{};
    }
    std::sort(times.begin(), times.end(), [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    return times[times.size() / 2];
  });

  const Measured chain_small = median_of(3, [] { return build_program(chain_modules(1000)); });
  const Measured chain_large = median_of(1, [] { return build_program(chain_modules(10000)); });

  char pattern[] = "/tmp/kiv-bench-goals-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path scratch = pattern;
  const std::string toml = "[css]\nmode = \"tailwind4\"\n\n[target.javascript]\noutput = \"out/frontend.js\"\n";
  const fs::path modules_project = scratch / "modules";
  bench::generate_compile_project(modules_project);
  bench::write_file(modules_project / "kiv.toml", toml);
  const fs::path pages_project = scratch / "pages";
  size_t pages_bytes = 0;
  for (const auto& [module, text] : bench::pages_project_modules()) {
    bench::write_file(pages_project / (module + ".kiv"), text);
    pages_bytes += text.size();
  }
  bench::write_file(pages_project / "kiv.toml", toml);
  const CompileMeasure modules_compile = measure_compile(kiv, modules_project);
  const CompileMeasure pages_compile = measure_compile(kiv, pages_project);
  fs::remove_all(scratch);
  for (const CompileMeasure* compile : {&modules_compile, &pages_compile}) {
    if (compile->run.status != 0) {
      std::printf("kiv compile failed with status %d:\n%s\n", compile->run.status, compile->run.err.c_str());
      return 1;
    }
  }
  if (program.time.wall < 0 || recheck.time.wall < 0 || recheck_interface.time.wall < 0 || chain_small.time.wall < 0 || chain_large.time.wall < 0) {
    std::printf("a measure failed\n");
    return 1;
  }

  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  std::printf("goals (ratio = figure / goal; at most 1.00 meets the goal), %u cores, %s, load average %.1f %.1f %.1f\n",
              std::thread::hardware_concurrency(), base::allocator_description(), load[0], load[1], load[2]);
  auto cpu = [](const Measured& m) { return "CPU " + std::to_string(static_cast<int>(m.time.cpu)) + " ms"; };
  row("Program of the 1,000-module project", program.time.wall, "ms", 150,
      std::to_string(static_cast<int>(bytes / 1e6 / (program.time.wall / 1e3))) + " MB/s of " +
          megabytes(bytes) + " MB, peak " + std::to_string(program.peak_kib / 1024) + " MiB, " + cpu(program));
  row("re-check after editing the module all import", recheck.time.wall, "ms", 40,
      std::to_string(bench::kModules) + " modules re-checked, median of 3, " + cpu(recheck));
  row("  the same when its interface changes", recheck_interface.time.wall, "ms", 40,
      "parameters reordered, so no importer's results stand, " + cpu(recheck_interface));
  compile_rows("1,000 modules", modules_compile, 100, 50);
  compile_rows("100 pages", pages_compile, 300, 100);
  row("Program of 10,000 modules / 10x 1,000", chain_large.time.wall, "ms", 10 * chain_small.time.wall,
      "1,000: " + std::to_string(static_cast<int>(chain_small.time.wall)) + " ms, one import chain, " +
          cpu(chain_large));
  std::printf("  %-50s see bench_evaluator\n", "20,000-record dev render, 5x faster than before");
  std::printf("  %-50s see bench_lsp_memory\n", "memory after 20,000 edits, within 5 MB of start");
  const std::pair<std::string, const CompileMeasure*> projects[] = {
      {"the 1,000-module project (10 entrypoints)", &modules_compile},
      {"the 100-page project (" + std::to_string(bench::kPagesModules) + " modules, " + megabytes(pages_bytes) +
           " MB, " + std::to_string(bench::kPagesComponents) + " components)",
       &pages_compile},
  };
  for (const auto& [project, compile] : projects) {
    std::printf("kiv compile phases, %s, javascript:\n", project.c_str());
    for (const auto& [phase, ms] : bench::phase_times(compile->run.out)) {
      std::printf("    %-46s %10.1f ms\n", phase.c_str(), static_cast<double>(ms));
    }
    std::printf("    %-46s %10.1f MB\n", "JavaScript written", static_cast<double>(compile->output_bytes) / 1e6);
  }
  return 0;
}
