#pragma once
// kiv.toml: the records a project's configuration is read into, the check
// that exactly one target is configured, and the writer `init` uses.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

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

/// `[target.javascript]`.
struct JavascriptTargetConfig {
  std::string output;
  std::vector<std::string> compile_and_run;
  friend bool operator==(const JavascriptTargetConfig&, const JavascriptTargetConfig&) = default;
};

/// `[target.typescript]`.
struct TypescriptTargetConfig {
  std::string output;
  std::vector<std::string> compile_and_run;
  friend bool operator==(const TypescriptTargetConfig&, const TypescriptTargetConfig&) = default;
};

/// `[target.python]`.
struct PythonTargetConfig {
  std::string output;
  std::vector<std::string> compile_and_run;
  friend bool operator==(const PythonTargetConfig&, const PythonTargetConfig&) = default;
};

/// `[target.go]`; `package` names the generated Go package.
struct GoTargetConfig {
  std::string output;
  std::vector<std::string> compile_and_run;
  std::string package;
  friend bool operator==(const GoTargetConfig&, const GoTargetConfig&) = default;
};

/// `[target]`: holds nothing but the four target names.
struct TargetSection {
  std::optional<JavascriptTargetConfig> javascript;
  std::optional<TypescriptTargetConfig> typescript;
  std::optional<PythonTargetConfig> python;
  std::optional<GoTargetConfig> go;
  friend bool operator==(const TargetSection&, const TargetSection&) = default;
};

/// The one configured target, a copy independent of its `KivConfig`.
struct TargetConfig {
  struct Javascript {
    JavascriptTargetConfig config;
    friend bool operator==(const Javascript&, const Javascript&) = default;
  };
  struct Typescript {
    TypescriptTargetConfig config;
    friend bool operator==(const Typescript&, const Typescript&) = default;
  };
  struct Python {
    PythonTargetConfig config;
    friend bool operator==(const Python&, const Python&) = default;
  };
  struct Go {
    GoTargetConfig config;
    friend bool operator==(const Go&, const Go&) = default;
  };
  std::variant<Javascript, Typescript, Python, Go> kind;

  /// The output path every kind carries.
  const std::string& output() const;
  /// The shell commands of `dev` every kind carries.
  const std::vector<std::string>& compile_and_run() const;

  friend bool operator==(const TargetConfig&, const TargetConfig&) = default;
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

/// The contents of kiv.toml.
struct KivConfig {
  CssConfig css;
  TargetSection target;

  /// Reads and validates the whole text of kiv.toml. The error's message is
  /// the TOML reader's ("TOML parse error at line L, column C" with an
  /// excerpt and the message) or a `ConfigError`'s text; no context added.
  static common::Result<KivConfig> from_toml_str(std::string_view text);

  /// The first configured target (javascript, typescript, python, go); a
  /// broken invariant when there is none.
  TargetConfig get_target() const;

  /// The configuration as TOML text: records in declaration order, absent
  /// optional values left out, one empty line between tables.
  std::string to_toml_string() const;

  friend bool operator==(const KivConfig&, const KivConfig&) = default;
};

}  // namespace project::config

namespace project {
using config::ConfigError;
using config::KivConfig;
using config::TargetConfig;
}  // namespace project
