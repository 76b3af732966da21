#include "project/targets.hpp"

#include "ir/transpile/go.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/python.hpp"

namespace project::config {

namespace {

using Entrypoints = std::vector<ir::IrEntrypoint>;

template <bool Typescript>
common::Result<std::string> generate_js(const TargetSettings&, const Entrypoints& entrypoints) {
  if (auto names = ir::transpile::JsTranspiler::check_entrypoint_names(entrypoints); !names) {
    return std::move(names).error();
  }
  return ir::transpile::JsTranspiler(Typescript, false).transpile_module(entrypoints);
}

common::Result<std::string> generate_python(const TargetSettings&, const Entrypoints& entrypoints) {
  if (auto names = ir::transpile::PythonTranspiler::check_names(entrypoints); !names) {
    return std::move(names).error();
  }
  return ir::transpile::PythonTranspiler().transpile_module(entrypoints);
}

common::Result<std::string> generate_go(const TargetSettings& settings, const Entrypoints& entrypoints) {
  if (auto names = ir::transpile::GoTranspiler::check_names(entrypoints); !names) {
    return std::move(names).error();
  }
  return ir::transpile::GoTranspiler(settings.package).transpile_module(entrypoints);
}

// The package clause of the generated file: anything else fails to build.
std::optional<ConfigError> check_go(const TargetSettings& settings) {
  return ConfigError::check_go_package(settings.package);
}

std::vector<TargetField> go_fields() {
  auto fields = common_target_fields();
  fields.push_back({"package", true, false, &TargetSettings::package});
  return fields;
}

}  // namespace

std::vector<TargetField> common_target_fields() {
  return {{"output", true, false, &TargetSettings::output},
          {"compile_and_run", false, true, nullptr, &TargetSettings::compile_and_run}};
}

const TargetTable& TargetTable::builtin() {
  static const TargetTable table({
      {"javascript", "JavaScript", "JavascriptTargetConfig", common_target_fields(), nullptr,
       {"frontend.js", {}, ""}, "transpiling to js", generate_js<false>},
      {"typescript", "TypeScript", "TypescriptTargetConfig", common_target_fields(), nullptr,
       {"frontend.ts", {}, ""}, "transpiling to ts", generate_js<true>},
      {"python", "Python", "PythonTargetConfig", common_target_fields(), nullptr,
       {"frontend.py", {}, ""}, "transpiling to python", generate_python},
      {"go", "Go", "GoTargetConfig", go_fields(), check_go, {"frontend.go", {}, "main"}, "transpiling to go",
       generate_go},
  });
  return table;
}

const Target* TargetTable::find(std::string_view name) const {
  for (const Target& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

void TargetTable::add(Target target) {
  if (find(target.name) != nullptr) common::broken_invariant("Target " + std::string(target.name) + " is already in the table");
  rows_.push_back(std::move(target));
}

}  // namespace project::config
