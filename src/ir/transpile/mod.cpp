/*
 * Spells numbers for printed code, finds out whether an escaping write occurs in the entrypoints,
 * and joins printed lines. The functions keep no state between calls. Failures that can only be
 * internal errors end in common::broken_invariant instead of a returned error.
 */
#include "ir/transpile/mod.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "error.hpp"

namespace ir::transpile {

void unreachable() { common::broken_invariant("internal error: entered unreachable code"); }

std::string int_text(std::int64_t value) { return std::to_string(value); }

// Finite values come out without an exponent: digits and exponent are read from the scientific
// form, then the point is placed again. 1234.5 gives digits 12345 and exponent 3, so the point
// goes after four digits; 0.00012 gives 12 and -4, so three zeros follow "0.". Negative zero keeps
// its sign, as "-0".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Shortest round-trip digits in scientific form (d[.ddd]e±XX), then laid
  // out positionally.
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) common::broken_invariant("float does not fit its buffer");
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  std::string_view exponent_text = text.substr(e_pos + 1);
  // std::from_chars accepts a minus sign but no plus; with the plus left in, the exponent would
  // stay 0.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (digits == "0") return out + "0";

  // value = d1.d2...dn × 10^exponent
  const int length = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (length <= exponent + 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - length), '0');
  } else {
    const auto point = static_cast<std::size_t>(exponent + 1);
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

// Stops at the first top-level statement in which the traversal meets an escaping write.
bool escape_used(const std::vector<IrEntrypoint>& entrypoints) {
  for (const IrEntrypoint& entrypoint : entrypoints) {
    for (const IrStatement& statement : entrypoint.body) {
      bool found = false;
      statement.traverse([&](const IrStatement& s) {
        if (const auto* write = s.get_if<IrStatement::WriteExpr>()) found = found || write->escape;
      });
      if (found) return true;
    }
  }
  return false;
}

Doc join_lines(std::vector<Doc> docs) { return layout::join(std::move(docs), layout::hardline()); }

}  // namespace ir::transpile
