/*
 * Turns the argument list into either a Cli or a ParseExit, driven by one static table of
 * subcommands that the help texts and the parser both read, so the two agree. try_parse judges the
 * first argument after the program path and hands what follows to parse_subcommand or
 * parse_help_subcommand. parse_subcommand stores values under their argument ids, checks that the
 * required ones are there, fills in defaults and then builds the matching alternative of Commands.
 * Help texts and usage errors travel back as values carrying a stream and a status; printing them
 * and exiting is left to parse.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>

#include "base/common.hpp"
#include "project/targets.hpp"
#include "terminal/style.hpp"

namespace cli {

using base::lossy_utf8;

namespace {

// One argument of a subcommand as the help and the parser see it.
struct ArgSpec {
  // Key under which parse_subcommand stores the value and looks it up again. The value check for
  // "port" compares it too, so a renamed id must change in those places as well.
  std::string_view id;
  char short_name;  // 0 for none
  std::string_view long_name;  // empty for a positional
  std::string_view value_name;
  std::string_view help;
  bool required;
  // Checked like a typed value, so a default that its own argument would refuse ends in a usage
  // error.
  std::optional<std::string_view> default_value;
  // Empty when no fixed list applies. Otherwise the value must equal one entry, and the match is
  // kept in `target`, which the init branch reads.
  std::vector<std::string_view> possible_values;

  bool positional() const { return long_name.empty(); }
};

// The order of `args` matters: positionals are filled in that order, and help rows are listed in
// it.
struct SubcommandSpec {
  std::string_view name;
  std::string_view about;
  std::vector<ArgSpec> args;
};

// The views copy no characters, so the text behind the table's names must live as long as the
// static list in subcommands() that keeps them.
std::vector<std::string_view> target_names() {
  std::vector<std::string_view> names;
  for (const auto& target : project::TargetTable::builtin()) names.push_back(target.name);
  return names;
}

// Built on the first call and kept until the process ends, so pointers from find_subcommand stay
// valid. A new row also needs a branch at the end of parse_subcommand, which otherwise stops with
// a broken invariant. "help" has no row: it is handled by name before the table is searched.
const std::vector<SubcommandSpec>& subcommands() {
  static const std::vector<SubcommandSpec> specs = {
      {"init",
       "Initialize a new kiv project",
       {{"target", 0, "", "TARGET", "Target language for the project", true, std::nullopt, target_names()}}},
      {"lsp", "Run the Language Server Protocol (LSP) server", {}},
      {"compile",
       "Compile kiv templates using target from kiv.toml",
       {{"projectdir", 0, "projectdir", "PROJECTDIR", "Path to project root", false, std::nullopt, {}}}},
      {"dev",
       "Start development server for serving kiv templates from a manifest",
       {{"projectdir", 0, "projectdir", "PROJECTDIR", "Path to project root", false, std::nullopt, {}},
        {"port", 'p', "port", "PORT", "Port to serve on", false, "33861", {}},
        {"host", 0, "host", "HOST", "Host to bind to", false, "127.0.0.1", {}}}},
      {"fmt",
       "Format a kiv file",
       {{"filename", 0, "", "FILENAME", "Path to the file to format", true, std::nullopt, {}}}},
  };
  return specs;
}

constexpr std::string_view HELP_ABOUT = "Print this message or the help of the given subcommand(s)";

const SubcommandSpec* find_subcommand(std::string_view name) {
  for (const auto& spec : subcommands()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

std::string join(const std::vector<std::string_view>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// "--port <PORT>" for an option, "<TARGET>" for a positional.
std::string arg_display(const ArgSpec& arg) {
  if (arg.positional()) return "<" + std::string(arg.value_name) + ">";
  return "--" + std::string(arg.long_name) + " <" + std::string(arg.value_name) + ">";
}

// The port of `dev` gives "Port to serve on [default: 33861]".
std::string arg_help_text(const ArgSpec& arg) {
  std::string text(arg.help);
  if (arg.default_value) text += " [default: " + std::string(*arg.default_value) + "]";
  if (!arg.possible_values.empty()) {
    text += " [possible values: " + join(arg.possible_values, ", ") + "]";
  }
  return text;
}

struct HelpRow {
  std::string left;
  std::string right;
};

// One section of aligned rows under a heading.
std::string render_section(std::string_view heading, const std::vector<HelpRow>& rows) {
  std::size_t width = 0;
  // Width is counted in bytes, which equals columns as long as the left texts are ASCII.
  for (const auto& row : rows) width = std::max(width, row.left.size());
  std::string out = std::string(heading) + ":\n";
  for (const auto& row : rows) {
    out += "  " + row.left;
    if (!row.right.empty()) {
      // The subtraction cannot wrap, as `width` is the largest left size. In the options of `dev`
      // the widest left text has 29 bytes, so "-h, --help" with 10 gets 29 - 10 + 2 = 21 spaces.
      out.append(width - row.left.size() + 2, ' ');
      out += row.right;
    }
    out += '\n';
  }
  return out;
}

std::string subcommand_usage(const std::string& bin, const SubcommandSpec& spec) {
  std::string usage = bin + " " + std::string(spec.name);
  bool has_options = false;
  // The help flag is not in the spec and does not count: `init` shows "kiv init <TARGET>", while
  // `compile` shows "kiv compile [OPTIONS]".
  for (const auto& arg : spec.args) has_options |= !arg.positional();
  if (has_options) usage += " [OPTIONS]";
  for (const auto& arg : spec.args) {
    if (arg.positional()) usage += " " + arg_display(arg);
  }
  return usage;
}

std::string subcommand_help(const std::string& bin, const SubcommandSpec& spec) {
  std::string out = std::string(spec.about) + "\n\nUsage: " + subcommand_usage(bin, spec) + "\n\n";
  std::vector<HelpRow> positionals;
  std::vector<HelpRow> options;
  for (const auto& arg : spec.args) {
    if (arg.positional()) {
      positionals.push_back({arg_display(arg), arg_help_text(arg)});
    } else {
      // Long-only options line up under the "-h, " of the help flag.
      std::string flags = arg.short_name != 0 ? std::string("-") + arg.short_name + ", " : std::string("    ");
      options.push_back({flags + arg_display(arg), arg_help_text(arg)});
    }
  }
  // Added by hand because the parser answers this flag without a spec entry; it also gives `lsp`,
  // which has no arguments, a row to show.
  options.push_back({"-h, --help", "Print help"});
  if (!positionals.empty()) out += render_section("Arguments", positionals) + "\n";
  out += render_section("Options", options);
  return out;
}

std::string top_help(const std::string& bin) {
  std::string out = "The kiv compiler - " + std::string(HOMEPAGE) + "\n\nUsage: " + bin +
                    " [COMMAND]\n\n";
  std::vector<HelpRow> commands;
  for (const auto& spec : subcommands()) commands.push_back({std::string(spec.name), std::string(spec.about)});
  commands.push_back({"help", std::string(HELP_ABOUT)});
  out += render_section("Commands", commands) + "\n";
  out += render_section("Options", {{"-h, --help", "Print help"}, {"-V, --version", "Print version"}});
  return out;
}

std::string help_subcommand_help(const std::string& bin) {
  return std::string(HELP_ABOUT) + "\n\nUsage: " + bin + " help [COMMAND]...\n\n" +
         render_section("Arguments", {{"[COMMAND]...", "Print help for the subcommand(s)"}});
}

// A usage error: "error: " and the text, the usage line when given, and the
// closing hint.
ParseExit usage_error(const std::string& text, const std::optional<std::string>& usage) {
  // Standard error is the stream asked about because that is where this text will be printed.
  std::string out = terminal::styles_enabled(terminal::Stream::Stderr)
                        ? "\x1b[1m\x1b[31merror:\x1b[0m " + text + "\n"
                        : "error: " + text + "\n";
  if (usage) out += "\nUsage: " + *usage + "\n";
  out += "\nFor more information, try '--help'.\n";
  return {std::move(out), true, 2};
}

ParseExit stdout_exit(std::string text) { return {std::move(text), false, 0}; }

// The reason a port text is refused, in the words of a signed 64-bit integer
// reader followed by the range check; nullopt when it is accepted.
std::optional<std::string> port_error(std::string_view text, std::uint16_t& port) {
  // Reached by "--port=", whose inline value is empty. `port` is written only when the text is
  // accepted.
  if (text.empty()) return "cannot parse integer from empty string";
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return "invalid digit found in string";
  }
  // Accumulate as a negative number so that the most negative value fits.
  constexpr long long min = std::numeric_limits<long long>::min();
  long long value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return "invalid digit found in string";
    int digit = c - '0';
    // Tests for overflow before it happens; division rounds toward zero, which gives the exact
    // limit. With value -922337203685477580, digit 8 passes and yields the minimum, while for
    // digit 9 the limit is -922337203685477579 and the text is refused.
    if (value < (min + digit) / 10) {
      return negative ? "number too small to fit in target type" : "number too large to fit in target type";
    }
    value = value * 10 - digit;
  }
  if (!negative) {
    // The text 9223372036854775808 accumulates to exactly the minimum, which has no positive
    // counterpart, so negating it would overflow.
    if (value == min) return "number too large to fit in target type";
    value = -value;
  }
  // "+80" gives 80 and "-0" gives 0, both accepted; "65536" and "-5" are refused here with the
  // number in the message.
  if (value < 0 || value > 65535) return std::to_string(value) + " is not in 0..=65535";
  port = static_cast<std::uint16_t>(value);
  return std::nullopt;
}

// A lone "-" does not count, so it can serve as a value or a positional. "-5" does count: `--port
// -5` reports a missing value, whereas `--port=-5` gets as far as the range check.
bool is_flag_like(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Parses the arguments that follow the name of `spec`.
std::variant<Cli, ParseExit> parse_subcommand(const std::string& bin, const SubcommandSpec& spec,
                                              const std::vector<std::string>& args, std::size_t first) {
  const std::string usage = subcommand_usage(bin, spec);
  if (spec.name == "init" && first == args.size()) {
    // `kiv init` alone shows its help, as an error.
    return ParseExit{subcommand_help(bin, spec), true, 2};
  }
  // An entry means the argument was given, which the checks for repeats, missing arguments and
  // defaults rely on. The keys are views of ids in the static table.
  std::map<std::string_view, std::string> values;
  std::uint16_t port = 0;
  std::optional<std::string> target;
  bool only_positional = false;

  // Stores one value, converting it at once as the argument's kind demands.
  auto assign = [&](const ArgSpec& arg, const std::string& value) -> std::optional<ParseExit> {
    // Positionals need no such test, since the loop below offers only a slot that has no value
    // yet.
    if (!arg.positional() && values.count(arg.id) > 0) {
      return usage_error("the argument '" + arg_display(arg) + "' cannot be used multiple times", usage);
    }
    // Comes before the UTF-8 test, so a target with invalid bytes is reported as an invalid value,
    // with the list of possible ones.
    if (!arg.possible_values.empty()) {
      if (std::find(arg.possible_values.begin(), arg.possible_values.end(), value) != arg.possible_values.end()) {
        target = value;
      }
      if (!target) {
        return usage_error("invalid value '" + lossy_utf8(value) + "' for '" + arg_display(arg) +
                               "'\n  [possible values: " + join(arg.possible_values, ", ") + "]",
                           std::nullopt);
      }
    } else if (!base::is_valid_utf8(value)) {
      return usage_error("invalid UTF-8 was detected in one or more arguments", usage);
    } else if (arg.id == "port") {
      if (auto reason = port_error(value, port)) {
        return usage_error("invalid value '" + value + "' for '" + arg_display(arg) + "': " + *reason,
                           std::nullopt);
      }
    }
    // The port's text is stored too, although the number is already in `port`: without the entry
    // the default would later overwrite it.
    values[arg.id] = value;
    return std::nullopt;
  };
  auto unexpected = [&](std::string_view shown) {
    return usage_error("unexpected argument '" + lossy_utf8(shown) + "' found", usage);
  };

  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const ArgSpec* option = nullptr;
    std::optional<std::string> inline_value;
    // Only the first "--" is a separator; a second one is taken as a positional, like everything
    // after the first.
    if (!only_positional && arg == "--") {
      only_positional = true;
      continue;
    }
    // Arguments are judged in order, so `dev --port x -h` reports the bad port and never gets to
    // the help.
    if (!only_positional && (arg == "-h" || arg == "--help")) {
      return stdout_exit(subcommand_help(bin, spec));
    }
    if (!only_positional && arg.rfind("--", 0) == 0) {
      std::string_view name = std::string_view(arg).substr(2);
      // Splits at the first '=', so further ones stay in the value: "--host=a=b" gives "a=b".
      if (auto eq = name.find('='); eq != std::string_view::npos) {
        inline_value = std::string(name.substr(eq + 1));
        name = name.substr(0, eq);
      }
      for (const auto& candidate : spec.args) {
        if (!candidate.positional() && candidate.long_name == name) option = &candidate;
      }
      if (option == nullptr) return unexpected("--" + std::string(name));
    } else if (!only_positional && is_flag_like(arg)) {
      for (const auto& candidate : spec.args) {
        if (candidate.short_name != 0 && candidate.short_name == arg[1]) option = &candidate;
      }
      if (option == nullptr) {
        // Counts the bytes of the whole first character, continuation bytes included, so that the
        // message does not cut a multibyte character in half.
        std::size_t length = 1;
        while (1 + length < arg.size() && (static_cast<unsigned char>(arg[1 + length]) & 0xC0) == 0x80) ++length;
        return unexpected("-" + arg.substr(1, length));
      }
      std::string rest = arg.substr(2);
      // "-p8080" and "-p=8080" both give "8080", and "-p=" gives an empty value. A bare "-p"
      // leaves this unset, so the next argument is used.
      if (!rest.empty()) inline_value = rest[0] == '=' ? rest.substr(1) : rest;
    }
    if (option != nullptr) {
      std::string value;
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size() && !is_flag_like(args[i + 1])) {
        // Advances the loop as well, so the value is not read again as a positional.
        value = args[++i];
      } else {
        return usage_error("a value is required for '" + arg_display(*option) + "' but none was supplied",
                           usage);
      }
      if (auto exit = assign(*option, value)) return *exit;
      continue;
    }
    const ArgSpec* slot = nullptr;
    for (const auto& candidate : spec.args) {
      if (candidate.positional() && values.count(candidate.id) == 0) {
        slot = &candidate;
        break;
      }
    }
    if (slot == nullptr) return unexpected(arg);
    if (auto exit = assign(*slot, arg)) return *exit;
  }

  std::vector<std::string> missing;
  for (const auto& arg : spec.args) {
    // Gathers every missing argument first, so that one error names them all.
    if (arg.required && values.count(arg.id) == 0) missing.push_back(arg_display(arg));
  }
  if (!missing.empty()) {
    std::string text = "the following required arguments were not provided:";
    for (const auto& name : missing) text += "\n  " + name;
    return usage_error(text, usage);
  }
  for (const auto& arg : spec.args) {
    // Runs after the loop because assign refuses an option that already has a value: a default
    // stored earlier would make the user's own look like a repeat.
    if (arg.default_value && values.count(arg.id) == 0) {
      if (auto exit = assign(arg, std::string(*arg.default_value))) return *exit;
    }
  }
  auto text = [&](std::string_view id) -> std::optional<std::string> {
    auto found = values.find(id);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };

  Cli cli;
  if (spec.name == "init") {
    // Cannot be empty here: TARGET is required, and assign lets it through only after setting
    // `target`. The host of `dev` is likewise present through its default.
    cli.subcommand = Commands::Init{*target};
  } else if (spec.name == "lsp") {
    cli.subcommand = Commands::Lsp{};
  } else if (spec.name == "compile") {
    cli.subcommand = Commands::Compile{text("projectdir")};
  } else if (spec.name == "dev") {
    cli.subcommand = Commands::Dev{text("projectdir"), port, *text("host")};
  } else if (spec.name == "fmt") {
    cli.subcommand = Commands::Fmt{*text("filename")};
  } else {
    base::broken_invariant("no command built for subcommand " + std::string(spec.name));
  }
  return cli;
}

std::variant<Cli, ParseExit> parse_help_subcommand(const std::string& bin, const std::vector<std::string>& args,
                                                   std::size_t first) {
  if (first == args.size()) return stdout_exit(top_help(bin));
  const std::string& name = args[first];
  std::string text;
  if (name == "help") {
    text = help_subcommand_help(bin);
  } else if (const auto* spec = find_subcommand(name)) {
    text = subcommand_help(bin, *spec);
  } else {
    return usage_error("unrecognized subcommand '" + lossy_utf8(name) + "'", bin + " help [COMMAND]...");
  }
  // The subcommands have no subcommands of their own.
  if (first + 1 < args.size()) {
    // The first name is judged before this, so `kiv help foo bar` complains about "foo" and `kiv
    // help dev bar` about "bar".
    return usage_error("unrecognized subcommand '" + lossy_utf8(args[first + 1]) + "'",
                       bin + " help [COMMAND]...");
  }
  return stdout_exit(std::move(text));
}

}  // namespace

std::string Command::render_help() const { return top_help(bin_name_); }

Command Cli::command() { return Command("kiv"); }

std::variant<Cli, ParseExit> Cli::try_parse(const std::vector<std::string>& args) {
  std::string bin = "kiv";
  if (!args.empty()) {
    std::string_view path = args[0];
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/usr/bin/kiv" gives "kiv". A path ending in '/' or a name that is not valid UTF-8 keeps the
    // fallback.
    if (!name.empty() && base::is_valid_utf8(name)) bin = std::string(name);
  }
  const std::string top_usage = bin + " [COMMAND]";
  // Each branch of the body returns, so only the first argument is judged here; options of a
  // subcommand must follow its name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return stdout_exit(top_help(bin));
    if (arg == "-V" || arg == "--version") return stdout_exit("kiv " + std::string(VERSION) + "\n");
    if (arg == "--") {
      if (i + 1 < args.size()) {
        return usage_error("unexpected argument '" + lossy_utf8(args[i + 1]) + "' found", top_usage);
      }
      // `kiv --` alone means the same as no arguments: a Cli without a subcommand.
      return Cli{};
    }
    if (is_flag_like(arg)) {
      std::string shown = arg;
      if (arg.rfind("--", 0) == 0) {
        // Hides the value: "--foo=1" is shown as "--foo". Without '=' the search gives npos and
        // the whole argument is kept.
        shown = arg.substr(0, arg.find('='));
      } else {
        std::size_t length = 1;
        while (1 + length < arg.size() && (static_cast<unsigned char>(arg[1 + length]) & 0xC0) == 0x80) ++length;
        shown = arg.substr(0, 1 + length);
      }
      return usage_error("unexpected argument '" + lossy_utf8(shown) + "' found", top_usage);
    }
    if (arg == "help") return parse_help_subcommand(bin, args, i + 1);
    if (const auto* spec = find_subcommand(arg)) return parse_subcommand(bin, *spec, args, i + 1);
    return usage_error("unrecognized subcommand '" + lossy_utf8(arg) + "'", top_usage);
  }
  return Cli{};
}

Cli Cli::parse(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto outcome = try_parse(args);
  // get_if gives null when the outcome holds the other alternative, so the std::get below cannot
  // throw.
  if (auto* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);
  const auto& exit = std::get<ParseExit>(outcome);
  if (exit.to_stderr) {
    terminal::eprint(exit.text);
  } else {
    terminal::print(exit.text);
  }
  std::exit(exit.status);
}

}  // namespace cli
