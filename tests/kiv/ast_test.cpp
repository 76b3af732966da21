/*
 * Checks the syntax tree as a data structure: walking it, reading a node back as its own kind,
 * copying it, looking up attributes and finding the node at a position. Most tests parse a small
 * component with the local parse helper and then inspect the definition's children, while the
 * attribute test builds its map by hand from ranges of a made-up document. Expected values are
 * source excerpts or offsets, so a change to a sample text means recounting them.
 */
#include "kiv/ast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/ast_dump.hpp"
#include "kiv/parser.hpp"

namespace kiv {
namespace ast_test {
namespace {

// Unexpected parse errors fail the calling test but do not stop it, since EXPECT is used and the
// tree is returned either way.
ast::Ast<> parse(const std::string& text) {
  ParseErrors errors;
  ast::Ast<> ast = parser::parse(ModuleName::known_valid("m"), tokenizer::Tokenizer(text), errors);
  EXPECT_TRUE(errors.empty());
  return ast;
}

// Lists the walk from root as `Kind[source text]` entries separated by spaces, so one string
// checks the order, the kinds and the ranges together.
std::string kind_names(const Node<>& root) {
  std::string out;
  for (const Node<>& node : root.iter_depth_first()) {
    out += (out.empty() ? "" : " ") + std::string(node.kind_name()) + "[" +
           std::string(node.range().as_str()) + "]";
  }
  return out;
}

TEST(AstTest, DepthFirstWalkIsPreOrderInDocumentOrder) {
  ast::Ast<> ast = parse("<x-y><a-b><p>x</p><if {c}><slot-default/></if></a-b>t</x-y>");
  const auto& body = ast.component_definitions.at(0).children;
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(kind_names(body[0]),
            "ComponentReference[<a-b><p>x</p><if {c}><slot-default/></if></a-b>] Html[<p>x</p>] "
            "Text[x] If[<if {c}><slot-default/></if>] SlotDefinition[<slot-default/>]");
  EXPECT_EQ(kind_names(body[1]), "Text[t]");
  // A kind without children answers with an empty sequence, so callers can ask for children
  // without checking the kind first.
  EXPECT_TRUE(body[1].children().empty());
  // The slot sits inside an `<if>` inside `<a-b>`, yet the flag is set on the enclosing definition
  // x-y.
  EXPECT_TRUE(ast.component_definitions[0].has_slot);
}

TEST(AstTest, ForNodeFields) {
  ast::Ast<> ast = parse("<x-y><for {item in items}>{item}</for></x-y>");
  const auto* node = ast.component_definitions.at(0).children.at(0).get_if<Node<>::For>();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->var_name.text(), "item");
  EXPECT_EQ(node->var_name_range.as_str(), "item");
  // `<x-y>` takes offsets 0 to 4, `<for ` 5 to 9 and the brace 10, so the name starts at 11.
  EXPECT_EQ(node->var_name_range.start, 11u);
  EXPECT_EQ(node->array_expr.annotation.as_str(), "items");
  EXPECT_EQ(node->range.as_str(), "<for {item in items}>{item}</for>");
}

TEST(AstTest, CopiesAreDeepAndKeepTheDocument) {
  // The original lives only inside the lambda. Clearing its children shows that the copy has its
  // own, and returning destroys it, so the dump below can read source text only if the copy keeps
  // the document alive.
  ast::Ast<> copy = [] {
    ast::Ast<> original = parse("<x-y class={a}><p>{b}</p></x-y>");
    ast::Ast<> copy = original;
    original.component_definitions[0].children.clear();
    return copy;
  }();
  EXPECT_EQ(testing::dump_ast(copy), "def x-y/ class={a} (p/({b}))\n");
}

TEST(AstTest, EachKindIsReadBackAsBuiltAndOnlyAsItsOwnKind) {
  ast::Ast<> ast = parse(
      "<x-y>t{e}<a-b></a-b><slot-default/><if {c}></if><for {i in l}></for><p>x</p>"
      "<!doctype html></x-y>");
  const auto& body = ast.component_definitions.at(0).children;
  ASSERT_EQ(body.size(), 8u);
  const std::vector<std::string> ranges = {"t", "{e}", "<a-b></a-b>", "<slot-default/>",
                                           "<if {c}></if>", "<for {i in l}></for>", "<p>x</p>",
                                           "<!doctype html>"};
  using N = Node<>;
  // The entries run parallel to the markup above and to ranges; the literal indexes in the loop (0
  // for Text, 4 for If, 6 for Html) rely on the same order.
  const std::vector<std::size_t> kinds = {
      N::index_of<N::Text>, N::index_of<N::TextExpression>, N::index_of<N::ComponentReference>,
      N::index_of<N::SlotDefinition>, N::index_of<N::If>, N::index_of<N::For>,
      N::index_of<N::Html>, N::index_of<N::Doctype>};
  for (std::size_t i = 0; i < body.size(); ++i) {
    SCOPED_TRACE(ranges[i]);
    const Node<> copy = body[i];
    // The same checks run on the parsed node and on a copy, so copying must keep the kind as well
    // as the range.
    for (const Node<>* node : {&body[i], &copy}) {
      EXPECT_EQ(node->index(), kinds[i]);
      EXPECT_EQ(node->range().as_str(), ranges[i]);
      EXPECT_EQ(node->is<Node<>::Text>(), i == 0);
      EXPECT_EQ(node->get_if<Node<>::Html>() != nullptr, i == 6);
      EXPECT_EQ(node->get_if<Node<>::If>() != nullptr, i == 4);
    }
  }
  // A copy holds its own kind and children, not the original's.
  const Node<> copy = body[6];
  EXPECT_NE(copy.get_if<Node<>::Html>(), body[6].get_if<Node<>::Html>());
  EXPECT_EQ(copy.get_if<Node<>::Html>()->tag_name, body[6].get_if<Node<>::Html>()->tag_name);
  ASSERT_EQ(copy.children().size(), 1u);
  // The child storage differs while the child ranges are equal: nodes are duplicated, but both
  // still point at the same stretch of source.
  EXPECT_NE(copy.children().data(), body[6].children().data());
  EXPECT_EQ(copy.children()[0].range(), body[6].children()[0].range());
}

TEST(AstTest, AttributesKeepNameOrderAndEachNameOnce) {
  auto document = document::DocumentInfo::create("b a c b");
  // Gives a one-character range; in "b a c b" the letters stand at offsets 0, 2, 4 and 6.
  auto span = [&](std::uint32_t start) { return document::DocumentRange(document, start, start + 1); };
  ast::Attributes<> attributes;
  for (std::uint32_t start : {0u, 2u, 4u, 6u}) {
    SCOPED_TRACE(start);
    // As with a standard map, emplace on a name already present inserts nothing and returns the
    // existing entry. The "b" at 6 therefore yields the attribute that starts at 0.
    const auto [at, added] =
        attributes.emplace(document::StringSpan(span(start)), ast::Attribute<>{span(start), std::nullopt, span(start)});
    EXPECT_EQ(added, start != 6);  // the second "b" is refused
    EXPECT_EQ(at->first.as_str(), span(start).as_str());
    EXPECT_EQ(at->second.range.start, start == 6 ? 0u : start);
  }
  std::string names;
  for (const auto& [key, attribute] : attributes) names += std::string(key.as_str());
  // Iteration goes by name: the insertion order was b, a, c.
  EXPECT_EQ(names, "abc");
  EXPECT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes.find(document::StringSpan(span(4)))->second.range.start, 4u);
  EXPECT_TRUE(attributes.contains(document::StringSpan(span(6))));
  auto other = document::DocumentInfo::create("d");
  // Offset 0 is "b" in the first document and "d" in this one, so a lookup by position instead of
  // text would wrongly find an entry.
  EXPECT_EQ(attributes.find(document::StringSpan(document::DocumentRange(other, 0, 1))), attributes.end());
}

TEST(AstTest, FindNodeAtPosition) {
  ast::Ast<> ast = parse("<x-y><p>ab</p><br>\n<b>c</b></x-y>");
  const Node<>& p = ast.component_definitions.at(0).children.at(0);
  using Pos = document::DocumentPosition::Utf16;
  EXPECT_EQ(p.find_node_at_position(Pos{0, 8}), &p.children()[0]);  // "ab"
  EXPECT_EQ(p.find_node_at_position(Pos{0, 6}), &p);               // "p" of the tag
  EXPECT_EQ(p.find_node_at_position(Pos{0, 14}), nullptr);         // just past "</p>"
}

}  // namespace
}  // namespace ast_test
}  // namespace kiv
