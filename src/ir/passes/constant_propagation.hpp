#pragma once
// Works out which expressions have a value known at compile time (booleans
// and strings only) and replaces each by a literal of that value. The
// analysis is a set of Datalog rules over expression ids.

#include <compare>
#include <cstddef>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "ir/ast.hpp"
#include "ir/inliner.hpp"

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

/// The most bytes of text the folding of one page may make: every text a
/// concatenation makes and every copy of a known text to where it is read.
/// A concatenation that doubles its operand at each of 30 levels of
/// components would otherwise make gigabytes at compile time, and a page
/// to match.
inline constexpr std::size_t max_folded_bytes = max_page_text_bytes;

/// The entrypoint with its constants folded, or the refusal of a page whose
/// folding would make more than `max_bytes` of text: "Entrypoint '…' is too
/// large once its constants are folded: more than … bytes of text".
base::Result<IrEntrypoint> run(IrEntrypoint entrypoint, std::size_t max_bytes = max_folded_bytes);

}  // namespace constant_propagation

}  // namespace ir::passes
