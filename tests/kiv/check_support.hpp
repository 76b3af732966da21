#pragma once
// Helpers for the type checker and program tests: projects written as one
// text split by "// --- name.kiv" lines, and diagnostics as short strings.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kiv/module_name.hpp"
#include "program/program.hpp"

namespace check_test {

/// The modules of `project`: each "// --- name.kiv" line starts the module
/// `name`; the lines up to the next marker are its text. Text before the
/// first marker is the module "index".
std::unordered_map<kiv::ModuleName, std::string> split_modules(std::string_view project);

kiv::ModuleName module(std::string_view name);

/// Each diagnostic as its message, " @ " and the text its range covers.
std::vector<std::string> diagnostics(const program::Program& program, std::string_view name);

/// The names of a list of modules, for comparing update results.
std::vector<std::string> names(const std::vector<kiv::ModuleName>& modules);

}  // namespace check_test
