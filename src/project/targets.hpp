#pragma once
// The table of target languages: everything the command line, `init` and
// the kiv.toml reader know about a target is one row here, so a new target
// is one more row (and its generator in the command layer). Below the
// reader: it knows nothing of kiv.toml as a whole.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace project::config {

/// The settings of one `[target.<name>]` table. Every target has `output`
/// and `compile_and_run`; `package` (the generated Go package) is read only
/// by the targets whose fields name it.
struct TargetSettings {
  std::string output;
  std::vector<std::string> compile_and_run;
  std::string package;
  friend bool operator==(const TargetSettings&, const TargetSettings&) = default;
};

/// The validation error: no target, several, or a Go package clause the
/// generated file could not compile with.
struct ConfigError {
  struct NoTargets {};
  struct MultipleTargets {
    std::vector<std::string> targets;
  };
  /// Not a Go identifier, a keyword, or the blank identifier.
  struct InvalidGoPackage {
    std::string package;
  };
  std::variant<NoTargets, MultipleTargets, InvalidGoPackage> kind;

  /// The `InvalidGoPackage` error for `package`, or nothing when it names a
  /// Go package.
  static std::optional<ConfigError> check_go_package(std::string_view package);

  /// The display text.
  std::string to_string() const;
};

/// A string the way kiv.toml's errors show a value: quoted, with quotes,
/// backslashes and control characters escaped.
std::string quoted_value(std::string_view text);

/// One key of a `[target.<name>]` table and the setting it fills: a string
/// (`text`) or a list of strings (`list`).
struct TargetField {
  std::string_view key;
  /// Must be present in the table form.
  bool required;
  /// May be left out at the end of the array form.
  bool positional_default;
  std::string TargetSettings::*text = nullptr;
  std::vector<std::string> TargetSettings::*list = nullptr;
};

/// A further check of settings that read well ("Invalid Go package name").
using SettingsCheck = std::optional<ConfigError> (*)(const TargetSettings& settings);

/// One target language.
struct Target {
  /// The kiv.toml key under `[target]` and the value of `kiv init <TARGET>`.
  std::string_view name;
  /// Said by `init`: "Initialized JavaScript project".
  std::string_view display_name;
  /// The record named in the reader's type errors ("JavascriptTargetConfig").
  std::string_view record_name;
  /// The keys of its kiv.toml table, in declaration (and array) order.
  std::vector<TargetField> fields;
  /// Run after the table reads; may be null.
  SettingsCheck check;
  /// What `init` writes (output "frontend.<ext>").
  TargetSettings init_settings;
};

/// The targets in the order kiv.toml's `[target]` lists them, the command
/// line offers them and a configuration's first one is chosen.
class TargetTable {
 public:
  TargetTable() = default;
  explicit TargetTable(std::vector<Target> rows) : rows_(std::move(rows)) {}

  /// JavaScript, TypeScript, Python and Go, as the program ships.
  static const TargetTable& builtin();

  /// The row named `name`, or null.
  const Target* find(std::string_view name) const;

  /// Appends a row; the name must not be taken.
  void add(Target target);

  std::size_t size() const { return rows_.size(); }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }

 private:
  std::vector<Target> rows_;
};

/// The fields every target has: the required `output` and the optional
/// `compile_and_run`.
std::vector<TargetField> common_target_fields();

}  // namespace project::config

namespace project {
using config::ConfigError;
using config::Target;
using config::TargetSettings;
using config::TargetTable;
}  // namespace project
