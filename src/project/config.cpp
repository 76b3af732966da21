/*
 * Turns kiv.toml text into a `KivConfig` and back. On the way in, toml++ parses the text into
 * nodes, and `read_record` matches each table, or an array standing in for it, against a list of
 * `Field`s whose callbacks store into the result and call `read_record` again for nested records.
 * The first failure returns up the chain as a `ReadError`, which `render_toml_error` shows beside
 * its source line. Only then are the number of targets and the target's own `check` tested. On the
 * way out, the records become `Table`s that are joined into text. Both directions take a target's
 * keys from its row in the `TargetTable`.
 */
#include "project/config.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <sstream>
#include <utility>

#include "base/common.hpp"
#include "project/targets.hpp"

namespace project::config {

namespace {

// A reading failure: its message and the span of the key, value or table it
// points at.
struct ReadError {
  std::string message;
  toml::source_region span;
};

using MaybeError = std::optional<ReadError>;

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

std::string float_text(double value) {
  // NaN is the one value that differs from itself. It and the infinities are handled first, so
  // `to_chars` only sees finite numbers.
  if (value != value) return "NaN";
  if (value == std::numeric_limits<double>::infinity()) return "inf";
  if (value == -std::numeric_limits<double>::infinity()) return "-inf";
  // Fixed notation writes out all the digits, 309 before the point for the largest double, so the
  // buffer has to be far larger than for scientific notation.
  char buffer[512];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  // A whole number comes out of `to_chars` without a point; 3.0 gives "3" and becomes "3.0", so
  // the message can't be mistaken for one about an integer.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// What a value found is called in "invalid type: ..., expected ...".
std::string describe(const toml::node& node) {
  switch (node.type()) {
    // `value<T>()` returns an optional. Dereferencing it relies on the case having already matched
    // the node's type.
    case toml::node_type::string: return "string " + quoted_value(*node.value<std::string>());
    case toml::node_type::integer: return "integer `" + std::to_string(*node.value<int64_t>()) + "`";
    case toml::node_type::floating_point: return "floating point `" + float_text(*node.value<double>()) + "`";
    case toml::node_type::boolean: return std::string("boolean `") + (*node.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: {
      std::ostringstream out;
      // `visit` instantiates the lambda for the other node types too; the `if constexpr` leaves it
      // empty for them, so only dates and times are printed.
      node.visit([&](const auto& value) {
        if constexpr (toml::is_date<decltype(value)> || toml::is_time<decltype(value)> ||
                      toml::is_date_time<decltype(value)>) {
          out << value;
        }
      });
      return "datetime `" + out.str() + "`";
    }
  }
}

ReadError invalid_type(const toml::node& node, std::string_view expected) {
  return {"invalid type: " + describe(node) + ", expected " + std::string(expected), node.source()};
}

// Nothing is converted: `mode = 3` fails with "invalid type: integer `3`, expected a string". On
// failure `out` keeps its old value.
MaybeError read_string(const toml::node& node, std::string& out) {
  if (const auto* value = node.as_string()) {
    out = value->get();
    return std::nullopt;
  }
  return invalid_type(node, "a string");
}

// Replaces the contents of `out`. The first element that is not a string ends the reading, and the
// error points at that element rather than at the whole array.
MaybeError read_string_list(const toml::node& node, std::vector<std::string>& out) {
  const auto* array = node.as_array();
  if (array == nullptr) return invalid_type(node, "a sequence");
  out.clear();
  for (const auto& element : *array) {
    std::string text;
    if (auto error = read_string(element, text)) return error;
    out.push_back(std::move(text));
  }
  return std::nullopt;
}

// One declared key of a record.
struct Field {
  std::string_view key;
  bool required;            // in table form
  bool positional_default;  // may be left out at the end of the array form
  // Stores the value through references the callback has captured, so a `Field` must not outlive
  // the record it fills.
  std::function<MaybeError(const toml::node&)> read;
};

// How a record is read: its fields in declaration order, its names for
// messages, and whether it refuses undeclared keys.
struct RecordSpec {
  std::string_view name;  // "CssConfig"
  // Used only in the "invalid length" message; it has to be kept equal to the number of fields
  // passed along with the spec.
  std::size_t arity;
  // Set only for the target section: an unknown target name is an error there, while undeclared
  // keys in the other records are skipped.
  bool deny_unknown_keys;
};

std::string positional_text(const RecordSpec& spec) {
  return "struct " + std::string(spec.name) + " with " + std::to_string(spec.arity) +
         (spec.arity == 1 ? " element" : " elements");
}

std::string quote_key(std::string_view key) { return "`" + std::string(key) + "`"; }

// Accepts a record as a table or as an array with the values in field order. It stops at the first
// error, and fields already read stay written, so a caller must discard the result when an error
// comes back.
MaybeError read_record(const toml::node& node, const RecordSpec& spec, const std::vector<Field>& fields) {
  if (const auto* table = node.as_table()) {
    // The reader's table is ordered by key; errors follow the file's order.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, value] : *table) entries.emplace_back(&key, &value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return before(a.first->source().begin, b.first->source().begin);
    });
    // Runs parallel to `fields`: slot i tells whether the key of field i occurred in the table.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& entry : entries) {
      const toml::key* key = entry.first;
      const toml::node* value = entry.second;
      auto field = std::find_if(fields.begin(), fields.end(), [key](const Field& f) { return f.key == key->str(); });
      if (field == fields.end()) {
        if (!spec.deny_unknown_keys) continue;
        std::string expected;
        for (std::size_t i = 0; i < fields.size(); ++i) {
          expected += (i == 0 ? "" : ", ") + quote_key(fields[i].key);
        }
        return ReadError{"unknown field " + quote_key(key->str()) + ", expected one of " + expected, key->source()};
      }
      seen[static_cast<std::size_t>(field - fields.begin())] = true;
      if (auto error = field->read(*value)) return error;
    }
    // Missing keys are looked for only after the present ones were read, so a wrong type or
    // unknown key is reported first. Having no position of its own, a missing key is reported at
    // its table.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) {
        return ReadError{"missing field " + quote_key(fields[i].key), table->source()};
      }
    }
    return std::nullopt;
  }
  if (const auto* array = node.as_array()) {
    // Elements beyond the last field are ignored. An array that is too short is accepted only if
    // each field left out has `positional_default`: `css = ["x"]` reads, while `css = []` fails
    // with "invalid length 0, expected struct CssConfig with 2 elements".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < array->size()) {
        if (auto error = fields[i].read(*array->get(i))) return error;
      } else if (!fields[i].positional_default) {
        return ReadError{"invalid length " + std::to_string(i) + ", expected " + positional_text(spec),
                         array->source()};
      }
    }
    return std::nullopt;
  }
  return invalid_type(node, "struct " + std::string(spec.name));
}

MaybeError read_tailwind(const toml::node& node, TailwindConfig& out) {
  return read_record(node, {"TailwindConfig", 1, false},
                     {{"input", true, false, [&](const toml::node& n) { return read_string(n, out.input); }}});
}

MaybeError read_css(const toml::node& node, CssConfig& out) {
  return read_record(node, {"CssConfig", 2, false},
                     {{"mode", false, false,
                       [&](const toml::node& n) {
                         // The optional is filled before reading so that `read_string` has a
                         // string to write to. It stays empty when the key is absent, which keeps
                         // a missing `mode` distinct from an empty one when the configuration is
                         // written back.
                         out.mode.emplace();
                         return read_string(n, *out.mode);
                       }},
                      {"tailwind", false, true, [&](const toml::node& n) {
                         out.tailwind.emplace();
                         return read_tailwind(n, *out.tailwind);
                       }}});
}

// Exactly one kind of member is used: `text` when it is set, otherwise `list`, which must then be
// valid. The member pointer is copied into the callback, but `out` is held by reference.
Field target_setting(const TargetField& field, TargetSettings& out) {
  if (field.text != nullptr) {
    return {field.key, field.required, field.positional_default,
            [&out, member = field.text](const toml::node& n) { return read_string(n, out.*member); }};
  }
  return {field.key, field.required, field.positional_default,
          [&out, member = field.list](const toml::node& n) { return read_string_list(n, out.*member); }};
}

MaybeError read_target(const toml::node& node, const Target& target, TargetSettings& out) {
  std::vector<Field> fields;
  for (const auto& field : target.fields) fields.push_back(target_setting(field, out));
  return read_record(node, {target.record_name, target.fields.size(), false}, fields);
}

// Read into one slot per row of the table: the file may name the targets in
// any order, the section keeps the table's.
MaybeError read_target_section(const toml::node& node, const TargetTable& targets, TargetSection& out) {
  // The callbacks below keep references to these slots, so the vector gets its full size here and
  // must not grow afterwards.
  std::vector<std::optional<TargetSettings>> slots(targets.size());
  std::vector<Field> fields;
  std::size_t row = 0;
  for (const auto& target : targets) {
    auto& slot = slots[row++];
    fields.push_back({target.name, false, false, [&slot, &target](const toml::node& n) {
                        slot.emplace();
                        return read_target(n, target, *slot);
                      }});
  }
  // A target the file doesn't name leaves its slot empty and is passed over below; this is how
  // `configured` comes to hold only the targets present.
  auto error = read_record(node, {"TargetSection", targets.size(), true}, fields);
  out.configured.clear();
  row = 0;
  for (const auto& target : targets) {
    if (auto& slot = slots[row++]) out.configured.push_back({std::string(target.name), std::move(*slot)});
  }
  return error;
}

// The source line `line` (1-based) without its line break.
std::string_view source_line(std::string_view text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    auto next = text.find('\n', start);
    // A line past the end of the text gives an empty view, so the excerpt is blank rather than out
    // of range.
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  auto end = text.find('\n', start);
  std::string_view content = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  return content;
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "é" takes two
    // bytes but counts as one.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// "TOML parse error at line L, column C", the excerpt of the line with
// carets under the span, and the message.
std::string render_toml_error(std::string_view text, const std::string& message, const toml::source_region& span) {
  // toml++ counts lines and columns from 1, and 0 means no position. Raising 0 to 1 also keeps
  // `column - 1` below from wrapping around.
  std::size_t line = span.begin.line == 0 ? 1 : span.begin.line;
  std::size_t column = span.begin.column == 0 ? 1 : span.begin.column;
  std::string_view content = source_line(text, line);
  std::size_t last = character_count(content) + 1;
  // A span that runs over several lines is underlined to the end of its first line, the only one
  // shown. Columns 5 to 8 on one line give three carets; an empty span still gets one.
  std::size_t end_column = span.end.line == span.begin.line ? span.end.column : last;
  std::size_t carets = end_column > column ? end_column - column : 1;
  std::string number = std::to_string(line);
  // As wide as the line number, so the bars of the three excerpt rows line up.
  std::string gutter(number.size(), ' ');
  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
  out += gutter + " |\n";
  out += number + " | " + std::string(content) + "\n";
  out += gutter + " | " + std::string(column - 1, ' ') + std::string(carets, '^') + "\n";
  out += message;
  return out;
}

std::vector<std::string> present_targets(const TargetSection& target) {
  std::vector<std::string> names;
  for (const auto& configured : target.configured) names.push_back(configured.name);
  return names;
}

// TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string toml_string_list(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  // Each item ends in a comma, the last one too, which TOML allows in arrays.
  for (const auto& item : items) out += "    " + toml_string(item) + ",\n";
  return out + "]";
}

// A table under its header; tables are joined by one empty line.
struct Table {
  std::string header;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Writes every field of the row, even one the file had left out; such a setting appears as an
// empty string or `[]`.
Table target_table(const Target& target, const TargetSettings& settings) {
  Table table{"target." + std::string(target.name), {}};
  for (const auto& field : target.fields) {
    table.entries.emplace_back(field.key, field.text != nullptr ? toml_string(settings.*field.text)
                                                                : toml_string_list(settings.*field.list));
  }
  return table;
}

}  // namespace

// The pointer refers into `configured` and is invalid once that vector is changed.
const TargetSettings* TargetSection::find(std::string_view name) const {
  for (const auto& target : configured) {
    if (target.name == name) return &target.settings;
  }
  return nullptr;
}

TargetSettings* TargetSection::find(std::string_view name) {
  // Casting const away is allowed because the object is not const in this overload.
  return const_cast<TargetSettings*>(std::as_const(*this).find(name));
}

base::Result<KivConfig> KivConfig::read(std::string_view text) { return read(text, TargetTable::builtin()); }

base::Result<KivConfig> KivConfig::read(std::string_view text, const TargetTable& table) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return base::CommandError(render_toml_error(text, std::string(error.description()), error.source()));
  }
  KivConfig config;
  auto error = read_record(document, {"KivConfig", 2, false},
                           {{"css", false, false, [&](const toml::node& n) { return read_css(n, config.css); }},
                            {"target", false, false,
                             [&](const toml::node& n) { return read_target_section(n, table, config.target); }}});
  // `config` may be half filled at this point; returning the error drops it.
  if (error) return base::CommandError(render_toml_error(text, error->message, error->span));
  auto targets = present_targets(config.target);
  if (targets.empty()) return base::CommandError(ConfigError{ConfigError::NoTargets{}}.to_string());
  if (targets.size() > 1) {
    return base::CommandError(ConfigError{ConfigError::MultipleTargets{std::move(targets)}}.to_string());
  }
  const auto& configured = config.target.configured.front();
  // `check` is optional per row. It runs last, on the single target left, and its message has no
  // source excerpt because the positions are gone by then.
  if (const Target* target = table.find(configured.name); target != nullptr && target->check != nullptr) {
    if (auto invalid = target->check(configured.settings)) return base::CommandError(invalid->to_string());
  }
  return config;
}

// `read` lets through only a configuration with one target, so the failure below concerns a
// `KivConfig` put together in code.
TargetConfig KivConfig::get_target() const {
  if (!target.configured.empty()) return target.configured.front();
  base::broken_invariant("No target found - this indicates a bug in the validation of kiv.toml");
}

std::string KivConfig::to_toml_string() const { return to_toml_string(TargetTable::builtin()); }

std::string KivConfig::to_toml_string(const TargetTable& table) const {
  std::vector<Table> tables;
  Table css_table{"css", {}};
  if (css.mode) css_table.entries.emplace_back("mode", toml_string(*css.mode));
  // A table without keys of its own gets a header only when it holds no
  // tables either, so that it still reads back.
  if (!css_table.entries.empty() || !css.tailwind) tables.push_back(css_table);
  if (css.tailwind) tables.push_back({"css.tailwind", {{"input", toml_string(css.tailwind->input)}}});
  std::vector<Table> targets;
  for (const auto& configured : target.configured) {
    // A target without a row in `table` is left out of the text, so pass the table the
    // configuration was read with.
    if (const Target* row = table.find(configured.name)) targets.push_back(target_table(*row, configured.settings));
  }
  if (targets.empty()) tables.push_back({"target", {}});
  tables.insert(tables.end(), targets.begin(), targets.end());

  std::string out;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (i > 0) out += "\n";
    // Headers and keys are written unquoted, so target names and field keys must be valid bare
    // TOML keys. An empty configuration gives `[css]`, an empty line and `[target]`.
    out += "[" + tables[i].header + "]\n";
    for (const auto& [key, value] : tables[i].entries) out += key + " = " + value + "\n";
  }
  return out;
}

}  // namespace project::config
