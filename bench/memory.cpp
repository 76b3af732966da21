// Memory benchmark: kiv compile's own peak memory and wall time, in every
// target, on an ordinary project and on pages of very long expressions at
// and past the page's budget of operands. Given several kiv binaries, runs
// each on the same projects, side by side.
//
//   build/bench_memory [kiv ...]   (default: kiv beside this program)

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compile_project.hpp"
#include "ir/inliner.hpp"

namespace fs = std::filesystem;

namespace {

/// A balanced, parenthesised tree of `operands` reads of a, b, c and d,
/// && and || alternating by level.
std::string balanced(std::size_t from, std::size_t to, std::size_t level = 0) {
  static const char* const names[] = {"a", "b", "c", "d"};
  if (to - from == 1) return names[from % 4];
  const std::size_t middle = (from + to) / 2;
  return "(" + balanced(from, middle, level + 1) + (level % 2 == 0 ? " && " : " || ") +
         balanced(middle, to, level + 1) + ")";
}

const char* const page_parameters = "{a: Bool, b: Bool, c: Bool, d: Bool}";

/// `pages` modules, each an entrypoint of `uses` uses of a component whose
/// argument is its own tree of `operands` operands, all in the source.
void written_out(const fs::path& root, int pages, int uses, std::size_t operands) {
  const std::string tree = balanced(0, operands);
  for (int p = 0; p < pages; ++p) {
    std::string body;
    for (int u = 0; u < uses; ++u) body += "<flag-box {v: " + tree + "} />";
    const std::string name = "p" + std::to_string(p) + "-page";
    bench::write_file(root / "pages" / ("p" + std::to_string(p) + ".kiv"),
                      "<flag-box {v: Bool}><if {v}>y</if></flag-box>\n<" + name + " entrypoint " + page_parameters +
                          ">" + body + "</" + name + ">\n");
  }
}

/// One module whose page uses, 2^8 = 256 times over, a component holding a
/// condition of `leaf_nodes` operands and operators.
void multiplied(const fs::path& root, std::size_t leaf_nodes) {
  std::string module = "<box-i {a: Bool, b: Bool, c: Bool, d: Bool}><if {" + balanced(0, (leaf_nodes + 1) / 2) +
                       "}>y</if></box-i>\n";
  for (char level = 'h'; level >= 'a'; --level) {
    const std::string name = std::string("box-") + level, next = std::string("box-") + char(level + 1);
    const std::string use = "<" + next + " {a: a, b: b, c: c, d: d} />";
    module += "<" + name + " " + page_parameters + ">" + use + use + "</" + name + ">\n";
  }
  module += std::string("<big-page entrypoint ") + page_parameters + "><box-a {a: a, b: b, c: c, d: d} /></big-page>\n";
  bench::write_file(root / "index.kiv", module);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> binaries;
  for (int i = 1; i < argc; ++i) binaries.emplace_back(argv[i]);
  if (binaries.empty()) binaries.push_back((fs::canonical("/proc/self/exe").parent_path() / "kiv").string());

  struct Project {
    const char* name;
    std::function<void(const fs::path&)> generate;
  };
  // The 511 uses of the boxes pass four arguments of one operand each; the
  // 256 conditions fill the rest of the budget, less what an odd size leaves.
  const std::size_t arguments = 511 * 4;
  std::size_t leaf_at_budget = (ir::max_page_operands - arguments) / 256;
  if (leaf_at_budget % 2 == 0) --leaf_at_budget;
  const Project projects[] = {
      {"ordinary: 1,000 modules", [](const fs::path& root) { bench::generate_compile_project(root); }},
      {"255 uses x 20,000 operands, one module", [](const fs::path& root) { written_out(root, 1, 255, 20'000); }},
      {"100 uses x 20,000 operands, one module", [](const fs::path& root) { written_out(root, 1, 100, 20'000); }},
      {"8 pages x 50 uses x 20,000 operands", [](const fs::path& root) { written_out(root, 8, 50, 20'000); }},
      {"256 uses of one condition, near the budget",
       [&](const fs::path& root) { multiplied(root, leaf_at_budget); }},
      {"256 uses of one condition, over the budget",
       [&](const fs::path& root) { multiplied(root, leaf_at_budget + 2); }},
  };
  std::printf("kiv compile's own peak memory (MiB), wall time (s) and status, per binary:\n");
  for (std::size_t b = 0; b < binaries.size(); ++b) std::printf("  [%zu] %s\n", b, binaries[b].c_str());
  for (const Project& project : projects) {
    char pattern[] = "/tmp/kiv-bench-memory-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    project.generate(root);
    std::printf("%s\n", project.name);
    for (const bench::CompileTarget& target : bench::compile_targets) {
      bench::write_file(root / "kiv.toml", target.table);
      std::printf("  %-10s", target.name);
      for (std::size_t b = 0; b < binaries.size(); ++b) {
        const bench::CompileRun run = bench::run_compile(binaries[b], root);
        std::printf("  [%zu] %7.1f MiB %6.1f s %s", b, static_cast<double>(run.own_peak_kib) / 1024.0,
                    run.wall_ms / 1000.0, run.status == 0 ? "ok     " : "refused");
        std::fflush(stdout);
      }
      std::printf("\n");
    }
    fs::remove_all(root);
  }
  return 0;
}
