#pragma once
// Runs a child process for the benchmark programs, its output into a file,
// and says how it ended.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct Run {
  int status = -1;  ///< exit status, or 128 + the signal that ended it
  double seconds = 0;
  long peak_kb = 0;
  std::string out;
};

/// Runs `argv` in `cwd`, its output into a file there.
inline Run run(const std::vector<std::string>& argv, const fs::path& cwd) {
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

/// "ok", or the distinct error codes tsc printed, or how it ended ("timeout"
/// for status 124, the `timeout` command's).
inline std::string verdict(const Run& run) {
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
  return out.empty() ? (run.status == 124 ? "timeout" : "exit " + std::to_string(run.status)) : out;
}

}  // namespace bench
