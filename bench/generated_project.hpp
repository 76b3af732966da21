#pragma once
// The generated 1,000-module project of the benchmarks: one base module
// that every page imports, and pages whose imports form a binary tree
// (page m imports the last component of page m / 2).

#include <string>

#include "../tests/support/git_checkout.hpp"

namespace bench {

/// A component name of letters only: `prefix`, then `i` in base 26
/// written with a to z (component names hold no digits).
inline std::string lettered_name(const std::string& prefix, int i) { return prefix + git_checkout::letters(i); }

inline constexpr int kModules = 1000;
inline constexpr int kComponentsPerModule = 12;

/// The module every other module imports; `variant` changes its text.
inline std::string base_module(int variant) {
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
inline std::string component(int m, int c, const std::string& imported) {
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
inline std::string page_module(int m) {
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

}  // namespace bench
