#pragma once
// Long statement lists divided into parts, each printed as a function of
// its own, for targets whose compilers take time and memory that grow much
// faster than the function they compile, or whose frames grow with it. The
// room of one function is counted in statements, those of its blocks
// included, or in what each statement takes of it; the target prints what
// fits where it stands and calls a function for each part:
//
//     StatementParts parts(256);
//     Doc body = parts.print(statements, printer);

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ir/ast.hpp"
#include "ir/transpile/printer.hpp"

namespace ir::transpile {

/// What one statement takes of a function's room by itself, without its
/// bodies.
using OwnCost = std::size_t (*)(const IrStatement& statement);

/// What `statement` takes, itself and the statements of its bodies at any
/// depth, each taking `own`; `limit` for any number past it.
std::size_t held_by(const IrStatement& statement, std::size_t limit, OwnCost own);

/// What the statements `from` to `to` hold together, of what each holds
/// (`held`).
std::size_t held_total(const std::vector<std::size_t>& held, std::size_t from, std::size_t to);

/// The capacity of parts for statements that hold `total` together, at
/// least `max`: parts filled in order up to it hold, as neighbours, more
/// than it together, so there are at most `left` of them (at least 2).
inline std::size_t part_capacity(std::size_t max, std::size_t total, std::size_t left) {
  return std::max(max, (2 * total + left - 2) / (left - 1));
}

/// Room kept back for the calls of the parts planned after the one being
/// printed: taken from `left` (no more than it has) while this lives.
class Reserved {
 public:
  Reserved(std::size_t& left, std::size_t amount) : left_(left), amount_(std::min(left, amount)) { left_ -= amount_; }
  ~Reserved() { left_ += amount_; }
  Reserved(const Reserved&) = delete;
  Reserved& operator=(const Reserved&) = delete;

 private:
  std::size_t& left_;
  std::size_t amount_;
};

/// Where the parts of the statements `begin` to `end` start, each filled
/// in order while what they hold (`held`) stays within `capacity`; a
/// statement that holds more is a part alone. `end` comes last.
std::vector<std::size_t> part_starts(const std::vector<std::size_t>& held, std::size_t begin, std::size_t end,
                                     std::size_t capacity);

/// What the statements `begin` to `end` of `statements` read from outside
/// themselves: each variable once, in order of first reading, with the
/// type of that read; each statement's found once in `memo`.
std::vector<OutsideRead> reads_from_outside(const std::vector<IrStatement>& statements, std::size_t begin,
                                            std::size_t end, StatementReads& memo);

/// How a target prints for `StatementParts`.
struct PartPrinter {
  /// A new function whose body is `body` (the statements `from` to `to` of
  /// `statements`), and the statement that calls it here.
  using Call = std::function<Doc(const std::vector<IrStatement>& statements, std::size_t from, std::size_t to, Doc body)>;

  /// One statement where it stands, with its bodies as they are.
  std::function<Doc(const IrStatement&)> whole;
  /// One statement where it stands, its bodies printed through
  /// `StatementParts::print` again.
  std::function<Doc(const IrStatement&)> opened;
  Call call;
};

/// The printer of a target whose `opened` prints statement lists through
/// `StatementParts` and whose copy `whole` prints them as they are; both
/// outlive it.
template <typename Target>
PartPrinter part_printer(const Target& whole, const Target& opened, PartPrinter::Call call) {
  return {[&whole](const IrStatement& statement) { return whole.transpile_statement(statement); },
          [&opened](const IrStatement& statement) { return opened.transpile_statement(statement); },
          std::move(call)};
}

/// The room left in the function being printed, and the choice of what
/// stands in it and what moves into parts. The function printed first
/// has `max_statements` of room, as has every part; each statement takes
/// `own` of it, one unless the target says otherwise.
class StatementParts {
 public:
  explicit StatementParts(std::size_t max_statements, OwnCost own = nullptr)
      : max_(max_statements), left_(max_statements), own_(own) {}

  /// Whether the function has room left for `statements` as they are.
  bool fits(const std::vector<IrStatement>& statements) const;

  /// The statements in list order, one hard line break between
  /// neighbours: where the function has room for them, as they are; else
  /// in parts, each part's call one statement here.
  Doc print(const std::vector<IrStatement>& statements, const PartPrinter& printer);

 private:
  Doc print(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& held, std::size_t begin,
            std::size_t end, const PartPrinter& printer);
  /// The statements `from` to `to`, which hold `total`, where they stand,
  /// appended to `docs`.
  void whole(const std::vector<IrStatement>& statements, std::size_t from, std::size_t to, std::size_t total,
             const PartPrinter& printer, std::vector<Doc>& docs);
  /// The statement `index`, which does not fit in what is left.
  Doc one(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& held, std::size_t index,
          const PartPrinter& printer);
  /// The statements `from` to `to` in a function of their own.
  Doc part(const std::vector<IrStatement>& statements, const std::vector<std::size_t>& held, std::size_t from,
           std::size_t to, const PartPrinter& printer);
  void spend(std::size_t statements) { left_ -= std::min(left_, statements); }

  std::size_t max_;
  std::size_t left_;
  OwnCost own_;
};

}  // namespace ir::transpile
