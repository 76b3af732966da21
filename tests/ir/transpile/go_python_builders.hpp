#pragma once
// IR builders shared by the Go and Python generator tests.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ir/ir_builders.hpp"

namespace go_python_builders {

using namespace ir_builders;

/// A record type of the given fields.
inline xel::Type record(std::vector<std::pair<std::string, xel::Type>> fields) {
  std::map<xel::PropertyName, xel::Type> map;
  for (auto& [n, t] : fields) map.emplace(prop(n), std::move(t));
  return xel::Type::record(std::move(map));
}

/// An object literal of `properties` in written order with its record type.
inline IrExpr object(std::vector<std::pair<std::string, IrExpr>> properties, xel::Type kind,
                     ExprId id) {
  std::vector<std::pair<xel::PropertyName, IrExpr>> props;
  for (auto& [n, e] : properties) props.emplace_back(prop(n), std::move(e));
  return IrExpr{IrExpr::ObjectLiteral{std::move(props), std::move(kind)}, id};
}

/// An entrypoint called `name`.
inline IrEntrypoint named(std::string name, Stmts body,
                          std::vector<std::pair<std::string, xel::Type>> params = {}) {
  IrEntrypoint e = entrypoint(std::move(body), std::move(params));
  e.name = std::move(name);
  return e;
}

}  // namespace go_python_builders
