#include "ir/evaluator.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/common.hpp"
#include "base/environment.hpp"
#include "base/error.hpp"

namespace ir::evaluator {

namespace {

/// The text of `json_text` appended to `out`, which stops (false) as soon
/// as it holds more than `max_bytes`: escaping may make a text six times
/// longer, so the bound is checked as it grows, not once at the end.
bool append_json_string(std::string& out, std::string_view text, std::size_t max_bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  auto unicode_escape = [&](unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xF];
  };
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (out.size() > max_bytes) [[unlikely]] return false;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      // Escaped so that the text cannot close or open markup when it stands
      // inside a <script> element.
      case '<':
      case '>':
      case '&': unicode_escape(c); break;
      default:
        if (c < 0x20) {
          unicode_escape(c);
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 end lines in older JavaScript engines.
          unicode_escape(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out.size() <= max_bytes;
}

bool append_json(std::string& out, const nlohmann::json& value, std::size_t max_bytes) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      // JSON has no infinity or NaN; JavaScript writes null for them.
      const double number = value.get<double>();
      out += std::isfinite(number) ? float_text(number) : "null";
      break;
    }
    case nlohmann::json::value_t::string:
      return append_json_string(out, value.get_ref<const std::string&>(), max_bytes);
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const nlohmann::json& element : value) {
        if (!first) out += ',';
        first = false;
        if (!append_json(out, element, max_bytes)) return false;
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann's objects are std::map: members come in byte order.
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (!append_json_string(out, key, max_bytes)) return false;
        out += ':';
        if (!append_json(out, member, max_bytes)) return false;
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::binary: base::broken_invariant("binary JSON value");
  }
  return out.size() <= max_bytes;
}

}  // namespace

std::string float_text(double value) {
  // The shortest round-trip digits, in scientific form: d[.ddd]e±XX.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
  if (ec != std::errc()) base::broken_invariant("float does not fit its buffer");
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
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_pos + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (digits == "0") return out + "0.0";

  // value = d1.d2...dn × 10^exponent
  const int length = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (length <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - length), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return out;
  }
  out += digits[0];
  if (length > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += std::to_string(exponent);
  return out;
}

std::string json_text(const nlohmann::json& value) {
  std::string out;
  append_json(out, value, std::numeric_limits<std::size_t>::max());
  return out;
}

namespace {

using nlohmann::json;

/// What one node of a value takes besides its text.
constexpr std::size_t NODE_BYTES = sizeof(json);

/// `a + b`, or the largest size when that does not fit.
std::size_t add_bytes(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

/// What a copy of `value` takes: a node each, and the bytes of its texts
/// and member names. The count stops once it passes `stop_past`, so that
/// measuring a value costs no more than copying the bound's worth.
std::size_t value_bytes(const json& value, std::size_t stop_past) {
  std::size_t bytes = NODE_BYTES;
  if (value.is_string()) return add_bytes(bytes, value.get_ref<const std::string&>().size());
  if (value.is_array()) {
    for (const json& element : value) {
      if (bytes > stop_past) break;
      bytes = add_bytes(bytes, value_bytes(element, stop_past - bytes));
    }
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (bytes > stop_past) break;
      bytes = add_bytes(bytes, add_bytes(name.size(), value_bytes(member, stop_past - bytes)));
    }
  }
  return bytes;
}

/// The variables of one evaluation: parameters, loop and Let variables,
/// each bound to a value that outlives its binding (a parameter, a part of
/// one, or a value the binding statement made and keeps for its body).
using JsonEnvironment = base::Environment<const json*>;

/// The value of an expression: either a view of a value that outlives the
/// expression's evaluation (a bound variable or a part of one), so that
/// reading a parameter copies nothing, or a value the expression made.
/// Only the made kind owns anything; a view never points into a made value.
class Value {
 public:
  Value() = default;
  /// A made value of `bytes` (as `value_bytes` counts them); by default one
  /// node without text: a number, a boolean or null.
  explicit Value(json&& made, std::size_t bytes = NODE_BYTES) : made_(std::move(made)), bytes_(bytes) {}
  Value(Value&&) = default;
  Value& operator=(Value&&) = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  static Value view(const json& value) {
    Value result;
    result.viewed_ = &value;
    return result;
  }

  const json& get() const { return viewed_ ? *viewed_ : made_; }

  /// What a copy of the value takes, counted up to a little past
  /// `stop_past`: a made value knows it, a view is measured.
  std::size_t bytes(std::size_t stop_past) const {
    if (viewed_ != nullptr || bytes_ == UNKNOWN) return value_bytes(get(), stop_past);
    return bytes_;
  }

  /// The value for a new value to hold: moved when made here, copied only
  /// from a view.
  json take() && { return viewed_ ? *viewed_ : std::move(made_); }

  /// The member `name` of an object, or null: a view into a view, moved out
  /// of a made object.
  Value member(const std::string& name) && {
    const json& object = get();
    if (!object.is_object()) return Value(json(nullptr));
    auto found = object.find(name);
    if (found == object.end()) return Value(json(nullptr));
    if (viewed_) return view(*found);
    return Value(std::move(made_[name]), UNKNOWN);
  }

 private:
  static constexpr std::size_t UNKNOWN = std::numeric_limits<std::size_t>::max();

  json made_;
  std::size_t bytes_ = NODE_BYTES;
  const json* viewed_ = nullptr;
};

// Lenient readings of operands: a value of another kind reads as false, 0,
// 0.0 or the empty text.

bool as_bool(const json& value) { return value.is_boolean() && value.get<bool>(); }

std::int64_t as_int(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const std::uint64_t u = value.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(u)
               : 0;
  }
  return 0;
}

double as_float(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

std::string_view as_text(const json& value) {
  if (!value.is_string()) return {};
  return value.get_ref<const std::string&>();
}

json int_number(std::int64_t value) {
  if (value >= 0) return json(static_cast<std::uint64_t>(value));
  return json(value);
}

/// A Float value. Infinities and NaN stay as they are, as every target's
/// float64 arithmetic keeps them: 1e308 * 10.0 is greater than 1e308.
json float_number(double value) { return json(value); }

/// Two's complement arithmetic that wraps on overflow.
std::int64_t wrap(std::uint64_t value) { return static_cast<std::int64_t>(value); }

/// A binding made for the run of one body. The IR that reaches the
/// evaluator binds no name that is still bound (alpha renaming sees to
/// that), but IR that skipped the passes may: then the outer binding and
/// those above it are lifted off, the new one shadows it for the body, and
/// `unbind` puts everything back as it was. Only the pointers move, so the
/// values stay where their views point.
class ScopedBinding {
 public:
  ScopedBinding(JsonEnvironment& environment, const std::string& name, const json* value)
      : environment_(environment) {
    if (!environment.lookup(name)) {
      environment.push(name, value);
      return;
    }
    // Lift the stack down to and including the old binding of `name`.
    do {
      auto popped = environment.pop();
      lifted_.emplace_back(std::move(popped.name), popped.value);
    } while (lifted_.back().first != name);
    for (std::size_t i = lifted_.size() - 1; i-- > 0;) {
      environment.push(lifted_[i].first, lifted_[i].second);
    }
    environment.push(name, value);
  }

  /// Removes the binding, restoring what it shadowed.
  void unbind() {
    environment_.pop();
    if (lifted_.empty()) return;
    for (std::size_t i = 0; i + 1 < lifted_.size(); ++i) {
      lifted_[i].second = environment_.pop().value;
    }
    for (std::size_t i = lifted_.size(); i-- > 0;) {
      environment_.push(lifted_[i].first, lifted_[i].second);
    }
  }

 private:
  JsonEnvironment& environment_;
  std::vector<std::pair<std::string, const json*>> lifted_;
};

std::string size_text(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  if (bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KB";
  return std::to_string(bytes) + " bytes";
}

std::string time_text(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

/// The HTML written so far, within the render's bounds. A write that would
/// pass the size bound is dropped and marks the page full; so is a value
/// that would pass it, before it is made (a text, array or record longer
/// than the page may hold is refused rather than made). The loops look at
/// the mark each round, and at the clock and the cancel flag every few
/// hundred rounds, or sooner after large values, so that an ordinary page
/// pays next to nothing for them.
class Page {
 public:
  explicit Page(const RenderLimits& limits) : limits_(limits) {
    if (limits.max_time.count() > 0) deadline_ = std::chrono::steady_clock::now() + limits.max_time;
  }

  void write(std::string_view text) {
    if (text.size() <= html_.capacity() - html_.size()) [[likely]] {
      html_.append(text);
    } else if (grow(text.size())) {
      html_.append(text);
    }
  }

  /// Writes `text` escaped for HTML, a piece at a time, so that the escaped
  /// copy never takes more than a piece past the bound.
  void write_escaped(std::string_view text) {
    if (text.size() <= ESCAPED_PIECE) [[likely]] return write(base::escape_html(text));
    // Escaping never shortens a text.
    if (passes(add_bytes(html_.size(), text.size()))) {
      full_ = Full::html;
      return;
    }
    for (std::size_t at = 0; at < text.size() && full_ == Full::none; at += ESCAPED_PIECE) {
      write(base::escape_html(text.substr(at, ESCAPED_PIECE)));
    }
  }

  /// Once per loop round: whether the render must stop (`stop_error` says why).
  bool must_stop() {
    if (full_ != Full::none) return true;
    return spend(1);
  }

  /// Before a value of `bytes` is made: whether the render must stop, the
  /// value being larger than the page may hold, or the time up. A large
  /// value counts as many rounds, so that the clock is looked at sooner.
  bool must_stop_making(std::size_t bytes) {
    if (full_ != Full::none) return true;
    if (passes(bytes)) {
      full_ = Full::value;
      return true;
    }
    return spend(1 + bytes / BYTES_PER_ROUND);
  }

  /// The size that the bound counts a value up to.
  std::size_t max_bytes() const { return limits_.max_html_bytes; }

  base::CommandError stop_error() const {
    if (full_ != Full::none) return full_error();
    auto stopped = look();
    return stopped ? std::move(*stopped) : base::CommandError(std::string(STOPPED_BY_BOUND));
  }

  /// The page, or why it stopped.
  base::Result<std::string> finish() && {
    if (full_ != Full::none) return full_error();
    return std::move(html_);
  }

 private:
  static constexpr unsigned ROUNDS_BETWEEN_LOOKS = 256;
  /// A value of this many bytes counts as one more round.
  static constexpr std::size_t BYTES_PER_ROUND = 64 * 1024;
  static constexpr std::size_t ESCAPED_PIECE = 64 * 1024;

  enum class Full { none, html, value };

  /// The one rule of the size bound, for the page and for each value.
  bool passes(std::size_t bytes) const { return bytes > limits_.max_html_bytes; }

  /// Counts `rounds` more; true when the look that falls due stops the render.
  bool spend(std::size_t rounds) {
    if (rounds < countdown_) [[likely]] {
      countdown_ -= static_cast<unsigned>(rounds);
      return false;
    }
    countdown_ = ROUNDS_BETWEEN_LOOKS;
    return look().has_value();
  }

  // Grows as a string does, doubling, but never past the bound, so that
  // the memory a page takes stays within it.
  [[gnu::noinline]] bool grow(std::size_t more) {
    const std::size_t needed = add_bytes(html_.size(), more);
    if (passes(needed)) {
      full_ = Full::html;
      return false;
    }
    // A string's own reserve may double past what it is asked for; a fresh
    // one takes exactly that.
    std::string bigger;
    bigger.reserve(std::min(std::max(needed, 2 * html_.capacity()), limits_.max_html_bytes));
    bigger.append(html_);
    html_.swap(bigger);
    return true;
  }

  base::CommandError full_error() const {
    return base::CommandError(std::string(STOPPED_BY_BOUND) +
                              (full_ == Full::value ? "a value it made passed " : "its HTML passed ") +
                              size_text(limits_.max_html_bytes) + ", the most one render may write");
  }

  std::optional<base::CommandError> look() const {
    if (limits_.cancel != nullptr && limits_.cancel->load(std::memory_order_relaxed)) {
      return base::CommandError(std::string(STOPPED_BY_BOUND) + "the server is stopping");
    }
    if (deadline_ && std::chrono::steady_clock::now() > *deadline_) {
      return base::CommandError(std::string(STOPPED_BY_BOUND) + "it ran past " + time_text(limits_.max_time) +
                                ", the longest one render may take");
    }
    return std::nullopt;
  }

  const RenderLimits& limits_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::string html_;
  unsigned countdown_ = ROUNDS_BETWEEN_LOOKS;
  Full full_ = Full::none;
};

base::Result<void> eval_statements(const std::vector<IrStatement>& statements,
                                     JsonEnvironment& environment, Page& output);
base::Result<Value> evaluate_expr(const IrExpr& expression, JsonEnvironment& environment, Page& output);

/// Runs `body` with `var` bound to `value`, which must outlive the run.
base::Result<void> run_bound(const std::vector<IrStatement>& body, const xel::VarName& var,
                               const json& value, JsonEnvironment& environment, Page& output) {
  ScopedBinding binding(environment, var.text(), &value);
  base::Result<void> result = eval_statements(body, environment, output);
  // On failure the evaluation is abandoned with its environment.
  if (result) binding.unbind();
  return result;
}

base::Result<void> eval_statements(const std::vector<IrStatement>& statements,
                                     JsonEnvironment& environment, Page& output) {
  for (const IrStatement& statement : statements) {
    if (const auto* s = statement.get_if<IrStatement::Write>()) {
      output.write(s->content);
    } else if (const auto* s = statement.get_if<IrStatement::WriteExpr>()) {
      auto value = evaluate_expr(s->expr, environment, output);
      if (!value) return std::move(value).error();
      std::string_view text = as_text(value->get());
      if (s->escape) {
        output.write_escaped(text);
      } else {
        output.write(text);
      }
    } else if (const auto* s = statement.get_if<IrStatement::If>()) {
      auto condition = evaluate_expr(s->condition, environment, output);
      if (!condition) return std::move(condition).error();
      const bool taken = condition->get().is_boolean() && condition->get().get<bool>();
      const std::vector<IrStatement>* branch = taken ? &s->body : s->else_body ? &*s->else_body : nullptr;
      if (branch) {
        base::Result<void> result = eval_statements(*branch, environment, output);
        if (!result) return result;
      }
    } else if (const auto* s = statement.get_if<IrStatement::For>()) {
      // The array (viewed or made) lives in this frame for the whole loop,
      // so each element is bound where it is.
      auto array = evaluate_expr(s->array, environment, output);
      if (!array) return std::move(array).error();
      if (!array->get().is_array()) continue;
      for (const json& element : array->get()) {
        // Only a loop makes a page grow without end.
        if (output.must_stop()) [[unlikely]] return output.stop_error();
        base::Result<void> result = run_bound(s->body, s->var, element, environment, output);
        if (!result) return result;
      }
    } else if (const auto* s = statement.get_if<IrStatement::Let>()) {
      auto value = evaluate_expr(s->value, environment, output);
      if (!value) return std::move(value).error();
      base::Result<void> result = run_bound(s->body, s->var, value->get(), environment, output);
      if (!result) return result;
    }
  }
  return {};
}

/// Evaluates both operands, left first; stops at the first failure.
template <typename K>
std::optional<base::CommandError> operands(const K& kind, JsonEnvironment& environment, Page& output,
                                             Value& left, Value& right) {
  auto l = evaluate_expr(*kind.left, environment, output);
  if (!l) return std::move(l).error();
  auto r = evaluate_expr(*kind.right, environment, output);
  if (!r) return std::move(r).error();
  left = std::move(*l);
  right = std::move(*r);
  return std::nullopt;
}

template <typename Int, typename Float>
json arithmetic(xel::NumericType type, const json& left, const json& right, Int int_op,
                Float float_op) {
  if (type == xel::NumericType::Int) {
    return int_number(wrap(int_op(static_cast<std::uint64_t>(as_int(left)),
                                  static_cast<std::uint64_t>(as_int(right)))));
  }
  return float_number(float_op(as_float(left), as_float(right)));
}

template <typename Compare>
bool ordering(xel::NumericType type, const json& left, const json& right, Compare compare) {
  if (type == xel::NumericType::Int) return compare(as_int(left), as_int(right));
  return compare(as_float(left), as_float(right));
}

bool equal(xel::EquatableType type, const json& left, const json& right) {
  switch (type) {
    // A parameter value of the wrong kind only equals the same value.
    case xel::EquatableType::String: return left == right;
    case xel::EquatableType::Bool: return as_bool(left) == as_bool(right);
    case xel::EquatableType::Int: return as_int(left) == as_int(right);
    case xel::EquatableType::Float: return as_float(left) == as_float(right);
  }
  return false;
}

base::Result<Value> evaluate_expr(const IrExpr& expression, JsonEnvironment& environment, Page& output) {
  using E = IrExpr;
  const auto& node = expression.node;
  Value left_value;
  Value right_value;
  auto both = [&](const auto& kind) { return operands(kind, environment, output, left_value, right_value); };
  // Read only after `both` has set the operands.
  auto left = [&]() -> const json& { return left_value.get(); };
  auto right = [&]() -> const json& { return right_value.get(); };
  auto compare = [&](const auto& kind, auto op) -> base::Result<Value> {
    if (auto error = both(kind)) return std::move(*error);
    return Value(json(ordering(kind.operand_types, left(), right(), op)));
  };
  switch (expression.typed_kind()) {
    case xel::TypedExprKind::Var: {
      const auto& var = std::get<E::Var>(node);
      const json* const* value = environment.lookup(var.name.text());
      if (!value) return base::CommandError("Undefined variable: " + var.name.text());
      return Value::view(**value);
    }
    case xel::TypedExprKind::PropertyAccess: {
      const auto& access = std::get<E::PropertyAccess>(node);
      auto object = evaluate_expr(*access.object, environment, output);
      if (!object) return object;
      return std::move(*object).member(access.property.text());
    }
    case xel::TypedExprKind::StringLiteral: {
      const std::string& text = std::get<E::StringLiteral>(node).value;
      return Value(json(text), NODE_BYTES + text.size());
    }
    case xel::TypedExprKind::BooleanLiteral: return Value(json(std::get<E::BooleanLiteral>(node).value));
    case xel::TypedExprKind::FloatLiteral: return Value(float_number(std::get<E::FloatLiteral>(node).value));
    case xel::TypedExprKind::IntLiteral: return Value(int_number(std::get<E::IntLiteral>(node).value));
    // An array or record that holds a variable several times copies it
    // each time: its size is counted before each element is copied in.
    case xel::TypedExprKind::ArrayLiteral: {
      json array = json::array();
      std::size_t bytes = NODE_BYTES;
      for (const E& element : std::get<E::ArrayLiteral>(node).elements) {
        auto value = evaluate_expr(element, environment, output);
        if (!value) return value;
        bytes = add_bytes(bytes, value->bytes(output.max_bytes()));
        if (output.must_stop_making(bytes)) return output.stop_error();
        array.push_back(std::move(*value).take());
      }
      return Value(std::move(array), bytes);
    }
    case xel::TypedExprKind::ObjectLiteral: {
      json object = json::object();
      std::size_t bytes = NODE_BYTES;
      for (const auto& [name, element] : std::get<E::ObjectLiteral>(node).properties) {
        auto value = evaluate_expr(element, environment, output);
        if (!value) return value;
        bytes = add_bytes(bytes, add_bytes(name.text().size(), value->bytes(output.max_bytes())));
        if (output.must_stop_making(bytes)) return output.stop_error();
        object[name.text()] = std::move(*value).take();
      }
      return Value(std::move(object), bytes);
    }
    case xel::TypedExprKind::JsonEncode: {
      auto value = evaluate_expr(*std::get<E::JsonEncode>(node).value, environment, output);
      if (!value) return value;
      // The text stops growing a little past the bound, which then refuses it.
      std::string text;
      append_json(text, value->get(), output.max_bytes());
      if (output.must_stop_making(text.size())) return output.stop_error();
      const std::size_t bytes = NODE_BYTES + text.size();
      return Value(json(std::move(text)), bytes);
    }
    case xel::TypedExprKind::EnvLookup: {
      auto key = evaluate_expr(*std::get<E::EnvLookup>(node).key, environment, output);
      if (!key) return key;
      if (!key->get().is_string()) return base::CommandError("EnvLookup key must be a string");
      const char* value = std::getenv(key->get().get_ref<const std::string&>().c_str());
      if (!value || !base::is_valid_utf8(value)) return Value(json(""));
      std::string text(value);
      const std::size_t bytes = NODE_BYTES + text.size();
      return Value(json(std::move(text)), bytes);
    }
    case xel::TypedExprKind::StringConcat: {
      if (auto error = both(std::get<E::StringConcat>(node))) return std::move(*error);
      if (!left().is_string() || !right().is_string()) {
        return base::CommandError("String concatenation requires two strings");
      }
      const std::string& l = left().get_ref<const std::string&>();
      const std::string& r = right().get_ref<const std::string&>();
      // Checked before the text is made: a text that doubles at each of a
      // few dozen levels would otherwise take the machine's memory.
      if (output.must_stop_making(l.size() + r.size())) return output.stop_error();
      std::string joined;
      joined.reserve(l.size() + r.size());
      joined.append(l).append(r);
      const std::size_t bytes = NODE_BYTES + joined.size();
      return Value(json(std::move(joined)), bytes);
    }
    case xel::TypedExprKind::NumericAdd: {
      const auto& k = std::get<E::NumericAdd>(node);
      if (auto error = both(k)) return std::move(*error);
      return Value(arithmetic(k.operand_types, left(), right(), std::plus<std::uint64_t>(), std::plus<double>()));
    }
    case xel::TypedExprKind::NumericSubtract: {
      const auto& k = std::get<E::NumericSubtract>(node);
      if (auto error = both(k)) return std::move(*error);
      return Value(arithmetic(k.operand_types, left(), right(), std::minus<std::uint64_t>(), std::minus<double>()));
    }
    case xel::TypedExprKind::NumericMultiply: {
      const auto& k = std::get<E::NumericMultiply>(node);
      if (auto error = both(k)) return std::move(*error);
      return Value(arithmetic(k.operand_types, left(), right(), std::multiplies<std::uint64_t>(),
                              std::multiplies<double>()));
    }
    case xel::TypedExprKind::Negation: {
      auto operand = evaluate_expr(*std::get<E::Negation>(node).operand, environment, output);
      if (!operand) return operand;
      return Value(json(!as_bool(operand->get())));
    }
    case xel::TypedExprKind::Equals: {
      const auto& k = std::get<E::Equals>(node);
      if (auto error = both(k)) return std::move(*error);
      return Value(json(equal(k.operand_types, left(), right())));
    }
    case xel::TypedExprKind::NotEquals: {
      const auto& k = std::get<E::NotEquals>(node);
      if (auto error = both(k)) return std::move(*error);
      return Value(json(!equal(k.operand_types, left(), right())));
    }
    case xel::TypedExprKind::LessThan: return compare(std::get<E::LessThan>(node), std::less<>());
    case xel::TypedExprKind::GreaterThan: return compare(std::get<E::GreaterThan>(node), std::greater<>());
    case xel::TypedExprKind::LessThanOrEqual: return compare(std::get<E::LessThanOrEqual>(node), std::less_equal<>());
    case xel::TypedExprKind::GreaterThanOrEqual: return compare(std::get<E::GreaterThanOrEqual>(node), std::greater_equal<>());
    case xel::TypedExprKind::LogicalAnd: {
      // No short cut: both operands are always evaluated.
      if (auto error = both(std::get<E::LogicalAnd>(node))) return std::move(*error);
      return Value(json(as_bool(left()) && as_bool(right())));
    }
    case xel::TypedExprKind::LogicalOr: {
      if (auto error = both(std::get<E::LogicalOr>(node))) return std::move(*error);
      return Value(json(as_bool(left()) || as_bool(right())));
    }
  }
  base::broken_invariant("unknown expression kind");
}

}  // namespace

base::Result<std::string> evaluate_entrypoint(const IrEntrypoint& entrypoint,
                                                const std::unordered_map<std::string, json>& arguments,
                                                std::string_view /*mode*/, const RenderLimits& limits) {
  // The environment views the arguments, which outlive the evaluation.
  JsonEnvironment environment;
  Page output(limits);
  for (const auto& parameter : entrypoint.parameters) {
    auto argument = arguments.find(parameter.first.text());
    if (argument != arguments.end()) environment.push(parameter.first.text(), &argument->second);
  }
  base::Result<void> result = eval_statements(entrypoint.body, environment, output);
  if (!result) return std::move(result).error();
  return std::move(output).finish();
}

}  // namespace ir::evaluator
