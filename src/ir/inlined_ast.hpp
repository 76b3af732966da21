#pragma once
// The inlined page: one entrypoint with every component use replaced by a
// wrapper element around a copy of the component's body. Made by the
// inliner, completed by the page transforms, lowered by the IR compiler.
// Plain values: copies are deep; it refers to no module or definition
// (only "data-kiv-id" values still name them).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/variant_index.hpp"
#include "document/document_cursor.hpp"
#include "document/document_info.hpp"
#include "kiv/tagged.hpp"
#include "xel/type.hpp"
#include "xel/typed_expr.hpp"
#include "xel/var_name.hpp"

namespace ir {

/// A range over a document of its own holding exactly `text`: the fixed tag
/// names and doctype that the inliner and the page transforms add. Each
/// distinct text is made once and kept for the life of the process, so the
/// range is valid wherever it is copied to; a text that varies (the CSS)
/// is kept by its node instead (`InlinedNode::Text::document`).
document::DocumentRange standalone_range(std::string_view text);

/// A static attribute text or an expression.
class InlinedAttributeValue : public kiv::TaggedAccess<InlinedAttributeValue> {
 public:
  /// The text as written between the quotes.
  struct String {
    std::string value;
  };
  struct Expression {
    xel::TypedExpr<> expression;
  };
  using Kind = std::variant<String, Expression>;

  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, InlinedAttributeValue> &&
             std::is_constructible_v<Kind, K>)
  InlinedAttributeValue(K&& kind) : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const& { return kind_; }
  Kind& kind() & { return kind_; }
  Kind&& kind() && { return std::move(kind_); }

 private:
  friend kiv::TaggedAccess<InlinedAttributeValue>;
  Kind kind_;
};

/// One attribute of an element; `value` is absent for a bare attribute.
struct InlinedAttribute {
  std::string name;
  std::optional<InlinedAttributeValue> value;
};

/// Attributes by name, in byte order of the names; each key equals its
/// attribute's `name`.
using InlinedAttributes = std::map<std::string, InlinedAttribute>;

/// The inlined node kinds' numbers, in the order of `InlinedNode::Kind`: a
/// `switch` on `inlined_kind()` lists every kind.
enum class InlinedNodeKind : std::uint8_t {
#define IR_INLINED_NODE(Name) Name,
#include "ir/inlined_node_kind.def"
};

/// One node of the inlined page: seven kinds, in this order.
class InlinedNode : public kiv::TaggedAccess<InlinedNode> {
 public:
  /// Literal text (template text, or the CSS of the style element).
  struct Text {
    document::DocumentRange range;
    /// The document of a text the page transforms made (the CSS); template
    /// text lies in its module's document, which the module keeps.
    document::DocumentInfoPtr document = nullptr;
  };
  /// An expression whose value is written as text.
  struct TextExpression {
    xel::TypedExpr<> expression;
  };
  struct If {
    xel::TypedExpr<> condition;
    std::vector<InlinedNode> children;
  };
  struct For {
    xel::VarName var;
    xel::TypedExpr<> array;
    std::vector<InlinedNode> children;
  };
  /// `range` covers the whole declaration.
  struct Doctype {
    document::DocumentRange range;
  };
  /// A plain element: written markup, a component wrapper, or an element
  /// added by the page transforms.
  struct Html {
    document::DocumentRange tag_name;
    InlinedAttributes attributes;
    std::vector<InlinedNode> children;
  };
  /// `var` stands for `value` in `children`: one component parameter bound
  /// to its argument at one use.
  struct Let {
    xel::VarName var;
    xel::TypedExpr<> value;
    std::vector<InlinedNode> children;
  };

  /// The kinds in the order of inlined_node_kind.def.
  using Kind = typename base::VariantOfRest<void
#define IR_INLINED_NODE(Name) , Name
#include "ir/inlined_node_kind.def"
                                            >::type;
  /// The named kind of alternative K: `case index_of<K>:` in a switch on `index()`.
  template <typename K>
  static constexpr std::size_t index_of = base::variant_index<Kind, K>;
#define IR_INLINED_NODE(Name)                                                       \
  static_assert(index_of<Name> == static_cast<std::size_t>(InlinedNodeKind::Name), \
                #Name " is numbered as its alternative");
#include "ir/inlined_node_kind.def"

  InlinedNodeKind inlined_kind() const { return static_cast<InlinedNodeKind>(kind_.index()); }

  template <typename K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, InlinedNode> && std::is_constructible_v<Kind, K>)
  InlinedNode(K&& kind) : kind_(std::forward<K>(kind)) {}

  const Kind& kind() const& { return kind_; }
  Kind& kind() & { return kind_; }
  Kind&& kind() && { return std::move(kind_); }

  /// The children of If, For, Html and Let; null for the other kinds.
  const std::vector<InlinedNode>* children() const {
    return std::visit(
        [](const auto& kind) -> const std::vector<InlinedNode>* {
          if constexpr (requires { kind.children; }) {
            return &kind.children;
          } else {
            return nullptr;
          }
        },
        kind_);
  }
  std::vector<InlinedNode>* children() {
    return const_cast<std::vector<InlinedNode>*>(std::as_const(*this).children());
  }

  /// Whether this is an element whose tag name is exactly `tag`
  /// (byte-wise, case-sensitive).
  bool is_element(std::string_view tag) const {
    const Html* html = get_if<Html>();
    return html != nullptr && html->tag_name.as_str() == tag;
  }

 private:
  friend kiv::TaggedAccess<InlinedNode>;
  Kind kind_;
};

/// One declared parameter of an entrypoint.
struct InlinedParameter {
  xel::VarName var_name;
  xel::Type var_type;
};

/// One entrypoint component after inlining.
struct InlinedEntrypoint {
  /// The definition's tag-name range; its text is the entrypoint's name.
  document::DocumentRange tag_name;
  /// The declared parameters in declaration order.
  std::vector<InlinedParameter> parameters;
  /// The inlined body.
  std::vector<InlinedNode> children;
  /// The module documents the page's ranges point into, kept with the page
  /// so that it stays valid when the modules are checked anew or dropped.
  std::vector<document::DocumentInfoPtr> documents;
};

}  // namespace ir
