/*
 * Checks three passes that shrink a page: one drops Lets that nobody reads, one replaces Ifs on
 * constant conditions by the branch taken, and one turns writes of string literals into plain
 * writes with the escaping already done. Each is run alone on small hand-built trees and its dump
 * compared. Several cases pin how far a single run goes, so they also fail if a pass starts to do
 * more.
 */
#include <gtest/gtest.h>

#include "ir/ir_builders.hpp"
#include "ir/ir_dump.hpp"
#include "ir/passes/dead_code_elimination.hpp"
#include "ir/passes/unused_let_elimination.hpp"
#include "ir/passes/write_expr_simplification.hpp"

namespace elimination_test {
namespace {

using namespace ir_builders;
namespace dead_code_elimination = ir::passes::dead_code_elimination;
namespace unused_let_elimination = ir::passes::unused_let_elimination;
namespace write_expr_simplification = ir::passes::write_expr_simplification;

// Accepts a pass as a plain function from entrypoint to entrypoint; one with further parameters
// needs a wrapper.
std::string after(IrEntrypoint (*pass)(IrEntrypoint), IrEntrypoint e) {
  return ir_dump::body(pass(std::move(e)).body);
}

TEST(UnusedLetElimination, Cases) {
  const xel::Type strings = array_of(xel::Type::String{});
  struct Case {
    const char* name;
    IrEntrypoint entrypoint;
    const char* expected;
  };
  // A kept statement keeps its id, so Write#2 and Write#3 move up to the place of the removed
  // Let#1 unchanged. A read counts even if the Let that holds it is removed in the same run: w
  // goes, but v stays because w's value read it. Values are dropped without regard to their kind,
  // environment lookups included.
  const Case cases[] = {
      {"an unused Let gives way to its body, in place",
       entrypoint({write(0, "a"), let(1, "x", str("v", 0), {write(2, "b"), write(3, "c")}), write(4, "d")}),
       "Write#0 \"a\"\nWrite#2 \"b\"\nWrite#3 \"c\"\nWrite#4 \"d\"\n"},
      {"uses in a nested loop's array, an If condition and a Let value keep their Lets",
       entrypoint({let(0, "xs", array({}, 0), {for_(1, "x", var("xs", 1, strings), {})}),
                   let(2, "c", boolean(true, 2), {if_(3, var("c", 3, xel::Type::Bool{}), {})}),
                   let(4, "v", str("a", 4), {let(5, "w", var("v", 5), {write_expr(6, var("w", 6))})})}),
       "Let#0 xs = (Array#0)\n  For#1 x in xs#1\nLet#2 c = true#2\n  If#3 c#3\n"
       "Let#4 v = \"a\"#4\n  Let#5 w = v#5\n    WriteExpr#6 escape w#6\n"},
      {"a Let read only by the value of a removed Let stays",
       entrypoint({let(0, "v", str("a", 0), {let(1, "w", var("v", 1), {write(2, "x")})})}),
       "Let#0 v = \"a\"#0\n  Write#2 \"x\"\n"},
      {"two directly nested unused Lets, whatever their values",
       entrypoint({let(0, "a", env(str("K", 1), 0), {let(1, "b", json(str("x", 3), 2), {write(2, "x")})})}),
       "Write#2 \"x\"\n"},
      {"a loop variable of the same name does not count as a use",
       entrypoint({let(0, "x", str("a", 0), {for_(1, "x", var("xs", 1, strings), {write_expr(2, var("x", 2))})})},
                  {{"xs", strings}}),
       "For#1 x in xs#1\n  WriteExpr#2 escape x#2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(after(unused_let_elimination::run, c.entrypoint), c.expected);
  }
}

TEST(DeadCodeElimination, Cases) {
  struct Case {
    const char* name;
    IrEntrypoint entrypoint;
    const char* expected;
  };
  // A run does not repeat until nothing changes. In the entrypoint's body two nested true Ifs
  // disappear but of three the innermost stays as If#2 true#2, and in a loop body the inner one of
  // two stays. Where an else body resolves to nothing, the If still keeps its empty else.
  const Case cases[] = {
      {"true with an else body", entrypoint({if_(0, boolean(true, 0), {write(1, "t")}, Stmts{write(2, "e")})}),
       "Write#1 \"t\"\n"},
      {"false without an else body", entrypoint({write(0, "a"), if_(1, boolean(false, 0), {write(2, "t")}), write(3, "b")}),
       "Write#0 \"a\"\nWrite#3 \"b\"\n"},
      {"false with an else body", entrypoint({if_(0, boolean(false, 0), {write(1, "t")}, Stmts{write(2, "e"), write(3, "f")})}),
       "Write#2 \"e\"\nWrite#3 \"f\"\n"},
      {"other conditions stay, constant Ifs in their branches resolve",
       entrypoint({if_(0, var("c", 0, xel::Type::Bool{}), {if_(1, boolean(true, 1), {write(2, "t")})},
                       Stmts{if_(3, boolean(false, 2), {write(4, "f")})})}),
       "If#0 c#0\n  Write#2 \"t\"\nelse\n"},
      {"two nested true Ifs in a loop body leave the inner one, resolved inside",
       entrypoint({for_(0, "x", var("xs", 0, array_of(xel::Type::String{})),
                        {if_(1, boolean(true, 1), {if_(2, boolean(true, 2), {if_(3, boolean(false, 3), {write(4, "no")}), write(5, "w")})})})}),
       "For#0 x in xs#0\n  If#2 true#2\n    Write#5 \"w\"\n"},
      {"two nested true Ifs in the entrypoint's body resolve completely",
       entrypoint({if_(0, boolean(true, 0), {if_(1, boolean(true, 1), {write(2, "w")})})}),
       "Write#2 \"w\"\n"},
      {"three nested true Ifs in the entrypoint's body leave the innermost",
       entrypoint({if_(0, boolean(true, 0), {if_(1, boolean(true, 1), {if_(2, boolean(true, 2), {write(3, "w")})})})}),
       "If#2 true#2\n  Write#3 \"w\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(after(dead_code_elimination::run, c.entrypoint), c.expected);
  }
}

TEST(Elimination, EntrypointWithoutLetsOrConstantConditionsIsUnchanged) {
  IrEntrypoint e = entrypoint({if_(0, var("c", 0, xel::Type::Bool{}), {write(1, "a")}),
                               for_(2, "x", var("xs", 1, array_of(xel::Type::String{})), {write_expr(3, var("x", 2))})});
  // Both calls below copy the entrypoint, so each pass starts from the same tree.
  const std::string before = ir_dump::body(e.body);
  EXPECT_EQ(after(unused_let_elimination::run, e), before);
  EXPECT_EQ(after(dead_code_elimination::run, e), before);
}

// The escaped form of a run of ampersands: five characters for each one.
std::string repeat_entity(std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += "&amp;";
  return out;
}

TEST(WriteExprSimplification, StringLiteralsBecomeWrites) {
  // Only string literals are converted. A write with escaping off keeps its text as it is, an
  // empty literal becomes an empty write, and the integer and the variable stay as WriteExpr.
  IrEntrypoint e = entrypoint(
      {write_expr(0, str("a<b", 0)), write_expr(1, str("<i>", 1), false), write_expr(2, integer(1, 2)),
       write_expr(3, str("", 3)), write_expr(4, var("p", 4)),
       for_(5, "x", var("xs", 5, array_of(xel::Type::String{})), {write_expr(6, str("'&\"", 6))})});
  // This pass also takes a bound, so its own type does not match the parameter of after; a lambda
  // without captures converts to the plain function pointer.
  const auto simplified = [](IrEntrypoint page) { return write_expr_simplification::run(std::move(page)); };
  EXPECT_EQ(after(simplified, std::move(e)),
            "Write#0 \"a&lt;b\"\nWrite#1 \"<i>\"\nWriteExpr#2 escape 1#2\nWrite#3 \"\"\n"
            "WriteExpr#4 escape p#4\nFor#5 x in xs#5\n  Write#6 \"&#39;&amp;&quot;\"\n");
}

// The fault: escaping at compile time made a page of & or quotes five or six times
// larger than the text the page's bounds had counted. What escaping adds is
// counted; past the bound the later writes are left to the render.
TEST(WriteExprSimplification, EscapingStopsAtItsBound) {
  const std::string ands(10, '&');  // 40 bytes more escaped
  // Only growth counts. The ten ampersands add 4 bytes each, 40 in all, "plain" adds nothing, "<"
  // adds 3, and the last write is not escaped, so it adds nothing either.
  IrEntrypoint e = entrypoint({write_expr(0, str(ands, 0)), write_expr(1, str("plain", 1)),
                               write_expr(2, str("<", 2)), write_expr(3, str(ands, 3), false)});
  // 40 + 3 is exactly 43, so the write of "<" still fits.
  EXPECT_EQ(ir_dump::body(write_expr_simplification::run(e, 43).body),
            "Write#0 \"" + repeat_entity(10) + "\"\nWrite#1 \"plain\"\nWrite#2 \"&lt;\"\nWrite#3 \"" + ands +
                "\"\n");
  // One byte less and "<" stays a WriteExpr to be escaped at render time. The unescaped write
  // after it is still converted, because it adds nothing.
  EXPECT_EQ(ir_dump::body(write_expr_simplification::run(e, 42).body),
            "Write#0 \"" + repeat_entity(10) + "\"\nWrite#1 \"plain\"\nWriteExpr#2 escape \"<\"#2\nWrite#3 \"" +
                ands + "\"\n");
}

}  // namespace
}  // namespace elimination_test
