#pragma once
// The generated project that `kiv compile` is measured on (1,000 modules,
// 10 entrypoints), and running the real binary on it as a child process:
// its wall and CPU time, its peak memory and the phase times it prints.

#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "generated_project.hpp"

namespace bench {

inline constexpr int kCompileModules = 1000;
inline constexpr int kCompilePages = 10;

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

/// Writes the modules of the compile project below `root` (no kiv.toml).
inline void generate_compile_project(const std::filesystem::path& root) {
  const int components = kCompileModules - kCompilePages;
  for (int i = 0; i < components; ++i) {
    std::string name = lettered_name("comp-", i);
    write_file(root / "components" / ("group" + std::to_string(i % 20)) / ("c" + std::to_string(i) + ".kiv"),
               "<" + name + " {item: {title: String, tags: Array[String], featured: Bool}}>\n"
               "  <section class=\"p-2\">\n"
               "    <h2>{item.title}</h2>\n"
               "    <if {item.featured}>\n"
               "      <strong>Featured</strong>\n"
               "    </if>\n"
               "    <ul>\n"
               "      <for {tag in item.tags}>\n"
               "        <li>{tag}</li>\n"
               "      </for>\n"
               "    </ul>\n"
               "    <slot-default/>\n"
               "  </section>\n"
               "</" + name + ">\n");
  }
  for (int p = 0; p < kCompilePages; ++p) {
    std::string imports;
    std::string body;
    for (int i = p; i < components; i += kCompilePages) {
      std::string name = lettered_name("comp-", i);
      imports += "<import component=\"" + name + "\" from=\"@/components/group" + std::to_string(i % 20) + "/c" +
                 std::to_string(i) + "\">\n";
      body += "    <" + name + " {item: item}>\n      <p>{item.title}</p>\n    </" + name + ">\n";
    }
    std::string page = "page-" + lettered_name("comp-", p);
    write_file(root / "pages" / ("p" + std::to_string(p) + ".kiv"),
               imports + "\n<" + page +
                   " entrypoint {items: Array[{title: String, tags: Array[String], featured: Bool}]}>\n" +
                   "  <for {item in items}>\n" + body + "  </for>\n</" + page + ">\n");
  }
}

/// What one run of `kiv compile` did. The peak and the CPU time of the
/// whole run count the CSS tool it starts; `own_*` are kiv's alone, read as
/// it exits (-1 where the system refused to trace it).
/// A target of `kiv compile`: its name and its table in kiv.toml, writing
/// out/frontend.<extension>.
struct CompileTarget {
  const char* name;
  const char* table;
};

inline constexpr CompileTarget compile_targets[] = {
    {"javascript", "[target.javascript]\noutput = \"out/frontend.js\"\n"},
    {"typescript", "[target.typescript]\noutput = \"out/frontend.ts\"\n"},
    {"python", "[target.python]\noutput = \"out/frontend.py\"\n"},
    {"go", "[target.go]\noutput = \"out/frontend.go\"\npackage = \"views\"\n"},
};

struct CompileRun {
  int status = 0;
  double wall_ms = 0;
  long peak_kib = 0;
  double cpu_ms = 0;
  long own_peak_kib = -1;
  double own_cpu_ms = -1;
  std::string out;
  std::string err;
};

namespace compile_detail {

inline std::string read_all(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

/// Reads kiv's own peak (VmHWM) and CPU time (utime + stime of every
/// thread) from /proc while it is stopped on its way out.
inline void read_own_figures(pid_t pid, CompileRun& run) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) run.own_peak_kib = std::atol(line.c_str() + 6);
  }
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces, in brackets.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());
  }
  run.own_cpu_ms = ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace compile_detail

/// Runs `kiv compile --projectdir project` with colours off. kiv runs
/// traced (its children do not), only so that it stops once as it exits,
/// when its own figures can still be read apart from the CSS tool's.
inline CompileRun run_compile(const std::string& kiv, const std::filesystem::path& project) {
  // Files, not pipes: the child stops at its exec until it is let go, so
  // nothing may wait for its output before that.
  std::FILE* out_file = std::tmpfile();
  std::FILE* err_file = std::tmpfile();
  if (out_file == nullptr || err_file == nullptr) std::exit(1);
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::fileno(out_file), 1);
    ::dup2(::fileno(err_file), 2);
    ::setenv("NO_COLOR", "1", 1);
    (void)::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execl(kiv.c_str(), "kiv", "compile", "--projectdir", project.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  CompileRun outcome;
  bool options_set = false;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) == pid && WIFSTOPPED(status)) {
    int forward = 0;
    if (!options_set && WSTOPSIG(status) == SIGTRAP) {
      // The stop after exec: from here on, stop only at exit.
      (void)::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      options_set = true;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      compile_detail::read_own_figures(pid, outcome);
    } else {
      forward = WSTOPSIG(status);  // a signal for kiv, such as SIGCHLD from the CSS tool
    }
    (void)::ptrace(PTRACE_CONT, pid, nullptr, forward);
  }
  outcome.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.peak_kib = usage.ru_maxrss;
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  outcome.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  outcome.out = compile_detail::read_all(out_file);
  outcome.err = compile_detail::read_all(err_file);
  return outcome;
}

/// The phase lines of the timing table ("  <name> ━━━   123ms"), as names
/// and milliseconds.
inline std::vector<std::pair<std::string, long>> phase_times(const std::string& out) {
  std::vector<std::pair<std::string, long>> phases;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    auto bar = line.find("━");
    if (bar == std::string::npos || line.size() < 4 || line.compare(line.size() - 2, 2, "ms") != 0) continue;
    std::string name = line.substr(2, bar - 2);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    auto digits = line.find_last_not_of("0123456789", line.size() - 3);
    phases.emplace_back(name, std::atol(line.substr(digits + 1, line.size() - 3 - digits).c_str()));
  }
  return phases;
}

}  // namespace bench
