#pragma once
// The printing walk that every code generator shares: which per-kind
// operation prints which type, statement and expression, how statement
// lists are joined, and the forms most languages share (operators from a
// table of tokens, writes, literals, wrapping calls). A generator derives
// from the interfaces it implements (static dispatch through CRTP), gives
// its fixed texts in a `Spelling`, and declares only the operations that
// its language prints its own way; those hide the shared ones:
//
//     class MyTranspiler : public ir::transpile::StatementTranspiler<MyTranspiler>,
//                          public ir::transpile::ExpressionTranspiler<MyTranspiler> {
//      public:
//       static const Spelling& spelling();
//       static std::string local_name(const std::string& name);
//       static std::string escape_string(std::string_view text);
//       Doc transpile_if(const IrExpr& condition, const Body& body, const Body* else_body) const;
//       ...
//     };
//
// tests/ir/transpile/printer_test.cpp holds such a target in full.
//
// Every printed file is one layout document rendered once at `output_width`.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ir/ast.hpp"
#include "layout/layout.hpp"
#include "xel/property_name.hpp"
#include "xel/type.hpp"
#include "xel/typed_expr.hpp"
#include "xel/var_name.hpp"

namespace ir::transpile {

using layout::Doc;

/// The statements of a block or an entrypoint, in order.
using Body = std::vector<IrStatement>;

/// Columns at which every generated file is rendered.
inline constexpr std::size_t output_width = 80;

/// A code generator: one source file of its language for all entrypoints.
template <typename T>
concept Transpiler = requires(const T& transpiler, const std::vector<IrEntrypoint>& entrypoints) {
  { transpiler.transpile_module(entrypoints) } -> std::same_as<std::string>;
};

/// Stops with "internal error: entered unreachable code": the IR broke an
/// invariant that the type checker guarantees.
[[noreturn]] void unreachable();

/// An integer literal as signed decimal text, the same in every language.
std::string int_text(std::int64_t value);

/// A float literal as the shortest decimal text that reads back as the same
/// float, positional (never an exponent), without a fractional part when
/// integral: 2, 0.5, 0.0000001, -0. Non-finite values, which no literal
/// holds, print as NaN, Infinity and -Infinity.
std::string float_text(double value);

/// Whether some entrypoint's body writes an escaped value at any depth (the
/// file then needs its language's escape function).
bool escape_used(const std::vector<IrEntrypoint>& entrypoints);

/// Which Int operations some entrypoint's body computes at any depth (the
/// targets whose own integers do not wrap at 64 bits then need helpers).
struct IntOperations {
  bool add = false;
  bool subtract = false;
  bool multiply = false;
  bool any() const { return add || subtract || multiply; }
};
IntOperations int_operations_used(const std::vector<IrEntrypoint>& entrypoints);

/// One row of a target's string-literal escape table: the raw text (one
/// character, or a short sequence) and how the literal spells it.
struct LiteralEscape {
  std::string_view raw;
  std::string_view spelling;
};

/// The body of a string literal for `text`: each row of `table` matched at
/// a position (first row first) is replaced by its spelling; every other
/// ASCII control character (NUL included) becomes "\x" and two lower-case
/// hex digits; everything else is copied.
std::string escape_literal(std::string_view text, std::span<const LiteralEscape> table);
/// The same, appended to `out`.
void append_escaped(std::string& out, std::string_view text, std::span<const LiteralEscape> table);

/// The type with which the first read of the variable `name` in `body`
/// sees it (its declared type), or null when nothing in `body` reads it.
const xel::Type* first_read_type(const std::vector<IrStatement>& body, const std::string& name);

/// The names given in one scope of a generated file and what each names,
/// so that two things that would get one name are refused instead of one
/// silently replacing the other or the file failing to build.
class NameScope {
 public:
  explicit NameScope(std::string language) : language_(std::move(language)) {}
  /// Gives `name` to `owner`; fails when another owner already holds it.
  base::Result<void> claim(const std::string& name, const std::string& owner);

 private:
  std::string language_;
  std::map<std::string, std::string> owners_;
};

/// The class or struct names that the records of a parameter type get:
/// `parent` followed by the PascalCase of `field` for a record, the field
/// followed by "_item" for the element of an array; with the path of each
/// record in the parameter (user.address, items[]), outermost first.
std::vector<std::pair<std::string, std::string>> nested_record_names(const xel::Type& type,
                                                                     const std::string& parent,
                                                                     const std::string& field,
                                                                     const std::string& path);

/// The statements joined by one hard line break each; empty for none.
Doc join_lines(std::vector<Doc> docs);

/// A text piece of fixed spelling.
Doc spelled(std::string_view text);

/// A variable that a statement reads from outside itself, with the type
/// of its first read.
struct OutsideRead {
  std::string name;
  const xel::Type* type;
};

/// Variables read, in order of first reading, each once.
struct ReadList {
  std::vector<OutsideRead> reads;
  std::unordered_set<std::string> seen;
  /// Adds the variable that `expr` reads, when it is one, but `bound`.
  void add(const IrExpr& expr, std::string_view bound = {});
  /// Adds those of `more`, but `bound`.
  void add(const std::vector<OutsideRead>& more, std::string_view bound = {});
};

/// What each statement reads from outside itself, by statement.
using StatementReads = std::unordered_map<const IrStatement*, std::vector<OutsideRead>>;

/// What `statement` reads from outside itself: each variable once, in
/// order of first reading, with the type of that read; found once for
/// each statement, nested ones included, and kept in `memo`.
const std::vector<OutsideRead>& statement_reads(const IrStatement& statement, StatementReads& memo);

/// What a block (an If: its `condition` and bodies; a For: its array, its
/// body and its variable as `bound`) reads from outside itself: each
/// variable once, in order of first reading.
std::vector<OutsideRead> outside_reads(const IrExpr& head, std::initializer_list<const std::vector<IrStatement>*> bodies,
                                       std::string_view bound = {});

/// Moves blocks that nest too deep into functions of their own at the top
/// of the file, for languages and tools that refuse deep nesting or run out
/// of stack on it. The state of one module's printing: the blocks open in
/// the function being printed and the functions made so far.
class BlockMover {
 public:
  explicit BlockMover(std::size_t max_blocks) : max_blocks_(max_blocks) {}

  /// Whether a block opened here would nest deeper than the limit.
  bool too_deep() const { return open_ >= max_blocks_; }
  /// Blocks open around what is printed next.
  std::size_t depth() const { return open_; }
  /// A block opens or closes around what is printed next.
  void enter() { ++open_; }
  void leave() { --open_; }

  /// Makes a new function "_partN" (no template name starts with "_") and
  /// returns its name: `print` gives its body, printed as at the first
  /// level of a function, and `define` the definition from the name and
  /// the body. Definitions follow in the order of their names.
  std::string move(const std::function<Doc()>& print,
                   const std::function<Doc(const std::string& name, Doc body)>& define);

  /// The definitions made since the last call, in order.
  std::vector<Doc> take();

 private:
  std::size_t max_blocks_;
  std::size_t open_ = 0;
  std::size_t taken_ = 0;
  std::vector<Doc> functions_;
};

/// The operators of the two-operand kinds. Int and Float arithmetic stand
/// apart, as targets whose own integers do not wrap at 64 bits print the
/// Int ones otherwise; comparisons and equality print one way for all
/// operand kinds.
enum class Operator : std::uint8_t {
  Concat, IntAdd, FloatAdd, IntSubtract, FloatSubtract, IntMultiply, FloatMultiply,
  Equals, NotEquals, LessThan, GreaterThan, LessThanOrEqual, GreaterThanOrEqual, And, Or,
};

/// The operator of a two-operand expression (StringConcat to LogicalOr, by
/// its operand kind); stops on any other kind.
Operator operator_of(const IrExpr& expr);

/// The token of `op` in most languages, with its spaces: " + ", " && ".
std::string_view default_token(Operator op);

/// Whether `op` is an Int or a Float sum, difference or product.
bool is_int_arithmetic(Operator op);
bool is_float_arithmetic(Operator op);

/// A token with which a target spells an operator unlike `default_token`.
struct OperatorToken {
  Operator op;
  std::string_view token;
};

/// Fixed texts printed before and after a part.
struct Wrap {
  std::string_view open;
  std::string_view close;
};

/// How a target names the scalar types.
struct ScalarTypes {
  std::string_view string_type = {};
  std::string_view bool_type = {};
  std::string_view int_type = {};
  std::string_view float_type = {};
  std::string_view trusted_html_type = {};
};

/// The fixed texts with which the shared printer prints a target's forms.
/// A target's `spelling()` sets only what its language spells otherwise;
/// what no default fits (the wraps of lookups and writes) it always sets.
struct Spelling {
  /// Operators whose token is not `default_token`.
  std::span<const OperatorToken> tokens = {};
  Wrap negation{"!(", ")"};
  std::string_view true_literal = "true";
  std::string_view false_literal = "false";
  /// Around the key of an environment lookup and the value of a JSON text.
  Wrap env_lookup = {};
  Wrap json_encode = {};
  /// Around what a write statement writes; inside it, the opening of the
  /// escape call and of the conversion of trusted HTML to a string (none
  /// when empty), each closed by ")".
  Wrap write = {};
  std::string_view escape = {};
  std::string_view trusted_html_to_string = {};
  /// The scalar types, for targets that print types.
  ScalarTypes types = {};
};

/// Whether `type` holds `Type::TrustedHTML` at any depth.
bool holds_trusted_html(const xel::Type& type);

/// The operations that a target may print its own way, each signature
/// written once: a target declares the one it replaces by its name,
/// `hook::If transpile_if;`, and defines it with the signature in full.
namespace hook {
using Type = Doc(const xel::Type& type) const;
using ObjectType = Doc(const std::map<xel::PropertyName, xel::Type>& fields) const;
using ArrayType = Doc(const xel::Type* element) const;
using Statements = Doc(const std::vector<IrStatement>& statements) const;
using If = Doc(const IrExpr& condition, const Body& body, const Body* else_body) const;
using For = Doc(const xel::VarName& var, const IrExpr& array, const Body& body) const;
using Let = Doc(const xel::VarName& var, const IrExpr& value, const Body& body) const;
using WriteExpr = Doc(const IrExpr& expr, bool escape) const;
using Expr = Doc(const IrExpr& expr) const;
using PropertyAccess = Doc(const IrExpr& object, const xel::PropertyName& property) const;
using FloatLiteral = Doc(double value) const;
using IntLiteral = Doc(std::int64_t value) const;
using ArrayLiteral = Doc(const std::vector<IrExpr>& elements, const xel::Type* element) const;
using ObjectLiteral = Doc(const std::vector<std::pair<xel::PropertyName, IrExpr>>& properties,
                          const std::map<xel::PropertyName, xel::Type>& fields) const;
using Binary = Doc(Operator op, const IrExpr& left, const IrExpr& right) const;
}  // namespace hook

/// Prints `Type`s by kind; implemented by generators with type annotations.
/// Scalars print as the target's `spelling()` names them.
template <typename Self>
class TypeTranspiler {
 public:
  /// The type's text, from the per-kind operation of its kind; records and
  /// arrays print their field and element types through this again.
  Doc transpile_type(const xel::Type& type) const {
    const Self& self = static_cast<const Self&>(*this);
    return std::visit(
        [&](const auto& kind) -> Doc {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, xel::Type::String>) {
            return self.transpile_string_type();
          } else if constexpr (std::is_same_v<K, xel::Type::Bool>) {
            return self.transpile_bool_type();
          } else if constexpr (std::is_same_v<K, xel::Type::Int>) {
            return self.transpile_int_type();
          } else if constexpr (std::is_same_v<K, xel::Type::Float>) {
            return self.transpile_float_type();
          } else if constexpr (std::is_same_v<K, xel::Type::TrustedHTML>) {
            return self.transpile_trusted_html_type();
          } else if constexpr (std::is_same_v<K, xel::Type::Record>) {
            return self.transpile_object_type(kind.fields);
          } else {
            const xel::Type* element = kind.element ? &**kind.element : nullptr;
            return self.transpile_array_type(element);
          }
        },
        type.kind());
  }

  Doc transpile_string_type() const { return spelled(Self::spelling().types.string_type); }
  Doc transpile_bool_type() const { return spelled(Self::spelling().types.bool_type); }
  Doc transpile_int_type() const { return spelled(Self::spelling().types.int_type); }
  Doc transpile_float_type() const { return spelled(Self::spelling().types.float_type); }
  Doc transpile_trusted_html_type() const { return spelled(Self::spelling().types.trusted_html_type); }

  /// Whether `type` holds `Type::TrustedHTML` at any depth.
  static bool type_contains_trusted_html(const xel::Type& type) { return holds_trusted_html(type); }
};

/// Prints `IrStatement`s by kind; implemented by every generator. A target
/// supplies `transpile_if`, `transpile_for` and `transpile_let`; writes print
/// from its `spelling()` unless it supplies its own.
template <typename Self>
class StatementTranspiler {
 public:
  /// One statement with its nested bodies, from the per-kind operation.
  Doc transpile_statement(const IrStatement& statement) const {
    const Self& self = static_cast<const Self&>(*this);
    return std::visit(
        [&](const auto& kind) -> Doc {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, IrStatement::Write>) {
            return self.transpile_write(kind.content);
          } else if constexpr (std::is_same_v<K, IrStatement::WriteExpr>) {
            return self.transpile_write_expr(kind.expr, kind.escape);
          } else if constexpr (std::is_same_v<K, IrStatement::If>) {
            const std::vector<IrStatement>* else_body = kind.else_body ? &*kind.else_body : nullptr;
            return self.transpile_if(kind.condition, kind.body, else_body);
          } else if constexpr (std::is_same_v<K, IrStatement::For>) {
            return self.transpile_for(kind.var, kind.array, kind.body);
          } else {
            return self.transpile_let(kind.var, kind.value, kind.body);
          }
        },
        statement.node);
  }

  /// The statements in list order, one hard line break between neighbours.
  Doc transpile_statements(const std::vector<IrStatement>& statements) const {
    std::vector<Doc> docs;
    docs.reserve(statements.size());
    for (const IrStatement& statement : statements) docs.push_back(transpile_statement(statement));
    return join_lines(std::move(docs));
  }

  /// The write of literal text: the text as the target's string literal.
  /// One text piece, as its parts would print alike one after another.
  Doc transpile_write(const std::string& content) const {
    const Self& self = static_cast<const Self&>(*this);
    const Wrap& write = Self::spelling().write;
    std::string line(write.open);
    line += self.string_literal_text(content);
    line += write.close;
    return layout::text(std::move(line));
  }

  /// The write of an expression's value.
  Doc transpile_write_expr(const IrExpr& expr, bool escape) const {
    return write_value(static_cast<const Self&>(*this).transpile_expr(expr), expr.as_type(), escape);
  }

 protected:
  /// The write of `value`, printed already, of template type `type`:
  /// through the escape call when `escape`, else trusted HTML converted to
  /// a string where the target converts it.
  Doc write_value(Doc value, const xel::Type& type, bool escape) const {
    const Spelling& spelling = Self::spelling();
    std::string_view call = escape ? spelling.escape
                            : type.is<xel::Type::TrustedHTML>() ? spelling.trusted_html_to_string
                                                                 : std::string_view();
    if (!call.empty()) value = concat(spelled(call), std::move(value), spelled(")"));
    return concat(spelled(spelling.write.open), std::move(value), spelled(spelling.write.close));
  }
};

/// Prints `IrExpr`s by kind; implemented by every generator. A target
/// supplies `transpile_object_literal`, the static `local_name` (variables)
/// and `escape_string` (string literals) and `spelling()`; every other
/// operation prints a form most languages share, which a target replaces by
/// declaring the operation itself.
template <typename Self>
class ExpressionTranspiler {
 public:
  /// One expression, from the per-kind operation; every two-operand kind
  /// to `transpile_binary` with its operator.
  Doc transpile_expr(const IrExpr& expr) const {
    const Self& self = static_cast<const Self&>(*this);
    using E = IrExpr;
    switch (expr.typed_kind()) {
      case xel::TypedExprKind::Var: return self.transpile_var(std::get<E::Var>(expr.node).name);
      case xel::TypedExprKind::PropertyAccess: {
        const auto& k = std::get<E::PropertyAccess>(expr.node);
        return self.transpile_property_access(*k.object, k.property);
      }
      case xel::TypedExprKind::StringLiteral: return self.transpile_string_literal(std::get<E::StringLiteral>(expr.node).value);
      case xel::TypedExprKind::BooleanLiteral: return self.transpile_boolean_literal(std::get<E::BooleanLiteral>(expr.node).value);
      case xel::TypedExprKind::FloatLiteral: return self.transpile_float_literal(std::get<E::FloatLiteral>(expr.node).value);
      case xel::TypedExprKind::IntLiteral: return self.transpile_int_literal(std::get<E::IntLiteral>(expr.node).value);
      case xel::TypedExprKind::ArrayLiteral: {
        const auto& k = std::get<E::ArrayLiteral>(expr.node);
        const auto* array = k.kind.template get_if<xel::Type::Array>();
        if (array == nullptr) unreachable();
        const xel::Type* element = array->element ? &**array->element : nullptr;
        return self.transpile_array_literal(k.elements, element);
      }
      case xel::TypedExprKind::ObjectLiteral: {
        const auto& k = std::get<E::ObjectLiteral>(expr.node);
        const auto* record = k.kind.template get_if<xel::Type::Record>();
        if (record == nullptr) unreachable();
        return self.transpile_object_literal(k.properties, record->fields);
      }
      case xel::TypedExprKind::JsonEncode: return self.transpile_json_encode(*std::get<E::JsonEncode>(expr.node).value);
      case xel::TypedExprKind::EnvLookup: return self.transpile_env_lookup(*std::get<E::EnvLookup>(expr.node).key);
      case xel::TypedExprKind::Negation: return self.transpile_negation(*std::get<E::Negation>(expr.node).operand);
      // Every two-operand kind.
#define XEL_TYPED(Name, Result)
#define XEL_TYPED_OPERANDS(Name, Shape, Result) case xel::TypedExprKind::Name:
#include "xel/typed_expr_kind.def"
        return std::visit(
            [&](const auto& kind) -> Doc {
              if constexpr (requires { kind.left, kind.right; }) {
                return self.transpile_binary(operator_of(expr), *kind.left, *kind.right);
              } else {
                unreachable();
              }
            },
            expr.node);
    }
    unreachable();
  }

  Doc transpile_var(const xel::VarName& name) const { return layout::text(Self::local_name(name.text())); }
  Doc transpile_property_access(const IrExpr& object, const xel::PropertyName& property) const {
    return concat(self().transpile_expr(object), layout::text("." + property.text()));
  }
  Doc transpile_string_literal(const std::string& value) const {
    return layout::text(self().string_literal_text(value));
  }
  /// The text of a string literal: by default `escape_string` of the value
  /// between double quotes.
  std::string string_literal_text(const std::string& value) const {
    return "\"" + Self::escape_string(value) + "\"";
  }
  Doc transpile_boolean_literal(bool value) const {
    return spelled(value ? Self::spelling().true_literal : Self::spelling().false_literal);
  }
  Doc transpile_float_literal(double value) const { return layout::text(float_text(value)); }
  Doc transpile_int_literal(std::int64_t value) const { return layout::text(int_text(value)); }
  /// "[" the elements, ", " between, "]".
  Doc transpile_array_literal(const std::vector<IrExpr>& elements, const xel::Type*) const {
    std::vector<Doc> docs;
    for (const IrExpr& element : elements) docs.push_back(self().transpile_expr(element));
    return concat(spelled("["), layout::join(std::move(docs), spelled(", ")), spelled("]"));
  }
  Doc transpile_json_encode(const IrExpr& value) const { return wrapped(Self::spelling().json_encode, value); }
  Doc transpile_env_lookup(const IrExpr& key) const { return wrapped(Self::spelling().env_lookup, key); }
  Doc transpile_negation(const IrExpr& operand) const { return wrapped(Self::spelling().negation, operand); }

  /// "(", the left operand, the target's token of `op`, the right operand, ")".
  Doc transpile_binary(Operator op, const IrExpr& left, const IrExpr& right) const {
    return concat(std::vector<Doc>{spelled("("), self().transpile_operand(left), spelled(token(op)),
                                   self().transpile_operand(right), spelled(")")});
  }
  /// An operand of `transpile_binary`.
  Doc transpile_operand(const IrExpr& expr) const { return self().transpile_expr(expr); }

  /// The token with which the target spells `op`.
  static std::string_view token(Operator op) {
    for (const OperatorToken& row : Self::spelling().tokens) {
      if (row.op == op) return row.token;
    }
    return default_token(op);
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
  Doc wrapped(const Wrap& wrap, const IrExpr& part) const {
    return concat(spelled(wrap.open), self().transpile_expr(part), spelled(wrap.close));
  }
};

}  // namespace ir::transpile
