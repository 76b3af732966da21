#include "ir/transpile/js.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/cased_string.hpp"
#include "ir/transpile/flow_budget.hpp"
#include "ir/transpile/statement_parts.hpp"

namespace ir::transpile {

namespace {

using layout::hardline;
using layout::nest;
using layout::text;

/// Columns by which blocks nest.
constexpr std::size_t indent = 4;

/// Lower-case names that cannot be JavaScript or TypeScript locals in a
/// strict-mode module, and the names the generated code itself relies on
/// (`output`, and `process` for environment lookups). Sorted.
constexpr std::string_view reserved_names[] = {
    "arguments", "await", "break", "case", "catch", "class", "const", "continue", "debugger",
    "default", "delete", "do", "else", "enum", "eval", "export", "extends", "false", "finally",
    "for", "function", "if", "implements", "import", "in", "instanceof", "interface", "let", "new",
    "null", "output", "package", "private", "process", "protected", "public", "return", "static",
    "super", "switch", "this", "throw", "true", "try", "typeof", "var", "void", "while", "with",
    "yield",
};

/// The largest integer that a number and every integer below it hold exactly.
constexpr std::int64_t max_safe_integer = (std::int64_t{1} << 53) - 1;

/// A block: a hard line break, `body` and a hard line break, nested.
Doc block(Doc body) { return nest(indent, concat(hardline(), std::move(body), hardline())); }

/// The variable or property path (a.b.c) that `expr` reads, as tsc's
/// narrowing tracks references; nothing for any other expression.
std::optional<std::string> reference_path(const IrExpr& expr) {
  if (const auto* var = std::get_if<IrExpr::Var>(&expr.node)) return var->name.text();
  if (const auto* access = std::get_if<IrExpr::PropertyAccess>(&expr.node)) {
    if (auto object = reference_path(*access->object)) return *object + "." + access->property.text();
  }
  return std::nullopt;
}

/// Whether `value` is an object or array literal, or a field read from
/// one: tsc checks such a fresh literal against an annotation for
/// properties the annotation lacks.
bool is_fresh_literal(const IrExpr& value) {
  if (const auto* access = std::get_if<IrExpr::PropertyAccess>(&value.node)) {
    return is_fresh_literal(*access->object);
  }
  return std::holds_alternative<IrExpr::ObjectLiteral>(value.node) ||
         std::holds_alternative<IrExpr::ArrayLiteral>(value.node);
}

/// The value that the property access `expr` reads from an object literal
/// it stands on ({a: {b: v}}.a.b gives v); null for any other expression.
const IrExpr* literal_field(const IrExpr& expr) {
  const auto* access = std::get_if<IrExpr::PropertyAccess>(&expr.node);
  if (access == nullptr) return nullptr;
  const IrExpr* object = &*access->object;
  if (const IrExpr* inner = literal_field(*object)) object = inner;
  const auto* literal = std::get_if<IrExpr::ObjectLiteral>(&object->node);
  if (literal == nullptr) return nullptr;
  for (const auto& [name, value] : literal->properties) {
    if (name == access->property) return &value;
  }
  return nullptr;
}

/// The type that its reads see (`read`), widened by the fields that the
/// literal's own type (`value`, a subtype by width and depth) adds at any
/// depth; an empty array keeps the element type of the reads.
xel::Type literal_const_type(const xel::Type& value, const xel::Type& read) {
  const auto* value_record = value.get_if<xel::Type::Record>();
  const auto* read_record = read.get_if<xel::Type::Record>();
  if (value_record != nullptr && read_record != nullptr) {
    std::map<xel::PropertyName, xel::Type> fields = value_record->fields;
    for (auto& [name, type] : fields) {
      auto field = read_record->fields.find(name);
      if (field != read_record->fields.end()) type = literal_const_type(type, field->second);
    }
    return xel::Type::record(std::move(fields));
  }
  const auto* value_array = value.get_if<xel::Type::Array>();
  const auto* read_array = read.get_if<xel::Type::Array>();
  if (value_array != nullptr && read_array != nullptr && value_array->element && read_array->element) {
    return xel::Type::array(literal_const_type(**value_array->element, **read_array->element));
  }
  return read;
}


/// The frame slots that `statement` takes by itself: a local for a
/// variable, and for a loop the iterator and its next method besides.
std::size_t frame_slots(const IrStatement& statement) {
  if (statement.get_if<IrStatement::For>() != nullptr) return 3;
  if (statement.get_if<IrStatement::Let>() != nullptr) return 1;
  return 0;
}

}  // namespace

std::string JsTranspiler::local_name(const std::string& name) {
  const bool reserved = std::binary_search(std::begin(reserved_names), std::end(reserved_names),
                                           std::string_view(name));
  return reserved ? name + "_" : name;
}

std::string JsTranspiler::export_name(std::string_view entrypoint_name) {
  return base::CasedString::split(entrypoint_name, '-').to_camel_case();
}

base::Result<void> JsTranspiler::check_entrypoint_names(
    const std::vector<IrEntrypoint>& entrypoints) {
  std::unordered_map<std::string, const IrEntrypoint*> seen;
  for (const IrEntrypoint& entrypoint : entrypoints) {
    std::string name = export_name(entrypoint.name);
    auto [it, inserted] = seen.try_emplace(name, &entrypoint);
    if (!inserted) {
      return base::CommandError("Entrypoints " + it->second->name + " and " + entrypoint.name +
                                  " both export the name " + name);
    }
  }
  return {};
}

namespace {

// Line separators end a line for older parsers, a byte order mark reads
// as white space to some tools, and a template literal turns a raw
// carriage return into a line feed.
constexpr LiteralEscape quoted_escapes[] = {
    {"\\", "\\\\"}, {"\"", "\\\""}, {"\n", "\\n"}, {"\r", "\\r"}, {"\t", "\\t"},
    {"\xEF\xBB\xBF", "\\uFEFF"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"},
};
constexpr LiteralEscape templated_escapes[] = {
    {"\\", "\\\\"}, {"`", "\\`"}, {"${", "\\${"}, {"\n", "\n"}, {"\t", "\t"}, {"\r", "\\r"},
    {"\xEF\xBB\xBF", "\\uFEFF"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"},
};

std::span<const LiteralEscape> escapes(bool template_literal) {
  if (template_literal) return templated_escapes;
  return quoted_escapes;
}

}  // namespace

std::string JsTranspiler::escape_string(bool template_literal, std::string_view text) {
  return escape_literal(text, escapes(template_literal));
}

std::string JsTranspiler::quote_string(bool template_literal, std::string_view text) {
  const char quote = template_literal ? '`' : '"';
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  append_escaped(out, text, escapes(template_literal));
  out += quote;
  return out;
}

// ---- types ----

const Spelling& JsTranspiler::spelling() {
  // Optional chaining does not guard an undeclared name: in a browser or a
  // worker `process` does not exist at all. The JSON stands inside a
  // <script> element of the shell page: "</script>" in a value would end
  // the element early, and U+2028/U+2029 end lines in older parsers;
  // escaped as the evaluator escapes them.
  static constexpr Spelling js{
      .env_lookup = {"((typeof process !== \"undefined\" ? process.env?.[", "] : undefined) ?? \"\")"},
      .json_encode = {"JSON.stringify(",
                      ").replace(/[<>&\\u2028\\u2029]/g, (c) => \"\\\\u\" + (\"000\" + "
                      "c.charCodeAt(0).toString(16)).slice(-4))"},
      .write = {"output += ", ";"},
      .escape = "escapeHtml(",
      .types = {"string", "boolean", "number", "number"},
  };
  return js;
}

Doc JsTranspiler::transpile_trusted_html_type() const {
  return text(typescript ? "TrustedHTML" : "string");
}

Doc JsTranspiler::transpile_type(const xel::Type& type) const {
  const bool composite = type.is<xel::Type::Record>() || type.is<xel::Type::Array>();
  if (type_texts_ == nullptr || !composite) return TypeTranspiler::transpile_type(type);
  // Ids are never handed out twice, so a type made and dropped meanwhile
  // cannot stand for another.
  auto& docs = aliasing_ ? type_texts_->aliased : type_texts_->plain;
  if (auto found = docs.find(type.id()); found != docs.end()) return found->second;
  if (typescript && !aliasing_ && levels(type) > max_compared_levels) {
    JsTranspiler deep = *this;
    deep.aliasing_ = true;
    return deep.transpile_type(type);
  }
  Doc doc = TypeTranspiler::transpile_type(type);
  if (aliasing_ && type.is<xel::Type::Record>()) {
    // Equal record types have one id, and so one alias.
    std::vector<Doc>& aliases = type_texts_->aliases;
    const std::string name = "_Record" + std::to_string(aliases.size() + 1);
    aliases.push_back(concat(std::vector<Doc>{text("type " + name + " = "), std::move(doc), text(";"), hardline()}));
    doc = text(name);
  }
  docs.emplace(type.id(), doc);
  return doc;
}

std::size_t JsTranspiler::levels(const xel::Type& type) const {
  // A type printed outside a module is named by no alias. In one, each is
  // measured once: the fields of a record may share one type.
  if (type_texts_ == nullptr) return 0;
  std::unordered_map<std::uint64_t, std::size_t>& measured = type_texts_->levels;
  if (auto found = measured.find(type.id()); found != measured.end()) return found->second;
  std::size_t inner = 0;
  if (const auto* record = type.get_if<xel::Type::Record>()) {
    for (const auto& [name, field] : record->fields) inner = std::max(inner, levels(field));
  } else if (const auto* array = type.get_if<xel::Type::Array>(); array == nullptr) {
    return 0;
  } else if (array->element) {
    inner = levels(**array->element);
  }
  measured.emplace(type.id(), inner + 1);
  return inner + 1;
}

Doc JsTranspiler::transpile_object_type(
    const std::map<xel::PropertyName, xel::Type>& fields) const {
  if (fields.empty()) return text("{}");
  std::vector<Doc> entries;
  for (const auto& [name, type] : fields) {
    entries.push_back(concat(text(name.text()), text(": "), transpile_type(type)));
  }
  return concat(text("{ "), layout::join(std::move(entries), text(", ")), text(" }"));
}

Doc JsTranspiler::transpile_array_type(const xel::Type* element) const {
  if (element == nullptr) return text("unknown[]");
  return concat(transpile_type(*element), text("[]"));
}

// ---- statements ----

Doc JsTranspiler::transpile_if(const IrExpr& condition, const Body& body, const Body* else_body) const {
  return moved_out([&] { return outside_reads(condition, {&body, else_body}); }, [&] {
    // Both branches are printed where tsc has narrowed what the condition reads.
    Narrowing narrowing;
    const JsTranspiler inner = typescript ? guarded_by(condition, narrowing) : *this;
    BranchesJoined branches(flow_);
    Doc doc = concat(text("if ("), statement_expr(condition, 2), text(") {"), inner.nested_block(body), text("}"));
    if (else_body != nullptr) {
      branches.start_else();
      doc = concat(std::move(doc), text(" else {"), inner.nested_block(*else_body), text("}"));
    }
    return doc;
  });
}

Doc JsTranspiler::transpile_for(const xel::VarName& var, const IrExpr& array, const Body& body) const {
  return moved_out([&] { return outside_reads(array, {&body}, var.text()); }, [&] {
    // The loop variable has the element type that tsc infers for the array.
    Narrowing narrowing{{}, {var.text()}};
    const JsTranspiler inner = typescript && holds_literal_typed(array) ? within(narrowing) : *this;
    const FlowRestored after_loop(flow_);
    return concat(std::vector<Doc>{text("for (const "), text(local_name(var.text())), text(" of "),
                                   statement_expr(array, 2), text(") {"), inner.nested_block(body), text("}")});
  });
}

Doc JsTranspiler::transpile_statements(const std::vector<IrStatement>& statements) const {
  if (!typescript && frame_ != nullptr) {
    JsTranspiler whole = *this;
    whole.frame_ = nullptr;
    return frame_->print(statements, part_printer(whole, *this,
                                                  [&](const std::vector<IrStatement>& list, std::size_t from,
                                                      std::size_t to, Doc body) {
                                                    return moved_part(list, from, to, std::move(body));
                                                  }));
  }
  if (!typescript) return StatementTranspiler::transpile_statements(statements);
  return statements_in_parts(statements, flow_costs(statements), 0, statements.size());
}

Doc JsTranspiler::statements_in_parts(const std::vector<IrStatement>& statements,
                                      const std::vector<std::size_t>& costs, std::size_t begin,
                                      std::size_t end) const {
  const std::size_t depth = blocks_ != nullptr ? blocks_->depth() : 0;
  if (flow_ == nullptr || held(statements, costs, begin, end, depth, max_blocks, *steps_).reach <= flow_->left) {
    const std::size_t total = held_total(costs, begin, end);
    if (total <= max_flow_statements || end - begin <= 1) {
      std::vector<Doc> docs;
      docs.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) docs.push_back(spent(statements[i]));
      return join_lines(std::move(docs));
    }
    std::vector<Doc> parts;
    const std::vector<std::size_t> bounds = part_starts(costs, begin, end, spread_capacity(total));
    const std::vector<std::size_t> later = planned_after(statements, bounds, depth, *steps_);
    std::size_t k = 0;
    for_each_part(bounds, [&](std::size_t from, std::size_t to) {
      parts.push_back(to - from == 1 ? spent(statements[from]) : planned_part(statements, costs, from, to, later[k]));
      ++k;
    });
    return join_lines(std::move(parts));
  }
  // The function already holds too much for these statements as they are
  // divided alone: each part gets what is left, less one for every later
  // part, and one that does not fit goes into a function of its own.
  const std::size_t left = flow_->left;
  if (end - begin == 1) return fitted(statements, costs, begin);
  if (left < 2) return part(statements, costs, begin, end);
  std::vector<std::size_t> bounds;
  if (end - begin <= left) {
    for (std::size_t i = begin; i <= end; ++i) bounds.push_back(i);
  } else {
    bounds = part_starts(costs, begin, end, part_capacity(max_flow_statements, held_total(costs, begin, end), left));
  }
  std::vector<Doc> parts;
  const std::vector<std::size_t> walk_after = planned_after(statements, bounds, depth, *steps_);
  std::size_t later = bounds.size() - 1;
  for_each_part(bounds, [&](std::size_t from, std::size_t to) {
    --later;
    const std::size_t after = walk_after[bounds.size() - 2 - later];
    if (to - from > 1) {
      parts.push_back(planned_part(statements, costs, from, to, after));
      return;
    }
    const Reserved kept(flow_->left, later);
    parts.push_back(fitted(statements, costs, from));
  });
  return join_lines(std::move(parts));
}

Doc JsTranspiler::planned_part(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& costs,
                               std::size_t from, std::size_t to, std::size_t later) const {
  const PlannedLater planned(flow_, later);
  return part(statements, costs, from, to);
}

Doc JsTranspiler::spent(const IrStatement& statement) const {
  if (flow_ != nullptr) {
    const std::size_t own = own_steps(statement, *steps_);
    flow_->left -= std::min(flow_->left, own);
    flow_->walked += walked_steps(statement, *steps_);
    flow_->nodes += own;
  }
  return transpile_statement(statement);
}

Doc JsTranspiler::fitted(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& costs,
                         std::size_t index) const {
  const IrStatement& statement = statements[index];
  const std::size_t held_here =
      held(statement, blocks_ != nullptr ? blocks_->depth() : 0, max_blocks, *steps_).reach;
  if (held_here <= flow_->left) return spent(statement);
  // A statement that a function of its own holds whole moves into one; so
  // does a larger one when too little is left for its bodies. Otherwise it
  // stays, and its bodies are divided in what is left: so it does in a
  // function with all its room left, where a part would hold it alike.
  const bool fresh = flow_->left == max_flow_steps;
  if (!fresh && (held_here <= max_flow_steps || flow_->left <= own_steps(statement, *steps_))) {
    return part(statements, costs, index, index + 1);
  }
  return spent(statement);
}

Doc JsTranspiler::part(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& costs,
                       std::size_t from, std::size_t to) const {
  // The call is one statement here; the function starts afresh, though
  // its flow is the enclosing function's to tsc.
  PartBudget budget(flow_);
  if (blocks_ != nullptr) blocks_->enter();
  Doc body = statements_in_parts(statements, costs, from, to);
  if (blocks_ != nullptr) blocks_->leave();
  if (!budget.close()) return moved_part(statements, from, to, std::move(body));
  return concat(std::vector<Doc>{
      text("output += ((): string => {"),
      nest(indent, concat(std::vector<Doc>{hardline(), text("let output: string = \"\";"), hardline(),
                                           std::move(body), hardline(), text("return output;")})),
      hardline(), text("})();")});
}

Doc JsTranspiler::nested_block(const std::vector<IrStatement>& body) const {
  if (blocks_ != nullptr) blocks_->enter();
  Doc doc = block(transpile_statements(body));
  if (blocks_ != nullptr) blocks_->leave();
  return doc;
}

Doc JsTranspiler::moved_out(const std::function<std::vector<OutsideRead>()>& reads,
                            const std::function<Doc()>& print) const {
  if (blocks_ == nullptr || !blocks_->too_deep()) return print();
  // The block gets the variables it reads from the function it leaves, and
  // returns what it writes.
  const std::vector<OutsideRead> read = reads();
  // The moved function starts afresh; its call stands for the block here.
  const std::function<Doc()> print_afresh = [&] {
    const FlowRestored after_call(flow_);
    if (flow_ != nullptr) *flow_ = FlowBudget{};
    return print();
  };
  const std::string name = blocks_->move(
      print_afresh, [&](const std::string& name, Doc body) { return function_of(name, read, std::move(body)); });
  return call_of(name, read);
}

Doc JsTranspiler::moved_part(const std::vector<IrStatement>& statements, std::size_t from, std::size_t to,
                             Doc body) const {
  StatementReads found;
  const std::vector<OutsideRead> read = reads_from_outside(statements, from, to, steps_ != nullptr ? steps_->reads : found);
  const std::string name = blocks_->move([&] { return std::move(body); }, [&](const std::string& name, Doc printed) {
    return function_of(name, read, std::move(printed));
  });
  return call_of(name, read);
}

Doc JsTranspiler::parameters_of(const std::vector<OutsideRead>& reads) const {
  std::vector<Doc> parameters;
  for (const OutsideRead& read : reads) {
    const std::string local = local_name(read.name);
    parameters.push_back(typescript ? concat(text(local + ": "), transpile_type(*read.type)) : text(local));
  }
  return layout::join(std::move(parameters), text(", "));
}

Doc JsTranspiler::arguments_of(const std::vector<OutsideRead>& reads) {
  std::vector<Doc> arguments;
  for (const OutsideRead& read : reads) arguments.push_back(text(local_name(read.name)));
  return layout::join(std::move(arguments), text(", "));
}

Doc JsTranspiler::function_of(const std::string& name, const std::vector<OutsideRead>& reads, Doc body) const {
  return concat(std::vector<Doc>{
      text("function " + name + "("), parameters_of(reads), text(typescript ? "): string {" : ") {"),
      nest(indent, concat(std::vector<Doc>{hardline(),
                                           text(typescript ? "let output: string = \"\";" : "let output = \"\";"),
                                           hardline(), std::move(body), hardline(), text("return output;")})),
      hardline(), text("}"), hardline(), hardline()});
}

Doc JsTranspiler::call_of(const std::string& name, const std::vector<OutsideRead>& reads) {
  return concat(text("output += " + name + "("), arguments_of(reads), text(");"));
}

Doc JsTranspiler::transpile_write_expr(const IrExpr& expr, bool escape) const {
  return write_value(statement_expr(expr, 1), expr.as_type(), escape);
}

Doc JsTranspiler::statement_expr(const IrExpr& expr, std::size_t base) const {
  if (flow_ == nullptr || blocks_ == nullptr || apart_ != nullptr || !divided(expr, base)) return transpile_expr(expr);
  // tsc follows the branches of one expression as those of the function
  // it stands in, however many functions its statement is handed on to:
  // its large sub-trees are computed apart, each in a function whose flow
  // starts afresh.
  std::unordered_set<const IrExpr*> apart;
  divide(expr, max_expression_steps, apart);
  JsTranspiler dividing = *this;
  dividing.apart_ = &apart;
  return dividing.transpile_expr(expr);
}

Doc JsTranspiler::transpile_expr(const IrExpr& expr) const {
  if (apart_ == nullptr || !apart_->contains(&expr)) return ExpressionTranspiler::transpile_expr(expr);
  return computed_apart(expr);
}

Doc JsTranspiler::computed_apart(const IrExpr& expr) const {
  const std::vector<OutsideRead> reads = outside_reads(expr, {});
  // Nothing outside narrows the parameters of the function.
  JsTranspiler inner = *this;
  inner.narrowing_ = nullptr;
  const std::string name = blocks_->move(
      [&] { return inner.ExpressionTranspiler::transpile_expr(expr); },
      [&](const std::string& name, Doc value) {
        return concat(std::vector<Doc>{text("function " + name + "("), parameters_of(reads), text("): "),
                                       transpile_type(expr.as_type()), text(" {"),
                                       nest(indent, concat(hardline(), text("return "), std::move(value), text(";"))),
                                       hardline(), text("}"), hardline(), hardline()});
      });
  return concat(text(name + "("), arguments_of(reads), text(")"));
}

Doc JsTranspiler::transpile_let(const xel::VarName& var, const IrExpr& value, const Body& body) const {
  std::vector<Doc> doc{text("const "), text(local_name(var.text()))};
  // tsc narrows an unannotated const bound to a literal to the literal's
  // type and then refuses comparisons with other literals (TS2367); the
  // declared type of the variable, as its reads see it, keeps them
  // well-typed. A record literal wider than that type keeps its own fields
  // (tsc refuses them on a fresh literal, TS2353).
  //
  // A literal, or a value of a type wider than the declared one, tsc
  // compares with that type level by level; one nested too deep for that
  // is taken as the declared type, which kiv has found it fits.
  std::optional<Doc> taken_as;
  if (typescript) {
    const xel::Type* read = first_read_type(body, var.text());
    const xel::Type declared = read == nullptr        ? value.as_type()
                               : is_fresh_literal(value) ? literal_const_type(value.as_type(), *read)
                                                         : *read;
    Doc declared_doc = transpile_type(declared);
    if ((is_fresh_literal(value) || value.as_type() != declared) && levels(declared) > max_compared_levels) {
      taken_as = declared_doc;
    }
    doc.push_back(text(": "));
    doc.push_back(std::move(declared_doc));
  }
  doc.push_back(text(" = "));
  doc.push_back(statement_expr(value, 1));
  if (taken_as) doc.push_back(concat(text(" as unknown as "), std::move(*taken_as)));
  // A declared boolean is still narrowed by a literal-typed initial value.
  if (typescript && value.as_type().is<xel::Type::Bool>() && may_be_literal_typed(value)) {
    doc.push_back(text(" as boolean"));
  }
  doc.push_back(text(";"));
  doc.push_back(hardline());
  doc.push_back(transpile_statements(body));
  return concat(std::move(doc));
}

// ---- narrowing ----

JsTranspiler JsTranspiler::within(Narrowing& storage) const {
  storage.outer = narrowing_;
  JsTranspiler inner = *this;
  inner.narrowing_ = &storage;
  return inner;
}

JsTranspiler JsTranspiler::guarded_by(const IrExpr& guard, Narrowing& storage) const {
  traverse_expr(guard, [&](const IrExpr& e) {
    if (auto path = reference_path(e)) storage.references.push_back(std::move(*path));
  });
  return within(storage);
}

bool JsTranspiler::holds_literal_typed(const IrExpr& expr) const {
  if (const auto* array = std::get_if<IrExpr::ArrayLiteral>(&expr.node)) {
    return std::any_of(array->elements.begin(), array->elements.end(),
                       [&](const IrExpr& element) { return holds_literal_typed(element); });
  }
  if (const auto* object = std::get_if<IrExpr::ObjectLiteral>(&expr.node)) {
    return std::any_of(object->properties.begin(), object->properties.end(),
                       [&](const auto& property) { return holds_literal_typed(property.second); });
  }
  if (const IrExpr* field = literal_field(expr)) return holds_literal_typed(*field);
  const bool plain = std::holds_alternative<IrExpr::StringLiteral>(expr.node) ||
                     std::holds_alternative<IrExpr::BooleanLiteral>(expr.node) ||
                     std::holds_alternative<IrExpr::IntLiteral>(expr.node) ||
                     std::holds_alternative<IrExpr::FloatLiteral>(expr.node);
  return !plain && may_be_literal_typed(expr);
}

bool JsTranspiler::may_be_literal_typed(const IrExpr& expr) const {
  using E = IrExpr;
  switch (expr.typed_kind()) {
    case xel::TypedExprKind::StringLiteral:
    case xel::TypedExprKind::BooleanLiteral:
    case xel::TypedExprKind::IntLiteral:
    case xel::TypedExprKind::FloatLiteral: return true;
    case xel::TypedExprKind::Var:
    case xel::TypedExprKind::PropertyAccess: {
      // A field of an object literal has the type of its value there.
      if (const IrExpr* field = literal_field(expr)) return holds_literal_typed(*field);
      const std::optional<std::string> path = reference_path(expr);
      if (!path) return false;
      const std::string root = path->substr(0, path->find('.'));
      auto holds = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
      };
      for (const Narrowing* n = narrowing_; n != nullptr; n = n->outer) {
        if (holds(n->references, *path) || holds(n->roots, root)) return true;
      }
      return false;
    }
    case xel::TypedExprKind::Negation: return may_be_literal_typed(*std::get<E::Negation>(expr.node).operand);
    case xel::TypedExprKind::LogicalAnd:
    case xel::TypedExprKind::LogicalOr: {
      const IrExpr* left = nullptr;
      const IrExpr* right = nullptr;
      if (const auto* both = std::get_if<E::LogicalAnd>(&expr.node)) {
        left = &*both->left;
        right = &*both->right;
      } else {
        const auto& either = std::get<E::LogicalOr>(expr.node);
        left = &*either.left;
        right = &*either.right;
      }
      if (may_be_literal_typed(*left)) return true;
      Narrowing narrowing;
      return guarded_by(*left, narrowing).may_be_literal_typed(*right);
    }
    case xel::TypedExprKind::ArrayLiteral:
    case xel::TypedExprKind::ObjectLiteral:
    case xel::TypedExprKind::JsonEncode:
    case xel::TypedExprKind::EnvLookup:
    case xel::TypedExprKind::StringConcat:
    case xel::TypedExprKind::NumericAdd:
    case xel::TypedExprKind::NumericSubtract:
    case xel::TypedExprKind::NumericMultiply:
    case xel::TypedExprKind::Equals:
    case xel::TypedExprKind::NotEquals:
    case xel::TypedExprKind::LessThan:
    case xel::TypedExprKind::GreaterThan:
    case xel::TypedExprKind::LessThanOrEqual:
    case xel::TypedExprKind::GreaterThanOrEqual: return false;
  }
  return false;
}

// ---- expressions ----

Doc JsTranspiler::int_call(const char* helper, const IrExpr& left, const IrExpr& right) const {
  return concat(std::vector<Doc>{text(std::string(helper) + "("), transpile_expr(left), text(", "), transpile_expr(right),
                                 text(")")});
}

std::string JsTranspiler::string_literal_text(const std::string& value) const {
  return quote_string(use_template_literals, value);
}

Doc JsTranspiler::transpile_int_literal(std::int64_t value) const {
  // A number holds every integer within ±(2^53 - 1) exactly, and no Int is
  // a number beyond: there it is a BigInt, which the Int helpers and the
  // comparisons take as well. TypeScript still sees a number.
  if (value >= -max_safe_integer && value <= max_safe_integer) return text(int_text(value));
  const std::string big = "BigInt(\"" + int_text(value) + "\")";
  return text(typescript ? "(" + big + " as unknown as number)" : big);
}

Doc JsTranspiler::transpile_array_literal(const std::vector<IrExpr>& elements,
                                          const xel::Type* element) const {
  // TypeScript infers `[]` as an implicit any[] (refused by --strict) or as
  // never[]; the element type is unknown here, so name any[] explicitly.
  if (typescript && elements.empty()) return text("[] as any[]");
  return ExpressionTranspiler::transpile_array_literal(elements, element);
}

Doc JsTranspiler::transpile_object_literal(
    const std::vector<std::pair<xel::PropertyName, IrExpr>>& properties,
    const std::map<xel::PropertyName, xel::Type>&) const {
  std::vector<Doc> docs;
  for (const auto& [name, value] : properties) {
    docs.push_back(concat(text(name.text()), text(": "), transpile_expr(value)));
  }
  return concat(text("{"), layout::join(std::move(docs), text(", ")), text("}"));
}

Doc JsTranspiler::equality(const IrExpr& left, Operator op, const IrExpr& right) const {
  // tsc refuses to compare operands whose literal types do not overlap
  // (TS2367): literals that constant propagation leaves ("gold" !== "plain",
  // (true || false) === false) and references that an enclosing condition
  // narrowed (s === "b" inside if (s === "a")). The left one is widened to
  // its declared type, with which every value of that type compares.
  // An Int may be a number or a BigInt (a parameter beyond the safe range
  // is a number still); == compares the two by value, === never equates them.
  const bool ints = left.as_type().is<xel::Type::Int>();
  const char* token = op == Operator::Equals ? (ints ? " == " : " === ") : (ints ? " != " : " !== ");
  if (!typescript || !may_be_literal_typed(left) || !may_be_literal_typed(right)) {
    return concat(std::vector<Doc>{text("("), transpile_expr(left), text(token), transpile_expr(right), text(")")});
  }
  return concat(std::vector<Doc>{text("(("), transpile_expr(left), text(" as "),
                                 transpile_type(left.as_type()), text(")"), text(token),
                                 transpile_expr(right), text(")")});
}

Doc JsTranspiler::logical(const IrExpr& left, Operator op, const IrExpr& right) const {
  if (!typescript) return ExpressionTranspiler::transpile_binary(op, left, right);
  // The right operand is printed where tsc has narrowed what the left reads.
  Narrowing narrowing;
  const JsTranspiler inner = guarded_by(left, narrowing);
  return concat(std::vector<Doc>{text("("), transpile_expr(left), spelled(token(op)),
                                 inner.transpile_expr(right), text(")")});
}

Doc JsTranspiler::transpile_binary(Operator op, const IrExpr& left, const IrExpr& right) const {
  switch (op) {
    case Operator::IntAdd: return int_call("addInt", left, right);
    case Operator::IntSubtract: return int_call("subtractInt", left, right);
    case Operator::IntMultiply: return int_call("multiplyInt", left, right);
    case Operator::Equals:
    case Operator::NotEquals: return equality(left, op, right);
    case Operator::And:
    case Operator::Or: return logical(left, op, right);
    default: return ExpressionTranspiler::transpile_binary(op, left, right);
  }
}

// ---- module ----

Doc JsTranspiler::transpile_entry(const IrEntrypoint& entrypoint, BlockMover& blocks) const {
  std::vector<Doc> doc{text(export_name(entrypoint.name)), text(": (")};
  if (!entrypoint.parameters.empty()) {
    std::vector<Doc> names;
    std::vector<Doc> types;
    for (const auto& [name, type] : entrypoint.parameters) {
      // The key stays as the caller writes it; only the local is renamed.
      const std::string local = local_name(name.text());
      names.push_back(local == name.text() ? text(local)
                                           : concat(text(name.text()), text(": "), text(local)));
      types.push_back(concat(text(name.text()), text(": "), transpile_type(type)));
    }
    doc.push_back(concat(text("{ "), layout::join(std::move(names), text(", ")), text(" }")));
    if (typescript) {
      doc.push_back(concat(text(": { "), layout::join(std::move(types), text(", ")), text(" }")));
    }
  }
  doc.push_back(text(typescript ? "): string => {" : ") => {"));
  JsTranspiler body_printer = *this;
  body_printer.blocks_ = &blocks;
  FlowBudget flow;
  FlowStepMemo steps;
  if (typescript) {
    body_printer.flow_ = &flow;
    body_printer.steps_ = &steps;
  }
  StatementParts frame(max_frame_slots, frame_slots);
  if (!typescript) body_printer.frame_ = &frame;
  doc.push_back(nest(indent, concat(std::vector<Doc>{
                                 hardline(),
                                 text(typescript ? "let output: string = \"\";" : "let output = \"\";"),
                                 hardline(),
                                 body_printer.transpile_statements(entrypoint.body),
                                 hardline(),
                                 text("return output;"),
                                 hardline(),
                             })));
  doc.push_back(text("}"));
  return concat(std::move(doc));
}

std::string JsTranspiler::transpile_module(const std::vector<IrEntrypoint>& entrypoints) const {
  std::vector<Doc> file;
  const bool trusted_html_used =
      std::any_of(entrypoints.begin(), entrypoints.end(), [](const IrEntrypoint& entrypoint) {
        return std::any_of(entrypoint.parameters.begin(), entrypoint.parameters.end(),
                           [](const auto& p) { return type_contains_trusted_html(p.second); });
      });
  if (typescript && trusted_html_used) {
    file.push_back(text("type TrustedHTML = string & { readonly __brand: unique symbol };"));
    file.push_back(hardline());
    file.push_back(hardline());
  }
  if (escape_used(entrypoints)) {
    std::vector<Doc> replaces;
    for (const char* line :
         {".replace(/&/g, '&amp;')", ".replace(/</g, '&lt;')", ".replace(/>/g, '&gt;')",
          ".replace(/\"/g, '&quot;')", ".replace(/'/g, '&#39;');"}) {
      replaces.push_back(hardline());
      replaces.push_back(text(line));
    }
    file.push_back(text(typescript ? "function escapeHtml(str: string): string {"
                                   : "function escapeHtml(str) {"));
    file.push_back(
        nest(indent, concat(hardline(), text("return str"), nest(indent, concat(replaces)))));
    file.push_back(hardline());
    file.push_back(text("}"));
    file.push_back(hardline());
    file.push_back(hardline());
  }
  // Int arithmetic wraps at 64 bits. Within the safe range the plain
  // operation on two numbers is exact; a result past it is computed again
  // from BigInts, wrapped, and stays a BigInt unless it is back in range.
  const IntOperations int_operations = int_operations_used(entrypoints);
  const std::tuple<bool, const char*, const char*> int_helpers[] = {
      {int_operations.add, "addInt", " + "},
      {int_operations.subtract, "subtractInt", " - "},
      {int_operations.multiply, "multiplyInt", " * "},
  };
  auto function = [&](const std::string& header, std::vector<Doc> body) {
    file.push_back(text("function " + header + " {"));
    file.push_back(nest(indent, concat(hardline(), layout::join(std::move(body), hardline()))));
    file.push_back(concat(std::vector<Doc>{hardline(), text("}"), hardline(), hardline()}));
  };
  if (int_operations.any()) {
    function(typescript ? "wrapInt(value: bigint): number" : "wrapInt(value)",
             {text("const wrapped = BigInt.asIntN(64, value);"), text("const number = Number(wrapped);"),
              text(typescript ? "return Number.isSafeInteger(number) ? number : (wrapped as unknown as number);"
                              : "return Number.isSafeInteger(number) ? number : wrapped;")});
  }
  for (const auto& [used, name, op] : int_helpers) {
    if (!used) continue;
    function(std::string(name) + (typescript ? "(a: number, b: number): number" : "(a, b)"),
             {concat(text("if (typeof a === \"number\" && typeof b === \"number\") {"),
                     nest(indent, concat(hardline(), text(std::string("const value = a") + op + "b;"), hardline(),
                                         text("if (Number.isSafeInteger(value)) return value;")))),
              text("}"), text(std::string("return wrapInt(BigInt(a)") + op + "BigInt(b));")});
  }
  // Each entry is laid out as soon as it is printed, so that one entry's
  // document is held at a time. The functions moved out of deep blocks come
  // before the entries and are known only after them, so the two are laid
  // out apart; the head ends with a break at the top level, or with none,
  // which the entries' first text at the top level would take alike.
  BlockMover blocks(max_blocks);
  TypeTexts type_texts;
  JsTranspiler entry_printer = *this;
  entry_printer.type_texts_ = &type_texts;
  layout::Renderer entries(output_width);
  entries.add(text("export default {"));
  entries.add(nest(indent, hardline()));
  for (std::size_t i = 0; i < entrypoints.size(); ++i) {
    if (i > 0) entries.add(nest(indent, concat(text(","), hardline())));
    entries.add(nest(indent, entry_printer.transpile_entry(entrypoints[i], blocks)));
  }
  entries.add(nest(indent, hardline()));
  entries.add(text("}"));
  entries.add(hardline());
  if (!type_texts.aliases.empty()) {
    for (Doc& alias : type_texts.aliases) file.push_back(std::move(alias));
    file.push_back(hardline());
  }
  for (Doc& function : blocks.take()) file.push_back(std::move(function));
  layout::Renderer head(output_width);
  head.add(concat(std::move(file)));
  // The head is short beside the entries: put in front of them in place,
  // it most often fits their spare capacity, so no second copy is made.
  std::string out = std::move(entries).finish();
  out.insert(0, std::move(head).finish());
  return out;
}

}  // namespace ir::transpile
