/*
 * Parses small expressions, type checks them and compares the resulting type or error. Text goes
 * through Parser into an untyped tree, and typecheck_expr turns that into a typed tree while
 * looking variables up in an environment. The walk leaves two side effects that the tests read:
 * annotations gain an entry for each variable reached, and the environment marks variables as
 * accessed. Both live in the fixture and carry over from one check to the next within a test,
 * while a new test starts with fresh ones.
 */
#include "xel/type_checker.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "document/document_annotator.hpp"
#include "xel/parser.hpp"
#include "support/kept_document.hpp"

namespace xel::type_checker {
namespace type_checker_test {
namespace {

using document::DocumentInfo;
using document::DocumentRange;

// Formats a range as start..end in byte offsets, as the expected texts write it.
std::string range_text(const DocumentRange& r) {
  return std::to_string(r.start) + ".." + std::to_string(r.end);
}

PropertyName prop(const char* name) { return PropertyName::create(name).value(); }

// Variables bound in every test: count Int, ratio Float, title String,
// flag Bool, html TrustedHTML, items Array[String], user Record[name:
// String], empty Record[].
class TypeCheckerTest : public ::testing::Test {
 protected:
  TypeCheckerTest() {
    bind("count", Type::Int{});
    bind("ratio", Type::Float{});
    bind("title", Type::String{});
    bind("flag", Type::Bool{});
    bind("html", Type::TrustedHTML{});
    bind("items", Type::array(Type::String{}));
    bind("user", Type::record({{prop("name"), Type::String{}}}));
    bind("empty", Type::record({}));
  }

  // A separate void method because ASSERT_TRUE returns from the function it stands in, which a
  // constructor does not allow.
  void bind(const char* name, Type type) { ASSERT_TRUE(environment.push(name, std::move(type))); }

  // Parses the whole text and checks it against the fixture's environment. The text must parse, as
  // the tests here are about types; new annotations are added behind those of earlier calls.
  base::Expected<TypedExpr<>, ExprTypeError> check(const std::string& text) {
    auto parsed = Parser::from(DocumentRange::whole(test_support::kept_document(text))).parse_expr();
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(parsed) << text << ": " << parsed.error().message();
    return typecheck_expr(*parsed, environment, annotations);
  }

  // The type's display text, or "error: " with the message and range.
  std::string outcome(const std::string& text) {
    // Checks once, so calling this also marks variables as read and adds annotations.
    auto typed = check(text);
    if (!typed) return "error: " + typed.error().message() + " @" + range_text(typed.error().range());
    return typed->as_type().to_string();
  }

  // Pops everything; the names that were read, in pop order.
  std::vector<std::string> read_names() {
    std::vector<std::string> read;
    // The count matches the eight names bound in the constructor, so a ninth binding needs a
    // higher limit here. The environment is empty afterwards, which makes this the last step of a
    // test.
    for (int i = 0; i < 8; ++i) {
      auto popped = environment.pop();
      if (popped.accessed) read.push_back(popped.name);
    }
    return read;
  }

  base::Environment<Type> environment;
  std::vector<TypeAnnotation> annotations;
};

// An expression and the outcome() text it should give.
struct Case {
  std::string text;
  std::string expected;
};

TEST_F(TypeCheckerTest, TypesAndMessages) {
  // Operands must have the same type: Int and Float do not mix, and [] does not match [1] inside
  // an array. Some errors cover the whole operation, such as incompatible operands, and others
  // just the offending operand: "1 == items" reports 5..10. Whether a type can be compared is
  // decided before whether both sides agree, so "1 <= flag" complains about Bool, not about Int
  // and Bool. Parentheses are outside an operand's range, hence 1..15 for "(count) - ratio".
  const Case cases[] = {
      {"count + 1", "Int"},
      {"ratio * 2.5 - 1.0", "Float"},
      {"\"a\" + \"b\"", "String"},
      {"1 == 1", "Bool"},
      {"flag != false", "Bool"},
      {"ratio >= 1.5", "Bool"},
      {"!flag", "Bool"},
      {"flag && count < 2 || false", "Bool"},
      {"[]", "Array"},
      {"[1, 2]", "Array[Int]"},
      {"[[1], [2]]", "Array[Array[Int]]"},
      {"{a: 1, b: \"x\"}", "Record[a: Int, b: String]"},
      {"{b: 1, a: [flag]}", "Record[a: Array[Bool], b: Int]"},
      {"{}", "Record[]"},
      {"user.name", "String"},
      {"html", "TrustedHTML"},
      {"items", "Array[String]"},
      {"missing", "error: Undefined variable: missing @0..7"},
      {"missing + other", "error: Undefined variable: missing @0..7"},
      {"count + 1.5", "error: Cannot add values of incompatible types: Int + Float @0..11"},
      {"\"a\" + 1", "error: Cannot add values of incompatible types: String + Int @0..7"},
      {"html + \"a\"",
       "error: Cannot add values of incompatible types: TrustedHTML + String @0..10"},
      {"html + html",
       "error: Cannot add values of incompatible types: TrustedHTML + TrustedHTML @0..11"},
      {"(count) - ratio",
       "error: Cannot subtract values of incompatible types: Int - Float @1..15"},
      {"\"a\" - \"b\"",
       "error: Cannot subtract values of incompatible types: String - String @0..9"},
      {"\"a\" * 2", "error: Cannot multiply values of incompatible types: String * Int @0..7"},
      {"1 == \"a\"", "error: Can not compare Int to String @0..8"},
      {"flag != 1.5", "error: Can not compare Bool to Float @0..11"},
      {"items == items", "error: Type Array[String] is not comparable @0..5"},
      {"1 == items", "error: Type Array[String] is not comparable @5..10"},
      {"html == html", "error: Type TrustedHTML is not comparable @0..4"},
      {"user == user", "error: Type Record[name: String] is not comparable @0..4"},
      {"1 < 2.0", "error: Can not compare Int to Float @0..7"},
      {"\"a\" < \"b\"", "error: Type String is not comparable @0..3"},
      {"1 <= flag", "error: Type Bool is not comparable @5..9"},
      {"!1", "error: Negation operator can only be applied to Bool values @1..2"},
      {"!(count + 1)", "error: Negation operator can only be applied to Bool values @2..11"},
      {"true && 1", "error: Logical AND operator can only be applied to Bool values @8..9"},
      {"1 && true", "error: Logical AND operator can only be applied to Bool values @0..1"},
      {"1 || true", "error: Logical OR operator can only be applied to Bool values @0..1"},
      {"flag || title", "error: Logical OR operator can only be applied to Bool values @8..13"},
      {"[1, \"a\"]", "error: Array elements must all have the same type, found Int and String @4..7"},
      {"[[], [1]]",
       "error: Array elements must all have the same type, found Array and Array[Int] @5..8"},
      {"[{a: 1}, {b: 1}]",
       "error: Array elements must all have the same type, found Record[a: Int] and Record[b: "
       "Int] @9..15"},
      {"[user, empty]",
       "error: Array elements must all have the same type, found Record[name: String] and "
       "Record[] @7..12"},
      {"user.age", "error: Property age not found in object Record[name: String] @0..8"},
      {"empty.x", "error: Property x not found in object Record[] @0..7"},
      {"count.x", "error: Int can not be used as an object @0..5"},
      {"items.length", "error: Array[String] can not be used as an object @0..5"},
      {"user.name.first", "error: String can not be used as an object @0..9"},
  };
  // The cases share one environment, so an earlier failure must not change what a later expression
  // gives.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text), c.expected);
  }
}

TEST_F(TypeCheckerTest, OperatorNodesRecordTheirOperation) {
  auto add = check("count + 1");
  ASSERT_TRUE(add);
  // get_if on the next line is dereferenced, so the node kind is made certain first.
  ASSERT_TRUE(add->is<TypedExpr<>::NumericAdd>());
  EXPECT_EQ(add->get_if<TypedExpr<>::NumericAdd>()->operand_types, NumericType::Int);

  // Adding strings gives a node kind of its own instead of NumericAdd with a string operand type.
  auto concat = check("title + \"!\"");
  ASSERT_TRUE(concat);
  EXPECT_TRUE(concat->is<TypedExpr<>::StringConcat>());

  auto equals = check("ratio == 1.0");
  ASSERT_TRUE(equals);
  ASSERT_TRUE(equals->is<TypedExpr<>::Equals>());
  // The result type is Bool, so the operand type has to be kept in the node; it could not be told
  // from the result.
  EXPECT_EQ(equals->get_if<TypedExpr<>::Equals>()->operand_types, EquatableType::Float);

  auto not_equals = check("flag != true");
  ASSERT_TRUE(not_equals);
  EXPECT_EQ(not_equals->get_if<TypedExpr<>::NotEquals>()->operand_types, EquatableType::Bool);

  auto greater = check("1.5 > ratio");
  ASSERT_TRUE(greater);
  // Ordering uses NumericType while equality uses EquatableType, because strings and bools can be
  // tested for equality but not ordered.
  EXPECT_EQ(greater->get_if<TypedExpr<>::GreaterThan>()->operand_types, NumericType::Float);

  auto access = check("user.name");
  ASSERT_TRUE(access);
  const auto* property = access->get_if<TypedExpr<>::PropertyAccess>();
  ASSERT_NE(property, nullptr);
  EXPECT_EQ(property->property.text(), "name");
  // The object keeps its own type, the record that the property was looked up in.
  EXPECT_EQ(property->object->as_type().to_string(), "Record[name: String]");

  auto object = check("{b: 1, a: 2}");
  ASSERT_TRUE(object);
  // The node lists properties as written, b then a, although the record type displays them sorted
  // by name.
  const auto& properties = object->get_if<TypedExpr<>::ObjectLiteral>()->properties;
  ASSERT_EQ(properties.size(), 2u);
  EXPECT_EQ(properties[0].first.text(), "b") << "written order is kept";
}

TEST_F(TypeCheckerTest, AnnotationsAndReadFlags) {
  // The check fails at size_x because user.name is a String, which has no properties. By then
  // count at 0..5 and user at 8..12 have been visited, and what they left behind must survive the
  // failure.
  ASSERT_FALSE(check("count + user.name.size_x == 1"));
  // count and user were reached; the walk stopped at the property access.
  ASSERT_EQ(annotations.size(), 2u);
  EXPECT_EQ(annotations[0].name(), "count");
  EXPECT_EQ(annotations[0].type, Type(Type::Int{}));
  EXPECT_EQ(range_text(annotations[0].range), "0..5");
  EXPECT_EQ(annotations[1].name(), "user");
  EXPECT_EQ(range_text(annotations[1].range), "8..12");
  // user comes first because popping starts with the latest binding, and user was bound after
  // count.
  EXPECT_EQ(read_names(), (std::vector<std::string>{"user", "count"}));
}

TEST_F(TypeCheckerTest, UnreachedVariablesStayUnread) {
  // The left operand fails, so title on the right is not looked up.
  EXPECT_EQ(outcome("missing + title"), "error: Undefined variable: missing @0..7");
  // The second element differs from the first, so the walk ends before flag. Twelve characters are
  // enough to tell which error it is.
  EXPECT_EQ(outcome("[1, \"a\", flag]").substr(0, 12), "error: Array");
  // ratio is read before the addition fails, and items is not reached.
  EXPECT_EQ(outcome("(1 + ratio) * items"),
            "error: Cannot add values of incompatible types: Int + Float @1..10");
  // Counts over the three checks above, as the list was not cleared between them.
  EXPECT_TRUE(annotations.size() == 1 && annotations[0].name() == "ratio");
  EXPECT_EQ(read_names(), std::vector<std::string>{"ratio"});
}

TEST_F(TypeCheckerTest, EveryReferenceIsAnnotatedInWalkOrder) {
  // Fails because arrays are not comparable; it is here to put annotations in the list from a
  // failed check.
  ASSERT_FALSE(check("[count, count + 1] == items || flag"));
  // Drops what the failed check added, since check() appends to the same list.
  annotations.clear();
  // The two uses of count give two entries with their own ranges; repeated references are not
  // merged.
  ASSERT_TRUE(check("{a: title, b: [count, count]}"));
  std::vector<std::string> names;
  for (const auto& a : annotations) names.push_back(std::string(a.name()) + "@" + range_text(a.range));
  EXPECT_EQ(names, (std::vector<std::string>{"title@4..9", "count@15..20", "count@22..27"}));
}

TEST_F(TypeCheckerTest, TheTallestTreeTheParserBuildsIsChecked) {
  std::string text = "count";
  // One operand and max_height - 1 operators; the operators group to the left, so each one puts
  // the tree so far one level deeper.
  for (std::size_t i = 1; i < Parser::max_height; ++i) text += i % 2 ? " + 1" : " - count";
  auto typed = check(text);
  ASSERT_TRUE(typed);
  // Copying has to cope with the same depth as checking, and so does destroying both trees at the
  // end of the test.
  TypedExpr<> copy = *typed;
  EXPECT_EQ(copy.as_type(), Type(Type::Int{}));
}

TEST_F(TypeCheckerTest, ErrorsRenderAsExcerpts) {
  auto doc = DocumentInfo::create("<p>\n  {count + 1.5}\n</p>\n");
  auto parsed = Parser::from(DocumentRange(doc, 7, 18)).parse_expr();
  ASSERT_TRUE(parsed);
  auto typed = typecheck_expr(*parsed, environment, annotations);
  ASSERT_FALSE(typed);
  const std::vector<document::Diagnostic> diagnostics{typed.error().diagnostic()};
  EXPECT_EQ(document::DocumentAnnotator{}.annotate("index.kiv", diagnostics),
            "error: Cannot add values of incompatible types: Int + Float\n"
            "  --> index.kiv (line 2, col 4)\n"
            "1 | <p>\n"
            "2 |   {count + 1.5}\n"
            "  |    ^^^^^^^^^^^\n");
}

}  // namespace
}  // namespace type_checker_test
}  // namespace xel::type_checker
