#pragma once
// Random well-typed multi-module kiv projects for the scope property test:
// components with parameters drawn from a small pool of names (so callers
// and components keep meeting the same names), slots, loops, argument
// expressions that read the caller's variables and definition attributes
// that read the component's parameters. Records, arrays of records and
// records holding both, passed as variables or as literals wider than the
// parameter's type (width subtyping, at any depth); literal arguments that
// the component compares; references compared again where a condition has
// tested them, directly or through a loop over a literal holding them.
//
// Kept away from constructs whose target output is still being fixed
// elsewhere: floats and integer overflow.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace random_project {

/// Rec is Record[name: String, on: Bool]; Recs an array of it; Shelf is
/// Record[title: String, rec: Rec, recs: Recs]. WideRec, a loop variable
/// over a wider literal, is read as a Rec but has a type of its own.
enum class Kind { String, Int, Bool, Strings, Ints, Rec, Recs, Shelf, WideRec };

/// One generated project: module texts by name, and parameter sets by
/// entrypoint name.
struct Project {
  std::map<std::string, std::string> modules;
  std::map<std::string, std::vector<nlohmann::json>> params;
};

/// The project of one seed; all its module names lie below "s<seed>/" and
/// its entrypoints are named "p<seed>-..." so several seeds can share one
/// program.
Project generate(std::uint64_t seed);

}  // namespace random_project
