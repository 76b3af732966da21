/*
 * Checks the pass that gives bindings distinct names, by comparing dumps of small hand-built trees
 * before and after it. A binding keeps its name when that name is still free and otherwise gets a
 * numbered one, with the reads inside its scope renamed along with it. The ids in the expected
 * text come from the builders, so they also show which read belongs to which binding.
 */
#include "ir/passes/alpha_renaming.hpp"

#include <gtest/gtest.h>

#include "ir/ir_builders.hpp"
#include "ir/ir_dump.hpp"

namespace alpha_renaming_test {
namespace {

using namespace ir_builders;
namespace alpha_renaming = ir::passes::alpha_renaming;

// Takes the entrypoint by value because the pass consumes it; the tables' const entries are copied
// on the way in.
std::string renamed(IrEntrypoint e) { return ir_dump::body(alpha_renaming::run(std::move(e)).body); }

TEST(AlphaRenaming, Cases) {
  const xel::Type strings = array_of(xel::Type::String{});
  struct Case {
    const char* name;
    IrEntrypoint entrypoint;
    const char* expected;
  };
  // The number in a fresh name comes from one counter shared by all names: after a_1 the second b
  // becomes b_2, not b_1. A Let's value and a loop's array are resolved before the new name takes
  // effect, which is why the inner Let reads x#1 while its body reads x_1#2.
  const Case cases[] = {
      {"distinct parameters and bindings keep their names",
       entrypoint({for_(0, "x", var("xs", 0, strings), {write_expr(1, var("x", 1))})},
                  {{"xs", strings}, {"y", xel::Type::String{}}}),
       "For#0 x in xs#0\n  WriteExpr#1 escape x#1\n"},
      {"sibling loops over one name",
       entrypoint({for_(0, "item", var("xs", 0, strings), {write_expr(1, var("item", 1))}),
                   for_(2, "item", var("xs", 2, strings), {write_expr(3, var("item", 3))})},
                  {{"xs", strings}}),
       "For#0 item in xs#0\n  WriteExpr#1 escape item#1\n"
       "For#2 item_1 in xs#2\n  WriteExpr#3 escape item_1#3\n"},
      {"one counter for all names",
       entrypoint({let(0, "a", str("1", 0), {}), let(1, "a", str("2", 1), {}),
                   let(2, "b", str("3", 2), {}), let(3, "b", str("4", 3), {})}),
       "Let#0 a = \"1\"#0\nLet#1 a_1 = \"2\"#1\nLet#2 b = \"3\"#2\nLet#3 b_2 = \"4\"#3\n"},
      {"a binding named like a parameter; the parameter outside keeps its name",
       entrypoint({let(0, "p", str("v", 0), {write_expr(1, var("p", 1))}), write_expr(2, var("p", 2))},
                  {{"p", xel::Type::String{}}}),
       "Let#0 p_1 = \"v\"#0\n  WriteExpr#1 escape p_1#1\nWriteExpr#2 escape p#2\n"},
      {"a nested shadowing binding; the outer name is visible again after it",
       entrypoint({let(0, "x", str("outer", 0),
                       {let(1, "x", var("x", 1), {write_expr(2, var("x", 2))}), write_expr(3, var("x", 3))})}),
       "Let#0 x = \"outer\"#0\n  Let#1 x_1 = x#1\n    WriteExpr#2 escape x_1#2\n  WriteExpr#3 escape x#3\n"},
      {"a loop's array sees the binding outside the loop",
       entrypoint({let(0, "x", array({str("a", 1)}, 0),
                       {for_(1, "x", var("x", 2, strings), {write_expr(2, var("x", 3))})})}),
       "Let#0 x = (Array#0 \"a\"#1)\n  For#1 x_1 in x#2\n    WriteExpr#2 escape x_1#3\n"},
      {"names bound nowhere stay",
       entrypoint({write_expr(0, var("ghost", 0))}), "WriteExpr#0 escape ghost#0\n"},
      {"branches of an If are scopes of their own",
       entrypoint({if_(0, boolean(true, 0), {let(1, "x", str("a", 1), {write_expr(2, var("x", 2))})},
                       Stmts{let(3, "x", str("b", 3), {write_expr(4, var("x", 4))})})}),
       "If#0 true#0\n  Let#1 x = \"a\"#1\n    WriteExpr#2 escape x#2\nelse\n"
       "  Let#3 x_1 = \"b\"#3\n    WriteExpr#4 escape x_1#4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renamed(c.entrypoint), c.expected);
  }
}

// A fresh name must not be a name the user wrote: a parameter item_1 beside
// a second loop over item would otherwise give two bindings of item_1.
TEST(AlphaRenaming, FreshNamesAvoidWrittenNames) {
  const xel::Type strings = array_of(xel::Type::String{});
  // The second loop needs a fresh name for item. The candidates item_1 and item_2 are both taken,
  // so the counter moves on and the loop variable becomes item_3.
  IrEntrypoint e = entrypoint(
      {for_(0, "item", var("xs", 0, strings), {write_expr(1, var("item_1", 1))}),
       for_(2, "item", var("xs", 2, strings), {write_expr(3, var("item", 3)), write_expr(4, var("item_2", 4))})},
      {{"xs", strings}, {"item_1", xel::Type::String{}}});
  // item_1 is a parameter and item_2 a name read (bound nowhere): both skipped.
  EXPECT_EQ(renamed(e),
            "For#0 item in xs#0\n  WriteExpr#1 escape item_1#1\n"
            "For#2 item_3 in xs#2\n  WriteExpr#3 escape item_3#3\n  WriteExpr#4 escape item_2#4\n");
}

// Two parameters may share a name, and the header has to keep both as written. The body is
// therefore wrapped in a Let that binds the fresh a_1 to the parameter, and its reads are
// redirected to a_1.
TEST(AlphaRenaming, DuplicateParametersAreReachedThroughLets) {
  IrEntrypoint e = entrypoint({write_expr(5, var("a", 7))},
                              {{"a", xel::Type::String{}}, {"a", xel::Type::Int{}}});
  IrEntrypoint result = alpha_renaming::run(std::move(e));
  EXPECT_EQ(ir_dump::entrypoint(result),
            "entrypoint test-page(a: String, a: Int)\n"
            "Let#0 a_1 = a#0\n  WriteExpr#5 escape a_1#7\n");
  // The dump prints this read as a#0 without a type, so the type is checked on the tree: of the
  // two parameters it is the later one, the Int, that the name a stands for.
  const auto& value = result.body[0].get_if<IrStatement::Let>()->value;
  EXPECT_TRUE(value.as_type().is<xel::Type::Int>());
}

}  // namespace
}  // namespace alpha_renaming_test
