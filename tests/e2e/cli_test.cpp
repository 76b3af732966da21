// The kiv binary's command line, statuses and error printing, end to end.
#include <gtest/gtest.h>

#include "e2e/run_kiv.hpp"

namespace e2e {
namespace cli_test {
namespace {

// Runs the binary once per case and checks its status and both outputs. Help and version requests
// end with 0 and write to standard output; usage errors end with 2 and write only to standard
// error.
TEST(CliEndToEndTest, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;  // prefix of standard output
    std::string err;        // whole standard error
  };
  const std::string more = "\nFor more information, try '--help'.\n";
  // `init` without its argument prints its help on standard error, while `fmt` names the missing
  // argument. Port 65536 is a number one past the range and "abc" is no number, so the two are
  // refused with different reasons.
  const Case cases[] = {
      {{}, 0, "The kiv compiler - https://kiv-lang.org\n\nUsage: kiv [COMMAND]\n", ""},
      {{"--help"}, 0, "The kiv compiler - https://kiv-lang.org\n\nUsage: kiv [COMMAND]\n", ""},
      {{"-V"}, 0, "kiv 0.2.2\n", ""},
      {{"help", "dev"}, 0, "Start development server for serving kiv templates from a manifest\n\nUsage: kiv dev [OPTIONS]\n", ""},
      {{"init"}, 2, "", "Initialize a new kiv project\n\nUsage: kiv init <TARGET>\n\nArguments:\n  <TARGET>  Target language "
                        "for the project [possible values: javascript, typescript, python, go]\n\nOptions:\n  -h, --help  "
                        "Print help\n"},
      {{"init", "js"}, 2, "", "error: invalid value 'js' for '<TARGET>'\n  [possible values: javascript, typescript, python, go]\n" + more},
      {{"fmt"}, 2, "", "error: the following required arguments were not provided:\n  <FILENAME>\n\nUsage: kiv fmt <FILENAME>\n" + more},
      {{"lsp", "extra"}, 2, "", "error: unexpected argument 'extra' found\n\nUsage: kiv lsp\n" + more},
      {{"compile", "--version"}, 2, "", "error: unexpected argument '--version' found\n\nUsage: kiv compile [OPTIONS]\n" + more},
      {{"compile", "--projectdir"}, 2, "",
       "error: a value is required for '--projectdir <PROJECTDIR>' but none was supplied\n\nUsage: kiv compile [OPTIONS]\n" + more},
      {{"dev", "--port", "65536"}, 2, "", "error: invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535\n" + more},
      {{"dev", "--port", "abc"}, 2, "", "error: invalid value 'abc' for '--port <PORT>': invalid digit found in string\n" + more},
      {{"deploy"}, 2, "", "error: unrecognized subcommand 'deploy'\n\nUsage: kiv [COMMAND]\n" + more},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    KivRun run = run_kiv(c.args);
    EXPECT_EQ(run.status, c.status);
    // Only the start of the help is compared, so options can be added further down without
    // changing the case.
    EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
    // An empty prefix matches any output, so silence needs a check of its own.
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(CliEndToEndTest, HelpWithoutASubcommandEqualsHelpFlag) {
  EXPECT_EQ(run_kiv({}).out, run_kiv({"--help"}).out);
  EXPECT_EQ(run_kiv({"help", "fmt"}).out, run_kiv({"fmt", "--help"}).out);
}

// Writing to a closed pipe raises SIGPIPE, which by default ends the process without a message.
// The run must instead see the failed write, report it and exit with 101.
TEST(CliEndToEndTest, AClosedStdoutIsAFailedWriteNotASignal) {
  KivRun run = run_kiv({"--help"}, ".", /*closed_stdout=*/true);
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "failed printing to stdout: Broken pipe (os error 32)\n");
}

TEST(CliEndToEndTest, CommandErrorsPrintTheirCauses) {
  // A fresh directory as the working directory, so that neither a configuration nor a directory
  // called "nowhere" exists in it.
  TempDir dir;
  // No kiv.toml anywhere above a directory under /tmp.
  KivRun missing = run_kiv({"compile"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // The message quotes the starting directory as ".", not as the temporary path, so the expected
  // text is the same on each run.
  EXPECT_EQ(missing.err, "Error: Failed to locate kiv.toml file in \".\" or any parent directory\n");

  // An explicit project directory is checked itself first: the error is about the directory and
  // not about a kiv.toml that could not be found.
  KivRun not_dir = run_kiv({"compile", "--projectdir", "nowhere"}, dir.path());
  EXPECT_EQ(not_dir.status, 1);
  EXPECT_EQ(not_dir.err, "Error: \"nowhere\" is not a directory\n");
}

}  // namespace
}  // namespace cli_test
}  // namespace e2e
