/*
 * Supplies the table of targets that a configuration can name, and words the errors about them.
 * Each built-in row joins a name, its configurable fields, an optional check and default settings;
 * Go alone adds a package field and a check of its value. That check yields a ConfigError holding
 * only the rejected name, and the reason is worked out again when the error is turned into text.
 */
#include "project/targets.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>

#include "base/common.hpp"

namespace project::config {

namespace {

constexpr std::string_view GO_KEYWORDS[] = {
    "break",  "case",   "chan",   "const", "continue", "default", "defer",     "else",    "fallthrough",
    "for",    "func",   "go",     "goto",  "if",       "import",  "interface", "map",     "package",
    "range",  "return", "select", "struct", "switch",  "type",    "var",
};

bool is_go_letter(char32_t c) {
  if (c == U'_') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

// Advances by whole code points, so letters outside ASCII count too. A decimal digit passes
// anywhere but at the start: "x2" is accepted, "2x" is not. Bytes that do not decode are refused.
// An empty name would pass, which is why go_package_problem tests for it first.
bool is_go_identifier(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    auto decoded = base::try_decode_utf8(name, i);
    if (!decoded) return false;
    const char32_t c = decoded->code_point;
    const bool digit = u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
    if (!is_go_letter(c) && (i == 0 || !digit)) return false;
    i += decoded->length;
  }
  return true;
}

// Why `package` cannot name a Go package, or nothing when it can.
std::optional<std::string> go_package_problem(std::string_view package) {
  if (package.empty()) return "it is empty";
  if (package == "_") return "the blank identifier cannot name a package";
  // Keywords are spelled like ordinary identifiers, so the identifier test below would let "func"
  // through.
  if (std::find(std::begin(GO_KEYWORDS), std::end(GO_KEYWORDS), package) != std::end(GO_KEYWORDS)) {
    return "it is a Go keyword";
  }
  if (!is_go_identifier(package)) {
    return "it is not a Go identifier (a letter or underscore, then letters, digits and underscores)";
  }
  return std::nullopt;
}

// The package clause of the generated file: anything else fails to build.
std::optional<ConfigError> check_go(const TargetSettings& settings) {
  return ConfigError::check_go_package(settings.package);
}

// Extends the common list, so a field added there reaches the Go target as well.
std::vector<TargetField> go_fields() {
  auto fields = common_target_fields();
  fields.push_back({"package", true, false, &TargetSettings::package});
  return fields;
}

}  // namespace

std::string quoted_value(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::optional<ConfigError> ConfigError::check_go_package(std::string_view package) {
  if (!go_package_problem(package)) return std::nullopt;
  return ConfigError{InvalidGoPackage{std::string(package)}};
}
std::string ConfigError::to_string() const {
  if (const auto* invalid = std::get_if<InvalidGoPackage>(&kind)) {
    // Runs the same test that rejected the name, so the wording cannot drift from the check.
    return "Invalid Go package name " + quoted_value(invalid->package) + " in [target.go]: " +
           go_package_problem(invalid->package).value_or("");
  }
  if (std::holds_alternative<NoTargets>(kind)) {
    return "No targets defined in kiv.toml. Please add a target section (e.g., [target.typescript])";
  }
  std::string list = "[";
  // MultipleTargets is what remains after the two tests above; std::get throws if kind holds
  // another alternative, so a new kind of error needs its own branch before this line.
  const auto& targets = std::get<MultipleTargets>(kind).targets;
  // The separator goes before each name but the first: go and python give ["go", "python"].
  for (std::size_t i = 0; i < targets.size(); ++i) list += (i == 0 ? "\"" : ", \"") + targets[i] + "\"";
  list += "]";
  return "Multiple targets defined (" + list + "). Please specify exactly one target in kiv.toml";
}
std::vector<TargetField> common_target_fields() {
  return {{"output", true, false, &TargetSettings::output},
          {"compile_and_run", false, true, nullptr, &TargetSettings::compile_and_run}};
}

// Built on the first call and shared by every later one.
const TargetTable& TargetTable::builtin() {
  static const TargetTable table({
      {"javascript", "JavaScript", "JavascriptTargetConfig", common_target_fields(), nullptr,
       {"frontend.js", {}, ""}},
      {"typescript", "TypeScript", "TypescriptTargetConfig", common_target_fields(), nullptr,
       {"frontend.ts", {}, ""}},
      {"python", "Python", "PythonTargetConfig", common_target_fields(), nullptr, {"frontend.py", {}, ""}},
      {"go", "Go", "GoTargetConfig", go_fields(), check_go, {"frontend.go", {}, "main"}},
  });
  return table;
}

// The result points into the table's own rows, so it must not outlive the table; null means no row
// has exactly this name.
const Target* TargetTable::find(std::string_view name) const {
  for (const Target& row : rows_) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

void TargetTable::add(Target target) {
  // Lookup stops at the first match, so a second row of the same name could never be found.
  if (find(target.name) != nullptr) base::broken_invariant("Target " + std::string(target.name) + " is already in the table");
  rows_.push_back(std::move(target));
}

}  // namespace project::config
