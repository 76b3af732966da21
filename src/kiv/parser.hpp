#pragma once
// The template parser: a module's tokens, paired by the token tree, become
// its syntax tree. Every problem is appended to the module's collector and
// parsing goes on; what cannot be built is dropped, left out in part or
// replaced by a placeholder node.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "document/document_cursor.hpp"
#include "base/error.hpp"
#include "base/error_collector.hpp"
#include "kiv/ast.hpp"
#include "kiv/module_name.hpp"
#include "kiv/node.hpp"
#include "kiv/parse_error.hpp"
#include "kiv/token_tree.hpp"
#include "kiv/tokenizer.hpp"
#include "xel/expr.hpp"

namespace kiv {

/// A module's collector of parse errors.
using ParseErrors = base::ErrorCollector<parse_error::ParseError>;

/// The attributes of one opening tag while the parser takes them apart: the
/// names asked for are "handled", the rest are refused or kept.
class AttributeValidator {
 public:
  /// Takes over the tag's attributes; nothing is handled yet.
  AttributeValidator(document::DocumentRange tag_name, tokenizer::Attributes attributes);

  /// The range of the static (quoted) value of `name`, or why there is none:
  /// missing, without value, or written with braces.
  base::Expected<document::DocumentRange, parse_error::ParseError> require_static(
      std::string_view name);
  /// Whether `name` is present without a value; a value is reported.
  bool optional_flag(std::string_view name, ParseErrors& errors);
  /// The static value of `name` when present; a bare or braced one is
  /// reported.
  std::optional<document::DocumentRange> optional_static(std::string_view name,
                                                         ParseErrors& errors);
  /// One `UnrecognizedAttribute` per attribute not handled, in name order.
  std::vector<parse_error::ParseError> disallow_unrecognized() const;
  /// The attributes not handled, converted; those whose expression fails to
  /// parse are reported and left out.
  ast::Attributes<> parse_unhandled(ParseErrors& errors) const;
  /// One attribute with a braced value parsed as an expression.
  static base::Expected<ast::Attribute<>, parse_error::ParseError> parse(
      const tokenizer::Attribute& attribute);

 private:
  const tokenizer::Attribute* find(std::string_view name) const;
  bool is_handled(const tokenizer::Attribute& attribute) const;

  document::DocumentRange tag_name_;
  std::set<std::string, std::less<>> handled_;
  tokenizer::Attributes attributes_;
};

namespace parser {

/// Component names seen so far by one `parse` call (definitions, and
/// imports with their modules); bodies see only what came before them.
struct KnownComponents {
  std::set<std::string, std::less<>> defined_components;
  std::map<std::string, ModuleName, std::less<>> imported_components;
};

/// Parses one module: reads `tokenizer` to its end (through the token
/// tree) and appends every tokenizer, tree and parser error to `errors`, in
/// that order; errors inside an element's children come before its own.
ast::Ast<xel::AnnotatedExpr> parse(ModuleName module_name, tokenizer::Tokenizer tokenizer,
                                   ParseErrors& errors);

/// The node of one tree inside a definition's body, or nothing when the
/// tree produces none (a comment, a broken `if` or text expression, an
/// empty `kiv-x-raw`). What the node keeps is moved out of the tree's
/// tokens.
std::optional<Node<>> construct_node(TokenTree& tree, ParseErrors& errors,
                                     const ModuleName& module_name,
                                     const KnownComponents& known);

}  // namespace parser
}  // namespace kiv
