// `kiv init`, end to end: the exact files per target and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "e2e/run_kiv.hpp"
#include "support/test_support.hpp"

namespace e2e {
namespace init_test {
namespace {

namespace fs = std::filesystem;

// The starter page expected from init, 56 bytes and the same for each target; what varies with the
// target is kiv.toml.
const char* const INDEX_KIV = "<page-index entrypoint>\n  Welcome to kiv!\n</page-index>\n";

// What init prints on success, compared whole, with its blank first and last lines. `name` is the
// display form, such as "JavaScript", not the argument "javascript". No colour codes are expected
// because run_kiv sets NO_COLOR in the child.
std::string summary(const std::string& name) {
  return "\n  ✓ Initialized " + name +
         " project\n\n  Created:\n    kiv.toml\n    index.kiv\n\n  Next steps:\n"
         "    1. Run 'kiv dev' to start the development server\n    2. Run 'kiv compile' to compile templates\n\n";
}

// Compares the status, both streams, both files and the number of directory entries, so a stray
// warning or an extra file fails it too.
TEST(InitEndToEndTest, WritesExactFilesPerTarget) {
  struct Case {
    std::string target;
    std::string display;
    std::string toml;
  };
  const Case cases[] = {
      {"javascript", "JavaScript",
       "[css]\nmode = \"tailwind4\"\n\n[target.javascript]\noutput = \"frontend.js\"\ncompile_and_run = []\n"},
      {"typescript", "TypeScript",
       "[css]\nmode = \"tailwind4\"\n\n[target.typescript]\noutput = \"frontend.ts\"\ncompile_and_run = []\n"},
      {"python", "Python",
       "[css]\nmode = \"tailwind4\"\n\n[target.python]\noutput = \"frontend.py\"\ncompile_and_run = []\n"},
      {"go", "Go",
       "[css]\nmode = \"tailwind4\"\n\n[target.go]\noutput = \"frontend.go\"\ncompile_and_run = []\npackage = "
       "\"main\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // A fresh directory for each target, since init refuses one that already holds a kiv.toml.
    TempDir dir;
    KivRun run = run_kiv({"init", c.target}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, summary(c.display));
    EXPECT_EQ(test_support::read_file(dir.path() / "kiv.toml"), c.toml);
    EXPECT_EQ(test_support::read_file(dir.path() / "index.kiv"), INDEX_KIV);
    // Nothing else: the output file appears at the first compile.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
  // AFailedWriteLeavesNoFile rests on two of these lengths: its limit of 60 bytes lies between the
  // 56 of index.kiv, which fits, and the 90 of the javascript kiv.toml, which does not. The go
  // text has a target name 8 letters shorter and a `package` line of 17 bytes: 90 - 8 + 17 = 99.
  EXPECT_EQ(std::string(cases[0].toml).size(), 90u);
  EXPECT_EQ(std::string(cases[3].toml).size(), 99u);
  EXPECT_EQ(std::string(INDEX_KIV).size(), 56u);
}

// At the second run both files exist and the error names kiv.toml, so that refusal takes
// precedence over the one for index.kiv.
TEST(InitEndToEndTest, NeverReplacesAConfiguration) {
  TempDir dir;
  ASSERT_EQ(run_kiv({"init", "go"}, dir.path()).status, 0);
  // The temporary stream is closed at the end of this statement, so "mine" is on disk before the
  // next run starts.
  std::ofstream(dir.path() / "index.kiv") << "mine";

  KivRun again = run_kiv({"init", "python"}, dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Error: kiv.toml already exists in this directory.\n");
  EXPECT_EQ(test_support::read_file(dir.path() / "index.kiv"), "mine");
}

// The faults: an existing index.kiv was overwritten, and one that was a
// directory left a kiv.toml behind.
TEST(InitEndToEndTest, RefusesAnExistingIndexBeforeWritingAnything) {
  const std::string refused = "Error: index.kiv already exists in this directory.\n";
  struct Case {
    std::string name;
    // Puts something at the path of index.kiv before init runs.
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a file", [](const fs::path& index) { std::ofstream(index) << "<my-page entrypoint>mine</my-page>\n"; }},
      {"a directory", [](const fs::path& index) { fs::create_directory(index); }},
      {"a dangling link", [](const fs::path& index) { fs::create_symlink(index.parent_path() / "gone.kiv", index); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir.path() / "index.kiv");
    KivRun run = run_kiv({"init", "javascript"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, refused);
    EXPECT_FALSE(fs::exists(dir.path() / "kiv.toml"));
    // Matters for the link case: writing index.kiv through the dangling link would create its
    // target, gone.kiv.
    EXPECT_FALSE(fs::exists(dir.path() / "gone.kiv"));
  }
  // The loop looks at what init must not create; this run checks that a file already there keeps
  // its content.
  TempDir kept;
  std::ofstream(kept.path() / "index.kiv") << "<my-page entrypoint>mine</my-page>\n";
  ASSERT_EQ(run_kiv({"init", "go"}, kept.path()).status, 1);
  EXPECT_EQ(test_support::read_file(kept.path() / "index.kiv"), "<my-page entrypoint>mine</my-page>\n");
}

// A write that fails half way (here: the file size limit, as a full disk
// would) leaves no half-made kiv.toml.
TEST(InitEndToEndTest, AFailedWriteLeavesNoFile) {
  TempDir dir;
  // The 90 bytes of kiv.toml pass this limit. SIGXFSZ is ignored in the child, so the write fails
  // with EFBIG, error 27 on Linux, which kiv can report, instead of the signal ending the process.
  KivRun run = run_kiv_with_file_size_limit(60, {"init", "javascript"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: File too large (os error 27)\n");
  // No entry at all: index.kiv, whose 56 bytes would fit the limit, must be absent as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST(InitEndToEndTest, RefusesADirectoryOrADanglingLinkNamedKivToml) {
  TempDir directory;
  fs::create_directory(directory.path() / "kiv.toml");
  KivRun run = run_kiv({"init", "javascript"}, directory.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: kiv.toml already exists in this directory.\n");
  EXPECT_FALSE(fs::exists(directory.path() / "index.kiv"));

  // Exclusive creation: the link is not followed to create its target.
  TempDir dangling;
  fs::create_symlink(dangling.path() / "elsewhere.toml", dangling.path() / "kiv.toml");
  KivRun linked = run_kiv({"init", "javascript"}, dangling.path());
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err, "Error: kiv.toml already exists in this directory.\n");
  EXPECT_FALSE(fs::exists(dangling.path() / "elsewhere.toml"));
  EXPECT_FALSE(fs::exists(dangling.path() / "index.kiv"));
}

TEST(InitEndToEndTest, TheWrittenConfigurationIsAccepted) {
  TempDir dir;
  ASSERT_EQ(run_kiv({"init", "typescript"}, dir.path()).status, 0);
  // `kiv fmt` needs no project; `compile --projectdir` reads the kiv.toml.
  KivRun compile = run_kiv({"compile", "--projectdir", dir.path().native()}, dir.path());
  // Only the parse error is ruled out; the status of the compile is left open.
  EXPECT_EQ(compile.err.find("Failed to parse kiv.toml"), std::string::npos) << compile.err;
}

// The fault: after `kiv init`, which says to run `kiv dev`, `kiv dev` failed
// with "No commands found in compile_and_run" and said neither where the
// list lives nor what goes in it.
TEST(InitEndToEndTest, DevRightAfterInitSaysWhereTheCommandsGoWithAnExampleForTheTarget) {
  struct Case {
    std::string target;
    std::string example;
  };
  const Case cases[] = {
      {"javascript", "compile_and_run = [\"node server.js\"]"},
      {"typescript", "compile_and_run = [\"npx tsx server.ts\"]"},
      {"python", "compile_and_run = [\"python3 app.py\"]"},
      {"go", "compile_and_run = [\"go run .\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir;
    KivRun init = run_kiv({"init", c.target}, dir.path());
    ASSERT_EQ(init.status, 0) << init.err;
    ASSERT_NE(init.out.find("Run 'kiv dev'"), std::string::npos) << init.out;
    // run_kiv returns once the child's output streams have ended, so this call relies on `kiv dev`
    // stopping at the empty list that init wrote; a server that kept running would block the test
    // here.
    KivRun dev = run_kiv({"dev", "--port", "0"}, dir.path());
    EXPECT_EQ(dev.status, 1);
    EXPECT_EQ(dev.err, "Error: No commands found in compile_and_run\n\nCaused by:\n"
                       "    Add the commands that build and start your server to [target." +
                           c.target + "] in kiv.toml, e.g. " + c.example + "\n");
  }
}

}  // namespace
}  // namespace init_test
}  // namespace e2e
