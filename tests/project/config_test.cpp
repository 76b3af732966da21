/*
 * Pins down how kiv.toml text becomes a KivConfig and back, and how refusals are worded. The tests
 * pass small TOML documents through KivConfig::read, mostly by way of two helpers: error_of for
 * text that must be refused, config_of for text that must be accepted. Many messages are compared
 * with literal text, so a changed wording or position needs a changed expectation here. The
 * writing test sends configs built in memory through to_toml_string and reads the result back,
 * holding reader and writer to each other.
 */
#include "project/config.hpp"

#include <gtest/gtest.h>

namespace project::config {
namespace config_test {
namespace {

// If the text is accepted after all, the failure recorded here does not stop the test: an empty
// string comes back, and the caller's comparison with a real message fails as well.
std::string error_of(std::string_view text) {
  auto result = KivConfig::read(text);
  if (result.ok()) {
    ADD_FAILURE() << "accepted: " << text;
    return {};
  }
  EXPECT_TRUE(result.error().causes().empty());
  return result.error().message();
}

// When reading fails this falls back to a default KivConfig, which has no target. A caller that
// goes on to get_target() then gets an exception on top of the failure recorded here, which is the
// one to look at.
KivConfig config_of(std::string_view text) {
  auto result = KivConfig::read(text);
  if (!result.ok()) {
    ADD_FAILURE() << result.error().message();
    return {};
  }
  return std::move(result).value();
}

const char* const NO_TARGETS = "No targets defined in kiv.toml. Please add a target section (e.g., [target.typescript])";

TEST(ConfigTest, TargetCountErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // An empty `[target]` table counts as zero targets, just like empty text. With several targets
  // the names follow the fixed order javascript, typescript, python, go, not the order in the
  // file: the fourth case writes go first and still has it listed last.
  const Case cases[] = {
      {"", NO_TARGETS},
      {"[css]\nmode = \"tailwind4\"\n", NO_TARGETS},
      {"[target]\n", NO_TARGETS},
      {"[target.go]\noutput = \"a.go\"\npackage = \"main\"\n[target.javascript]\noutput = \"a.js\"\n",
       "Multiple targets defined ([\"javascript\", \"go\"]). Please specify exactly one target in kiv.toml"},
      {"[target.go]\noutput = \"a\"\npackage = \"p\"\n[target.python]\noutput = \"a\"\n[target.typescript]\noutput = "
       "\"a\"\n[target.javascript]\noutput = \"a\"\n",
       "Multiple targets defined ([\"javascript\", \"typescript\", \"python\", \"go\"]). Please specify exactly one "
       "target in kiv.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.error);
  }
  EXPECT_EQ(std::string(NO_TARGETS).size(), 87u);
}

TEST(ConfigTest, RecordErrorsCarryAnExcerpt) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Columns count from 1 and the carets span the offending part: in `[target.other]` the bracket,
  // `target` and the dot fill columns 1 to 8, so `other` starts at 9 with five carets. A missing
  // field has no place of its own, so the table header is marked instead. In the last case the
  // array supplies only output; compile_and_run, the second place, may be left out, but package,
  // the third, may not, hence length 2.
  const Case cases[] = {
      {"[target.other]\noutput = \"a\"\n",
       "TOML parse error at line 1, column 9\n"
       "  |\n"
       "1 | [target.other]\n"
       "  |         ^^^^^\n"
       "unknown field `other`, expected one of `javascript`, `typescript`, `python`, `go`"},
      {"[target.JavaScript]\noutput = \"a\"\n",
       "TOML parse error at line 1, column 9\n"
       "  |\n"
       "1 | [target.JavaScript]\n"
       "  |         ^^^^^^^^^^\n"
       "unknown field `JavaScript`, expected one of `javascript`, `typescript`, `python`, `go`"},
      {"[target.go]\noutput = \"a.go\"\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [target.go]\n"
       "  | ^^^^^^^^^^^\n"
       "missing field `package`"},
      {"[target.go]\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [target.go]\n"
       "  | ^^^^^^^^^^^\n"
       "missing field `output`"},
      // The record error wins over the count of targets.
      {"[target.python]\noutput = \"a\"\n[target.go]\npackage = \"main\"\n",
       "TOML parse error at line 3, column 1\n"
       "  |\n"
       "3 | [target.go]\n"
       "  | ^^^^^^^^^^^\n"
       "missing field `output`"},
      {"[css.tailwind]\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [css.tailwind]\n"
       "  | ^^^^^^^^^^^^^^\n"
       "missing field `input`"},
      {"[target.python]\noutput = \"a\"\ncompile_and_run = \"make\"\n",
       "TOML parse error at line 3, column 19\n"
       "  |\n"
       "3 | compile_and_run = \"make\"\n"
       "  |                   ^^^^^^\n"
       "invalid type: string \"make\", expected a sequence"},
      {"[target.python]\noutput = \"a\"\ncompile_and_run = [\"a\", 5]\n",
       "TOML parse error at line 3, column 25\n"
       "  |\n"
       "3 | compile_and_run = [\"a\", 5]\n"
       "  |                         ^\n"
       "invalid type: integer `5`, expected a string"},
      {"[target.javascript]\noutput = 1.5\n",
       "TOML parse error at line 2, column 10\n"
       "  |\n"
       "2 | output = 1.5\n"
       "  |          ^^^\n"
       "invalid type: floating point `1.5`, expected a string"},
      {"css = true\n",
       "TOML parse error at line 1, column 7\n"
       "  |\n"
       "1 | css = true\n"
       "  |       ^^^^\n"
       "invalid type: boolean `true`, expected struct CssConfig"},
      {"target = \"go\"\n",
       "TOML parse error at line 1, column 10\n"
       "  |\n"
       "1 | target = \"go\"\n"
       "  |          ^^^^\n"
       "invalid type: string \"go\", expected struct TargetSection"},
      {"[target.go]\noutput = {}\npackage = \"main\"\n",
       "TOML parse error at line 2, column 10\n"
       "  |\n"
       "2 | output = {}\n"
       "  |          ^^\n"
       "invalid type: map, expected a string"},
      // Columns count characters, not bytes.
      {"[css]\nmode = \"é\"\ntailwind = []\n",
       "TOML parse error at line 3, column 12\n"
       "  |\n"
       "3 | tailwind = []\n"
       "  |            ^^\n"
       "invalid length 0, expected struct TailwindConfig with 1 element"},
      {"target = [1, 2]\n",
       "TOML parse error at line 1, column 11\n"
       "  |\n"
       "1 | target = [1, 2]\n"
       "  |           ^\n"
       "invalid type: integer `1`, expected struct JavascriptTargetConfig"},
      {"target = []\n",
       "TOML parse error at line 1, column 10\n"
       "  |\n"
       "1 | target = []\n"
       "  |          ^^\n"
       "invalid length 0, expected struct TargetSection with 4 elements"},
      {"[target]\ngo = [\"frontend.go\"]\n",
       "TOML parse error at line 2, column 6\n"
       "  |\n"
       "2 | go = [\"frontend.go\"]\n"
       "  |      ^^^^^^^^^^^^^^^\n"
       "invalid length 2, expected struct GoTargetConfig with 3 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.error);
  }
}

TEST(ConfigTest, SyntaxErrorsUseTheSameDisplay) {
  std::string error = error_of("[target.go]\noutput = \"a\"\noutput = \"b\"\n");
  EXPECT_EQ(error.substr(0, error.find('\n')), "TOML parse error at line 3, column 10");
  EXPECT_NE(error.find("\n3 | output = \"b\"\n"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot redefine existing string 'output'"), std::string::npos) << error;
}

TEST(ConfigTest, ValidConfigurations) {
  auto python = config_of("[target.python]\noutput = \"out.py\"\n");
  // The inner braces hold output, compile_and_run and package, in that order. Parts the text omits
  // come back as an empty list and an empty string.
  EXPECT_EQ(python.get_target(), (TargetConfig{"python", {"out.py", {}, ""}}));

  // Undeclared keys are skipped everywhere but in `target`.
  auto lenient = config_of(
      "extra = 1\n[css]\nmode = \"\"\nother = {a = 1}\n[css.tailwind]\ninput = \"in.css\"\nx = [1]\n"
      "[target.go]\noutput = \"\"\npackage = \"views\"\ncompile_and_run = [\"go build\", \"./app\"]\nflag = true\n");
  EXPECT_EQ(lenient.css.mode, "");
  EXPECT_EQ(lenient.css.tailwind, TailwindConfig{"in.css"});
  EXPECT_EQ(lenient.get_target(), (TargetConfig{"go", {"", {"go build", "./app"}, "views"}}));
  EXPECT_EQ(lenient.get_target().output(), "");
  EXPECT_EQ(lenient.get_target().compile_and_run().size(), 2u);

  // The positional form reads like the table form.
  auto positional = config_of("css = [\"tailwind4\"]\n[target]\ntypescript = [\"a.ts\"]\n");
  EXPECT_EQ(positional.css, (CssConfig{"tailwind4", std::nullopt}));
  EXPECT_EQ(positional.get_target(), (TargetConfig{"typescript", {"a.ts", {}, ""}}));
  auto tailwind = config_of("[css]\ntailwind = [\"in.css\"]\n[target.javascript]\noutput = \"a.js\"\n");
  EXPECT_EQ(tailwind.css.tailwind, TailwindConfig{"in.css"});
  // Array places follow the same order as the fields: output, compile_and_run, package. The
  // surplus fourth element, 1, is ignored rather than refused.
  EXPECT_EQ(config_of("[target]\ngo = [\"a.go\", [], \"main\", 1]\n").get_target(),
            (TargetConfig{"go", {"a.go", {}, "main"}}));
  // Inline tables and dotted keys are tables too.
  EXPECT_EQ(config_of("target.javascript = { output = \"x.js\" }\n").get_target(),
            (TargetConfig{"javascript", {"x.js", {}, ""}}));
}

TEST(ConfigTest, GetTargetWithoutTargetIsABrokenInvariant) {
  // read() refuses text without a target, so a config it returns has one to give. A
  // default-constructed config never went through that check, and get_target() throws.
  EXPECT_THROW((void)KivConfig{}.get_target(), base::InvariantViolation);
}

TEST(ConfigTest, WritesInitsTextAndReadsItBack) {
  KivConfig config;
  config.css.mode = "tailwind4";
  // Pushing straight into `configured` skips the checks made by read(), which is how the second
  // config below can hold an empty go package.
  config.target.configured.push_back({"javascript", {"frontend.js", {}, ""}});
  const std::string text = config.to_toml_string();
  // The unset tailwind table and the package of a javascript target are left out, while
  // compile_and_run is written even when empty, as `[]`.
  EXPECT_EQ(text, "[css]\nmode = \"tailwind4\"\n\n[target.javascript]\noutput = \"frontend.js\"\ncompile_and_run = []\n");
  EXPECT_EQ(text.size(), 90u);
  EXPECT_EQ(config_of(text), config);

  KivConfig odd;
  odd.css.tailwind = TailwindConfig{"styles/\"main\".css"};
  odd.target.configured.push_back({"go", {"out\\x.go", {"go build", "line\nbreak\t\x01"}, ""}});
  EXPECT_EQ(odd.to_toml_string(),
            "[css.tailwind]\ninput = \"styles/\\\"main\\\".css\"\n\n[target.go]\noutput = \"out\\\\x.go\"\n"
            "compile_and_run = [\n    \"go build\",\n    \"line\\nbreak\\t\\u0001\",\n]\npackage = \"\"\n");
  // An empty package is written as it stands, but the file it gives is refused.
  EXPECT_EQ(error_of(odd.to_toml_string()),
            "Invalid Go package name \"\" in [target.go]: it is empty");
  odd.target.find("go")->package = "views";
  EXPECT_EQ(config_of(odd.to_toml_string()), odd);
}

TEST(ConfigTest, GoPackageMustBeAGoIdentifier) {
  struct Case {
    std::string_view package;
    std::string_view problem;  // empty: accepted
  };
  const char* const not_identifier =
      "it is not a Go identifier (a letter or underscore, then letters, digits and underscores)";
  // The keywords and `_` have the shape of an identifier, so the shape check alone would let them
  // through; each kind is refused with a reason of its own.
  const Case cases[] = {
      {"views", ""},
      {"main", ""},
      {"_internal", ""},
      {"v2", ""},
      {"Views", ""},
      {"\u00e9t\u00e9", ""},  // Unicode letters are Go letters
      {"", "it is empty"},
      {"my-pkg", not_identifier},
      {"2fa", not_identifier},
      {"my pkg", not_identifier},
      {"views.v2", not_identifier},
      {"\u0661x", not_identifier},  // a digit, though not ASCII, cannot lead
      {"func", "it is a Go keyword"},
      {"package", "it is a Go keyword"},
      {"type", "it is a Go keyword"},
      {"_", "the blank identifier cannot name a package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    const std::string text = "[target.go]\noutput = \"a.go\"\npackage = \"" + std::string(c.package) + "\"\n";
    if (c.problem.empty()) {
      EXPECT_NE(config_of(text).target.find("go"), nullptr);
      continue;
    }
    auto decoded = KivConfig::read(text);
    // ASSERT, not EXPECT, because the lines below need a failed result to take the error from. The
    // first package wrongly accepted therefore ends the whole test.
    ASSERT_FALSE(decoded.ok());
    // 25 is the length of the prefix including its opening quote, so the check stops just before
    // the name, which differs from case to case.
    EXPECT_EQ(decoded.error().message().substr(0, 25), "Invalid Go package name \"");
    // Compares everything from the table name on. If that phrase were absent, find() would give
    // npos and substr() would throw, which fails the test too.
    EXPECT_EQ(decoded.error().message().substr(decoded.error().message().find("in [target.go]: ")),
              "in [target.go]: " + std::string(c.problem));
  }
  EXPECT_EQ(error_of("[target.go]\noutput = \"a.go\"\npackage = \"my-pkg\"\n"),
            std::string("Invalid Go package name \"my-pkg\" in [target.go]: ") + not_identifier);
  // A package given to another target is not looked at.
  EXPECT_EQ(config_of("[target.python]\noutput = \"a.py\"\npackage = \"my-pkg\"\n").target.find("python")->package, "");
}

}  // namespace
}  // namespace config_test
}  // namespace project::config
