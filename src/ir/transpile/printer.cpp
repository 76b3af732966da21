/*
 * Gathers what the code generators share: literal text, operator choice, record names and scans of
 * the statement tree. The scans tell a generator which helpers its output needs and which outer
 * variables a block reads. Those reads can become the parameters when BlockMover turns a block
 * into a function of its own. Several results point into the tree instead of copying types, so the
 * tree has to outlive them.
 */
#include "ir/transpile/printer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "base/cased_string.hpp"
#include "base/error.hpp"
#include "xel/token.hpp"

namespace ir::transpile {

void unreachable() { base::broken_invariant("internal error: entered unreachable code"); }

std::string int_text(std::int64_t value) { return std::to_string(value); }

// NaN and the infinities are spelled here, so format_float receives finite values only.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Literals print as xel shows them: shortest round-trip digits, positional.
  return xel::token::format_float(value);
}

bool escape_used(const std::vector<IrEntrypoint>& entrypoints) {
  for (const IrEntrypoint& entrypoint : entrypoints) {
    for (const IrStatement& statement : entrypoint.body) {
      bool found = false;
      // The visitor cannot end the traversal, so `found` is or-ed: a later write without escaping
      // must not clear an earlier hit.
      statement.traverse([&](const IrStatement& s) {
        if (const auto* write = s.get_if<IrStatement::WriteExpr>()) found = found || write->escape;
      });
      if (found) return true;
    }
  }
  return false;
}

// Only operations on Int operands set a flag; the same operation on Float operands leaves it
// unset. The flags add up over all the entrypoints, so one use anywhere is enough.
IntOperations int_operations_used(const std::vector<IrEntrypoint>& entrypoints) {
  IntOperations used;
  for (const IrEntrypoint& entrypoint : entrypoints) {
    for (const IrStatement& statement : entrypoint.body) {
      statement.traverse([&](const IrStatement& s) {
        // Statements without an expression of their own have nothing to scan here.
        if (s.expr() == nullptr) return;
        traverse_expr(*s.expr(), [&](const IrExpr& e) {
          auto is_int = [](const auto* op) { return op != nullptr && op->operand_types == xel::NumericType::Int; };
          used.add = used.add || is_int(std::get_if<IrExpr::NumericAdd>(&e.node));
          used.subtract = used.subtract || is_int(std::get_if<IrExpr::NumericSubtract>(&e.node));
          used.multiply = used.multiply || is_int(std::get_if<IrExpr::NumericMultiply>(&e.node));
        });
      });
    }
  }
  return used;
}

// Appends to `out` without clearing it. Where several rows match at one position the first wins,
// so a row whose raw text begins with another row's has to stand before it. No row may have an
// empty raw text, as its first byte is read. Control characters without a row become \x and two
// hex digits, so byte 0x1f gives \x1f.
void append_escaped(std::string& out, std::string_view text, std::span<const LiteralEscape> table) {
  static constexpr char hex[] = "0123456789abcdef";
  // The bytes at which something may need spelling: the first byte of each
  // row and the control characters. Runs of other bytes are copied whole.
  std::uint64_t special[4] = {(std::uint64_t{1} << 0x20) - 1, std::uint64_t{1} << (0x7f - 64), 0, 0};
  for (const LiteralEscape& row : table) {
    const auto first = static_cast<unsigned char>(row.raw.front());
    // One bit per byte value in four 64-bit words: a double quote, 0x22, is bit 34 of word 0.
    // Bytes from 0x80 up are unmarked unless a row starts with them, so other UTF-8 text is copied
    // unchanged.
    special[first >> 6] |= std::uint64_t{1} << (first & 63);
  }
  auto is_special = [&](unsigned char byte) { return (special[byte >> 6] >> (byte & 63)) & 1; };
  out.reserve(out.size() + text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t plain = i;
    while (plain < text.size() && !is_special(static_cast<unsigned char>(text[plain]))) ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const std::string_view rest = text.substr(i);
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const LiteralEscape& e) { return rest.starts_with(e.raw); });
    if (row != table.end()) {
      out += row->spelling;
      i += row->raw.size();
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      // Reached when a byte starts some row but the text after it does not complete that row; the
      // byte stands for itself.
      out += text[i];
    }
    ++i;
  }
}

std::string escape_literal(std::string_view text, std::span<const LiteralEscape> table) {
  std::string out;
  append_escaped(out, text, table);
  return out;
}

// Gives null when nothing in `body` reads the name. The result points into `body` and is valid
// only as long as that expression is.
const xel::Type* first_read_type(const std::vector<IrStatement>& body, const std::string& name) {
  const xel::Type* found = nullptr;
  for (const IrStatement& statement : body) {
    statement.traverse([&](const IrStatement& s) {
      if (found != nullptr || s.expr() == nullptr) return;
      traverse_expr(*s.expr(), [&](const IrExpr& e) {
        const auto* var = std::get_if<IrExpr::Var>(&e.node);
        // The check of `found` keeps the first read, since the traversal goes on after a match.
        if (found == nullptr && var != nullptr && var->name.text() == name) found = &var->kind;
      });
    });
    if (found != nullptr) break;
  }
  return found;
}

// The first owner keeps a name. Claiming it again for the same owner succeeds, so only two
// different owners clash.
base::Result<void> NameScope::claim(const std::string& name, const std::string& owner) {
  auto [it, inserted] = owners_.try_emplace(name, owner);
  if (inserted || it->second == owner) return {};
  return base::CommandError("The " + language_ + " name " + name + " is given to " + it->second +
                              " and to " + owner);
}

// Lists each record before the records inside it, with fields in their declared order. With parent
// Page, field user and path user, a record gives PageUser at user; an array of records in its
// field items then gives PageUserItemsItem at user.items[]. Arrays add no entry of their own, only
// "_item" to the field and "[]" to the path.
std::vector<std::pair<std::string, std::string>> nested_record_names(const xel::Type& type,
                                                                     const std::string& parent,
                                                                     const std::string& field,
                                                                     const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  // (type, parent, field, path) still to visit; iterative, as types nest
  // as deep as the template writes them.
  std::vector<std::tuple<const xel::Type*, std::string, std::string, std::string>> pending{
      {&type, parent, field, path}};
  while (!pending.empty()) {
    auto [t, p, f, at] = std::move(pending.back());
    pending.pop_back();
    if (const auto* record = t->get_if<xel::Type::Record>()) {
      std::string name = p + base::CasedString::split(f, '_').to_pascal_case();
      // The last entry pushed is visited first, so pushing the fields in reverse brings them out
      // in order.
      for (auto it = record->fields.rbegin(); it != record->fields.rend(); ++it) {
        pending.emplace_back(&it->second, name, it->first.text(), at + "." + it->first.text());
      }
      // `name` and `at` are moved from only here, after the loop above has used them for each
      // field.
      out.emplace_back(std::move(name), at);
    } else if (const auto* array = t->get_if<xel::Type::Array>(); array && array->element) {
      pending.emplace_back(&**array->element, p, f + "_item", at + "[]");
    }
  }
  return out;
}

Doc join_lines(std::vector<Doc> docs) { return layout::join(std::move(docs), layout::hardline()); }

Doc spelled(std::string_view text) { return layout::text(std::string(text)); }

namespace {

/// Each two-operand kind with its operator for Int (or any) operands and
/// for Float ones.
struct OperatorKind {
  // Position of the kind in the variant of IrExpr, compared with node.index().
  std::size_t kind;
  Operator on_ints;
  Operator on_floats;
};

/// A kind whose operands are Int or Float.
template <typename K>
concept NumericKind = std::is_same_v<std::remove_cvref_t<decltype(std::declval<const K&>().operand_types)>,
                                     xel::NumericType>;

using E = IrExpr;
// The two operator columns differ only for add, subtract and multiply; comparisons use one
// operator for Int and Float alike.
constexpr OperatorKind operator_kinds[] = {
    {E::index_of<E::StringConcat>, Operator::Concat, Operator::Concat},
    {E::index_of<E::NumericAdd>, Operator::IntAdd, Operator::FloatAdd},
    {E::index_of<E::NumericSubtract>, Operator::IntSubtract, Operator::FloatSubtract},
    {E::index_of<E::NumericMultiply>, Operator::IntMultiply, Operator::FloatMultiply},
    {E::index_of<E::Equals>, Operator::Equals, Operator::Equals},
    {E::index_of<E::NotEquals>, Operator::NotEquals, Operator::NotEquals},
    {E::index_of<E::LessThan>, Operator::LessThan, Operator::LessThan},
    {E::index_of<E::GreaterThan>, Operator::GreaterThan, Operator::GreaterThan},
    {E::index_of<E::LessThanOrEqual>, Operator::LessThanOrEqual, Operator::LessThanOrEqual},
    {E::index_of<E::GreaterThanOrEqual>, Operator::GreaterThanOrEqual, Operator::GreaterThanOrEqual},
    {E::index_of<E::LogicalAnd>, Operator::And, Operator::And},
    {E::index_of<E::LogicalOr>, Operator::Or, Operator::Or},
};

/// By `Operator`, in the order of the enum.
constexpr std::string_view default_tokens[] = {
    " + ", " + ", " + ", " - ", " - ", " * ", " * ", " == ", " != ", " < ", " > ", " <= ", " >= ", " && ", " || ",
};
// Checks the count only, so a new operator needs its token at the matching position as well.
static_assert(std::size(default_tokens) == static_cast<std::size_t>(Operator::Or) + 1);

}  // namespace

// Accepts only kinds listed in operator_kinds; any other expression ends in unreachable(). A
// NumericAdd over Float operands gives FloatAdd, over Int operands IntAdd.
Operator operator_of(const IrExpr& expr) {
  const auto row = std::find_if(std::begin(operator_kinds), std::end(operator_kinds),
                                [&](const OperatorKind& k) { return k.kind == expr.node.index(); });
  if (row == std::end(operator_kinds)) unreachable();
  const bool floats = std::visit(
      [](const auto& kind) {
        // Decided at compile time, because kinds without operand_types would not compile in the
        // first branch.
        if constexpr (NumericKind<std::decay_t<decltype(kind)>>) {
          return kind.operand_types == xel::NumericType::Float;
        } else {
          return false;
        }
      },
      expr.node);
  return floats ? row->on_floats : row->on_ints;
}

std::string_view default_token(Operator op) { return default_tokens[static_cast<std::size_t>(op)]; }

bool is_int_arithmetic(Operator op) {
  return op == Operator::IntAdd || op == Operator::IntSubtract || op == Operator::IntMultiply;
}

bool is_float_arithmetic(Operator op) {
  return op == Operator::FloatAdd || op == Operator::FloatSubtract || op == Operator::FloatMultiply;
}

// Looks through arrays and record fields to any depth. An array without an element type holds
// none, nor does a record without fields.
bool holds_trusted_html(const xel::Type& type) {
  if (type.is<xel::Type::TrustedHTML>()) return true;
  if (const auto* array = type.get_if<xel::Type::Array>()) {
    return array->element && holds_trusted_html(**array->element);
  }
  if (const auto* record = type.get_if<xel::Type::Record>()) {
    return std::any_of(record->fields.begin(), record->fields.end(),
                       [](const auto& field) { return holds_trusted_html(field.second); });
  }
  return false;
}

// Keeps the first read of each name, in the order met, and skips `bound`, the name that the
// enclosing statement itself defines. The stored type is a pointer into `expr`.
void ReadList::add(const IrExpr& expr, std::string_view bound) {
  const auto* var = std::get_if<IrExpr::Var>(&expr.node);
  if (var != nullptr && var->name.text() != bound && seen.insert(var->name.text()).second) {
    reads.push_back({var->name.text(), &var->kind});
  }
}

void ReadList::add(const std::vector<OutsideRead>& more, std::string_view bound) {
  for (const OutsideRead& read : more) {
    if (read.name != bound && seen.insert(read.name).second) reads.push_back(read);
  }
}

// The reads of a statement and its blocks, less the variables bound inside it. Results are kept by
// the statement's address, so nested blocks are not walked again; the reference returned belongs
// to `memo`, and the statements must not move while it is in use.
const std::vector<OutsideRead>& statement_reads(const IrStatement& statement, StatementReads& memo) {
  if (auto found = memo.find(&statement); found != memo.end()) return found->second;
  ReadList reads;
  auto body_reads = [&](const std::vector<IrStatement>& body, std::string_view bound) {
    for (const IrStatement& child : body) reads.add(statement_reads(child, memo), bound);
  };
  // The statement's own expression is added with no bound name, since a loop or let variable
  // exists only in the body: looping x over x still reads the outer x.
  if (const IrExpr* expr = statement.expr()) traverse_expr(*expr, [&](const IrExpr& e) { reads.add(e); });
  if (const auto* s = statement.get_if<IrStatement::If>()) {
    body_reads(s->body, {});
    if (s->else_body) body_reads(*s->else_body, {});
  } else if (const auto* s = statement.get_if<IrStatement::For>()) {
    body_reads(s->body, s->var.text());
  } else if (const auto* s = statement.get_if<IrStatement::Let>()) {
    body_reads(s->body, s->var.text());
  }
  return memo.emplace(&statement, std::move(reads.reads)).first->second;
}

// `bound` hides a name in the bodies but not in `head`, which is evaluated outside them. A null
// body is skipped, so an absent else block can be passed as it is.
std::vector<OutsideRead> outside_reads(const IrExpr& head, std::initializer_list<const std::vector<IrStatement>*> bodies,
                                       std::string_view bound) {
  ReadList reads;
  traverse_expr(head, [&](const IrExpr& e) { reads.add(e); });
  StatementReads memo;
  for (const std::vector<IrStatement>* body : bodies) {
    if (body == nullptr) continue;
    for (const IrStatement& statement : *body) reads.add(statement_reads(statement, memo), bound);
  }
  // A member is not moved implicitly on return, so without std::move the list would be copied.
  return std::move(reads.reads);
}

// `print` makes the body and `define` wraps it under the new name, which is returned for the call.
// If two functions were taken before and none is pending, this one is _part3, and a block moved
// out while it prints becomes _part4.
std::string BlockMover::move(const std::function<Doc()>& print,
                             const std::function<Doc(const std::string& name, Doc body)>& define) {
  // The place is taken first: the functions of deeper blocks are complete
  // before this one, yet follow it.
  const std::size_t place = functions_.size();
  const std::string name = "_part" + std::to_string(taken_ + place + 1);
  functions_.emplace_back();
  // The body starts a new function, so its nesting is counted from zero; the count of the
  // surrounding function is put back afterwards.
  const std::size_t open = std::exchange(open_, 0);
  Doc body = print();
  open_ = open;
  // Stored by index, because moves made during `print` may have grown the vector and invalidated a
  // reference to the slot.
  functions_[place] = define(name, std::move(body));
  return name;
}

// Hands over the pending functions and leaves none behind. Their number is added to `taken_`
// first, so names stay unique across calls: after three are taken, the next is _part4.
std::vector<Doc> BlockMover::take() {
  taken_ += functions_.size();
  return std::exchange(functions_, {});
}

}  // namespace ir::transpile
