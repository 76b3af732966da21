// Compile benchmark: generates a project of 1,000 modules, runs `kiv compile`
// on it once per target, and prints the wall time, the per-phase times the
// command reports, and the child's peak memory.
//
//   build/bench_compile [path/to/kiv]   (default: kiv beside this program)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generated_project.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int MODULES = 1000;
constexpr int PAGES = 10;

std::string component_name(int i) { return bench::lettered_name("comp-", i); }

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void generate(const fs::path& root) {
  const int components = MODULES - PAGES;
  for (int i = 0; i < components; ++i) {
    std::string name = component_name(i);
    write(root / "components" / ("group" + std::to_string(i % 20)) / ("c" + std::to_string(i) + ".kiv"),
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
  for (int p = 0; p < PAGES; ++p) {
    std::string imports;
    std::string body;
    for (int i = p; i < components; i += PAGES) {
      std::string name = component_name(i);
      imports += "<import component=\"" + name + "\" from=\"@/components/group" + std::to_string(i % 20) + "/c" +
                 std::to_string(i) + "\">\n";
      body += "    <" + name + " {item: item}>\n      <p>{item.title}</p>\n    </" + name + ">\n";
    }
    std::string page = "page-" + component_name(p);
    write(root / "pages" / ("p" + std::to_string(p) + ".kiv"),
          imports + "\n<" + page + " entrypoint {items: Array[{title: String, tags: Array[String], featured: Bool}]}>\n" +
              "  <for {item in items}>\n" + body + "  </for>\n</" + page + ">\n");
  }
}

struct Outcome {
  int status;
  double wall_ms;
  long peak_kib;
  std::string out;
  std::string err;
};

Outcome run(const std::string& kiv, const fs::path& project) {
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
  Outcome outcome{};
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

// The phase lines of the timing table: "  <name> ━━━   123ms".
void print_phases(const std::string& out) {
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
    std::printf("    %-24s %8s ms\n", name.c_str(), line.substr(digits + 1, line.size() - 3 - digits).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string kiv = argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path() / "kiv").string();
  char pattern[] = "/tmp/kiv-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  fs::path project = pattern;
  generate(project);
  std::printf("kiv compile, %d modules (%d entrypoints), binary %s\n", MODULES, PAGES, kiv.c_str());

  struct Target {
    const char* name;
    const char* table;
  };
  const Target targets[] = {
      {"javascript", "[target.javascript]\noutput = \"out/frontend.js\"\n"},
      {"typescript", "[target.typescript]\noutput = \"out/frontend.ts\"\n"},
      {"python", "[target.python]\noutput = \"out/frontend.py\"\n"},
      {"go", "[target.go]\noutput = \"out/frontend.go\"\npackage = \"views\"\n"},
  };
  int failures = 0;
  for (const auto& target : targets) {
    write(project / "kiv.toml", std::string("[css]\nmode = \"tailwind4\"\n\n") + target.table);
    // The first run may unpack the CSS tool; the second is the one reported.
    (void)run(kiv, project);
    Outcome outcome = run(kiv, project);
    if (outcome.status != 0) {
      std::printf("  %-10s failed with status %d:\n%s\n", target.name, outcome.status, outcome.err.c_str());
      ++failures;
      continue;
    }
    std::printf("  %-10s total %8.1f ms, peak memory %7.1f MiB, output %zu bytes\n", target.name, outcome.wall_ms,
                static_cast<double>(outcome.peak_kib) / 1024.0,
                static_cast<std::size_t>(fs::file_size(project / (std::string("out/frontend.") +
                                                                  (target.name[0] == 'j'   ? "js"
                                                                   : target.name[0] == 't' ? "ts"
                                                                   : target.name[0] == 'p' ? "py"
                                                                                           : "go")))));
    print_phases(outcome.out);
  }
  fs::remove_all(project);
  return failures == 0 ? 0 : 1;
}
