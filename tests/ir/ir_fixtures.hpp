#pragma once
// Typed modules for IR tests, checked by the real front end from one text
// split into modules by "// --- name.kiv" lines:
//
//     ir::TypedModules modules = ir_fixtures::typed_modules(R"(// --- index.kiv
//     <hello-page entrypoint>Hi</hello-page>
//     )");

#include <string>
#include <string_view>
#include <unordered_map>

#include "ir/inliner.hpp"
#include "program/program.hpp"

namespace ir_fixtures {

/// The module texts of a fixture, by module name.
std::unordered_map<kiv::ModuleName, std::string> split_modules(std::string_view fixture);

/// A program over the fixture's modules; with `expect_clean`, every parse
/// or type error fails the current test.
program::Program program(std::string_view fixture, bool expect_clean = true);

/// The typed trees of a fixture that must check without errors.
ir::TypedModules typed_modules(std::string_view fixture);

}  // namespace ir_fixtures
