// Random well-typed projects: the evaluator on each inlined page renders
// what a direct interpretation of the typed templates with lexical scopes
// renders, and the four targets render what the evaluator renders (the
// TypeScript once tsc --strict has checked it).
// KIV_PROPERTY_SEEDS sets the number of seeds (default 200).

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "base/common.hpp"
#include "ir/compiler.hpp"
#include "ir/inliner.hpp"
#include "ir/orchestrator.hpp"
#include "ir/property/random_project.hpp"
#include "ir/transforms/doctype_injector.hpp"
#include "ir/transforms/html_structure_injector.hpp"
#include "ir/transpile/go.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/js.hpp"
#include "ir/transpile/python.hpp"
#include "program/program.hpp"

namespace scope_property_test {
namespace {

using nlohmann::json;
using Expr = xel::TypedExpr<>;
using TypedNode = ir::TypedNode;
using Definition = kiv::ast::ComponentDefinition<>;
using Module = kiv::TypedModule;

/// The templates read as written: every expression in the scope it stands
/// in, a component's body with its parameters only, slot content with the
/// scope of the template that wrote it.
class Reference {
 public:
  // The modules are kept by reference, so they must outlive this object; the test passes the
  // fixture's own typed modules, which do.
  explicit Reference(const ir::TypedModules& modules) : modules_(modules) {}

  // The parameters form the outermost scope, and the slot is null because nothing calls an
  // entrypoint with content. Output gathers in one string that the node methods append to.
  std::string render(const Module& module, const Definition& entrypoint, const json& params) {
    Scope scope;
    for (const auto& [name, value] : params.items()) scope.emplace_back(name, value);
    std::string out;
    nodes(module, entrypoint.children, scope, nullptr, out);
    return out;
  }

 private:
  using Scope = std::vector<std::pair<std::string, json>>;
  // What a slot needs to render its content later: the caller's module, the nodes written there
  // and the caller's scope. It owns none of them, so it must not outlive the reference() call that
  // builds it.
  struct Slot {
    const Module* module;
    std::span<const TypedNode> nodes;
    const Scope* scope;
  };

  // Searches from the back, so the innermost binding wins: with x bound to 1 and then to 2, x
  // reads as 2. An unbound name marks the test as failed and yields null, after which a typed get
  // on the result throws.
  static json lookup(const Scope& scope, const std::string& name) {
    for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    ADD_FAILURE() << "unbound " << name;
    return nullptr;
  }

  // Finds the typed form of an expression as parsed. The module must be the one the expression was
  // written in, which is why callers pass a module along with each scope. It throws instead of
  // recording a failure, as there would be no expression to return a reference to.
  static const Expr& typed(const Module& module, const xel::AnnotatedExpr& e) {
    const Expr* found = module.expression(e);
    if (found == nullptr) throw std::runtime_error("untyped expression in a well-typed project");
    return *found;
  }

  // Evaluates by trying one expression kind after another and recursing into the operands with the
  // same scope. Operands are read with json's typed get, so a value of the wrong type throws
  // instead of being converted to text or truth.
  json eval(const Expr& e, const Scope& scope) {
    if (auto* v = e.get_if<Expr::Var>()) return lookup(scope, v->name.text());
    if (auto* v = e.get_if<Expr::StringLiteral>()) return v->value;
    if (auto* v = e.get_if<Expr::BooleanLiteral>()) return v->value;
    if (auto* v = e.get_if<Expr::IntLiteral>()) return v->value;
    if (auto* v = e.get_if<Expr::ArrayLiteral>()) {
      json array = json::array();
      for (const Expr& element : v->elements) array.push_back(eval(element, scope));
      return array;
    }
    if (auto* v = e.get_if<Expr::ObjectLiteral>()) {
      // A json object keeps its keys sorted, so two literals that list the same properties in a
      // different order compare equal.
      json object = json::object();
      for (const auto& [name, value] : v->properties) object[name.text()] = eval(value, scope);
      return object;
    }
    // The object is a temporary, but the property is copied into the result before it goes away. A
    // missing property makes at() throw.
    if (auto* v = e.get_if<Expr::PropertyAccess>()) return eval(*v->object, scope).at(v->property.text());
    if (auto* v = e.get_if<Expr::StringConcat>()) {
      return eval(*v->left, scope).get<std::string>() + eval(*v->right, scope).get<std::string>();
    }
    if (auto* v = e.get_if<Expr::NumericAdd>()) {
      // The sum is computed as a signed 64-bit integer, whose overflow is undefined in C++;
      // generated projects have to keep their numbers clear of it.
      return eval(*v->left, scope).get<std::int64_t>() + eval(*v->right, scope).get<std::int64_t>();
    }
    if (auto* v = e.get_if<Expr::Negation>()) return !eval(*v->operand, scope).get<bool>();
    // Comparing json values compares type and content together, so one line serves strings,
    // integers, booleans and nested values.
    if (auto* v = e.get_if<Expr::Equals>()) return eval(*v->left, scope) == eval(*v->right, scope);
    if (auto* v = e.get_if<Expr::NotEquals>()) return eval(*v->left, scope) != eval(*v->right, scope);
    if (auto* v = e.get_if<Expr::LessThan>()) {
      return eval(*v->left, scope).get<std::int64_t>() < eval(*v->right, scope).get<std::int64_t>();
    }
    // The right operand is evaluated only when the left one is true; LogicalOr below skips it when
    // the left one is true.
    if (auto* v = e.get_if<Expr::LogicalAnd>()) {
      return eval(*v->left, scope).get<bool>() && eval(*v->right, scope).get<bool>();
    }
    if (auto* v = e.get_if<Expr::LogicalOr>()) {
      return eval(*v->left, scope).get<bool>() || eval(*v->right, scope).get<bool>();
    }
    ADD_FAILURE() << "kind " << e.kind_name() << " is not generated";
    return nullptr;
  }

  /// An attribute value as text, with an expression's value escaped.
  std::string attribute_text(const Module& module, const kiv::ast::Attribute<>& attribute,
                             const Scope& scope) {
    // Only the class merge in reference() can get here without a value, since enter() tests for
    // one first. Such a class adds an empty string to the joined text.
    if (!attribute.value) return "";
    if (auto* text = attribute.value->get_if<kiv::ast::AttributeValue<>::String>()) {
      return std::string(text->range.as_str());
    }
    const auto& e = attribute.value->get_if<kiv::ast::AttributeValue<>::Expression>()->expression;
    // The value is returned as evaluated. Escaping is left to enter() and to the class merge,
    // which needs the plain text of both parts before it escapes the joined result.
    return eval(typed(module, e), scope).get<std::string>();
  }

  /// Attribute name to (written text, whether it is escaped).
  using Written = std::map<std::string, std::optional<std::string>>;

  // Evaluates a list of attributes in the given scope and writes them over those already present.
  // The order of calls therefore sets precedence: reference() enters the definition's attributes
  // first and the caller's second, so the caller's win.
  void enter(Written& written, const Module& module, const kiv::ast::Attributes<>& attributes,
             const Scope& scope) {
    for (const auto& [key, attribute] : attributes) {
      std::optional<std::string> text;
      // An attribute without a value stays nullopt, which element() prints as a bare name; that
      // differs from a value that is an empty string.
      if (attribute.value) {
        text = attribute_text(module, attribute, scope);
        if (attribute.value->get_if<kiv::ast::AttributeValue<>::Expression>()) {
          // Only the value of an expression is escaped; literal text goes out as it stands in the
          // template.
          text = base::escape_html(*text);
        }
      }
      written[std::string(key.as_str())] = text;
    }
  }

  // Prints attributes in the map's order, sorted by name, not in the order they were written.
  // Values must arrive escaped, as nothing is escaped here.
  static void element(const std::string& tag, const Written& attributes, const std::string& inner,
                      std::string& out) {
    out += "<" + tag;
    for (const auto& [name, value] : attributes) {
      out += " " + name;
      if (value) out += "=\"" + *value + "\"";
    }
    out += ">" + inner + "</" + tag + ">";
  }

  // Renders a list of siblings in order. An untyped node fails the test but is skipped, so the
  // remaining siblings still render and the difference shows in the output.
  void nodes(const Module& module, std::span<const TypedNode> list, const Scope& scope, const Slot* slot,
             std::string& out) {
    for (const TypedNode& node : list) {
      if (!module.is_typed(node)) {
        ADD_FAILURE() << "untyped node in a well-typed project";
        continue;
      }
      this->node(module, node, scope, slot, out);
    }
  }

  // Renders one node by its kind. The slot is the content given to the component whose body is
  // being rendered, or null if there is none; it is handed down through conditions, loops and
  // elements so that a slot nested in them still finds it.
  void node(const Module& module, const TypedNode& node, const Scope& scope, const Slot* slot,
            std::string& out) {
    if (auto* n = node.get_if<TypedNode::Text>()) {
      out += n->value().as_str();
    } else if (auto* n = node.get_if<TypedNode::TextExpression>()) {
      out += base::escape_html(eval(typed(module, n->expression), scope).get<std::string>());
    } else if (node.get_if<TypedNode::SlotDefinition>()) {
      // The content is rendered with the module and scope of the template that wrote it, so a
      // parameter of the component with the same name as a caller's variable cannot capture it.
      if (slot) nodes(*slot->module, slot->nodes, *slot->scope, nullptr, out);
    } else if (auto* n = node.get_if<TypedNode::If>()) {
      if (eval(typed(module, n->condition), scope).get<bool>()) nodes(module, n->children, scope, slot, out);
    } else if (auto* n = node.get_if<TypedNode::For>()) {
      for (const json& element : eval(typed(module, n->array_expr), scope)) {
        // Each iteration works on a copy of the scope, so the loop variable hides an outer one of
        // the same name and is gone after the loop.
        Scope inner = scope;
        inner.emplace_back(n->var_name.text(), element);
        nodes(module, n->children, inner, slot, out);
      }
    } else if (auto* n = node.get_if<TypedNode::Html>()) {
      Written attributes;
      enter(attributes, module, n->attributes, scope);
      std::string inner;
      // The children keep the slot and scope of the surrounding template, since a plain element
      // opens no scope of its own.
      nodes(module, n->children, scope, slot, inner);
      element(std::string(n->tag_name.as_str()), attributes, inner, out);
    } else if (auto* n = node.get_if<TypedNode::ComponentReference>()) {
      reference(module, *n, scope, out);
    } else {
      ADD_FAILURE() << "node kind " << node.kind_name() << " is not generated";
    }
  }

  // Renders one use of a component: finds its definition, binds the arguments in a new scope,
  // merges the attributes of both sides and then renders the body. Each expression is evaluated
  // with the module and scope of the side that wrote it.
  void reference(const Module& caller, const TypedNode::ComponentReference& use, const Scope& scope,
                 std::string& out) {
    const Module& module = modules_.at(*use.definition_module);
    const Definition* definition = nullptr;
    for (const auto& d : module.tree->component_definitions) {
      if (!definition && d.tag_name.as_str() == use.tag_name.as_str()) definition = &d;
    }
    // A fatal assertion leaves only this function, so rendering goes on with nothing written for
    // this component.
    ASSERT_NE(definition, nullptr);
    // Starts empty and not as a copy of the caller's scope. If the caller has x = 1 and passes
    // y={x}, the body sees y = 1, and reading x there is reported as unbound.
    Scope own;
    if (definition->params) {
      for (const auto& parameter : definition->params->first) {
        for (const auto& argument : use.args->first) {
          if (argument.var_name == parameter.var_name) {
            // Arguments are matched by name, not by position, and evaluated in the caller's scope,
            // so one parameter cannot see another.
            own.emplace_back(parameter.var_name.text(), eval(typed(caller, argument.var_expr), scope));
          }
        }
      }
    }
    Written attributes;
    // Set before the other attributes, so one of the same name from the definition or the caller
    // would replace it.
    attributes["data-kiv-id"] =
        use.definition_module->text() + "/" + std::string(definition->tag_name.as_str());
    enter(attributes, module, definition->attributes, own);
    // Remembered because the caller's attributes, entered next, overwrite the definition's class
    // in the map.
    const kiv::ast::Attribute<>* own_class = nullptr;
    for (const auto& [key, attribute] : definition->attributes) {
      if (key.as_str() == "class") own_class = &attribute;
    }
    enter(attributes, caller, use.attributes, scope);
    for (const auto& [key, attribute] : use.attributes) {
      // Class is the one attribute that is joined instead of replaced: "card" on the definition
      // and "wide" on the use give "card wide". If only one side has a class, the value entered
      // above stands.
      if (key.as_str() == "class" && own_class) {
        attributes["class"] = base::escape_html(attribute_text(module, *own_class, own) + " " +
                                                  attribute_text(caller, attribute, scope));
      }
    }
    // Points at the caller's scope and at nodes in the syntax tree; both last until this call
    // returns, and the body is rendered before that.
    const Slot slot{&caller, use.children, &scope};
    std::string inner;
    // The slot is passed on only if the definition declares one and the use has children;
    // otherwise a slot in the body renders nothing.
    nodes(module, definition->children, own, definition->has_slot && !use.children.empty() ? &slot : nullptr, inner);
    element(definition->as_attr ? std::string(definition->as_attr->as_str()) : "div", attributes, inner, out);
  }

  const ir::TypedModules& modules_;
};

// Text that does not begin with a number makes std::stoul throw, so a mistyped setting stops the
// test instead of falling back to the default.
std::size_t seed_count() {
  const char* text = std::getenv("KIV_PROPERTY_SEEDS");
  return text ? std::stoul(text) : 200;
}

// The projects of several seeds merged for one program. Module and entrypoint names carry their
// seed, which keeps the entries of different seeds apart.
struct Generated {
  std::unordered_map<kiv::ModuleName, std::string> modules;
  std::map<std::string, std::vector<json>> params;
};

Generated generate_all(std::size_t seeds) {
  Generated all;
  for (std::uint64_t seed = 0; seed < seeds; ++seed) {
    random_project::Project project = random_project::generate(seed);
    for (auto& [file, text] : project.modules) {
      // Drops the four characters of the file extension, so "s3/a.kiv" becomes the module name
      // "s3/a".
      std::string name = file.substr(0, file.size() - 4);
      all.modules.emplace(kiv::ModuleName::create(name).value(), std::move(text));
    }
    for (auto& [name, sets] : project.params) all.params[name] = std::move(sets);
  }
  return all;
}

// Runs the evaluator on one parameter set. An error is recorded with its message and gives an
// empty page, so the caller can go on to its other cases.
std::string evaluate(const ir::IrEntrypoint& entrypoint, const json& params) {
  std::unordered_map<std::string, json> arguments;
  for (const auto& [key, value] : params.items()) arguments.emplace(key, value);
  auto html = ir::evaluator::evaluate_entrypoint(entrypoint, std::move(arguments),
                                                 ir::orchestrator::production_mode);
  EXPECT_TRUE(html.ok()) << entrypoint.name << ": " << (html.ok() ? "" : html.error().message());
  return html.ok() ? html.value() : "";
}

// Google Test builds a new fixture for each test, so the projects are generated and compiled again
// every time. The same seeds are used, and the tests share no state.
class ScopeProperty : public testing::Test {
 protected:
  void SetUp() override {
    generated = generate_all(seed_count());
    program.emplace(generated.modules);
    // Errors are collected over all modules before the assertion below stops, so one run shows
    // each parse and type error with the source it came from.
    bool clean = true;
    for (const auto& [name, errors] : program->parse_errors()) {
      for (const auto& error : errors.errors()) {
        ADD_FAILURE() << name << ": " << error << "\n" << generated.modules.at(name);
        clean = false;
      }
    }
    for (const auto& [name, errors] : program->type_errors()) {
      for (const auto& error : errors.errors()) {
        ADD_FAILURE() << name << ": " << error << "\n" << generated.modules.at(name);
        clean = false;
      }
    }
    // A fatal failure in SetUp keeps the test body from running, so no test works on modules with
    // errors.
    ASSERT_TRUE(clean);
    typed = program->typed_asts();
    // A named object, so it lasts until SetUp returns and covers the orchestrate call below.
    go_python_run::ScopedEnv mode("KIV_DEV_MODE", std::nullopt);
    entrypoints = ir::orchestrator::orchestrate(typed, std::nullopt);
    for (const ir::IrEntrypoint& e : entrypoints) {
      // One case for each parameter set. The cases point into entrypoints, which must not be
      // resized or reassigned afterwards.
      for (const json& params : generated.params.at(e.name)) cases.push_back({&e, params, &e});
    }
  }

  /// The module text of every module of an entrypoint's seed, for failure
  /// messages.
  std::string sources_of(const std::string& entrypoint) const {
    // Turns the entrypoint's seed into its module prefix: "p12-x" gives "s12/". The closing slash
    // keeps seed 1 from matching the modules of seed 12.
    const std::string prefix = "s" + entrypoint.substr(1, entrypoint.find('-') - 1) + "/";
    std::string text;
    for (const auto& [name, source] : generated.modules) {
      if (name.text().starts_with(prefix)) text += "// --- " + name.text() + ".kiv\n" + source;
    }
    return text;
  }

  // Members are destroyed in reverse order, so the cases go before the entrypoints they point
  // into.
  Generated generated;
  std::optional<program::Program> program;
  ir::TypedModules typed;
  std::vector<ir::IrEntrypoint> entrypoints;
  std::vector<go_python_run::Case> cases;
};

// Makes two comparisons for each parameter set. The first sets the inlined page against the direct
// reading of the templates, the second the optimised page against the unoptimised one, so a
// failure tells whether to look at inlining and compiling or at the passes.
TEST_F(ScopeProperty, InlinedPagesRenderAsTheTemplatesRead) {
  go_python_run::ScopedEnv mode("KIV_DEV_MODE", std::nullopt);
  Reference reference(typed);
  for (ir::InlinedEntrypoint& inlined : ir::inliner::inline_entrypoints(typed)) {
    // Copied out, because the inlined entrypoint is moved from below while the name is still
    // needed.
    const std::string name(inlined.tag_name.as_str());
    const Definition* definition = nullptr;
    const Module* defining = nullptr;
    // The reference needs the definition as written and the module it stands in, so both are
    // looked up by tag name; the seed in the name makes it unique across modules.
    for (const auto& [module, checked] : typed) {
      for (const auto& d : checked.tree->component_definitions) {
        if (d.is_entrypoint && d.tag_name.as_str() == name) {
          definition = &d;
          defining = &checked;
        }
      }
    }
    ASSERT_NE(definition, nullptr);
    // Unoptimised and without the page skeleton: the inlined page alone.
    const ir::IrEntrypoint page = ir::compiler::compile(inlined, ir::orchestrator::production_mode);
    // The whole chain against the chain without passes: a fault in a pass.
    auto skeleton = ir::transforms::html_structure_injector::run(
        ir::transforms::doctype_injector::run(std::move(inlined)));
    const ir::IrEntrypoint unoptimised =
        ir::compiler::compile(std::move(skeleton), ir::orchestrator::production_mode);
    const ir::IrEntrypoint* optimised = nullptr;
    for (const auto& e : entrypoints) {
      if (e.name == name) optimised = &e;
    }
    ASSERT_NE(optimised, nullptr);
    for (const json& params : generated.params.at(name)) {
      // Adds the parameters and the seed's sources to a failure in this iteration, which is enough
      // to reproduce it by hand.
      SCOPED_TRACE(name + " " + params.dump() + "\n" + sources_of(name));
      EXPECT_EQ(evaluate(page, params), reference.render(*defining, *definition, params));
      EXPECT_EQ(evaluate(*optimised, params), evaluate(unoptimised, params));
    }
  }
}

/// Prints every case's page followed by the page-end marker.
constexpr const char* js_runner = R"(import pages from "./module.js";
import { readFileSync } from "node:fs";
for (const c of JSON.parse(readFileSync("cases.json", "utf8"))) {
  const params = c.params === null ? undefined : c.params;
  process.stdout.write(pages[c.export](params) + "\0--kiv-page-end--\0");
}
)";

// Writes what the runner reads: the cases, the script itself and a package.json that makes Node
// treat .js files as ES modules, without which the import lines would not load.
void write_js_cases(const std::filesystem::path& dir, const std::vector<go_python_run::Case>& cases) {
  json list = json::array();
  for (const auto& c : cases) {
    list.push_back({{"export", ir::transpile::JsTranspiler::export_name(c.entrypoint->name)},
                    {"params", c.entrypoint->parameters.empty() ? json(nullptr) : c.params}});
  }
  run_support::write_file(dir / "cases.json", list.dump());
  run_support::write_file(dir / "runner.js", js_runner);
  run_support::write_file(dir / "package.json", R"({"type": "module"})");
}

TEST_F(ScopeProperty, JavaScriptRendersAsTheEvaluator) {
  // A missing tool fails the test instead of skipping it, so a target cannot go unchecked
  // unnoticed.
  ASSERT_TRUE(run_support::on_path("node"));
  run_support::TempDir dir;
  run_support::write_file(dir.path() / "module.js",
                          ir::transpile::JsTranspiler(false, false).transpile_module(entrypoints));
  write_js_cases(dir.path(), cases);
  const auto run = run_support::run_process({"node", "runner.js"}, dir.path(), {{"KIV_DEV_MODE", ""}});
  // Checked before the pages, so a crash is reported with its error output and not as a difference
  // in the rendered text.
  ASSERT_EQ(run.status, 0) << run.err;
  go_python_run::expect_same_pages("js", cases, run.out, false);
}

// Also after alpha renaming alone, where every argument stays a typed
// const; both modules in one run of tsc.
TEST_F(ScopeProperty, TypeScriptChecksStrictAndRendersAsTheEvaluator) {
  ASSERT_TRUE(std::filesystem::exists(run_support::tsc_path())) << "run npm ci in tests/js";
  // Declared outside the block because the cases below point into it; the block only limits how
  // long the mode setting lasts.
  std::vector<ir::IrEntrypoint> renamed;
  {
    go_python_run::ScopedEnv mode("KIV_DEV_MODE", std::nullopt);
    renamed = run_support::compile_unoptimised(typed, true);
  }
  std::vector<go_python_run::Case> renamed_cases;
  for (const ir::IrEntrypoint& e : renamed) {
    for (const json& params : generated.params.at(e.name)) renamed_cases.push_back({&e, params, &e});
  }
  const std::pair<std::string, const std::vector<go_python_run::Case>*> stages[] = {
      {"optimised", &cases}, {"renamed", &renamed_cases}};
  run_support::TempDir dir;
  std::vector<std::string> modules;
  for (const auto& [stage, stage_cases] : stages) {
    std::filesystem::create_directories(dir.path() / stage);
    // Must pick the same entrypoints that the stage's cases point to, or the runner would ask for
    // pages from the wrong module.
    const std::vector<ir::IrEntrypoint>& printed = stage == "renamed" ? renamed : entrypoints;
    run_support::write_file(dir.path() / stage / "module.ts",
                            ir::transpile::JsTranspiler(true, false).transpile_module(printed));
    modules.push_back(stage + "/module.ts");
  }
  const auto emitted = run_support::emit_typescript(dir.path(), modules);
  ASSERT_EQ(emitted.process.status, 0) << emitted.process.out << emitted.process.err;
  for (const auto& [stage, stage_cases] : stages) {
    // Each stage has its own directory, since the runner imports ./module.js from where it is
    // started; the emitted script has to lie there too.
    write_js_cases(dir.path() / stage, *stage_cases);
    const auto run = run_support::run_process({"node", "runner.js"}, dir.path() / stage, {{"KIV_DEV_MODE", ""}});
    ASSERT_EQ(run.status, 0) << run.err;
    go_python_run::expect_same_pages("ts " + stage, *stage_cases, run.out, false);
  }
}

TEST_F(ScopeProperty, PythonRendersAsTheEvaluator) {
  ASSERT_TRUE(run_support::on_path("python3"));
  run_support::TempDir dir;
  run_support::write_file(dir.path() / "views.py",
                          ir::transpile::PythonTranspiler().transpile_module(entrypoints));
  run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
  const std::string harness =
      (test_support::source_dir() / "tests/ir/transpile/python_run_harness.py").string();
  // The harness is run from the source tree, but the file names are relative to the temporary
  // directory. The environment fixes the output encoding whatever the locale and stops Python from
  // writing bytecode files, also into the source tree.
  const auto run = run_support::run_process(
      {"python3", harness, "views.py", "cases.json"}, dir.path(),
      {{"KIV_DEV_MODE", ""}, {"PYTHONIOENCODING", "utf-8"}, {"PYTHONDONTWRITEBYTECODE", "1"}});
  ASSERT_EQ(run.status, 0) << run.err;
  go_python_run::expect_same_pages("python", cases, run.out, false);
}

TEST_F(ScopeProperty, GoRendersAsTheEvaluator) {
  ASSERT_TRUE(run_support::on_path("go"));
  run_support::TempDir dir;
  // The views are printed as package main because they are built together with the harness in
  // main.go, and Go allows one package per build directory.
  run_support::write_file(dir.path() / "views.go",
                          ir::transpile::GoTranspiler("main").transpile_module(entrypoints));
  run_support::write_file(dir.path() / "main.go", go_python_run::go_harness(entrypoints));
  run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
  // Building and running are separate steps, so a type error in the generated Go is reported as a
  // build failure and not mixed with rendering errors.
  const auto build = run_support::run_process({"go", "build", "-o", "render", "views.go", "main.go"},
                                              dir.path(), go_python_run::go_env());
  ASSERT_EQ(build.status, 0) << build.err;
  const auto run = run_support::run_process({(dir.path() / "render").string(), "cases.json"},
                                            dir.path(), {{"KIV_DEV_MODE", ""}});
  ASSERT_EQ(run.status, 0) << run.err;
  go_python_run::expect_same_pages("go", cases, run.out, false);
}

}  // namespace
}  // namespace scope_property_test
