// Parses, checks and compiles a page that uses one component with N
// parameters, for growing N, and prints the milliseconds of each step and
// per thousand parameters: a figure that grows with N means work that is
// not linear in the number of parameters (argument matching was quadratic).

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "ir/orchestrator.hpp"
#include "program/program.hpp"
#include "timing.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::percentile;

// A component with `n` parameters, each used, and a page that passes all.
std::string wide_module(int n) {
  std::string params, args, uses;
  for (int i = 0; i < n; ++i) {
    const std::string p = "p" + std::to_string(i);
    params += (i > 0 ? ", " : "") + p + ": String";
    args += (i > 0 ? ", " : "") + p + ": \"v\"";
    uses += "{" + p + "}";
  }
  return "<wide-box {" + params + "}>\n  <p>" + uses + "</p>\n</wide-box>\n\n<wide-page entrypoint>\n  <wide-box {" +
         args + "} />\n</wide-page>\n";
}

}  // namespace

int main() {
  std::printf("%10s %14s %14s %20s\n", "parameters", "check (ms)", "inline (ms)", "check ms per 1000");
  for (int n : {10'000, 20'000, 40'000, 80'000}) {
    const kiv::ModuleName name = kiv::ModuleName::known_valid("index");
    const std::unordered_map<kiv::ModuleName, std::string> modules{{name, wide_module(n)}};
    Clock::time_point start = Clock::now();
    program::Program program(modules);
    const double check_ms = ms_since(start);
    if (!program.get_error_diagnostics(name).empty()) {
      std::printf("unexpected: the module has errors\n");
      return 1;
    }
    start = Clock::now();
    // Refused past the page's depth bound; the time to get there counts.
    (void)ir::orchestrator::try_orchestrate(program.typed_asts(), std::nullopt, ir::orchestrator::production_mode);
    const double inline_ms = ms_since(start);
    std::printf("%10d %14.1f %14.1f %20.2f\n", n, check_ms, inline_ms, check_ms * 1000.0 / n);
  }
  return 0;
}
