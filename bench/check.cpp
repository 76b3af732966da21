// Parses and type-checks a generated project of 1,000 modules (about 10 MB)
// with Program's constructor, then times update_module of one leaf module
// and of the module that every other module imports. Prints milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/module_name.hpp"
#include "kiv/program.hpp"

namespace {

constexpr int kModules = 1000;
constexpr int kComponentsPerModule = 12;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// The module every other module imports; `variant` changes its text.
std::string base_module(int variant) {
  return "<base-card {title: String, items: Array[String]}>\n"
         "  <section class=\"card\">\n"
         "    <h2>{title}</h2>\n"
         "    <ul><for {item in items}><li>{item}</li></for></ul>\n"
         "    <slot-default/>\n"
         "  </section>\n"
         "  <!-- variant " + std::to_string(variant) + " -->\n"
         "</base-card>\n";
}

/// One component of module `m`; it uses the base card and, when given, a
/// component of the module it imports.
std::string component(int m, int c, const std::string& imported) {
  const std::string name = "m" + std::to_string(m) + "-c" + std::to_string(c);
  std::string out = "<" + name +
                    " {user: Record[name: String, admin: Bool, tags: Array[String]], count: Int}>\n"
                    "  <div class=\"wrapper\" title={user.name}>\n"
                    "    <if {user.admin && count > 0}>\n"
                    "      <p>Administrator {user.name} with {kiv_mode} access</p>\n"
                    "    </if>\n"
                    "    <base-card {title: user.name + \"!\", items: user.tags}>\n"
                    "      <for {tag in user.tags}>\n"
                    "        <span class=\"tag\" data-count={\"n\"}>{tag}</span>\n"
                    "      </for>\n"
                    "    </base-card>\n";
  if (!imported.empty()) {
    out += "    <" + imported + " {user: user, count: count + 1}/>\n";
  }
  if (c > 0) {
    out += "    <m" + std::to_string(m) + "-c" + std::to_string(c - 1) +
           " {user: user, count: count * 2}/>\n";
  }
  out += "    <table><tr><td>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</td>"
         "<td>Sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.</td></tr></table>\n"
         "  </div>\n"
         "</" + name + ">\n";
  return out;
}

/// Module `m` imports the base and, from m >= 1, the last component of
/// module m / 2, so the import graph is a tree below the base.
std::string page_module(int m) {
  std::string out = "<import component=\"base-card\" from=\"@/base\">\n";
  std::string imported;
  if (m >= 1) {
    const int parent = m / 2;
    imported = "m" + std::to_string(parent) + "-c" + std::to_string(kComponentsPerModule - 1);
    out += "<import component=\"" + imported + "\" from=\"@/pages/p" + std::to_string(parent) +
           "\">\n";
  }
  for (int c = 0; c < kComponentsPerModule; ++c) out += component(m, c, imported);
  out += "<m" + std::to_string(m) + "-page entrypoint {count: Int}>\n"
         "  <m" + std::to_string(m) + "-c" + std::to_string(kComponentsPerModule - 1) +
         " {user: {name: \"a\", admin: true, tags: [\"x\"]}, count: count}/>\n"
         "</m" + std::to_string(m) + "-page>\n";
  return out;
}

kiv::ModuleName name(const std::string& text) { return kiv::ModuleName::known_valid(text); }

}  // namespace

int main() {
  std::unordered_map<kiv::ModuleName, std::string> modules;
  size_t bytes = 0;
  modules.emplace(name("base"), base_module(0));
  for (int m = 0; m < kModules - 1; ++m) {
    modules.emplace(name("pages/p" + std::to_string(m)), page_module(m));
  }
  for (const auto& [module, text] : modules) bytes += text.size();

  Clock::time_point start = Clock::now();
  kiv::Program program(modules);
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

  std::printf("project: %d modules, %.1f MB, %zu diagnostics\n", kModules, bytes / 1e6, errors);
  std::printf("Program::new:                        %9.1f ms\n", build_ms);
  std::printf("update_module, leaf (median of 20):  %9.3f ms\n", leaf_ms[leaf_ms.size() / 2]);
  std::printf("update_module, imported by all (median of 3, %zu modules re-checked): %9.1f ms\n",
              rechecked, base_ms[base_ms.size() / 2]);
  return errors == 0 ? 0 : 1;
}
