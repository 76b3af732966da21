/*
 * Checks which expressions the pass replaces by literals, which it leaves alone, and when it gives
 * up. Most cases compare the dump of a small tree with the expected text. The pass has two ways to
 * fail, and both are tested: a page whose folded text grows past the bound comes back as an error
 * result, while operands of an impossible type throw InvariantViolation.
 */
#include "ir/passes/constant_propagation.hpp"

#include <gtest/gtest.h>

#include "ir/ir_builders.hpp"
#include "ir/ir_dump.hpp"

namespace constant_propagation_test {
namespace {

using namespace ir_builders;
namespace constant_propagation = ir::passes::constant_propagation;

// Runs with the default bound and takes the value straight out of the result, so it suits only
// entrypoints that fold.
std::string propagated(IrEntrypoint e) {
  return ir_dump::body(constant_propagation::run(std::move(e)).value().body);
}

TEST(ConstantPropagation, Cases) {
  const xel::Type strings = array_of(xel::Type::String{});
  struct Case {
    const char* name;
    IrEntrypoint entrypoint;
    const char* expected;
  };
  // A folded expression keeps the id of the node it replaces: the chain under StringConcat#1
  // becomes "abc"#1, and a read x#3 becomes "let"#3. The Let itself stays even when each of its
  // reads has been replaced; removing it is not this pass's work. A name bound by a For hides an
  // outer Let of that name inside the loop, and the Let's value applies again after the loop.
  const Case cases[] = {
      {"negated literal", entrypoint({if_(0, negate(boolean(true, 1), 0), {})}),
       "If#0 false#0\n"},
      {"double negation of a Let-bound true",
       entrypoint({let(0, "t", boolean(true, 0), {if_(1, negate(negate(var("t", 3), 2), 1), {})})}),
       "Let#0 t = true#0\n  If#1 true#1\n"},
      {"concatenation chain of literals and Let-bound strings",
       entrypoint({let(0, "s", str("b", 0),
                       {write_expr(1, concat(concat(str("a", 3), var("s", 4), 2), str("c", 5), 1))})}),
       "Let#0 s = \"b\"#0\n  WriteExpr#1 escape \"abc\"#1\n"},
      {"concatenation with a parameter stays, its Let-bound operand folds",
       entrypoint({let(0, "s", str("b", 0), {write_expr(1, concat(var("p", 2), var("s", 3), 1))})},
                  {{"p", xel::Type::String{}}}),
       "Let#0 s = \"b\"#0\n  WriteExpr#1 escape (StringConcat#1 p#2 \"b\"#3)\n"},
      {"string and boolean equality fold",
       entrypoint({if_(0, eq(str("a", 1), str("a", 2), 0), {}), if_(1, eq(str("a", 4), str("b", 5), 3), {}),
                   if_(2, eq(boolean(true, 7), boolean(false, 8), 6, xel::EquatableType::Bool), {})}),
       "If#0 true#0\nIf#1 false#3\nIf#2 false#6\n"},
      {"numbers, inequality, logic and comparisons are never folded",
       entrypoint({if_(0, eq(integer(1, 1), integer(1, 2), 0, xel::EquatableType::Int), {}),
                   if_(1, neq(str("a", 4), str("a", 5), 3), {}),
                   if_(2, logical_and(boolean(true, 7), boolean(true, 8), 6), {}),
                   if_(3, less(integer(1, 10), integer(2, 11), 9), {})}),
       "If#0 (Equals:Int#0 1#1 1#2)\nIf#1 (NotEquals:String#3 \"a\"#4 \"a\"#5)\n"
       "If#2 (And#6 true#7 true#8)\nIf#3 (Less:Int#9 1#10 2#11)\n"},
      {"the development switch stays",
       entrypoint({if_(0, eq(env(str("KIV_DEV_MODE", 0), 1), str("enabled", 2), 3), {})}),
       "If#0 (Equals:String#3 (EnvLookup#1 \"KIV_DEV_MODE\"#0) \"enabled\"#2)\n"},
      {"a loop variable has no value, even over a literal array",
       entrypoint({for_(0, "x", array({str("a", 1)}, 0), {write_expr(1, concat(var("x", 3), str("!", 4), 2))})}),
       "For#0 x in (Array#0 \"a\"#1)\n  WriteExpr#1 escape (StringConcat#2 x#3 \"!\"#4)\n"},
      {"the innermost binding decides, a For shadowing a Let included",
       entrypoint({let(0, "x", str("let", 0),
                       {for_(1, "x", var("xs", 1, strings), {write_expr(2, var("x", 2))}),
                        write_expr(3, var("x", 3))})},
                  {{"xs", strings}}),
       "Let#0 x = \"let\"#0\n  For#1 x in xs#1\n    WriteExpr#2 escape x#2\n  WriteExpr#3 escape \"let\"#3\n"},
      {"a chain of Lets and the kiv_mode comparison",
       entrypoint({let(0, "kiv_mode", str("dev", 0),
                       {let(1, "m", var("kiv_mode", 1),
                            {if_(2, eq(var("m", 3), str("dev", 4), 2), {write(3, "d")})})})}),
       "Let#0 kiv_mode = \"dev\"#0\n  Let#1 m = \"dev\"#1\n    If#2 true#2\n      Write#3 \"d\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(propagated(c.entrypoint), c.expected);
  }
}

// The integer literal is there on purpose: the addition around it is not folded, so nothing in
// this entrypoint changes. The header is compared as well as the body.
TEST(ConstantPropagation, EntrypointWithoutLiteralsIsUnchanged) {
  IrEntrypoint e = entrypoint({write_expr(0, add(integer(1, 1), var("n", 2, xel::Type::Int{}), 0)),
                               for_(1, "x", var("xs", 3, array_of(xel::Type::Int{})), {})},
                              {{"n", xel::Type::Int{}}, {"xs", array_of(xel::Type::Int{})}});
  // Taken before the entrypoint is moved into the pass.
  const std::string before = ir_dump::entrypoint(e);
  EXPECT_EQ(ir_dump::entrypoint(constant_propagation::run(std::move(e)).value()), before);
}

// The fault: a text doubled through 30 levels of components folded to a
// gigabyte at compile time. Every text the folding makes or copies counts;
// past the bound the page is refused, at the bound it folds.
TEST(ConstantPropagation, FoldingStopsAtItsBound) {
  const std::string refused =
      "Entrypoint 'test-page' is too large once its constants are folded: more than 100 bytes of text";
  struct Case {
    const char* name;
    IrEntrypoint entrypoint;
    bool folds;
  };
  // With 25 and 25 bytes the operands count 50 and their sum another 50, exactly the bound of 100;
  // with 25 and 26 it is 51 and 51, which makes 102.
  const auto joined = [](std::size_t left, std::size_t right) {
    return entrypoint({write_expr(0, concat(str(std::string(left, 'a'), 1), str(std::string(right, 'b'), 2), 0))});
  };
  // A Let-bound text copied to each of `reads` references.
  const auto read = [](std::size_t reads) {
    Stmts writes;
    for (std::size_t i = 0; i < reads; ++i) {
      // Ids start at 1 because the Let and its literal already use 0.
      writes.push_back(write_expr(static_cast<StatementId>(i + 1), var("t", static_cast<ExprId>(i + 1))));
    }
    return entrypoint({let(0, "t", str(std::string(40, 't'), 0), std::move(writes))});
  };
  // 5 bytes doubled: at each level the Let's value is copied to its two
  // reads, each to the concatenation, which makes the double (6 times the
  // text), and the last is copied to the write: 40 bytes for one level, 110
  // for two.
  const auto doubled = [](std::size_t levels) {
    Stmts body{write_expr(100, var("t" + std::to_string(levels), 100))};
    for (std::size_t level = levels; level > 0; --level) {
      // Each level takes three consecutive expression ids, from 3 upwards, which stay clear of the
      // 100 used by the final write as long as there are at most 32 levels.
      const ExprId id = static_cast<ExprId>(3 * level);
      const std::string below = "t" + std::to_string(level - 1);
      body = Stmts{let(static_cast<StatementId>(level), "t" + std::to_string(level),
                       concat(var(below, id + 1), var(below, id + 2), id), std::move(body))};
    }
    return entrypoint({let(0, "t0", str(std::string(5, 'x'), 0), std::move(body))});
  };
  const Case cases[] = {
      // Each operand is copied to the concatenation, which makes their sum.
      {"a concatenation at the bound", joined(25, 25), true},
      {"a concatenation past it", joined(25, 26), false},
      {"a known text read twice", read(2), true},
      {"read three times", read(3), false},
      {"doubled at one level", doubled(1), true},
      {"doubled at two", doubled(2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument replaces the default bound, so that a few dozen bytes are enough to
    // reach it.
    auto folded = constant_propagation::run(c.entrypoint, 100);
    if (c.folds) {
      EXPECT_TRUE(folded.ok()) << folded.error().message();
    } else {
      // Has to stop the test here, since the next line reads an error that exists only on refusal.
      ASSERT_FALSE(folded.ok());
      EXPECT_EQ(folded.error().message(), refused);
    }
  }
}

// A checked program has no negated string and no boolean operand in a concatenation. Such a tree
// means that an earlier stage went wrong, so the pass throws instead of returning an error about
// the page.
TEST(ConstantPropagation, ValuesOfTheWrongKindAreBrokenInvariants) {
  EXPECT_THROW((void)constant_propagation::run(entrypoint({if_(0, negate(str("a", 1), 0), {})})),
               base::InvariantViolation);
  EXPECT_THROW(
      (void)constant_propagation::run(entrypoint({write_expr(0, concat(boolean(true, 1), str("a", 2), 0))})),
      base::InvariantViolation);
}

}  // namespace
}  // namespace constant_propagation_test
