#pragma once
// Typed modules for IR tests, checked by the real front end from one text
// split into modules by "// --- name.kiv" lines:
//
//     ir::TypedModules modules = ir_fixtures::typed_modules(R"(// --- index.kiv
//     <hello-page entrypoint>Hi</hello-page>
//     )");

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "ir/inliner.hpp"
#include "kiv/program.hpp"

namespace ir_fixtures {

/// The module texts of a fixture, by module name.
inline std::unordered_map<kiv::ModuleName, std::string> split_modules(std::string_view fixture) {
  std::unordered_map<kiv::ModuleName, std::string> modules;
  constexpr std::string_view marker = "// --- ";
  std::size_t at = fixture.find(marker);
  while (at != std::string_view::npos) {
    const std::size_t name_start = at + marker.size();
    const std::size_t line_end = fixture.find('\n', name_start);
    std::string_view file = fixture.substr(name_start, line_end - name_start);
    file.remove_suffix(4);  // ".kiv"
    const std::size_t body_start = line_end + 1;
    const std::size_t next = fixture.find(marker, body_start);
    std::string_view body = fixture.substr(body_start, next == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : next - body_start);
    modules.insert_or_assign(kiv::ModuleName::create(std::string(file)).value(), std::string(body));
    at = next;
  }
  return modules;
}

/// A program over the fixture's modules; with `expect_clean`, every parse
/// or type error fails the current test.
inline kiv::Program program(std::string_view fixture, bool expect_clean = true) {
  kiv::Program program(split_modules(fixture));
  if (expect_clean) {
    for (const auto& [name, errors] : program.parse_errors()) {
      for (const auto& error : errors.errors()) ADD_FAILURE() << name << ": " << error;
    }
    for (const auto& [name, errors] : program.type_errors()) {
      for (const auto& error : errors.errors()) ADD_FAILURE() << name << ": " << error;
    }
  }
  return program;
}

/// The typed trees of a fixture that must check without errors.
inline ir::TypedModules typed_modules(std::string_view fixture) {
  return program(fixture).typed_asts();
}

}  // namespace ir_fixtures
