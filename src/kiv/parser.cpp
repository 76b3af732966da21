/*
 * Builds syntax nodes from token trees bottom-up: an element's children become nodes first, then
 * its tag name decides what wraps them. Top-level trees are taken in source order, and imports and
 * definitions add their names to one `KnownComponents`, which later bodies read to resolve
 * component uses. Each opening tag's attributes move into an `AttributeValidator`, whose record of
 * names already asked for decides what counts as left over, so the known names must be asked for
 * before the rest is refused or converted. Expressions are handed to `xel::Parser`, and their
 * failures land in the same collector.
 */
#include "kiv/parser.hpp"

#include "xel/parser.hpp"

namespace kiv {

using document::DocumentRange;
using document::StringSpan;
using parse_error::ParseError;
using tokenizer::Token;
using ParsedNode = Node<xel::AnnotatedExpr>;

namespace {

// A value of a fresh xel parse, or nothing after reporting its error.
template <typename T>
std::optional<T> reported(xel::ParseResult<T> result, ParseErrors& errors) {
  if (!result) {
    errors.push(ParseError(result.error()));
    return std::nullopt;
  }
  return std::move(result).value();
}

// A hyphen is required, but not at either end, and the `kiv-` prefix is reserved: `my-card`
// passes, while `card`, `-card`, `card-` and `kiv-card` fail. Other characters are not checked
// here.
bool is_valid_component_name(std::string_view name) {
  return !name.empty() && name.find('-') != std::string_view::npos && name.front() != '-' &&
         name.back() != '-' && !name.starts_with("kiv-");
}

}  // namespace

// --- AttributeValidator --------------------------------------------------------

AttributeValidator::AttributeValidator(DocumentRange tag_name, tokenizer::Attributes attributes)
    : tag_name_(std::move(tag_name)), attributes_(std::move(attributes)) {}

// Looks an attribute up by its text without marking it handled. The pointer leads into
// `attributes_`, so it must not outlive the validator; null means the tag has no such attribute.
const tokenizer::Attribute* AttributeValidator::find(std::string_view name) const {
  for (const auto& [key, attribute] : attributes_) {
    if (key.as_str() == name) return &attribute;
  }
  return nullptr;
}

bool AttributeValidator::is_handled(const tokenizer::Attribute& attribute) const {
  return handled_.contains(attribute.name.as_str());
}

base::Expected<DocumentRange, ParseError> AttributeValidator::require_static(
    std::string_view name) {
  // Marked even when the checks below fail, so the name no longer counts as left over.
  handled_.emplace(name);
  const tokenizer::Attribute* attribute = find(name);
  if (!attribute) {
    return ParseError(
        ParseError::MissingRequiredAttribute{StringSpan(tag_name_), std::string(name), tag_name_});
  }
  if (!attribute->value) {
    return ParseError(ParseError::MissingAttributeValue{StringSpan(attribute->name), attribute->name});
  }
  if (attribute->value->is<tokenizer::AttributeValue::Expression>()) {
    return ParseError(ParseError::AttributeMustBeStaticallyKnown{StringSpan(attribute->name),
                                                                 attribute->value->range()});
  }
  return attribute->value->range();
}

// Only the bare form turns the flag on: `entrypoint` gives true, while `entrypoint="true"` is
// reported and gives false, just as a braced value does.
bool AttributeValidator::optional_flag(std::string_view name, ParseErrors& errors) {
  handled_.emplace(name);
  const tokenizer::Attribute* attribute = find(name);
  if (!attribute) return false;
  if (!attribute->value) return true;
  errors.push(ParseError::AttributeMustBeStaticallyKnown{StringSpan(attribute->name),
                                                         attribute->value->range()});
  return false;
}

std::optional<DocumentRange> AttributeValidator::optional_static(std::string_view name,
                                                                 ParseErrors& errors) {
  // Marking comes before the lookup so that a bad value is reported once here and does not turn up
  // again in `disallow_unrecognized` or `parse_unhandled`.
  handled_.emplace(name);
  const tokenizer::Attribute* attribute = find(name);
  if (!attribute) return std::nullopt;
  if (!attribute->value) {
    errors.push(ParseError::MissingAttributeValue{StringSpan(attribute->name), attribute->name});
    return std::nullopt;
  }
  if (attribute->value->is<tokenizer::AttributeValue::Expression>()) {
    errors.push(ParseError::AttributeMustBeStaticallyKnown{StringSpan(attribute->name),
                                                           attribute->value->range()});
    return std::nullopt;
  }
  return attribute->value->range();
}

// The answer depends on which names were asked for up to this call. With none asked for, each
// attribute on the tag is refused, which is how `if`, `for` and the slot use it.
std::vector<ParseError> AttributeValidator::disallow_unrecognized() const {
  std::vector<ParseError> out;
  for (const auto& [key, attribute] : attributes_) {
    if (is_handled(attribute)) continue;
    out.push_back(ParseError::UnrecognizedAttribute{StringSpan(tag_name_), key, attribute.range});
  }
  return out;
}

ast::Attributes<> AttributeValidator::parse_unhandled(ParseErrors& errors) const {
  ast::Attributes<> out;
  // An upper bound: handled attributes and those that fail to parse take no place.
  out.reserve(attributes_.size());
  for (const auto& [key, attribute] : attributes_) {
    if (is_handled(attribute)) continue;
    auto parsed = parse(attribute);
    if (!parsed) {
      errors.push(std::move(parsed).error());
      continue;
    }
    out.emplace(key, std::move(parsed).value());
  }
  return out;
}

// The written form picks the result: `disabled` keeps an empty value, `class="a"` keeps the range
// of its text, and `class={x}` has `x` parsed as an expression.
base::Expected<ast::Attribute<>, ParseError> AttributeValidator::parse(
    const tokenizer::Attribute& attribute) {
  ast::Attribute<> out{attribute.name, std::nullopt, attribute.range};
  // A bare attribute has to leave here, since the lines below dereference the value.
  if (!attribute.value) return out;
  if (const auto* text = attribute.value->get_if<tokenizer::AttributeValue::String>()) {
    out.value = ast::AttributeValue<>::String{text->range};
    return out;
  }
  auto expression = xel::Parser::from(attribute.value->range()).parse_expr();
  if (!expression) return ParseError(expression.error());
  out.value = ast::AttributeValue<>::Expression{std::move(expression).value()};
  return out;
}

// --- Parser ------------------------------------------------------------------

namespace parser {
namespace {

// Nodes keep the source order, but there may be fewer of them than trees, so positions in the two
// do not correspond. Calls `construct_node`, which calls back here for the next level down.
std::vector<ParsedNode> construct_children(TokenTreeRange<TokenTree> trees, ParseErrors& errors,
                                           const ModuleName& module_name,
                                           const KnownComponents& known) {
  std::vector<ParsedNode> nodes;
  nodes.reserve(trees.size());
  for (TokenTree& tree : trees) {
    if (std::optional<ParsedNode> node = construct_node(tree, errors, module_name, known)) {
      nodes.push_back(std::move(*node));
    }
  }
  return nodes;
}

void report_all(std::vector<ParseError> found, ParseErrors& errors) {
  for (ParseError& error : found) errors.push(std::move(error));
}

// The order of the name tests matters. `slot-default` and `kiv-x-raw` must be matched before the
// `kiv-` prefix and the hyphen test; otherwise the slot would become a component reference and the
// raw tag an unrecognized one. `children` are already built, so their errors stay reported even
// where a branch drops the nodes.
std::optional<ParsedNode> construct_element(TokenTree& tree, Token::OpeningTag& tag,
                                            std::vector<ParsedNode> children, ParseErrors& errors,
                                            const ModuleName& module_name,
                                            const KnownComponents& known) {
  const std::string_view name = tag.tag_name.as_str();
  // The attributes leave the tag here and must be read through the validator from now on. The tag
  // name is copied, because the branches below still use it.
  AttributeValidator validator(tag.tag_name, std::move(tag.attributes));

  if (name == "if") {
    report_all(validator.disallow_unrecognized(), errors);
    if (!tag.expression) {
      errors.push(ParseError::MissingIfExpression{tag.range});
      // The children go with the broken `if`, whereas a broken `for` keeps them in a placeholder.
      return std::nullopt;
    }
    auto condition = reported(xel::Parser::from(*tag.expression).parse_expr(), errors);
    if (!condition) return std::nullopt;
    return ParsedNode::If{std::move(*condition), std::move(children), tree.range()};
  }

  if (name == "for") {
    report_all(validator.disallow_unrecognized(), errors);
    if (!tag.expression) {
      errors.push(ParseError::MissingForExpression{tag.range});
      return ParsedNode::Placeholder{std::move(children), tree.range()};
    }
    auto header = reported(xel::Parser::from(*tag.expression).parse_loop_header(), errors);
    if (!header) return ParsedNode::Placeholder{std::move(children), tree.range()};
    return ParsedNode::For{std::move(header->var_name), std::move(header->var_name_range),
                           std::move(header->array_expr), std::move(children), tree.range()};
  }

  if (name == "slot-default") {
    report_all(validator.disallow_unrecognized(), errors);
    return ParsedNode::SlotDefinition{tree.range()};
  }

  if (name == "kiv-x-raw") {
    report_all(validator.disallow_unrecognized(), errors);
    // The tag itself leaves no node: its text child takes its place, and an empty one yields
    // nothing. Another kind of child would be an error in the program rather than in the template,
    // so it is not collected as a `ParseError`.
    if (children.empty()) return std::nullopt;
    if (!children.front().is<ParsedNode::Text>()) {
      base::broken_invariant("kiv-x-raw should contain either no children or a single Text node");
    }
    return std::move(children.front());
  }

  if (name.starts_with("kiv-")) {
    errors.push(ParseError::UnrecognizedKivTag{StringSpan(tag.tag_name), tag.tag_name});
    return ParsedNode::Placeholder{{}, tree.range()};
  }

  if (name.find('-') != std::string_view::npos) {
    // A name such as `my-` is reported, yet the reference is still built, so problems in its
    // arguments and attributes come out in the same run.
    if (!is_valid_component_name(name)) {
      errors.push(ParseError::InvalidComponentName{StringSpan(tag.tag_name), tag.tag_name});
    }
    // The empty members, `args`, `definition_module` and `attributes`, are filled in below.
    // Arguments that fail to parse leave `args` empty, as if none had been written.
    ParsedNode::ComponentReference reference{tag.tag_name, tree.closing_tag(), std::nullopt,
                                             std::nullopt, {}, std::move(children), tree.range()};
    if (tag.expression) {
      if (auto args = reported(xel::Parser::from(*tag.expression).parse_arguments(), errors)) {
        reference.args.emplace(std::move(*args), *tag.expression);
      }
    }
    // The module's own definitions are tried before the imports. A name found in neither leaves
    // `definition_module` empty, and nothing is reported for it here.
    if (known.defined_components.contains(name)) {
      reference.definition_module = module_name;
    } else if (auto it = known.imported_components.find(name);
               it != known.imported_components.end()) {
      reference.definition_module = it->second;
    }
    reference.attributes = validator.parse_unhandled(errors);
    return reference;
  }

  return ParsedNode::Html{tag.tag_name, tree.closing_tag(), validator.parse_unhandled(errors),
                          std::move(children), tree.range()};
}

// Checks run in the order path, module name, component, and the first failure ends the import with
// that one error. Nothing is then recorded, so later uses of the component do not resolve through
// it.
void parse_import(Token::OpeningTag& tag, ParseErrors& errors, ast::Ast<>& ast,
                  KnownComponents& known) {
  AttributeValidator validator(tag.tag_name, std::move(tag.attributes));
  auto from = validator.require_static("from");
  if (!from) return errors.push(std::move(from).error());
  const std::string_view path = from->as_str();
  if (!path.starts_with("@/")) return errors.push(ParseError::InvalidImportPath{*from});
  // Drops the two characters of `@/`: `@/shop/cart` asks for the module `shop/cart`.
  auto module_name = ModuleName::create(std::string(path.substr(2)));
  if (!module_name) {
    return errors.push(ParseError::InvalidModuleName{std::move(module_name).error(), *from});
  }
  auto component = validator.require_static("component");
  if (!component) return errors.push(std::move(component).error());
  // Must follow both `require_static` calls, or `from` and `component` would themselves be
  // refused.
  report_all(validator.disallow_unrecognized(), errors);

  const std::string_view name = component->as_str();
  // On a repeated name the first import keeps its module in `known`, while the second is still
  // listed in `ast.imports`. The module name is copied into the map because the last line moves it
  // away.
  if (known.imported_components.contains(name)) {
    errors.push(ParseError::ComponentIsAlreadyDefined{StringSpan(*component), *component});
  } else {
    known.imported_components.emplace(std::string(name), module_name.value());
  }
  ast.imports.push_back(Import{*component, *from, std::move(module_name).value()});
}

void parse_definition(TokenTree& tree, Token::OpeningTag& tag, std::vector<ParsedNode> children,
                      ParseErrors& errors, ast::Ast<>& ast, KnownComponents& known) {
  const std::string_view name = tag.tag_name.as_str();
  if (!is_valid_component_name(name)) {
    // The whole definition is dropped and its name is not registered. A top-level `div` ends here,
    // having no hyphen.
    return errors.push(ParseError::InvalidComponentName{StringSpan(tag.tag_name), tag.tag_name});
  }
  ComponentDefinition<> definition{tag.tag_name, tree.closing_tag(), std::nullopt, std::nullopt,
                                   {}, {}, tree.range(), false, false};
  if (tag.expression) {
    if (auto params = reported(xel::Parser::from(*tag.expression).parse_parameters(), errors)) {
      definition.params.emplace(std::move(*params), *tag.expression);
    }
  }
  // The first slot sets `has_slot` and each further one is reported at its own place, so three
  // slots give two errors. This has to run before `children` are moved into the definition.
  for (const ParsedNode& child : children) {
    for (const ParsedNode& node : child.iter_depth_first()) {
      if (!node.is<ParsedNode::SlotDefinition>()) continue;
      if (definition.has_slot) {
        errors.push(ParseError::SlotIsAlreadyDefined{node.range()});
      } else {
        definition.has_slot = true;
      }
    }
  }
  AttributeValidator validator(tag.tag_name, std::move(tag.attributes));
  // `entrypoint` and `as` are taken out first; after `parse_unhandled` they would also appear
  // among the definition's ordinary attributes.
  definition.is_entrypoint = validator.optional_flag("entrypoint", errors);
  definition.as_attr = validator.optional_static("as", errors);
  definition.attributes = validator.parse_unhandled(errors);
  // A name already defined or imported is reported, but the definition is still appended, so
  // `component_definitions` can hold the same name twice.
  if (known.defined_components.contains(name) || known.imported_components.contains(name)) {
    errors.push(ParseError::ComponentIsAlreadyDefined{StringSpan(tag.tag_name), tag.tag_name});
  } else {
    known.defined_components.emplace(name);
  }
  definition.children = std::move(children);
  ast.component_definitions.push_back(std::move(definition));
}

}  // namespace

std::optional<ParsedNode> construct_node(TokenTree& tree, ParseErrors& errors,
                                         const ModuleName& module_name,
                                         const KnownComponents& known) {
  std::vector<ParsedNode> children =
      construct_children(tree.children(), errors, module_name, known);
  // One overload per token kind, so a kind without a matching one fails to compile. The members
  // are references, which lets the const operators still add errors and move the tag's attributes
  // and the children out.
  struct Visitor {
    TokenTree& tree;
    std::vector<ParsedNode>& children;
    ParseErrors& errors;
    const ModuleName& module_name;
    const KnownComponents& known;

    std::optional<ParsedNode> operator()(Token::Text& text) const {
      return ParsedNode::Text{text.range};
    }
    std::optional<ParsedNode> operator()(Token::Doctype& doctype) const {
      return ParsedNode::Doctype{doctype.range};
    }
    std::optional<ParsedNode> operator()(Token::Comment&) const { return std::nullopt; }
    std::optional<ParsedNode> operator()(Token::TextExpression& text) const {
      auto expression = reported(xel::Parser::from(text.expression()).parse_expr(), errors);
      if (!expression) return std::nullopt;
      return ParsedNode::TextExpression{std::move(*expression), tree.range()};
    }
    // A closing tag is stored with its opening tag's tree and so never heads one.
    std::optional<ParsedNode> operator()(Token::ClosingTag&) const {
      base::broken_invariant("internal error: entered unreachable code");
    }
    std::optional<ParsedNode> operator()(Token::OpeningTag& tag) const {
      return construct_element(tree, tag, std::move(children), errors, module_name, known);
    }
  };
  return std::visit(Visitor{tree, children, errors, module_name, known}, tree.token.kind());
}

ast::Ast<xel::AnnotatedExpr> parse(ModuleName module_name, tokenizer::Tokenizer tokenizer,
                                   ParseErrors& errors) {
  // Taken before the tokenizer is moved into `build_tree` on the next line.
  document::DocumentInfoPtr document = tokenizer.document();
  TokenForest trees = token_tree::build_tree(std::move(tokenizer), errors);
  ast::Ast<> ast{std::move(module_name), {}, {}, std::move(document)};
  KnownComponents known;
  for (TokenTree& tree : trees.roots()) {
    // The body is built before `parse_definition` registers the name, so a component used inside
    // itself is not resolved. With `a-b` defined above `c-d`, a use of `a-b` in `c-d` gets this
    // module, but a use of `c-d` in `a-b` does not. The name is read from `ast` because
    // `module_name` has been moved there.
    std::vector<ParsedNode> children = construct_children(tree.children(), errors, ast.name, known);
    auto* tag = tree.token.get_if<Token::OpeningTag>();
    // Text, comments and other trees without an opening tag add nothing to the syntax tree at the
    // top level.
    if (!tag) continue;
    if (tag->tag_name.as_str() == "import") {
      parse_import(*tag, errors, ast, known);
    } else {
      parse_definition(tree, *tag, std::move(children), errors, ast, known);
    }
  }
  return ast;
}

}  // namespace parser
}  // namespace kiv
