#pragma once
// The generated project that `kiv compile` is measured on (1,000 modules,
// 10 entrypoints), and running the real binary on it as a child process:
// its wall time, its peak memory and the phase times it prints.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

/// What one run of `kiv compile` did.
struct CompileRun {
  int status = 0;
  double wall_ms = 0;
  long peak_kib = 0;
  std::string out;
  std::string err;
};

/// Runs `kiv compile --projectdir project` with colours off.
inline CompileRun run_compile(const std::string& kiv, const std::filesystem::path& project) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::setenv("NO_COLOR", "1", 1);
    ::execl(kiv.c_str(), "kiv", "compile", "--projectdir", project.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  CompileRun outcome;
  // The output is small; reading stdout to its end, then stderr, cannot block the child for long.
  char buffer[4096];
  for (ssize_t n; (n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;) outcome.out.append(buffer, n);
  for (ssize_t n; (n = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;) outcome.err.append(buffer, n);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  outcome.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.peak_kib = usage.ru_maxrss;
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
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
