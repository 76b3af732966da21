// How building a Program grows with the number of modules: projects of
// 1,000, 10,000 and 50,000 small modules, each importing a component of the
// one before (one import chain as long as the project), built with
// Program's constructor; then one update of the chain's first module, which
// re-checks every module; last, one update that removes every module but
// the last, as deleting their folder does. Linear growth shows as a steady
// time per module.
//
//   build/bench_program_scale [largest module count]   (default 50000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "generated_project.hpp"
#include "kiv/module_name.hpp"
#include "program/program.hpp"
#include "timing.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::percentile;

std::string component_name(int i) { return bench::lettered_name("part-", i); }

std::string module_name(int i) { return "chain/m" + std::to_string(i); }

// Module i defines one component that uses the component of module i - 1.
std::string module_text(int i, int variant = 0) {
  const std::string name = component_name(i);
  std::string out;
  if (i > 0) {
    out += "<import component=\"" + component_name(i - 1) + "\" from=\"@/" + module_name(i - 1) + "\">\n";
  }
  // Text expressions are strings: the Int only steers a condition.
  out += "<" + name + " {n: Int, label: String}>\n  <p class=\"step\">{label} of " + std::to_string(variant) +
         "</p>\n";
  out += "  <if {n > 0}>\n";
  if (i > 0) {
    out += "    <" + component_name(i - 1) + " {n: n - 1, label: label + \".\"}/>\n";
  } else {
    out += "    <p>more</p>\n";
  }
  out += "  </if>\n";
  out += "</" + name + ">\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int largest = argc > 1 ? std::atoi(argv[1]) : 50000;
  std::printf("%10s %14s %16s %18s %20s %14s %18s\n", "modules", "Program (ms)", "per module (us)",
              "update first (ms)", "per re-checked (us)", "remove (ms)", "per removed (us)");
  int status = 0;
  for (int count : {1000, 10000, 50000}) {
    if (count > largest) break;
    std::unordered_map<kiv::ModuleName, std::string> modules;
    for (int i = 0; i < count; ++i) modules.emplace(kiv::ModuleName::known_valid(module_name(i)), module_text(i));

    Clock::time_point start = Clock::now();
    program::Program program(std::move(modules));
    const double build_ms = ms_since(start);

    const kiv::ModuleName first = kiv::ModuleName::known_valid(module_name(0));
    start = Clock::now();
    const size_t rechecked = program.update_module(first, module_text(0, 1)).size();
    const double update_ms = ms_since(start);

    if (rechecked != static_cast<size_t>(count)) {
      std::printf("unexpected: the update re-checked %zu of %d modules\n", rechecked, count);
      status = 1;
    }
    // Every module must check cleanly, or the figures time error paths.
    size_t errors = 0;
    for (int i = 0; i < count; ++i) {
      const auto diagnostics = program.get_error_diagnostics(kiv::ModuleName::known_valid(module_name(i)));
      if (errors == 0 && !diagnostics.empty()) {
        std::printf("%s: %s\n", module_name(i).c_str(), diagnostics.front().message.c_str());
      }
      errors += diagnostics.size();
    }
    if (errors != 0) {
      std::printf("unexpected: %zu diagnostics\n", errors);
      status = 1;
    }
    // The last module imports the others, but none of them imports it.
    std::vector<kiv::ModuleName> removed;
    for (int i = 0; i < count - 1; ++i) removed.push_back(kiv::ModuleName::known_valid(module_name(i)));
    start = Clock::now();
    const std::vector<kiv::ModuleName> left = program.update_modules({}, removed);
    const double remove_ms = ms_since(start);
    if (left.size() != 1 || program.module_names().size() != 1) {
      std::printf("unexpected: the removal re-checked %zu and left %zu modules\n", left.size(),
                  program.module_names().size());
      status = 1;
    }
    std::printf("%10d %14.1f %16.2f %18.1f %20.2f %14.1f %18.2f\n", count, build_ms, build_ms * 1000 / count,
                update_ms, update_ms * 1000 / static_cast<double>(rechecked), remove_ms,
                remove_ms * 1000 / static_cast<double>(removed.size()));
  }
  return status;
}
