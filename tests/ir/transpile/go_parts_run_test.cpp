// Go render functions whose bodies hold more statements than one function
// may are divided into part functions, unless Go inlines nothing into them
// and they are not too long; the pages build, each function stays small,
// and every page renders as the evaluator renders it. The pages are just
// past the limits: the large ones are the benchmark's.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/cased_string.hpp"
#include "ir/transpile/go.hpp"
#include "ir/transpile/go_python_builders.hpp"
#include "ir/transpile/go_python_run.hpp"
#include "ir/transpile/run_support.hpp"
#include "support/test_support.hpp"

namespace ir::transpile {
namespace go_parts_run_test {
namespace {

using nlohmann::json;

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Each entrypoint is past the limit in one way; each reads, inside its
// parts, variables of another kind from outside them: parameters, loop
// variables of named and anonymous record types, lets of every scalar type,
// trusted HTML, an array, and what a slot reads from around it.
std::string source() {
  constexpr std::size_t past = GoTranspiler::max_function_statements;
  return "<flag-box {on: Bool}><if {on}><b>on</b></if><if {!on}><i>off</i></if></flag-box>\n\n"
         "<long-box {name: String, n: Int, x: Float, r: {a: String, b: Int}, xs: Array[String]}>" +
         repeat("<b>{name}</b><if {n > 1 && x > 0.5}>{r.a}</if>", past / 4) +
         "<for {s in xs}>{s}{name}</for></long-box>\n\n"
         "<card-box {title: String}><section><h2>{title}</h2><slot-default /></section></card-box>\n\n"
         "<row-of-ifs entrypoint {on: Bool, label: String, raw: TrustedHTML}>" +
         repeat("<if {on}><b>{label}</b>{raw}</if><if {!on}>-</if>", past / 4) +
         "</row-of-ifs>\n\n"
         "<row-of-uses entrypoint {on: Bool}>" +
         repeat("<flag-box {on: on} />", past / 8) +
         "</row-of-uses>\n\n"
         "<long-loop entrypoint {items: Array[{name: String, flag: Bool, tags: Array[String]}]}>"
         "<for {item in items}>" +
         repeat("<p>{item.name}</p>", past / 4) + "<flag-box {on: item.flag} />" +
         "<for {tag in item.tags}>" + repeat("<i>{tag}{item.name}</i>", past / 4) + "</for>"
         "</for></long-loop>\n\n"
         "<long-lets entrypoint {name: String, n: Int}>"
         "<long-box {name: name, n: n, x: 0.75, r: {a: name + \"!\", b: n}, xs: [name, \"y\"]} />"
         "<for {row in [{a: \"p\", b: 1}, {a: \"q\", b: 2}]}>" +
         repeat("<em>{row.a}</em>", past / 4) +
         "</for></long-lets>\n\n"
         "<long-slot entrypoint {label: String, words: Array[String]}><for {w in words}>"
         "<card-box {title: label}>" + repeat("<em>{w}{label}</em>", past / 2) + "</card-box>"
         "</for></long-slot>\n\n"
         "<deep-loops entrypoint {xs: Array[String]}><for {a in xs}>" + repeat("<b>{a}</b>", past / 8) +
         "<for {b in xs}>" + repeat("<i>{b}</i>", past / 8) + "<for {c in xs}>" +
         repeat("<u>{a}{b}{c}</u>", past / 4) + "</for></for></for></deep-loops>\n";
}

std::map<std::string, std::vector<json>> params() {
  const json items = json::array({{{"name", "first"}, {"flag", true}, {"tags", {"t1", "<t2>"}}},
                                  {{"name", "second"}, {"flag", false}, {"tags", json::array()}}});
  return {
      {"row-of-ifs", {{{"on", true}, {"label", "<L>"}, {"raw", "<hr>"}}, {{"on", false}, {"label", ""}, {"raw", ""}}}},
      {"row-of-uses", {{{"on", true}}, {{"on", false}}}},
      {"long-loop", {{{"items", items}}, {{"items", json::array()}}}},
      {"long-lets", {{{"name", "ada"}, {"n", 2}}, {{"name", "<b>"}, {"n", 0}}}},
      {"long-slot", {{{"label", "L"}, {"words", {"one", "two"}}}}},
      {"deep-loops", {{{"xs", {"a", "b"}}}}},
  };
}

/// The number of lines of each top-level function of a Go file.
std::vector<std::size_t> function_lengths(const std::string& go) {
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  std::size_t lines = 0;
  bool inside = false;
  while (start < go.size()) {
    std::size_t end = go.find('\n', start);
    if (end == std::string::npos) end = go.size();
    const std::string_view line(go.data() + start, end - start);
    if (line.starts_with("func ")) {
      inside = true;
      lines = 0;
    }
    if (inside) ++lines;
    if (inside && line == "}") {
      lengths.push_back(lines);
      inside = false;
    }
    start = end + 1;
  }
  return lengths;
}

/// The text of the render function of entrypoint `name` in `go`, from its
/// "func" line to its closing "}"; empty when there is none.
std::string render_function(const std::string& go, const std::string& name) {
  const std::string head = "\nfunc " + base::CasedString::split(name, '-').to_pascal_case() + "(";
  const std::size_t start = go.find(head);
  if (start == std::string::npos) return "";
  const std::size_t end = go.find("\n}\n", start);
  return go.substr(start + 1, end == std::string::npos ? std::string::npos : end + 2 - start);
}

/// Whether a render function holds nothing but the call of its first part.
bool calls_first_part(const std::string& function) {
  return function.find("\t_part") != std::string::npos &&
         function.find("((*partOutput)(&output)") != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

/// Writes `go` and the harness that renders `entrypoints` into `dir`;
/// returns its path.
const std::filesystem::path& write_go(const run_support::TempDir& dir, const std::string& go,
                         const std::vector<IrEntrypoint>& entrypoints) {
  run_support::write_file(dir.path() / "views.go", go);
  run_support::write_file(dir.path() / "main.go", go_python_run::go_harness(entrypoints));
  return dir.path();
}

/// Builds the Go written by `write_go` into `dir` as `render` and checks
/// that every parameter set of `fixture` renders as the evaluator renders
/// it, in both modes.
void build_and_render(const std::string& label, const run_support::TempDir& dir,
                      const run_support::Fixture& fixture, const std::vector<IrEntrypoint>& entrypoints) {
  const std::vector<go_python_run::Case> cases = go_python_run::cases(fixture, entrypoints);
  run_support::write_file(dir.path() / "cases.json", go_python_run::cases_json(cases));
  const auto build = run_support::run_process({"go", "build", "-o", "render", "views.go", "main.go"}, dir.path(),
                                              go_python_run::go_env());
  ASSERT_EQ(build.status, 0) << build.err;
  for (const bool dev_mode : {false, true}) {
    const auto run = run_support::run_process({(dir.path() / "render").string(), "cases.json"}, dir.path(),
                                              {{"KIV_DEV_MODE", dev_mode ? "enabled" : ""}});
    ASSERT_EQ(run.status, 0) << run.err;
    go_python_run::expect_same_pages(label, cases, run.out, dev_mode);
  }
}

TEST(GoParts, PagesPastTheLimitBuildInSmallFunctionsAndRenderAsTheEvaluatorDoes) {
  ASSERT_TRUE(run_support::on_path("go")) << "the go command is needed to run the generated code";
  const run_support::Fixture fixture =
      run_support::load_modules({{kiv::ModuleName::known_valid("index"), source()}}, params(), "index");
  const std::vector<IrEntrypoint>& entrypoints = fixture.entrypoints;
  ASSERT_TRUE(GoTranspiler::check_names(entrypoints));
  const std::string go = GoTranspiler("main").transpile_module(entrypoints);
  for (const IrEntrypoint& entrypoint : entrypoints) {
    EXPECT_TRUE(calls_first_part(render_function(go, entrypoint.name))) << entrypoint.name << " is not divided";
  }
  // Every function holds at most about the limit, as lines: a statement,
  // or the "}" that closes a block.
  const std::vector<std::size_t> lengths = function_lengths(go);
  EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), 2 * GoTranspiler::max_function_statements + 16);

  run_support::TempDir dir;
  const auto vet = run_support::run_process({"go", "vet", "views.go", "main.go"}, write_go(dir, go, entrypoints),
                                            go_python_run::go_env());
  EXPECT_EQ(vet.status, 0) << vet.out << vet.err;
  build_and_render("parts", dir, fixture, entrypoints);
}

// The limit itself: a body of as many statements as a function holds is
// printed whole, as it always was; one more and it is divided.
TEST(GoParts, BodiesUpToTheLimitStayWhole) {
  using namespace go_python_builders;
  auto page = [](std::size_t writes) {
    Stmts body;
    for (std::size_t i = 0; i < writes; ++i) body.push_back(write(static_cast<StatementId>(i), "w"));
    return GoTranspiler("main").transpile_module({named("long-page", std::move(body))});
  };
  const std::string whole = page(GoTranspiler::max_function_statements);
  EXPECT_EQ(whole.find("_part"), std::string::npos);
  EXPECT_EQ(whole.find("partOutput"), std::string::npos);
  // Past it, the render function holds nothing but the call of its first
  // part: Go would inline every write on its own builder.
  const std::string divided = page(GoTranspiler::max_function_statements + 1);
  EXPECT_NE(divided.find("func LongPage() string {\n\tvar output strings.Builder\n"
                         "\t_part1((*partOutput)(&output))\n\treturn output.String()\n}\n"),
            std::string::npos)
      << divided;
  EXPECT_NE(divided.find("type partOutput strings.Builder\n\n//go:noinline\n"), std::string::npos);
}

/// A page of `uses` uses of a component with two conditionals.
std::string uses_page(const std::string& name, std::size_t uses) {
  return "<" + name + " entrypoint {on: Bool, label: String}>" +
         repeat("<label-box {on: on, label: label} />", uses) + "</" + name + ">\n";
}

const std::string label_box =
    "<label-box {on: Bool, label: String}><p><if {on}><b>{label}</b></if><if {!on}><i>off</i></if></p></label-box>\n";

std::vector<json> label_params() {
  return {{{"on", true}, {"label", "<L>"}}, {{"on", false}, {"label", ""}}};
}

/// Whether the page of `uses` uses is printed divided.
bool divides_uses(std::size_t uses) {
  const run_support::Fixture fixture = run_support::load_modules(
      {{kiv::ModuleName::known_valid("index"), label_box + uses_page("probe-page", uses)}},
      {{"probe-page", label_params()}}, "probe");
  std::size_t whole_left = GoTranspiler::max_whole_file_statements;
  return GoTranspiler::divides(fixture.entrypoints.at(0).body, whole_left);
}

std::size_t statements_in(const std::vector<IrStatement>& body) {
  std::size_t count = 0;
  for (const IrStatement& statement : body) statement.traverse([&](const IrStatement&) { ++count; });
  return count;
}

// A page of as many of Go's nodes as a function into which Go inlines none
// of its writes is printed whole, up to the statements that one function
// builds in reasonable time; a page just short of those nodes, and one past
// those statements, are divided.
TEST(GoParts, PagesWhereGoInlinesNothingArePrintedWholeAndOthersDivided) {
  ASSERT_TRUE(run_support::on_path("go")) << "the go command is needed to run the generated code";
  // The fewest uses printed whole: past the statements of one function,
  // short of those of a whole page.
  std::size_t divided = 24;
  std::size_t whole = 160;
  ASSERT_TRUE(divides_uses(divided));
  ASSERT_FALSE(divides_uses(whole));
  while (whole - divided > 1) {
    const std::size_t middle = (divided + whole) / 2;
    (divides_uses(middle) ? divided : whole) = middle;
  }
  // Whole, the page holds some 700 statements.
  const std::size_t past = 12 * whole;
  const run_support::Fixture fixture =
      run_support::load_modules({{kiv::ModuleName::known_valid("index"),
                                  label_box + uses_page("just-whole", whole) + uses_page("just-divided", divided) +
                                      uses_page("too-long", past)}},
                                {{"just-whole", label_params()},
                                 {"just-divided", label_params()},
                                 {"too-long", label_params()}},
                                "whole");
  const std::vector<IrEntrypoint>& entrypoints = fixture.entrypoints;
  ASSERT_EQ(entrypoints.size(), 3u);
  ASSERT_GT(statements_in(entrypoints[0].body), GoTranspiler::max_function_statements);
  ASSERT_GT(statements_in(entrypoints[2].body), GoTranspiler::max_whole_statements);
  const std::string go = GoTranspiler("main").transpile_module(entrypoints);
  const std::string just_whole = render_function(go, "just-whole");
  EXPECT_FALSE(calls_first_part(just_whole)) << just_whole;
  EXPECT_GT(count_of(just_whole, "output.WriteString("), GoTranspiler::max_function_statements);
  EXPECT_TRUE(calls_first_part(render_function(go, "just-divided")));
  EXPECT_TRUE(calls_first_part(render_function(go, "too-long")));

  // Whole or divided, each page renders as the evaluator renders it.
  run_support::TempDir dir;
  write_go(dir, go, entrypoints);
  build_and_render("whole", dir, fixture, entrypoints);
  if (::testing::Test::HasFatalFailure()) return;
  // The count of nodes holds no more than Go's: Go inlined none of the
  // smallest whole page's writes, each still a call.
  const auto code = run_support::run_process({"go", "tool", "objdump", "-s", "^main.JustWhole$", "render"},
                                             dir.path(), go_python_run::go_env());
  ASSERT_EQ(code.status, 0) << code.err;
  EXPECT_EQ(count_of(code.out, "CALL strings.(*Builder).WriteString(SB)"), count_of(just_whole, "output.WriteString("));
}

// The pages of one file printed whole hold at most so many statements
// together; those past them are divided, however large each.
TEST(GoParts, AFilePrintsPagesWholeUpToItsStatements) {
  using namespace go_python_builders;
  constexpr std::size_t writes = 1000;  // 6,000 of Go's nodes: whole alone
  constexpr std::size_t whole_pages = GoTranspiler::max_whole_file_statements / writes;
  std::vector<IrEntrypoint> entrypoints;
  for (std::size_t p = 0; p <= whole_pages; ++p) {
    Stmts body;
    for (std::size_t i = 0; i < writes; ++i) body.push_back(write(static_cast<StatementId>(i), "w"));
    entrypoints.push_back(named("page-" + std::to_string(p), std::move(body)));
  }
  const std::string go = GoTranspiler("main").transpile_module(entrypoints);
  const std::string first = render_function(go, "page-0");
  const std::string last_whole = render_function(go, "page-" + std::to_string(whole_pages - 1));
  const std::string past = render_function(go, "page-" + std::to_string(whole_pages));
  EXPECT_FALSE(calls_first_part(first)) << first.substr(0, 200);
  EXPECT_FALSE(calls_first_part(last_whole)) << last_whole.substr(0, 200);
  EXPECT_TRUE(calls_first_part(past)) << past.substr(0, 200);
}

}  // namespace
}  // namespace go_parts_run_test
}  // namespace ir::transpile
