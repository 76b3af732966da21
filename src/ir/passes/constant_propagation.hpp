#pragma once
// Works out which expressions have a value known at compile time (booleans
// and strings only) and replaces each by a literal of that value. The
// analysis is a set of Datalog rules over expression ids.

#include <compare>
#include <string>
#include <variant>

#include "ir/ast.hpp"

namespace ir::passes {

/// A constant value: a boolean or a string. A boolean never equals a string.
struct Const {
  std::variant<bool, std::string> value;

  static Const boolean(bool b) { return Const{b}; }
  static Const string(std::string s) { return Const{std::move(s)}; }

  friend bool operator==(const Const&, const Const&) = default;
  friend auto operator<=>(const Const&, const Const&) = default;
};

/// Folds literals through negation, string equality, concatenation and Let
/// bindings (matched by name through the scope, the innermost binding).
/// Numbers, comparisons, inequality, logic, environment lookups and loop
/// variables are never constant. Replaced nodes keep their ids; the Let
/// statements stay for unused-let elimination.
namespace constant_propagation {

IrEntrypoint run(IrEntrypoint entrypoint);

}  // namespace constant_propagation

}  // namespace ir::passes
