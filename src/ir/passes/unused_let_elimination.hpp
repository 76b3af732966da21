#pragma once
// Removes every Let whose variable nothing refers to, putting its body's
// statements in its place.

#include <vector>

#include "ir/ast.hpp"

namespace ir::passes {

/// Which Lets are used is decided once, before anything is removed: a Let
/// read only by the value of another, removed Let stays.
namespace unused_let_elimination {

IrEntrypoint run(IrEntrypoint entrypoint);

}  // namespace unused_let_elimination

/// Replaces every list of the entrypoint by `transform(list)`: each
/// statement's lists when the walk reaches the statement (before entering
/// them), and the body itself last. Shared by the elimination passes.
template <typename Transform>
void transform_every_list(IrEntrypoint& entrypoint, Transform&& transform) {
  for (IrStatement& statement : entrypoint.body) {
    statement.traverse_mut([&](IrStatement& s) {
      if (auto* k = s.get_if<IrStatement::If>()) {
        k->body = transform(std::move(k->body));
        if (k->else_body) k->else_body = transform(std::move(*k->else_body));
      } else if (auto* k = s.get_if<IrStatement::For>()) {
        k->body = transform(std::move(k->body));
      } else if (auto* k = s.get_if<IrStatement::Let>()) {
        k->body = transform(std::move(k->body));
      }
    });
  }
  entrypoint.body = transform(std::move(entrypoint.body));
}

}  // namespace ir::passes
