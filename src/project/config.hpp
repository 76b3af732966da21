#pragma once
// kiv.toml: the records a project's configuration is read into, the check
// that exactly one target is configured, and the writer `init` uses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "project/targets.hpp"

namespace project::config {

/// `[css.tailwind]`: the Tailwind input CSS file, relative to the root.
struct TailwindConfig {
  std::string input;
  friend bool operator==(const TailwindConfig&, const TailwindConfig&) = default;
};

/// `[css]`: `mode` is stored and never interpreted.
struct CssConfig {
  std::optional<std::string> mode;
  std::optional<TailwindConfig> tailwind;
  friend bool operator==(const CssConfig&, const CssConfig&) = default;
};

/// One configured target: the name of its row in the table of targets and
/// its settings; a copy independent of its `KivConfig`.
struct TargetConfig {
  std::string name;
  TargetSettings settings;

  const std::string& output() const { return settings.output; }
  /// The shell commands of `dev`.
  const std::vector<std::string>& compile_and_run() const { return settings.compile_and_run; }

  friend bool operator==(const TargetConfig&, const TargetConfig&) = default;
};

/// `[target]`: the configured targets, in the order of the table of targets.
struct TargetSection {
  std::vector<TargetConfig> configured;

  /// The settings of the target named `name`, or null.
  const TargetSettings* find(std::string_view name) const;
  TargetSettings* find(std::string_view name);

  friend bool operator==(const TargetSection&, const TargetSection&) = default;
};

/// The contents of kiv.toml.
struct KivConfig {
  CssConfig css;
  TargetSection target;

  /// Reads and validates the whole text of kiv.toml against the table of
  /// targets (the built-in one without `targets`). The error's message is
  /// the TOML reader's ("TOML parse error at line L, column C" with an
  /// excerpt and the message) or a `ConfigError`'s text; no context added.
  static base::Result<KivConfig> read(std::string_view text);
  static base::Result<KivConfig> read(std::string_view text, const TargetTable& targets);

  /// The first configured target in the table's order; a broken invariant
  /// when there is none.
  TargetConfig get_target() const;

  /// The configuration as TOML text: records in declaration order, absent
  /// optional values left out, one empty line between tables.
  std::string to_toml_string() const;
  std::string to_toml_string(const TargetTable& targets) const;

  friend bool operator==(const KivConfig&, const KivConfig&) = default;
};

}  // namespace project::config

namespace project {
using config::KivConfig;
using config::TargetConfig;
}  // namespace project
