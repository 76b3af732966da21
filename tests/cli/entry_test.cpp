/*
 * Checks how format_command_error lays out a command error: the message alone when it has no
 * causes, otherwise a blank line, "Caused by:" and the indented causes. The table runs from no
 * cause to eleven, since numbering starts with the second cause.
 */
#include "cli/entry.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(EntryTest, CommandErrorsWithTheirCauses) {
  struct Case {
    common::CommandError error;
    std::string text;
  };
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("c" + std::to_string(i));
  std::string eleven_text = "top\n\nCaused by:";
  // The index is right-aligned in five columns, so one-digit numbers get four leading spaces and
  // 10 gets three: "    9: c9" is followed by "   10: c10", with the colons in line.
  for (int i = 0; i < 11; ++i) eleven_text += (i < 10 ? "\n    " : "\n   ") + std::to_string(i) + ": c" + std::to_string(i);
  const Case cases[] = {
      {common::CommandError("No .kiv files found in project"), "No .kiv files found in project"},
      {common::CommandError("Failed to read kiv.toml at \"/p/kiv.toml\"", {"Is a directory (os error 21)"}),
       "Failed to read kiv.toml at \"/p/kiv.toml\"\n\nCaused by:\n    Is a directory (os error 21)"},
      {common::CommandError("outer", {"TOML parse error at line 1, column 1\n  |\nmissing field `output`"}),
       "outer\n\nCaused by:\n    TOML parse error at line 1, column 1\n      |\n    missing field `output`"},
      {common::CommandError("outer", {"middle\nsecond line", "root"}),
       "outer\n\nCaused by:\n    0: middle\n       second line\n    1: root"},
      {common::CommandError("top", eleven), eleven_text},
      // The message's own further lines are not indented.
      {common::CommandError("Compilation failed:\nerror: x"), "Compilation failed:\nerror: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_command_error(c.error), c.text);
  }
}

}  // namespace
}  // namespace cli
