#pragma once
// The command line of `kiv`: the command tree with its help, version and
// usage-error texts, and the record `Cli` the process arguments parse into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

/// The five subcommands, in the order of the help and of the dispatch.
struct Commands {
  struct Init {
    /// The name of a row of the table of targets ("javascript").
    std::string target;
    friend bool operator==(const Init&, const Init&) = default;
  };
  struct Lsp {
    friend bool operator==(const Lsp&, const Lsp&) = default;
  };
  struct Compile {
    std::optional<std::string> projectdir;
    friend bool operator==(const Compile&, const Compile&) = default;
  };
  struct Dev {
    std::optional<std::string> projectdir;
    std::uint16_t port;
    std::string host;
    friend bool operator==(const Dev&, const Dev&) = default;
  };
  struct Fmt {
    std::string filename;
    friend bool operator==(const Fmt&, const Fmt&) = default;
  };
  using Variant = std::variant<Init, Lsp, Compile, Dev, Fmt>;
};

/// What parsing the arguments ends in when it does not yield a `Cli`: a text
/// for standard output (help, version; status 0) or standard error (usage
/// errors; status 2).
struct ParseExit {
  std::string text;
  bool to_stderr;
  int status;
  friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

class Command;

/// The parsed command line.
struct Cli {
  /// Absent when no subcommand was named.
  std::optional<Commands::Variant> subcommand;

  /// Parses the process arguments; prints help, version or a usage error and
  /// ends the process itself in every case that yields no `Cli`.
  static Cli parse(int argc, char** argv);

  /// Parses `args` (the first one the program path) without side effects.
  static std::variant<Cli, ParseExit> try_parse(const std::vector<std::string>& args);

  /// The command tree; its usage lines name the program "kiv".
  static Command command();
};

/// The command tree in a printable form.
class Command {
 public:
  explicit Command(std::string bin_name) : bin_name_(std::move(bin_name)) {}

  /// The top-level help text, ending in a line break.
  std::string render_help() const;

 private:
  std::string bin_name_;
};

/// The address that follows "The kiv compiler - " in the about text.
inline constexpr std::string_view HOMEPAGE = "https://kiv-lang.org";

/// The version text's number.
inline constexpr std::string_view VERSION = "0.2.2";

}  // namespace cli
