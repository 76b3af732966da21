#include "ir/passes/alpha_renaming.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace ir::passes::alpha_renaming {

namespace {

/// The state of one run.
struct State {
  /// Innermost last: the name as written in its binding to its unique name.
  std::vector<std::unordered_map<std::string, xel::VarName>> scopes;
  /// Every unique name handed out in this run.
  std::unordered_set<std::string> used_names;
  /// Every name written in the entrypoint (parameters, bindings and
  /// references); fresh names avoid them.
  std::unordered_set<std::string> written_names;
  std::uint64_t counter = 0;
};

void rename_statement(State& state, IrStatement& statement);

void push(State& state) { state.scopes.emplace_back(); }

void pop(State& state) {
  if (!state.scopes.empty()) state.scopes.pop_back();
}

void rename_all(State& state, std::vector<IrStatement>& statements) {
  for (IrStatement& statement : statements) rename_statement(state, statement);
}

void collect_written_names(const IrEntrypoint& entrypoint, std::unordered_set<std::string>& out) {
  for (const auto& parameter : entrypoint.parameters) out.insert(parameter.first.text());
  for (const IrStatement& statement : entrypoint.body) {
    statement.traverse([&](const IrStatement& s) {
      if (const auto* f = s.get_if<IrStatement::For>()) out.insert(f->var.text());
      if (const auto* l = s.get_if<IrStatement::Let>()) out.insert(l->var.text());
      if (const IrExpr* expr = s.expr()) {
        traverse_expr(*expr, [&](const IrExpr& node) {
          if (const auto* v = node.get_if<IrExpr::Var>()) out.insert(v->name.text());
        });
      }
    });
  }
}

/// Records a binding of `var` in the innermost scope and returns its
/// unique name.
xel::VarName bind_var(State& state, const xel::VarName& var) {
  const std::string& name = var.text();
  bool must_change = state.used_names.count(name) > 0;
  for (std::size_t i = state.scopes.size(); !must_change && i >= 2; --i) {
    must_change = state.scopes[i - 2].count(name) > 0;
  }
  xel::VarName unique = var;
  if (must_change) {
    // A fresh name must not be one that the entrypoint already uses, or
    // two bindings (or a binding and a free reference) would share it.
    std::string candidate;
    do {
      ++state.counter;
      candidate = name + "_" + std::to_string(state.counter);
    } while (state.written_names.count(candidate) > 0 || state.used_names.count(candidate) > 0);
    auto fresh = xel::VarName::create(candidate);
    if (!fresh) base::broken_invariant("Fresh name is not a valid variable name: " + candidate);
    unique = std::move(fresh).value();
  }
  state.used_names.insert(unique.text());
  if (state.scopes.empty()) base::broken_invariant("Scope stack should not be empty");
  state.scopes.back().insert_or_assign(name, unique);
  return unique;
}

void rename_expr(State& state, IrExpr& expression);

void rename_statement(State& state, IrStatement& statement) {
  if (auto* s = statement.get_if<IrStatement::WriteExpr>()) {
    rename_expr(state, s->expr);
  } else if (auto* s = statement.get_if<IrStatement::If>()) {
    push(state);
    rename_all(state, s->body);
    pop(state);
    if (s->else_body) {
      push(state);
      rename_all(state, *s->else_body);
      pop(state);
    }
    rename_expr(state, s->condition);
  } else if (auto* s = statement.get_if<IrStatement::For>()) {
    push(state);
    s->var = bind_var(state, s->var);
    rename_all(state, s->body);
    pop(state);
    // After the pop: the array sees the names outside the loop.
    rename_expr(state, s->array);
  } else if (auto* s = statement.get_if<IrStatement::Let>()) {
    rename_expr(state, s->value);
    push(state);
    s->var = bind_var(state, s->var);
    rename_all(state, s->body);
    pop(state);
  }
}

void rename_expr(State& state, IrExpr& expression) {
  traverse_expr_mut(expression, [&](IrExpr& node) {
    auto* var = node.get_if<IrExpr::Var>();
    if (!var) return;
    for (auto scope = state.scopes.rbegin(); scope != state.scopes.rend(); ++scope) {
      auto found = scope->find(var->name.text());
      if (found != scope->end()) {
        var->name = found->second;
        return;
      }
    }
  });
}

}  // namespace

IrEntrypoint run(IrEntrypoint entrypoint) {
  State state;
  state.scopes.emplace_back();
  collect_written_names(entrypoint, state.written_names);

  push(state);
  std::vector<xel::VarName> unique_names;
  for (const auto& parameter : entrypoint.parameters) {
    unique_names.push_back(bind_var(state, parameter.first));
  }
  std::vector<IrStatement> body = std::move(entrypoint.body);
  rename_all(state, body);
  pop(state);

  // Only two parameters of one name can get a fresh name; the body reaches
  // such a parameter through a Let of the declared name.
  for (std::size_t i = entrypoint.parameters.size(); i-- > 0;) {
    const auto& [declared, type] = entrypoint.parameters[i];
    if (unique_names[i] == declared) continue;
    std::vector<IrStatement> wrapped;
    wrapped.push_back(
        IrStatement::Let{0, unique_names[i], IrExpr{IrExpr::Var{declared, type}, 0}, std::move(body)});
    body = std::move(wrapped);
  }
  entrypoint.body = std::move(body);
  return entrypoint;
}

}  // namespace ir::passes::alpha_renaming
