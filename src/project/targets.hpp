#pragma once
// The table of target languages: everything the command line, `init`, the
// kiv.toml reader and `compile` know about a target is one row here, so a
// new target is its generator and one more row.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "project/config.hpp"

namespace ir {
struct IrEntrypoint;
}

namespace project::config {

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

/// Writes the generated module of a project's entrypoints for one target.
using Generator = common::Result<std::string> (*)(const TargetSettings& settings,
                                                  const std::vector<ir::IrEntrypoint>& entrypoints);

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
  /// The timing phase of `compile` ("transpiling to js").
  std::string_view phase;
  Generator generate;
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
using config::Target;
}  // namespace project
