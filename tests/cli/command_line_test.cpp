/*
 * Pins what `Cli::try_parse` makes of whole argument lists: either a ParseExit with its text,
 * stream and status, or a Cli holding the chosen subcommand. `words` builds most of the lists, and
 * `exit_of` or `cli_of` unwraps the side a test expects and records a failure when the other side
 * came back. Exit texts are compared byte for byte with the help constants or with what
 * `usage_error` assembles, so a change of wording, spacing or column width in the output has to be
 * repeated here. The fixture sets NO_COLOR before each test because escape codes would break those
 * comparisons; the last test lifts it to check the styled label.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cli {
namespace command_line_test {
namespace {

// Puts a full path first, as argv[0]. The usage lines expected below start with plain `kiv`, so
// only the last component of that path may appear in them.
std::vector<std::string> words(std::initializer_list<std::string> rest) {
  std::vector<std::string> args = {"/usr/local/bin/kiv"};
  args.insert(args.end(), rest);
  return args;
}

// Uses ADD_FAILURE because the fatal ASSERT macros return without a value and so cannot stand in a
// function that returns one. The empty ParseExit lets the calling test carry on with its remaining
// rows.
ParseExit exit_of(const std::vector<std::string>& args) {
  auto outcome = Cli::try_parse(args);
  if (!std::holds_alternative<ParseExit>(outcome)) {
    ADD_FAILURE() << "parsed, expected an exit";
    return {};
  }
  return std::get<ParseExit>(outcome);
}

// The counterpart of `exit_of`. On an unexpected exit it logs the exit's text, which tells why the
// arguments were refused.
Cli cli_of(const std::vector<std::string>& args) {
  auto outcome = Cli::try_parse(args);
  if (!std::holds_alternative<Cli>(outcome)) {
    ADD_FAILURE() << "exited with: " << std::get<ParseExit>(outcome).text;
    return {};
  }
  return std::get<Cli>(outcome);
}

class CommandLineTest : public ::testing::Test {
 protected:
  // Usage errors are compared without escape codes.
  void SetUp() override { ::setenv("NO_COLOR", "1", 1); }
  // The environment belongs to the whole process, so the variable is removed again. A value set
  // before the test is not brought back.
  void TearDown() override { ::unsetenv("NO_COLOR"); }
};

// Expected in full for `--help`, `-h`, `help` and the tree rendered without parsing. The
// descriptions start two spaces after the longest name, `compile`, so a longer subcommand name
// would move the whole column.
const char* const TOP_HELP =
    "The kiv compiler - https://kiv-lang.org\n"
    "\n"
    "Usage: kiv [COMMAND]\n"
    "\n"
    "Commands:\n"
    "  init     Initialize a new kiv project\n"
    "  lsp      Run the Language Server Protocol (LSP) server\n"
    "  compile  Compile kiv templates using target from kiv.toml\n"
    "  dev      Start development server for serving kiv templates from a manifest\n"
    "  fmt      Format a kiv file\n"
    "  help     Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

// Serves two outcomes: asked-for help with status 0, and a bare `kiv init`, where the same text
// goes to stderr with status 2.
const char* const INIT_HELP =
    "Initialize a new kiv project\n"
    "\n"
    "Usage: kiv init <TARGET>\n"
    "\n"
    "Arguments:\n"
    "  <TARGET>  Target language for the project [possible values: javascript, typescript, python, go]\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

const char* const LSP_HELP =
    "Run the Language Server Protocol (LSP) server\n"
    "\n"
    "Usage: kiv lsp\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// An option without a short form is indented by six spaces, which lines its long name up with the
// one in `-h, --help`.
const char* const COMPILE_HELP =
    "Compile kiv templates using target from kiv.toml\n"
    "\n"
    "Usage: kiv compile [OPTIONS]\n"
    "\n"
    "Options:\n"
    "      --projectdir <PROJECTDIR>  Path to project root\n"
    "  -h, --help                     Print help\n";

const char* const DEV_HELP =
    "Start development server for serving kiv templates from a manifest\n"
    "\n"
    "Usage: kiv dev [OPTIONS]\n"
    "\n"
    "Options:\n"
    "      --projectdir <PROJECTDIR>  Path to project root\n"
    "  -p, --port <PORT>              Port to serve on [default: 33861]\n"
    "      --host <HOST>              Host to bind to [default: 127.0.0.1]\n"
    "  -h, --help                     Print help\n";

const char* const FMT_HELP =
    "Format a kiv file\n"
    "\n"
    "Usage: kiv fmt <FILENAME>\n"
    "\n"
    "Arguments:\n"
    "  <FILENAME>  Path to the file to format\n"
    "\n"
    "Options:\n"
    "  -h, --help  Print help\n";

// Unlike the other help texts, this one has no Options section.
const char* const HELP_HELP =
    "Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Usage: kiv help [COMMAND]...\n"
    "\n"
    "Arguments:\n"
    "  [COMMAND]...  Print help for the subcommand(s)\n";

// An empty `usage` leaves out the Usage paragraph, and one blank line then separates the message
// from the hint. The table passes an empty one for values that were read but refused, such as
// `--port abc`, and a usage line for the other errors.
std::string usage_error(const std::string& text, const std::string& usage) {
  std::string out = "error: " + text + "\n";
  if (!usage.empty()) out += "\nUsage: " + usage + "\n";
  return out + "\nFor more information, try '--help'.\n";
}

TEST_F(CommandLineTest, EveryExitTextAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    // False means stdout. In this table it goes with status 0, and true goes with status 2.
    bool to_stderr;
    int status;
  };
  // Part of the message itself, so it follows the first line directly, before the blank line. The
  // order of the targets is the one in INIT_HELP.
  const std::string possible = "\n  [possible values: javascript, typescript, python, go]";
  // Some rows pin a choice between two plausible errors. `init --` reports the missing target
  // instead of showing help, and `--projectdir --help` lacks a value instead of taking `--help` as
  // one. Bytes that are not UTF-8 are shown as U+FFFD in a refused target, but are an error of
  // their own in a filename or project directory. Port 65536 is read as a number and then found
  // out of range, while twenty nines already fail to fit the number type.
  const Case cases[] = {
      {words({"--help"}), TOP_HELP, false, 0},
      {words({"-h"}), TOP_HELP, false, 0},
      {words({"help"}), TOP_HELP, false, 0},
      {words({"--version"}), "kiv 0.2.2\n", false, 0},
      {words({"-V"}), "kiv 0.2.2\n", false, 0},
      {words({"init", "--help"}), INIT_HELP, false, 0},
      {words({"help", "init"}), INIT_HELP, false, 0},
      {words({"lsp", "-h"}), LSP_HELP, false, 0},
      {words({"compile", "--help"}), COMPILE_HELP, false, 0},
      {words({"dev", "--help"}), DEV_HELP, false, 0},
      {words({"help", "dev"}), DEV_HELP, false, 0},
      {words({"fmt", "-h"}), FMT_HELP, false, 0},
      {words({"help", "help"}), HELP_HELP, false, 0},
      // `kiv init` alone shows its help as an error.
      {words({"init"}), INIT_HELP, true, 2},
      {words({"init", "JavaScript"}), usage_error("invalid value 'JavaScript' for '<TARGET>'" + possible, ""), true, 2},
      {words({"init", "js"}), usage_error("invalid value 'js' for '<TARGET>'" + possible, ""), true, 2},
      {words({"init", "j\xff"}), usage_error("invalid value 'j\xEF\xBF\xBD' for '<TARGET>'" + possible, ""), true, 2},
      {words({"init", "go", "go"}), usage_error("unexpected argument 'go' found", "kiv init <TARGET>"), true, 2},
      {words({"init", "--"}),
       usage_error("the following required arguments were not provided:\n  <TARGET>", "kiv init <TARGET>"), true, 2},
      {words({"fmt"}), usage_error("the following required arguments were not provided:\n  <FILENAME>",
                                   "kiv fmt <FILENAME>"),
       true, 2},
      {words({"fmt", "a.kiv", "b.kiv"}), usage_error("unexpected argument 'b.kiv' found", "kiv fmt <FILENAME>"), true,
       2},
      {words({"fmt", "--width", "80"}), usage_error("unexpected argument '--width' found", "kiv fmt <FILENAME>"), true,
       2},
      {words({"fmt", "\xff.kiv"}), usage_error("invalid UTF-8 was detected in one or more arguments",
                                                "kiv fmt <FILENAME>"),
       true, 2},
      {words({"lsp", "extra"}), usage_error("unexpected argument 'extra' found", "kiv lsp"), true, 2},
      {words({"compile", "--version"}), usage_error("unexpected argument '--version' found", "kiv compile [OPTIONS]"),
       true, 2},
      {words({"compile", "-V"}), usage_error("unexpected argument '-V' found", "kiv compile [OPTIONS]"), true, 2},
      {words({"compile", "--projectdir"}),
       usage_error("a value is required for '--projectdir <PROJECTDIR>' but none was supplied", "kiv compile [OPTIONS]"),
       true, 2},
      {words({"compile", "--projectdir", "--help"}),
       usage_error("a value is required for '--projectdir <PROJECTDIR>' but none was supplied", "kiv compile [OPTIONS]"),
       true, 2},
      {words({"compile", "--projectdir", "a", "--projectdir=b"}),
       usage_error("the argument '--projectdir <PROJECTDIR>' cannot be used multiple times", "kiv compile [OPTIONS]"),
       true, 2},
      {words({"compile", "--projectdir=\xfe"}),
       usage_error("invalid UTF-8 was detected in one or more arguments", "kiv compile [OPTIONS]"), true, 2},
      {words({"dev", "--port", "65536"}), usage_error("invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535", ""),
       true, 2},
      {words({"dev", "--port=-1"}), usage_error("invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535", ""),
       true, 2},
      {words({"dev", "--port", "abc"}),
       usage_error("invalid value 'abc' for '--port <PORT>': invalid digit found in string", ""), true, 2},
      {words({"dev", "--port="}),
       usage_error("invalid value '' for '--port <PORT>': cannot parse integer from empty string", ""), true, 2},
      {words({"dev", "-p", "99999999999999999999"}),
       usage_error("invalid value '99999999999999999999' for '--port <PORT>': number too large to fit in target type",
                   ""),
       true, 2},
      {words({"dev", "-p"}), usage_error("a value is required for '--port <PORT>' but none was supplied",
                                         "kiv dev [OPTIONS]"),
       true, 2},
      {words({"dev", "--host", "a", "--host", "b"}),
       usage_error("the argument '--host <HOST>' cannot be used multiple times", "kiv dev [OPTIONS]"), true, 2},
      {words({"dev", "-x"}), usage_error("unexpected argument '-x' found", "kiv dev [OPTIONS]"), true, 2},
      {words({"dev", "extra"}), usage_error("unexpected argument 'extra' found", "kiv dev [OPTIONS]"), true, 2},
      {words({"build"}), usage_error("unrecognized subcommand 'build'", "kiv [COMMAND]"), true, 2},
      {words({"Compile"}), usage_error("unrecognized subcommand 'Compile'", "kiv [COMMAND]"), true, 2},
      {words({"--verbose"}), usage_error("unexpected argument '--verbose' found", "kiv [COMMAND]"), true, 2},
      {words({"help", "build"}), usage_error("unrecognized subcommand 'build'", "kiv help [COMMAND]..."), true, 2},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // The rows share one EXPECT line, so the trace is what tells which command line failed.
    SCOPED_TRACE(shown);
    EXPECT_EQ(exit_of(c.args), (ParseExit{c.text, c.to_stderr, c.status}));
  }
}

TEST_F(CommandLineTest, UsageLinesNameTheProgramAsStarted) {
  // Built without `words` to vary argv[0]: the directory is dropped and `kiv-nightly` replaces
  // `kiv` in the usage line.
  EXPECT_EQ(exit_of({"./bin/kiv-nightly", "fmt"}).text,
            usage_error("the following required arguments were not provided:\n  <FILENAME>",
                        "kiv-nightly fmt <FILENAME>"));
  // A program name that is not valid UTF-8 cannot be printed as it stands, so the usage line falls
  // back to `kiv`.
  EXPECT_EQ(exit_of({"/tmp/\xff", "lsp", "x"}).text, usage_error("unexpected argument 'x' found", "kiv lsp"));
  // The tree built for the help without a subcommand always says "kiv".
  EXPECT_EQ(Cli::command().render_help(), TOP_HELP);
}

// Covers the argument lists that parse, including the defaults filled in for options left out.
TEST_F(CommandLineTest, ParsedCommands) {
  struct Case {
    std::vector<std::string> args;
    // Empty when no subcommand was given, which is a successful parse and not a usage error.
    std::optional<Commands::Variant> expected;
  };
  // The less obvious rows: `--projectdir=a=b` splits at the first `=` only, giving `a=b`; a lone
  // `-` is an ordinary value; `-p8080` carries its value attached; `+65535` is accepted with its
  // sign and is the highest port; an empty host stays empty instead of becoming the default; and
  // after `--` a name starting with a dash is a filename, not an option.
  const Case cases[] = {
      {words({}), std::nullopt},
      {words({"init", "javascript"}), Commands::Init{"javascript"}},
      {words({"init", "typescript"}), Commands::Init{"typescript"}},
      {words({"init", "python"}), Commands::Init{"python"}},
      {words({"init", "go"}), Commands::Init{"go"}},
      {words({"lsp"}), Commands::Lsp{}},
      {words({"compile"}), Commands::Compile{std::nullopt}},
      {words({"compile", "--projectdir", "examples/shop"}), Commands::Compile{"examples/shop"}},
      {words({"compile", "--projectdir=a=b"}), Commands::Compile{"a=b"}},
      {words({"compile", "--projectdir", "-"}), Commands::Compile{"-"}},
      {words({"dev"}), Commands::Dev{std::nullopt, 33861, "127.0.0.1"}},
      {words({"dev", "-p", "0"}), Commands::Dev{std::nullopt, 0, "127.0.0.1"}},
      {words({"dev", "-p8080"}), Commands::Dev{std::nullopt, 8080, "127.0.0.1"}},
      {words({"dev", "--port=8080", "--host=0.0.0.0"}), Commands::Dev{std::nullopt, 8080, "0.0.0.0"}},
      {words({"dev", "--host", "", "--projectdir", "p", "--port", "+65535"}), Commands::Dev{"p", 65535, ""}},
      {words({"fmt", "index.kiv"}), Commands::Fmt{"index.kiv"}},
      {words({"fmt", "--", "-odd.kiv"}), Commands::Fmt{"-odd.kiv"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(cli_of(c.args).subcommand, c.expected);
  }
}

// SetUp has already set NO_COLOR, so it must go before CLICOLOR_FORCE can ask for styling.
TEST_F(CommandLineTest, ErrorLabelIsStyledOnlyWhenAsked) {
  ::unsetenv("NO_COLOR");
  ::setenv("CLICOLOR_FORCE", "1", 1);
  // Bold and red are switched on before `error:` and reset before the space, so the message after
  // the label stays plain.
  const std::string label = "\x1b[1m\x1b[31merror:\x1b[0m ";
  // Only the start of the text is compared. A text shorter than the label makes `substr` return
  // less, which fails the comparison without throwing.
  EXPECT_EQ(exit_of(words({"build"})).text.substr(0, label.size()), label);
  ::unsetenv("CLICOLOR_FORCE");
}

}  // namespace
}  // namespace command_line_test
}  // namespace cli
