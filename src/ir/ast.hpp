#pragma once
// The intermediate representation of one rendered page: a tree of output
// instructions (write text, write a value, branch, loop, bind), made by the
// IR compiler, rewritten by the passes, printed by the code generators and
// run by the evaluator.
//
// Expressions are xel typed expressions whose annotation is a 32-bit
// expression id, unique within an entrypoint; statements carry 32-bit
// statement ids, a separate number space. The compiler hands both out from
// 0 per entrypoint; a node that a pass builds in place of another keeps the
// replaced node's id, so after the passes ids are unique but not dense.
//
// Reading an entrypoint:
//
//     for (const ir::IrStatement& statement : entrypoint.body) {
//       statement.traverse([](const ir::IrStatement& s) {
//         if (const auto* write = s.get_if<ir::IrStatement::Write>()) use(write->content);
//       });
//     }

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/variant_index.hpp"
#include "xel/type.hpp"
#include "xel/typed_expr.hpp"
#include "xel/var_name.hpp"

namespace ir {

/// An expression id: the annotation of every IR expression node.
using ExprId = std::uint32_t;
/// A statement id, unique within an entrypoint.
using StatementId = std::uint32_t;

/// An IR expression: a typed expression whose every node carries its id.
using IrExpr = xel::TypedExpr<ExprId>;

class IrStatement;

/// The statement kinds' numbers, in the order of `IrStatement::Kind`: a
/// `switch` on `statement_kind()` lists every kind, so the compiler names
/// each place a new kind must reach.
enum class IrStatementKind : std::uint8_t {
#define IR_STATEMENT(Name) Name,
#include "ir/statement_kind.def"
};

/// The bindings visible at an expression during a scoped walk: the text of
/// a variable's name to the `For` or `Let` statement that binds it, the
/// innermost binding of that name. Entrypoint parameters are never in it.
using Scope = std::unordered_map<std::string, const IrStatement*>;

/// One IR statement: five kinds, in this order (`index()` is the kind's
/// number). Every kind carries its statement `id`; nested lists are owned.
class IrStatement {
 public:
  /// Appends `content` to the output unchanged; it is already HTML.
  struct Write {
    StatementId id;
    std::string content;
  };
  /// Appends the text of `expr`'s value, HTML-escaped when `escape` is set
  /// (false for trusted HTML).
  struct WriteExpr {
    StatementId id;
    IrExpr expr;
    bool escape;
  };
  /// Runs `body` when `condition` (a Bool) is true, else `else_body` when
  /// present. An absent `else_body` means no else branch.
  struct If {
    StatementId id;
    IrExpr condition;
    std::vector<IrStatement> body;
    std::optional<std::vector<IrStatement>> else_body;
  };
  /// Runs `body` once per element of `array`, in order, with `var` bound to
  /// the element.
  struct For {
    StatementId id;
    xel::VarName var;
    IrExpr array;
    std::vector<IrStatement> body;
  };
  /// Binds `var` to `value` for the statements of `body` only.
  struct Let {
    StatementId id;
    xel::VarName var;
    IrExpr value;
    std::vector<IrStatement> body;
  };

  /// The kinds in the order of statement_kind.def.
  using Kind = typename base::VariantOfRest<void
#define IR_STATEMENT(Name) , Name
#include "ir/statement_kind.def"
                                            >::type;
  /// The named kind of alternative K: `case index_of<K>:` in a switch on `index()`.
  template <typename K>
  static constexpr std::size_t index_of = base::variant_index<Kind, K>;
#define IR_STATEMENT(Name)                                                          \
  static_assert(index_of<Name> == static_cast<std::size_t>(IrStatementKind::Name), \
                #Name " is numbered as its alternative");
#include "ir/statement_kind.def"

  /// A statement of kind `K` (one of the structs above).
  template <typename K>
    requires(!std::is_same_v<std::decay_t<K>, IrStatement> && std::is_constructible_v<Kind, K &&>)
  IrStatement(K&& kind) : node(std::forward<K>(kind)) {}

  Kind node;

  std::size_t index() const { return node.index(); }
  IrStatementKind statement_kind() const { return static_cast<IrStatementKind>(node.index()); }
  template <typename K>
  bool is() const { return std::holds_alternative<K>(node); }
  template <typename K>
  const K* get_if() const { return std::get_if<K>(&node); }
  template <typename K>
  K* get_if() { return std::get_if<K>(&node); }

  /// The statement id, whatever the kind.
  StatementId id() const {
    return std::visit([](const auto& k) { return k.id; }, node);
  }

  /// The statement's own expression (`expr` of WriteExpr, `condition` of If,
  /// `array` of For, `value` of Let); none for Write.
  const IrExpr* expr() const;
  IrExpr* expr();

  /// Calls `step` on this statement and then, depth first in list order, on
  /// every statement nested in it (If: `body`, then `else_body`; For and
  /// Let: `body`). Expressions are not entered.
  template <typename Step>
  void traverse(Step&& step) const;

  /// As `traverse`, but `step` may change or replace the statement in place;
  /// the walk then descends into the lists of the statement as the step left
  /// it (a statement turned into a Write is not descended into).
  template <typename Step>
  void traverse_mut(Step&& step);

  /// Calls `step(node, scope)` on every expression node of this statement
  /// and of all statements nested in it, in pre-order, with the bindings in
  /// force there. Starts from an empty scope: a For's `array` and a Let's
  /// `value` are seen before the statement's own variable is bound.
  template <typename Step>
  void traverse_with_scope(Step&& step) const {
    Scope scope;
    traverse_with_scope_impl(scope, step);
  }

  /// The scoped walk from a given scope, which is restored when it returns.
  template <typename Step>
  void traverse_with_scope_impl(Scope& scope, Step& step) const;
};

/// One compiled entrypoint component: what the passes rewrite, the code
/// generators print and the evaluator runs. Owns all of its parts.
struct IrEntrypoint {
  /// The component's tag name, as written (contains a dash).
  std::string name;
  /// The declared parameters, in declaration order.
  std::vector<std::pair<xel::VarName, xel::Type>> parameters;
  /// The statements whose output, in order, is the page.
  std::vector<IrStatement> body;
};

/// Calls `f` on each direct child of an expression node, in walk order:
/// `object`; `elements` in order; the property values in order; `value`,
/// `key`, `operand`; `left` then `right`. Literals and variables have none.
/// `E` is a (possibly const) `xel::TypedExpr<A>`.
template <typename E, typename F>
void for_each_child(E& expr, F&& f) {
  std::visit(
      [&](auto& kind) {
        if constexpr (requires { kind.left; kind.right; }) {
          f(*kind.left);
          f(*kind.right);
        } else if constexpr (requires { kind.object; }) {
          f(*kind.object);
        } else if constexpr (requires { kind.elements; }) {
          for (auto& element : kind.elements) f(element);
        } else if constexpr (requires { kind.properties; }) {
          for (auto& property : kind.properties) f(property.second);
        } else if constexpr (requires { kind.value->node; }) {
          f(*kind.value);  // JsonEncode; literal `value`s are not nodes
        } else if constexpr (requires { kind.key; }) {
          f(*kind.key);
        } else if constexpr (requires { kind.operand; }) {
          f(*kind.operand);
        }
      },
      expr.node);
}

namespace detail {

/// Node kind `I` of `TypedExpr<AOut>` built from the same kind of another
/// annotation: children through `f`, every other field copied.
template <typename AOut, std::size_t I, typename In, typename F>
auto map_kind(const In& kind, F& f) {
  using Out = std::variant_alternative_t<I, typename xel::TypedExpr<AOut>::Kind>;
  if constexpr (requires { kind.left; kind.right; }) {
    auto left = f(*kind.left);
    auto right = f(*kind.right);
    if constexpr (requires { kind.operand_types; }) {
      return Out{std::move(left), std::move(right), kind.operand_types};
    } else {
      return Out{std::move(left), std::move(right)};
    }
  } else if constexpr (requires { kind.object; }) {
    return Out{f(*kind.object), kind.property, kind.kind};
  } else if constexpr (requires { kind.elements; }) {
    std::vector<xel::TypedExpr<AOut>> elements;
    elements.reserve(kind.elements.size());
    for (const auto& element : kind.elements) elements.push_back(f(element));
    return Out{std::move(elements), kind.kind};
  } else if constexpr (requires { kind.properties; }) {
    std::vector<std::pair<xel::PropertyName, xel::TypedExpr<AOut>>> properties;
    properties.reserve(kind.properties.size());
    for (const auto& [name, value] : kind.properties) properties.emplace_back(name, f(value));
    return Out{std::move(properties), kind.kind};
  } else if constexpr (requires { kind.value->node; }) {
    return Out{f(*kind.value)};
  } else if constexpr (requires { kind.key; }) {
    return Out{f(*kind.key)};
  } else if constexpr (requires { kind.operand; }) {
    return Out{f(*kind.operand)};
  } else if constexpr (requires { kind.name; }) {
    return Out{kind.name, kind.kind};
  } else {
    return Out{kind.value};  // a literal
  }
}

template <typename AOut, typename AIn, typename F, std::size_t... I>
typename xel::TypedExpr<AOut>::Kind map_children(const xel::TypedExpr<AIn>& expr, F& f,
                                                 std::index_sequence<I...>) {
  std::optional<typename xel::TypedExpr<AOut>::Kind> out;
  ((expr.node.index() == I
        ? (void)out.emplace(std::in_place_index<I>, map_kind<AOut, I>(std::get<I>(expr.node), f))
        : (void)0),
   ...);
  return std::move(*out);
}

}  // namespace detail

/// The node of `expr` rebuilt, kind for kind, as a node of annotation
/// `AOut`: each child passed through `f` (a function from a child to a
/// `TypedExpr<AOut>`, called in walk order), every other field copied.
/// The caller gives the result its annotation:
///
///     IrExpr{ir::map_children<ExprId>(e, lower), next_id}
template <typename AOut, typename AIn, typename F>
typename xel::TypedExpr<AOut>::Kind map_children(const xel::TypedExpr<AIn>& expr, F&& f) {
  return detail::map_children<AOut>(
      expr, f, std::make_index_sequence<std::variant_size_v<typename xel::TypedExpr<AIn>::Kind>>());
}

/// Calls `step` on `expr` and then on every node below it, depth first,
/// pre-order (`TypedExpr::traverse`).
template <typename A, typename Step>
void traverse_expr(const xel::TypedExpr<A>& expr, Step&& step) {
  step(expr);
  for_each_child(expr, [&](const xel::TypedExpr<A>& child) { traverse_expr(child, step); });
}

/// As `traverse_expr`, but `step` may replace the node in place; the walk
/// then continues into the children of the node as the step left it
/// (`TypedExpr::traverse_mut`).
template <typename A, typename Step>
void traverse_expr_mut(xel::TypedExpr<A>& expr, Step&& step) {
  step(expr);
  for_each_child(expr, [&](xel::TypedExpr<A>& child) { traverse_expr_mut(child, step); });
}

// ---- implementation of the statement walks ----

inline const IrExpr* IrStatement::expr() const {
  switch (statement_kind()) {
    case IrStatementKind::Write: return nullptr;
    case IrStatementKind::WriteExpr: return &std::get<WriteExpr>(node).expr;
    case IrStatementKind::If: return &std::get<If>(node).condition;
    case IrStatementKind::For: return &std::get<For>(node).array;
    case IrStatementKind::Let: return &std::get<Let>(node).value;
  }
  return nullptr;  // valueless, which no producer leaves
}

inline IrExpr* IrStatement::expr() {
  return const_cast<IrExpr*>(static_cast<const IrStatement*>(this)->expr());
}

template <typename Step>
void IrStatement::traverse(Step&& step) const {
  step(*this);
  if (const If* s = get_if<If>()) {
    for (const IrStatement& child : s->body) child.traverse(step);
    if (s->else_body) {
      for (const IrStatement& child : *s->else_body) child.traverse(step);
    }
  } else if (const For* s = get_if<For>()) {
    for (const IrStatement& child : s->body) child.traverse(step);
  } else if (const Let* s = get_if<Let>()) {
    for (const IrStatement& child : s->body) child.traverse(step);
  }
}

template <typename Step>
void IrStatement::traverse_mut(Step&& step) {
  step(*this);
  if (If* s = get_if<If>()) {
    for (IrStatement& child : s->body) child.traverse_mut(step);
    if (s->else_body) {
      for (IrStatement& child : *s->else_body) child.traverse_mut(step);
    }
  } else if (For* s = get_if<For>()) {
    for (IrStatement& child : s->body) child.traverse_mut(step);
  } else if (Let* s = get_if<Let>()) {
    for (IrStatement& child : s->body) child.traverse_mut(step);
  }
}

template <typename Step>
void IrStatement::traverse_with_scope_impl(Scope& scope, Step& step) const {
  auto visit_expr = [&](const IrExpr& expr) {
    traverse_expr(expr, [&](const IrExpr& node) { step(node, static_cast<const Scope&>(scope)); });
  };
  auto visit_binding = [&](const xel::VarName& var, const IrExpr& value,
                           const std::vector<IrStatement>& body) {
    visit_expr(value);
    std::optional<const IrStatement*> replaced;
    auto [it, inserted] = scope.try_emplace(var.text(), this);
    if (!inserted) {
      replaced = it->second;
      it->second = this;
    }
    for (const IrStatement& child : body) child.traverse_with_scope_impl(scope, step);
    if (replaced) {
      scope[var.text()] = *replaced;
    } else {
      scope.erase(var.text());
    }
  };
  switch (statement_kind()) {
    case IrStatementKind::Write: break;
    case IrStatementKind::WriteExpr: visit_expr(std::get<WriteExpr>(node).expr); break;
    case IrStatementKind::If: {
      const If& s = std::get<If>(node);
      visit_expr(s.condition);
      for (const IrStatement& child : s.body) child.traverse_with_scope_impl(scope, step);
      if (s.else_body) {
        for (const IrStatement& child : *s.else_body) child.traverse_with_scope_impl(scope, step);
      }
      break;
    }
    case IrStatementKind::For: {
      const For& s = std::get<For>(node);
      visit_binding(s.var, s.array, s.body);
      break;
    }
    case IrStatementKind::Let: {
      const Let& s = std::get<Let>(node);
      visit_binding(s.var, s.value, s.body);
      break;
    }
  }
}

}  // namespace ir
