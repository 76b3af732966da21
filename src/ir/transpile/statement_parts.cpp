/*
 * Fits a statement list into functions of bounded size: it weighs each statement together with its
 * nested bodies, prints what fits in place and sends the rest to new functions through the
 * printer's callbacks. The public print weighs the list once and hands it to the private one,
 * which recurses through one and part. They share left_, which falls as statements are placed,
 * while part swaps in a full max_ for the body of a new function.
 */
#include "ir/transpile/statement_parts.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace ir::transpile {

namespace {

/// Adds to `count` what `body` takes, stopping at `limit`.
void add_held(const std::vector<IrStatement>& body, std::size_t limit, OwnCost own, std::size_t& count) {
  for (const IrStatement& statement : body) {
    if (count >= limit) return;
    // The nested call gets only the room still open, so its clamped result cannot push count past
    // limit, and a huge body is not walked to its end.
    count += held_by(statement, limit - count, own);
  }
}

std::size_t one_statement(const IrStatement&) { return 1; }

}  // namespace

std::size_t held_total(const std::vector<std::size_t>& held, std::size_t from, std::size_t to) {
  std::size_t total = 0;
  for (std::size_t i = from; i < to; ++i) total += held[i];
  return total;
}

std::size_t held_by(const IrStatement& statement, std::size_t limit, OwnCost own) {
  std::size_t count = own(statement);
  if (const auto* s = statement.get_if<IrStatement::If>()) {
    add_held(s->body, limit, own, count);
    if (s->else_body) add_held(*s->else_body, limit, own, count);
  } else if (const auto* s = statement.get_if<IrStatement::For>()) {
    add_held(s->body, limit, own, count);
  } else if (const auto* s = statement.get_if<IrStatement::Let>()) {
    add_held(s->body, limit, own, count);
  }
  // A result equal to limit means that much or more, so callers ask for one past their room. At a
  // cost of one each, an if with two plain statements in its body and one in its else takes 4, but
  // 3 under a limit of 3.
  return std::min(count, limit);
}

std::vector<OutsideRead> reads_from_outside(const std::vector<IrStatement>& statements, std::size_t begin,
                                            std::size_t end, StatementReads& memo) {
  ReadList reads;
  for (std::size_t i = begin; i < end; ++i) reads.add(statement_reads(statements[i], memo));
  return std::move(reads.reads);
}

std::vector<std::size_t> part_starts(const std::vector<std::size_t>& held, std::size_t begin, std::size_t end,
                                     std::size_t capacity) {
  std::vector<std::size_t> starts{begin};
  std::size_t filled = 0;
  for (std::size_t i = begin; i < end; ++i) {
    // A part must hold a statement before it can close, so an oversized one leaves no empty part
    // before it. With capacity 8, held values 3, 4, 5, 10, 1 from index 0 give starts 0, 2, 3, 4
    // and the end, 5.
    if (i > starts.back() && filled + held[i] > capacity) {
      starts.push_back(i);
      filled = 0;
    }
    filled += held[i];
  }
  starts.push_back(end);
  return starts;
}

bool StatementParts::fits(const std::vector<IrStatement>& statements) const {
  std::size_t total = 0;
  for (const IrStatement& statement : statements) {
    if (total > left_) return false;
    total += held_by(statement, left_ + 1, own_ != nullptr ? own_ : one_statement);
  }
  return total <= left_;
}

Doc StatementParts::print(const std::vector<IrStatement>& statements, const PartPrinter& printer) {
  std::vector<std::size_t> held;
  held.reserve(statements.size());
  // One past the room of a whole function is as good as any more.
  for (const IrStatement& statement : statements) {
    held.push_back(held_by(statement, max_ + 1, own_ != nullptr ? own_ : one_statement));
  }
  return print(statements, held, 0, statements.size(), printer);
}

Doc StatementParts::print(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& held,
                          std::size_t begin, std::size_t end, const PartPrinter& printer) {
  const std::size_t total = held_total(held, begin, end);
  std::vector<Doc> docs;
  if (total <= left_) {
    whole(statements, begin, end, total, printer, docs);
    return join_lines(std::move(docs));
  }
  if (end - begin == 1) return one(statements, held, begin, printer);
  // part_capacity divides by left - 1, so with less than two left the whole range moves out behind
  // a single call.
  if (left_ < 2) return part(statements, held, begin, end, printer);
  const std::vector<std::size_t> starts = part_starts(held, begin, end, part_capacity(max_, total, left_));
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    const std::size_t from = starts[k];
    const std::size_t to = starts[k + 1];
    // A part stands here as it is when there is room for it beside the
    // calls of the parts after it.
    const Reserved later(left_, starts.size() - 2 - k);
    if (const std::size_t part_total = held_total(held, from, to); part_total <= left_) {
      whole(statements, from, to, part_total, printer, docs);
    } else if (to - from > 1) {
      docs.push_back(part(statements, held, from, to, printer));
    } else {
      docs.push_back(one(statements, held, from, printer));
    }
  }
  return join_lines(std::move(docs));
}

void StatementParts::whole(const std::vector<IrStatement>& statements, std::size_t from, std::size_t to,
                           std::size_t total, const PartPrinter& printer, std::vector<Doc>& docs) {
  spend(total);
  for (std::size_t i = from; i < to; ++i) docs.push_back(printer.whole(statements[i]));
}

Doc StatementParts::one(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& held,
                        std::size_t index, const PartPrinter& printer) {
  // What a function of its own holds whole moves into one; so does a
  // larger statement when little is left for its bodies. A function that
  // starts with it has room for more than half, so it stands there and its
  // bodies are divided.
  if (held[index] <= max_ || left_ < max_ / 2) return part(statements, held, index, index + 1, printer);
  // Paid before opened runs, because the bodies come back through print and draw on the same
  // left_.
  spend(1);
  return printer.opened(statements[index]);
}

Doc StatementParts::part(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& held,
                         std::size_t from, std::size_t to, const PartPrinter& printer) {
  // The caller's room is set aside while the body is printed and put back before the call is paid
  // from it. Parts inside the body reach printer.call first, so inner functions are handed over
  // before the one that calls them.
  const std::size_t left = std::exchange(left_, max_);
  Doc body = print(statements, held, from, to, printer);
  left_ = left;
  spend(1);
  return printer.call(statements, from, to, std::move(body));
}

}  // namespace ir::transpile
