#pragma once
// The printing walk that every code generator shares: which per-kind
// operation prints which type, statement and expression, and how statement
// lists are joined. A generator derives from the interfaces it implements
// (static dispatch through CRTP) and supplies the per-kind operations:
//
//     class MyTranspiler : public ir::transpile::StatementTranspiler<MyTranspiler>,
//                          public ir::transpile::ExpressionTranspiler<MyTranspiler> {
//      public:
//       layout::Doc transpile_write(const std::string& content) const;
//       ...
//     };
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
  common::Result<void> claim(const std::string& name, const std::string& owner);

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

/// A variable that a statement reads from outside itself, with the type
/// of its first read.
struct OutsideRead {
  std::string name;
  const xel::Type* type;
};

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

/// Prints `Type`s by kind; implemented by generators with type annotations.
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
};

/// Prints `IrStatement`s by kind; implemented by every generator.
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
};

/// Prints `IrExpr`s by kind; implemented by every generator.
template <typename Self>
class ExpressionTranspiler {
 public:
  /// One expression, from the per-kind operation; the Int or Float
  /// operation by the operand kind, every equality to the Int one.
  Doc transpile_expr(const IrExpr& expr) const {
    const Self& self = static_cast<const Self&>(*this);
    using E = IrExpr;
    using xel::NumericType;
    auto numeric = [](const auto& kind) { return kind.operand_types == NumericType::Int; };
    switch (expr.node.index()) {
      case E::index_of<E::Var>: return self.transpile_var(std::get<E::Var>(expr.node).name);
      case E::index_of<E::PropertyAccess>: {
        const auto& k = std::get<E::PropertyAccess>(expr.node);
        return self.transpile_property_access(*k.object, k.property);
      }
      case E::index_of<E::StringLiteral>: return self.transpile_string_literal(std::get<E::StringLiteral>(expr.node).value);
      case E::index_of<E::BooleanLiteral>: return self.transpile_boolean_literal(std::get<E::BooleanLiteral>(expr.node).value);
      case E::index_of<E::FloatLiteral>: return self.transpile_float_literal(std::get<E::FloatLiteral>(expr.node).value);
      case E::index_of<E::IntLiteral>: return self.transpile_int_literal(std::get<E::IntLiteral>(expr.node).value);
      case E::index_of<E::ArrayLiteral>: {
        const auto& k = std::get<E::ArrayLiteral>(expr.node);
        const auto* array = k.kind.template get_if<xel::Type::Array>();
        if (array == nullptr) unreachable();
        const xel::Type* element = array->element ? &**array->element : nullptr;
        return self.transpile_array_literal(k.elements, element);
      }
      case E::index_of<E::ObjectLiteral>: {
        const auto& k = std::get<E::ObjectLiteral>(expr.node);
        const auto* record = k.kind.template get_if<xel::Type::Record>();
        if (record == nullptr) unreachable();
        return self.transpile_object_literal(k.properties, record->fields);
      }
      case E::index_of<E::JsonEncode>: return self.transpile_json_encode(*std::get<E::JsonEncode>(expr.node).value);
      case E::index_of<E::EnvLookup>: return self.transpile_env_lookup(*std::get<E::EnvLookup>(expr.node).key);
      case E::index_of<E::StringConcat>: {
        const auto& k = std::get<E::StringConcat>(expr.node);
        return self.transpile_string_concat(*k.left, *k.right);
      }
      case E::index_of<E::NumericAdd>: {
        const auto& k = std::get<E::NumericAdd>(expr.node);
        return numeric(k) ? self.transpile_int_add(*k.left, *k.right)
                          : self.transpile_float_add(*k.left, *k.right);
      }
      case E::index_of<E::NumericSubtract>: {
        const auto& k = std::get<E::NumericSubtract>(expr.node);
        return numeric(k) ? self.transpile_int_subtract(*k.left, *k.right)
                          : self.transpile_float_subtract(*k.left, *k.right);
      }
      case E::index_of<E::NumericMultiply>: {
        const auto& k = std::get<E::NumericMultiply>(expr.node);
        return numeric(k) ? self.transpile_int_multiply(*k.left, *k.right)
                          : self.transpile_float_multiply(*k.left, *k.right);
      }
      case E::index_of<E::Negation>: return self.transpile_negation(*std::get<E::Negation>(expr.node).operand);
      case E::index_of<E::Equals>: {
        const auto& k = std::get<E::Equals>(expr.node);
        return self.transpile_int_equals(*k.left, *k.right);
      }
      case E::index_of<E::NotEquals>: {
        const auto& k = std::get<E::NotEquals>(expr.node);
        return self.transpile_int_not_equals(*k.left, *k.right);
      }
      case E::index_of<E::LessThan>: {
        const auto& k = std::get<E::LessThan>(expr.node);
        return numeric(k) ? self.transpile_int_less_than(*k.left, *k.right)
                          : self.transpile_float_less_than(*k.left, *k.right);
      }
      case E::index_of<E::GreaterThan>: {
        const auto& k = std::get<E::GreaterThan>(expr.node);
        return numeric(k) ? self.transpile_int_greater_than(*k.left, *k.right)
                          : self.transpile_float_greater_than(*k.left, *k.right);
      }
      case E::index_of<E::LessThanOrEqual>: {
        const auto& k = std::get<E::LessThanOrEqual>(expr.node);
        return numeric(k) ? self.transpile_int_less_than_or_equal(*k.left, *k.right)
                          : self.transpile_float_less_than_or_equal(*k.left, *k.right);
      }
      case E::index_of<E::GreaterThanOrEqual>: {
        const auto& k = std::get<E::GreaterThanOrEqual>(expr.node);
        return numeric(k) ? self.transpile_int_greater_than_or_equal(*k.left, *k.right)
                          : self.transpile_float_greater_than_or_equal(*k.left, *k.right);
      }
      case E::index_of<E::LogicalAnd>: {
        const auto& k = std::get<E::LogicalAnd>(expr.node);
        return self.transpile_logical_and(*k.left, *k.right);
      }
      case E::index_of<E::LogicalOr>: {
        const auto& k = std::get<E::LogicalOr>(expr.node);
        return self.transpile_logical_or(*k.left, *k.right);
      }
    }
    unreachable();
  }
};

}  // namespace ir::transpile
