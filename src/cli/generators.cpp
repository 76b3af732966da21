/*
 * Maps each target name to a function that writes a module from entrypoints and one that gives an
 * entrypoint's exported name. A caller picks a row with `find` and calls its `generate`, which
 * checks the entrypoint names first and transpiles only if they pass; otherwise the check's error
 * is the result.
 */
#include "cli/generators.hpp"

#include "base/cased_string.hpp"
#include "ir/transpile/go.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/python.hpp"

namespace cli::generators {

namespace {

using Entrypoints = std::vector<ir::IrEntrypoint>;

// The flag is a template parameter so that both rows can hold a plain function pointer, which
// carries no state.
template <bool Typescript>
base::Result<std::string> generate_js(const project::TargetSettings&, const Entrypoints& entrypoints) {
  if (auto names = ir::transpile::JsTranspiler::check_entrypoint_names(entrypoints); !names) {
    return std::move(names).error();
  }
  return ir::transpile::JsTranspiler(Typescript, false).transpile_module(entrypoints);
}

base::Result<std::string> generate_python(const project::TargetSettings&, const Entrypoints& entrypoints) {
  if (auto names = ir::transpile::PythonTranspiler::check_names(entrypoints); !names) {
    return std::move(names).error();
  }
  return ir::transpile::PythonTranspiler().transpile_module(entrypoints);
}

base::Result<std::string> generate_go(const project::TargetSettings& settings, const Entrypoints& entrypoints) {
  if (auto names = ir::transpile::GoTranspiler::check_names(entrypoints); !names) {
    return std::move(names).error();
  }
  // Go alone uses the settings; the other generators take them to fit the `Generate` signature.
  return ir::transpile::GoTranspiler(settings.package).transpile_module(entrypoints);
}

// The render function of an entrypoint in the Go file.
std::string go_function_name(std::string_view entrypoint_name) {
  // For example, "user-card" splits at the hyphen and becomes "UserCard"; the leading capital is
  // what makes Go export it.
  return base::CasedString::split(entrypoint_name, '-').to_pascal_case();
}

constexpr Generator BUILTIN[] = {
    {"javascript", "transpiling to js", generate_js<false>, ir::transpile::JsTranspiler::export_name},
    {"typescript", "transpiling to ts", generate_js<true>, ir::transpile::JsTranspiler::export_name},
    {"python", "transpiling to python", generate_python, ir::transpile::PythonTranspiler::function_name},
    {"go", "transpiling to go", generate_go, go_function_name},
};

}  // namespace

std::span<const Generator> builtin() { return BUILTIN; }

const Generator* find(std::span<const Generator> generators, std::string_view target) {
  for (const Generator& generator : generators) {
    if (generator.target == target) return &generator;
  }
  // Names match exactly, case included, so "Go" finds nothing.
  return nullptr;
}

}  // namespace cli::generators
