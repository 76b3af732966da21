// Compile benchmark: generates a project of 1,000 modules, runs `kiv compile`
// on it once per target, and prints the wall time, the per-phase times the
// command reports, and the child's peak memory.
//
//   build/bench_compile [path/to/kiv]   (default: kiv beside this program)

#include <cstdio>
#include <filesystem>
#include <string>

#include "compile_project.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string kiv = argc > 1 ? argv[1] : (fs::canonical("/proc/self/exe").parent_path() / "kiv").string();
  char pattern[] = "/tmp/kiv-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  fs::path project = pattern;
  bench::generate_compile_project(project);
  std::printf("kiv compile, %d modules (%d entrypoints), binary %s\n", bench::kCompileModules,
              bench::kCompilePages, kiv.c_str());

  int failures = 0;
  for (const auto& target : bench::compile_targets) {
    bench::write_file(project / "kiv.toml", std::string("[css]\nmode = \"tailwind4\"\n\n") + target.table);
    // The first run may unpack the CSS tool; the second is the one reported.
    (void)bench::run_compile(kiv, project);
    bench::CompileRun outcome = bench::run_compile(kiv, project);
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
    for (const auto& [name, ms] : bench::phase_times(outcome.out)) {
      std::printf("    %-24s %8ld ms\n", name.c_str(), ms);
    }
  }
  fs::remove_all(project);
  return failures == 0 ? 0 : 1;
}
