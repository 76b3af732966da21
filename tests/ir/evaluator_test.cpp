#include "ir/evaluator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "ir/ir_builders.hpp"

namespace evaluator_test {
namespace {

using namespace ir_builders;
using json = nlohmann::json;
using Args = std::unordered_map<std::string, json>;

base::Result<std::string> run(const IrEntrypoint& e, Args args = {}) {
  return ir::evaluator::evaluate_entrypoint(e, std::move(args), "dev");
}

std::string render(const IrEntrypoint& e, Args args = {}) {
  auto result = run(e, std::move(args));
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
  return result.ok() ? result.value() : "";
}

std::string failure(const IrEntrypoint& e, Args args = {}) {
  auto result = run(e, std::move(args));
  EXPECT_FALSE(result.ok());
  return result.ok() ? "" : result.error().message();
}

const xel::Type strings = array_of(xel::Type::String{});

TEST(Evaluator, WritesAndEscaping) {
  IrEntrypoint e = entrypoint({write(0, "<b>"), write_expr(1, var("t", 0)), write_expr(2, var("t", 1), false),
                               write(3, "</b>")},
                              {{"t", xel::Type::String{}}});
  EXPECT_EQ(render(e, {{"t", "1 < 2 > 0 & 'a'"}}),
            "<b>1 &lt; 2 &gt; 0 &amp; &#39;a&#39;1 < 2 > 0 & 'a'</b>");
}

TEST(Evaluator, ValuesThatAreNotStringsWriteNothing) {
  IrEntrypoint e = entrypoint({write_expr(0, var("v", 0)), write(1, "|")}, {{"v", xel::Type::String{}}});
  for (json value : {json(nullptr), json(true), json(3), json(1.5), json::array({"a"}), json::object({{"a", "b"}})}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(render(e, {{"v", value}}), "|");
  }
}

TEST(Evaluator, MissingAndExtraParameters) {
  IrEntrypoint e = entrypoint({write(0, "ok")}, {{"p", xel::Type::String{}}});
  EXPECT_EQ(render(e, {{"other", "x"}}), "ok");
  IrEntrypoint reads = entrypoint({write(0, "partial"), write_expr(1, var("p", 0))}, {{"p", xel::Type::String{}}});
  EXPECT_EQ(failure(reads), "Undefined variable: p");
}

TEST(Evaluator, ConditionsAndLoopsReadLeniently) {
  IrEntrypoint e = entrypoint(
      {if_(0, var("c", 0, xel::Type::Bool{}), {write(1, "T")}, Stmts{write(2, "F")}),
       for_(3, "x", var("xs", 1, strings), {write_expr(4, var("x", 2)), write(5, ",")})},
      {{"c", xel::Type::Bool{}}, {"xs", strings}});
  EXPECT_EQ(render(e, {{"c", true}, {"xs", json::array({"a", "b"})}}), "Ta,b,");
  EXPECT_EQ(render(e, {{"c", "true"}, {"xs", "ab"}}), "F");
  EXPECT_EQ(render(e, {{"c", nullptr}, {"xs", json::array()}}), "F");
  IrEntrypoint no_else = entrypoint({if_(0, var("c", 0), {write(1, "T")})}, {{"c", xel::Type::Bool{}}});
  EXPECT_EQ(render(no_else, {{"c", "yes"}}), "");
}

TEST(Evaluator, BindingsEndWithTheirBodies) {
  IrEntrypoint after_for = entrypoint({for_(0, "x", array({str("a", 1)}, 0), {}), write_expr(1, var("x", 2))});
  EXPECT_EQ(failure(after_for), "Undefined variable: x");
  IrEntrypoint after_let = entrypoint({let(0, "y", str("a", 0), {write_expr(1, var("y", 1))}), write_expr(2, var("y", 2))});
  EXPECT_EQ(failure(after_let), "Undefined variable: y");
}

// IR that has not been through alpha renaming may bind a name that is still
// bound (a component parameter named like an enclosing loop variable).
TEST(Evaluator, InnerBindingOfABoundNameShadowsIt) {
  IrEntrypoint e = entrypoint(
      {for_(0, "p", var("ps", 0, strings),
            {let(1, "q", str("q", 1),
                 {let(2, "p", concat(var("p", 2), str("!", 3), 4), {write_expr(3, var("p", 5)), write_expr(4, var("q", 6))}),
                  write_expr(5, var("p", 7))})})},
      {{"ps", strings}});
  EXPECT_EQ(render(e, {{"ps", json::array({"a", "b"})}}), "a!qab!qb");
}

// Reads view the parameters and the values the evaluation made, so each
// view must outlive its reads (ASan sees one that does not): loop elements
// of a parameter and of a made array, members of made objects, a loop
// variable shadowed by a Let and restored, a parameter put into a made
// array. Reading leaves the parameters as
// they were, so the same arguments render the same page again.
TEST(Evaluator, ReadsViewValuesThatOutliveThem) {
  auto object = [](std::vector<std::pair<std::string, IrExpr>> members, ExprId id) {
    std::vector<std::pair<xel::PropertyName, IrExpr>> properties;
    for (auto& [key, value] : members) properties.emplace_back(prop(key), std::move(value));
    return IrExpr{IrExpr::ObjectLiteral{std::move(properties), xel::Type::record({})}, id};
  };
  const xel::Type record = xel::Type::record({});
  IrEntrypoint e = entrypoint(
      {for_(0, "row", get(var("page", 0, record), "rows", 1, array_of(record)),
            {write_expr(1, get(var("row", 2, record), "name", 3)), write_expr(2, get(var("page", 4, record), "title", 5)),
             let(3, "tag", get(get(var("row", 6, record), "meta", 7, record), "tag", 8),
                 {let(4, "row", concat(var("tag", 9), str("!", 10), 11), {write_expr(5, var("row", 12))}),
                  write_expr(6, get(var("row", 13, record), "name", 14)), write_expr(7, var("tag", 15))})}),
       write(8, "|"),
       for_(9, "made", array({object({{"k", object({{"v", str("m", 16)}}, 17)}}, 18)}, 19, record),
            {write_expr(10, get(get(var("made", 20, record), "k", 21, record), "v", 22))}),
       write_expr(11, get(get(object({{"a", object({{"b", str("o", 23)}}, 24)}}, 25), "a", 26, record), "b", 27)),
       for_(12, "again", array({var("page", 28, record)}, 29, record),
            {write_expr(13, get(var("again", 30, record), "title", 31))})},
      {{"page", record}});
  const Args args = {{"page", json::parse(R"({"title":"T","rows":[{"name":"a","meta":{"tag":"x"}},
                                              {"name":"b","meta":{"tag":"y"}}]})")}};
  const Args before = args;
  for (int round = 0; round < 2; ++round) {
    auto page = ir::evaluator::evaluate_entrypoint(e, args, "dev");
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(page.value(), "aTx!axbTy!by|moT");
  }
  EXPECT_EQ(args, before);
}

TEST(Evaluator, LogicalOperatorsEvaluateBothSides) {
  IrEntrypoint e = entrypoint({if_(0, logical_and(boolean(false, 1), var("unbound", 2, xel::Type::Bool{}), 0), {})});
  EXPECT_EQ(failure(e), "Undefined variable: unbound");
}

TEST(Evaluator, Arithmetic) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    IrExpr expr;
    const char* json_text;
  };
  const Case cases[] = {
      {add(integer(max, 1), integer(1, 2), 0), "-9223372036854775808"},
      {add(floating(1.5, 1), integer(2, 2), 0), "2"},
      {add(floating(1.5, 1), floating(2.0, 2), 0, xel::NumericType::Float), "3.5"},
      // JSON has no infinity: it is written as JavaScript writes it.
      {IrExpr{IrExpr::NumericMultiply{floating(1e300, 1), floating(1e300, 2), xel::NumericType::Float}, 0}, "null"},
      // The infinite product compares as float64 arithmetic does elsewhere.
      {less(floating(1e300, 1),
            IrExpr{IrExpr::NumericMultiply{floating(1e300, 2), floating(1e300, 3), xel::NumericType::Float}, 4}, 0,
            xel::NumericType::Float),
       "true"},
      {IrExpr{IrExpr::NumericSubtract{integer(2, 1), integer(5, 2), xel::NumericType::Int}, 0}, "-3"},
      {less(integer(-1, 1), integer(0, 2), 0), "true"},
      {neq(str("a", 1), str("a", 2), 0), "false"},
      {eq(floating(0.5, 1), floating(0.5, 2), 0, xel::EquatableType::Float), "true"},
      {negate(str("x", 1), 0), "true"},
      {get(IrExpr{IrExpr::ObjectLiteral{{{prop("a"), str("x", 2)}}, xel::Type::record({})}, 1}, "b", 0), "null"},
      {get(str("not an object", 1), "a", 0), "null"},
      {IrExpr{IrExpr::ObjectLiteral{{{prop("b"), integer(1, 1)}, {prop("a"), str("x", 2)}}, xel::Type::record({})}, 0},
       R"({"a":"x","b":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json_text);
    IrEntrypoint e = entrypoint({write_expr(0, ir_builders::json(IrExpr(c.expr), 99), false)});
    EXPECT_EQ(render(e), c.json_text);
  }
}

TEST(Evaluator, ErrorsOfTheWrongKind) {
  EXPECT_EQ(failure(entrypoint({write_expr(0, concat(str("a", 1), var("n", 2), 0))}, {{"n", xel::Type::String{}}}),
                    {{"n", 1}}),
            "String concatenation requires two strings");
  EXPECT_EQ(failure(entrypoint({write_expr(0, env(integer(1, 1), 0))})), "EnvLookup key must be a string");
}

TEST(Evaluator, EnvironmentLookup) {
  ::setenv("KIV_EVALUATOR_TEST_VALUE", "set", 1);
  ::unsetenv("KIV_EVALUATOR_TEST_UNSET");
  IrEntrypoint e = entrypoint({write_expr(0, env(str("KIV_EVALUATOR_TEST_VALUE", 1), 0)), write(1, "|"),
                               write_expr(2, env(str("KIV_EVALUATOR_TEST_UNSET", 3), 2))});
  EXPECT_EQ(render(e), "set|");
  ::unsetenv("KIV_EVALUATOR_TEST_VALUE");
}


namespace limits {

// "xxxx" once per element of `xs`, then "|": four bytes a round.
IrEntrypoint rounds() {
  return entrypoint({for_(0, "x", var("xs", 0, strings), {write(1, "xxxx")}), write(2, "|")}, {{"xs", strings}});
}

json elements(std::size_t count) { return json(std::vector<std::string>(count, "")); }

base::Result<std::string> bounded(const IrEntrypoint& e, std::size_t elements_count,
                                  const ir::evaluator::RenderLimits& limits) {
  return ir::evaluator::evaluate_entrypoint(e, {{"xs", elements(elements_count)}}, "dev", limits);
}

// The fault: a render had no bound, so a page of nested loops grew without
// end in memory and held its thread until done.
TEST(EvaluatorLimits, APageStopsJustPastItsSizeAndNamesTheBound) {
  ir::evaluator::RenderLimits limits;
  limits.max_html_bytes = 4097;  // 1,024 rounds and the closing "|"
  struct Case {
    std::size_t rounds;
    std::string_view error;  // empty: renders whole
  };
  const Case cases[] = {
      {1024, ""},
      {1025, "The render stopped: its HTML passed 4097 bytes, the most one render may write"},
      {100'000, "The render stopped: its HTML passed 4097 bytes, the most one render may write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rounds);
    auto page = bounded(rounds(), c.rounds, limits);
    if (c.error.empty()) {
      ASSERT_TRUE(page.ok()) << page.error().message();
      EXPECT_EQ(page->size(), 4097u);
    } else {
      ASSERT_FALSE(page.ok());
      EXPECT_EQ(page.error().message(), c.error);
    }
  }
  limits.max_html_bytes = std::size_t{256} << 20;
  auto page = bounded(rounds(), 100, limits);
  ASSERT_TRUE(page.ok());
  // The page's buffer grows by doubling, as a string's does, not to the bound.
  EXPECT_LT(page->capacity(), 4096u);
}

TEST(EvaluatorLimits, ALongRenderStopsAtItsTimeOrWhenCancelled) {
  // Three loops of 1,000 nested: a billion rounds, far beyond either bound.
  IrEntrypoint nested = entrypoint(
      {for_(0, "a", var("xs", 0, strings),
            {for_(1, "b", var("xs", 1, strings), {for_(2, "c", var("xs", 2, strings), {write(3, "")})})})},
      {{"xs", strings}});
  ir::evaluator::RenderLimits timed;
  timed.max_time = std::chrono::milliseconds(50);
  auto page = bounded(nested, 1000, timed);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().message(), "The render stopped: it ran past 50 ms, the longest one render may take");

  std::atomic<bool> cancel{true};
  ir::evaluator::RenderLimits cancelled;
  cancelled.cancel = &cancel;
  page = bounded(nested, 1000, cancelled);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().message(), "The render stopped: the server is stopping");
  cancel = false;
  page = bounded(rounds(), 1000, cancelled);
  EXPECT_TRUE(page.ok());
}

// The fault: the bounds were looked at only between loop rounds, so a
// value that grew without a loop (a text doubled through a few dozen
// components, an array or record repeating a variable) was made whole,
// gigabytes of it, before anything stopped it. Each is refused before it is
// made once it would pass the page's size; the escaped text of a write
// counts as written.
TEST(EvaluatorLimits, ValuesThatGrowStopBeforeThePageBoundIsPassed) {
  ir::evaluator::RenderLimits limits;
  limits.max_html_bytes = 4096;
  const std::string value_past = "The render stopped: a value it made passed 4 KB, the most one render may write";
  const std::string html_past = "The render stopped: its HTML passed 4 KB, the most one render may write";
  auto s = [](ExprId id) { return var("s", id); };
  // Writes `value` through a loop of one round, so that any value kind is written as nothing.
  auto made = [](IrExpr value) { return let(0, "v", std::move(value), {write(1, "ok")}); };
  struct Case {
    const char* name;
    IrStatement statement;
    std::string s;
    std::string expected;  // the page, or the error
    bool fails;
  };
  const Case cases[] = {
      {"a text doubled twice fits", let(0, "a", concat(s(1), s(2), 0), {write_expr(1, concat(var("a", 4), var("a", 5), 3))}),
       std::string(1000, 'x'), std::string(4000, 'x'), false},
      {"doubled three times", let(0, "a", concat(s(1), s(2), 0),
                                  {let(1, "b", concat(var("a", 4), var("a", 5), 3),
                                       {write_expr(2, concat(var("b", 7), var("b", 8), 6))})}),
       std::string(1000, 'x'), value_past, true},
      {"an array repeating a variable", made(array({s(1), s(2), s(3), s(4), s(5)}, 0)), std::string(1000, 'x'),
       value_past, true},
      {"an array of fewer", made(array({s(1), s(2), s(3)}, 0)), std::string(1000, 'x'), "ok", false},
      {"a record repeating a variable",
       made(record_literal({{"a", s(1)}, {"b", s(2)}, {"c", s(3)}, {"d", s(4)}, {"e", s(5)}}, 0)),
       std::string(1000, 'x'), value_past, true},
      {"an array of arrays", made(array({array({s(1), s(2)}, 2), array({s(3), s(4)}, 3), array({s(5)}, 4)}, 0, strings)),
       std::string(1000, 'x'), value_past, true},
      {"JSON escaping six times", made(ir_builders::json(record_literal({{"a", s(1)}}, 2), 0)), std::string(1000, '<'), value_past,
       true},
      {"JSON that fits", made(ir_builders::json(record_literal({{"a", s(1)}}, 2), 0)), std::string(600, '<'), "ok", false},
      {"HTML escaping six times", write_expr(0, s(0)), std::string(1000, '"'), html_past, true},
      {"escaped in pieces past the bound", write_expr(0, s(0)), std::string(100'000, '"'), html_past, true},
      {"escaping that fits", write_expr(0, s(0)), std::string(682, '"'), std::string(682 * 6, ' '), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IrEntrypoint e = entrypoint({c.statement}, {{"s", xel::Type::String{}}});
    auto page = ir::evaluator::evaluate_entrypoint(e, {{"s", c.s}}, "dev", limits);
    if (c.fails) {
      ASSERT_FALSE(page.ok());
      EXPECT_EQ(page.error().message(), c.expected);
    } else {
      ASSERT_TRUE(page.ok()) << page.error().message();
      if (c.expected.front() == ' ') {
        EXPECT_EQ(page->size(), c.expected.size());
      } else {
        EXPECT_EQ(*page, c.expected);
      }
    }
  }
}

// A large concatenation looks at the clock and the cancel flag before it
// is made, even where no loop runs.
TEST(EvaluatorLimits, ALargeConcatenationStopsWhenCancelled) {
  std::atomic<bool> cancel{true};
  ir::evaluator::RenderLimits cancelled;
  cancelled.cancel = &cancel;
  IrEntrypoint e = entrypoint({write_expr(0, concat(var("s", 1), var("s", 2), 0))}, {{"s", xel::Type::String{}}});
  const Args args{{"s", std::string(std::size_t{8} << 20, 'x')}};
  auto page = ir::evaluator::evaluate_entrypoint(e, args, "dev", cancelled);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().message(), "The render stopped: the server is stopping");
  cancel = false;
  page = ir::evaluator::evaluate_entrypoint(e, args, "dev", cancelled);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->size(), std::size_t{16} << 20);
}

}  // namespace limits

}  // namespace
}  // namespace evaluator_test
