// Parses and type-checks a generated project of 1,000 modules (about 10 MB)
// with Program's constructor, then times update_module of one leaf module
// and of the module that every other module imports, once keeping and once
// changing what it offers importers. Prints milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/allocator.hpp"
#include "generated_project.hpp"
#include "kiv/module_name.hpp"
#include "program/program.hpp"
#include "timing.hpp"

namespace {

using bench::base_module;
using bench::kModules;
using bench::page_module;

using bench::Clock;
using bench::ms_since;
using bench::percentile;

kiv::ModuleName name(const std::string& text) { return kiv::ModuleName::known_valid(text); }

}  // namespace

int main() {
  // Measured as kiv itself runs.
  base::tune_allocator();
  std::unordered_map<kiv::ModuleName, std::string> modules;
  size_t bytes = 0;
  modules.emplace(name("base"), base_module(0));
  for (int m = 0; m < kModules - 1; ++m) {
    modules.emplace(name("pages/p" + std::to_string(m)), page_module(m));
  }
  for (const auto& [module, text] : modules) bytes += text.size();

  Clock::time_point start = Clock::now();
  program::Program program(modules);
  const double build_ms = ms_since(start);

  size_t errors = 0;
  for (const auto& [module, text] : modules) errors += program.get_error_diagnostics(module).size();

  // A leaf: the last page, which nothing imports.
  const kiv::ModuleName leaf = name("pages/p" + std::to_string(kModules - 2));
  const std::string leaf_text = modules.at(leaf);
  std::vector<double> leaf_ms;
  for (int i = 0; i < 20; ++i) {
    start = Clock::now();
    std::vector<kiv::ModuleName> checked = program.update_module(leaf, leaf_text);
    leaf_ms.push_back(ms_since(start));
    if (checked.size() != 1) std::printf("unexpected: leaf update checked %zu modules\n", checked.size());
  }
  std::sort(leaf_ms.begin(), leaf_ms.end());

  std::vector<double> base_ms;
  size_t rechecked = 0;
  for (int i = 0; i < 3; ++i) {
    start = Clock::now();
    rechecked = program.update_module(name("base"), base_module(i + 1)).size();
    base_ms.push_back(ms_since(start));
  }
  std::sort(base_ms.begin(), base_ms.end());

  // The same module with its parameters swapped at every other edit: what it
  // offers importers changes, so none of their results stand.
  std::vector<double> interface_ms;
  for (int i = 0; i < 3; ++i) {
    std::string text = base_module(i + 4);
    if (i % 2 == 0) {
      const std::string from = "{title: String, items: Array[String]}";
      text.replace(text.find(from), from.size(), "{items: Array[String], title: String}");
    }
    start = Clock::now();
    (void)program.update_module(name("base"), text);
    interface_ms.push_back(ms_since(start));
  }
  std::sort(interface_ms.begin(), interface_ms.end());

  std::printf("project: %d modules, %.1f MB, %zu diagnostics; %s\n", kModules, bytes / 1e6, errors,
              base::allocator_description());
  std::printf("Program::new:                        %9.1f ms\n", build_ms);
  std::printf("update_module, leaf (median of 20):  %9.3f ms\n", leaf_ms[leaf_ms.size() / 2]);
  std::printf("update_module, imported by all (median of 3, %zu modules re-checked): %9.1f ms, slowest %.1f ms\n",
              rechecked, base_ms[base_ms.size() / 2], base_ms.back());
  std::printf("update_module, imported by all, its interface changed (median of 3): %9.1f ms\n",
              interface_ms[interface_ms.size() / 2]);
  return errors == 0 ? 0 : 1;
}
