/*
 * Pins the error types: CommandError with its printed report, Result with added context, and
 * Expected with a custom error. Adding context makes the new text the message and pushes the old
 * message to the front of the causes, so a report reads from the outermost step to the root. The
 * exact spacing of reports is compared because it is what the user sees.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace error_test {
namespace {

using base::CommandError;
using base::Result;

TEST(CommandError, ReportWithoutCauses) {
  EXPECT_EQ(CommandError("No .kiv files found in project").report(),
            "Error: No .kiv files found in project\n");
}

TEST(CommandError, ReportWithOneCause) {
  CommandError error = CommandError("permission denied").context("Failed to read kiv.toml");
  EXPECT_EQ(error.message(), "Failed to read kiv.toml");
  EXPECT_EQ(error.causes(), std::vector<std::string>{"permission denied"});
  EXPECT_EQ(error.report(),
            "Error: Failed to read kiv.toml\n"
            "\n"
            "Caused by:\n"
            "    permission denied\n");
}

TEST(CommandError, AnOnlyCauseContinuesUnderItsFirstLine) {
  // A single cause has no number, so its further lines are indented by the same four spaces as its
  // first.
  CommandError error("outer", {"TOML parse error at line 1, column 1\n  |\nmissing field `output`"});
  EXPECT_EQ(error.report(),
            "Error: outer\n"
            "\n"
            "Caused by:\n"
            "    TOML parse error at line 1, column 1\n"
            "      |\n"
            "    missing field `output`\n");
}

TEST(CommandError, ReportNumbersSeveralCauses) {
  const CommandError root("No such file or directory (os error 2)");
  // The last context added is the message; the earlier one becomes cause 0 and the root cause 1.
  CommandError error = root.context("Failed to read index.kiv").context("Loading modules");
  EXPECT_EQ(root.message(), "No such file or directory (os error 2)");  // copy left alone
  EXPECT_EQ(error.report(),
            "Error: Loading modules\n"
            "\n"
            "Caused by:\n"
            "    0: Failed to read index.kiv\n"
            "    1: No such file or directory (os error 2)\n");
}

TEST(CommandError, MultiLineMessagesContinueUnderTheirFirstLine) {
  // Lines of the message itself stay unindented, while a numbered cause continues under its text,
  // seven columns in.
  CommandError error("Compilation failed:\nerror: x", {"a\nb", "c"});
  EXPECT_EQ(error.report(),
            "Error: Compilation failed:\nerror: x\n"
            "\n"
            "Caused by:\n"
            "    0: a\n"
            "       b\n"
            "    1: c\n");
}

// Both returns rely on implicit conversion to Result, from an error and from a plain value.
Result<int> parse_positive(int n) {
  if (n <= 0) return CommandError("not positive: " + std::to_string(n));
  return n;
}

TEST(Result, ValueOrErrorAndContext) {
  Result<int> ok = parse_positive(3);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 3);
  // Adding context to a success leaves it a success.
  EXPECT_TRUE(std::move(ok).context("outer").ok());

  Result<int> failed = parse_positive(-1).context("Reading the port");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CommandError("Reading the port", {"not positive: -1"}));

  // The literal is converted to the std::string value, not taken as an error.
  Result<std::string> text = "converted";
  EXPECT_EQ(text.value(), "converted");
}

TEST(Result, VoidResult) {
  Result<void> success;
  EXPECT_TRUE(success.ok());
  Result<void> failed = Result<void>(CommandError("inner")).context("outer");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().causes(), std::vector<std::string>{"inner"});
}

TEST(Expected, ConvertsKindsToTheErrorType) {
  struct Error {
    std::string what;
  };
  // Both alternatives convert implicitly, even for an error type that is a plain local struct.
  base::Expected<int, Error> value = 7;
  base::Expected<int, Error> error = Error{"bad"};
  EXPECT_EQ(value.value(), 7);
  EXPECT_EQ(error.error().what, "bad");
}

TEST(BrokenInvariant, ThrowsInvariantViolationWithTheMessage) {
  try {
    base::broken_invariant("offset 9 is beyond the text");
    // Fails the test if the call returns normally, which the catch block alone would not notice.
    FAIL() << "no exception";
  } catch (const base::InvariantViolation& e) {
    EXPECT_STREQ(e.what(), "offset 9 is beyond the text");
  }
}

TEST(CommandError, TheTenthCauseKeepsTheTextColumn) {
  std::vector<std::string> causes;
  // Eleven causes are needed to reach index 10. Numbers are right-aligned in five columns, so "9"
  // has four spaces before it and "10" three, and the texts line up.
  for (int i = 0; i < 11; ++i) causes.push_back("c" + std::to_string(i));
  const std::string report = CommandError("top", causes).report();
  EXPECT_NE(report.find("\n    9: c9\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n   10: c10\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace error_test
