/*
 * Runs ProjectRoot against real temporary directories: finding the root, naming and loading
 * modules, reading the configuration and writing the output. Each fixture test lays out files
 * below its own base directory, calls one operation and compares the results or the exact error
 * message and causes, which include Linux errno texts and numbers. The last part tests
 * replace_file directly, including a forked child that is killed in the middle of a write.
 * Configuration is read from disk at each call, so many tests rewrite kiv.toml between calls on
 * the same object.
 */
#include "project/project_root.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <fstream>
#include <map>

#include "project/deep_path.hpp"
#include "support/test_support.hpp"

namespace project {
namespace project_root_test {
namespace {

namespace fs = std::filesystem;

// The relative output path is joined to the project directory, which is why the write tests look
// for the result in out/frontend.js below base_.
const char* const JS_CONFIG = "[target.javascript]\noutput = \"out/frontend.js\"\n";

// Gives each test a fresh directory and helpers that report a failed setup or load as a test
// failure. Nothing is shared between tests, so each one writes the kiv.toml it needs.
class ProjectRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test_support::make_temp_dir("root-test");
  }
  // One test leaves a tree whose full path is longer than the system accepts, so removal goes
  // through the same deep_path helper that built it.
  void TearDown() override { deep_path::remove_tree(base_); }

  // Creates missing parent directories and truncates an existing file in place. The stream is a
  // temporary that closes at the end of its statement, so the text is on disk before the path is
  // returned.
  fs::path write(const fs::path& relative, std::string_view text) {
    fs::path path = base_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A failed lookup is recorded without ending the test, and the fallback root lets the caller
  // carry on instead of reading the value of a failed result.
  ProjectRoot root(const fs::path& relative = "") {
    auto result = ProjectRoot::from(base_ / relative);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
    return result.ok() ? result.value() : ProjectRoot{base_};
  }

  // Copies the loaded modules into an ordered map, so that comparisons do not depend on the
  // loader's order. A failed load records a test failure and gives an empty map.
  std::map<std::string, std::string> modules(const ProjectRoot& project) {
    auto result = project.load_all_kiv_modules();
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
    std::map<std::string, std::string> sorted;
    if (result.ok()) {
      for (const auto& [name, text] : result.value()) sorted[name.text()] = text;
    }
    return sorted;
  }

  // Adds the quotes but escapes nothing, so it matches the quoting in error messages only for
  // paths without special characters. The case with a 0xFF byte therefore spells out its expected
  // text by hand.
  static std::string quoted(const fs::path& path) { return "\"" + path.native() + "\""; }

  fs::path base_;
};

// The search canonicalizes its starting point, so the comparisons with base_ hold only if the
// temporary directory's own path contains no links.
TEST_F(ProjectRootTest, FindUpwardsFromBelowAFileOrALink) {
  write("kiv.toml", JS_CONFIG);
  write("a/b/page.kiv", "");
  auto from_below = ProjectRoot::find_upwards(base_ / "a" / "b");
  ASSERT_TRUE(from_below.ok());
  EXPECT_EQ(from_below->directory, base_);
  auto from_file = ProjectRoot::find_upwards(base_ / "a/b/page.kiv");
  ASSERT_TRUE(from_file.ok());
  EXPECT_EQ(from_file->directory, base_);
  // Through a link the result is the canonical target.
  fs::create_directory(base_ / "elsewhere");
  write("elsewhere/real/kiv.toml", JS_CONFIG);
  fs::create_directory_symlink(base_ / "elsewhere/real", base_ / "link");
  // The link makes kiv.toml visible in base_/link as well, so a search that kept the path as given
  // would stop there and return the link's path.
  auto through_link = ProjectRoot::find_upwards(base_ / "link/.");
  ASSERT_TRUE(through_link.ok());
  EXPECT_EQ(through_link->directory, base_ / "elsewhere/real");
}

TEST_F(ProjectRootTest, RootErrors) {
  fs::create_directories(base_ / "empty/sub");
  write("kiv.toml", JS_CONFIG);
  struct Case {
    base::Result<ProjectRoot> result;
    std::string message;
    std::vector<std::string> causes;
  };
  // The calls run while this table is being built, so the directories and kiv.toml must exist
  // before it.
  const Case cases[] = {
      {ProjectRoot::find_upwards(base_ / "missing"), "Failed to canonicalize path " + quoted(base_ / "missing"),
       {"No such file or directory (os error 2)"}},
      {ProjectRoot::from(base_ / "missing"), quoted(base_ / "missing") + " is not a directory", {}},
      {ProjectRoot::from(base_ / "kiv.toml"), quoted(base_ / "kiv.toml") + " is not a directory", {}},
      // No search upwards from an explicit directory; the path is shown as passed.
      {ProjectRoot::from(base_ / "empty/sub/.."), "Expected to find kiv.toml in " + quoted(base_ / "empty/sub/.."), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error().message(), c.message);
    EXPECT_EQ(c.result.error().causes(), c.causes);
  }
}

TEST_F(ProjectRootTest, FindUpwardsGivesUpAtTheFileSystemRoot) {
  // A precondition on the machine: the climb passes through the parents of the temporary directory
  // up to the root, and a kiv.toml there would make the search succeed.
  ASSERT_FALSE(fs::exists("/kiv.toml"));
  fs::create_directories(base_ / "deep");
  auto result = ProjectRoot::find_upwards(base_ / "deep");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Failed to locate kiv.toml file in " + quoted(base_ / "deep") + " or any parent directory");
}

// Finding a root asks only whether something named kiv.toml exists; the failure comes later, when
// load_config tries to read it.
TEST_F(ProjectRootTest, ADirectoryNamedKivTomlMarksARootButCannotBeRead) {
  fs::create_directories(base_ / "kiv.toml");
  auto project = root();
  auto config = project.load_config();
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().message(), "Failed to read kiv.toml at " + quoted(base_ / "kiv.toml"));
  EXPECT_EQ(config.error().causes(), std::vector<std::string>{"Is a directory (os error 21)"});
}

TEST_F(ProjectRootTest, ModuleNamesFromPaths) {
  write("kiv.toml", JS_CONFIG);
  auto project = root();
  struct Case {
    fs::path path;
    std::string expected;  // a module name, or the error message
  };
  // None of these files is created, since a name is worked out from the path's text alone: the
  // root is stripped, then the last extension, whatever it is. So a.b.kiv becomes a.b, whose
  // remaining dot is refused, and the root itself leaves an empty name. For the invalid byte, the
  // path shows \xFF while the character is reported as U+FFFD.
  const Case cases[] = {
      {base_ / "index.kiv", "index"},
      {base_ / "pages/home.kiv", "pages/home"},
      {base_ / "./pages//Home.txt", "pages/Home"},
      {base_ / "no_extension", "no_extension"},
      {base_ / "a.b.kiv", "Invalid module name for path " + quoted(base_ / "a.b.kiv") +
                              ": Module name contains invalid character: '.'"},
      {base_ / ".notes.kiv", "Invalid module name for path " + quoted(base_ / ".notes.kiv") +
                                 ": Module name contains invalid character: '.'"},
      {base_ / "my page.kiv", "Invalid module name for path " + quoted(base_ / "my page.kiv") +
                                  ": Module name contains invalid character: ' '"},
      {base_, "Invalid module name for path " + quoted(base_) + ": Module name cannot be empty"},
      {base_ / "x\xff.kiv", "Invalid module name for path \"" + base_.native() +
                                "/x\\xFF.kiv\": Module name contains invalid character: '\xEF\xBF\xBD'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    auto result = project.path_to_module_name(c.path);
    EXPECT_EQ(result.ok() ? result->text() : result.error().message(), c.expected);
  }
  // The path still begins with the root's components, so stripping succeeds and the '..' is
  // refused as part of the name. The path outside the root below fails one step earlier, because
  // there is no prefix to strip.
  auto parent = project.path_to_module_name(base_ / "../other.kiv");
  ASSERT_FALSE(parent.ok());
  EXPECT_EQ(parent.error().message(),
            "Invalid module name for path " + quoted(base_ / "../other.kiv") + ": Module name cannot contain '..'");
  auto outside = project.path_to_module_name(base_.parent_path() / "other.kiv");
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().message(),
            "Failed to strip prefix from path " + quoted(base_.parent_path() / "other.kiv"));
  EXPECT_EQ(outside.error().causes(), std::vector<std::string>{"prefix not found"});
}

TEST_F(ProjectRootTest, LoadsEveryModuleOutsideSkippedDirectories) {
  write("kiv.toml", JS_CONFIG);
  write("index.kiv", "<main-page entrypoint></main-page>\n");
  write("components/ui/card.kiv", "card");
  // Directory names are compared with exact case: build is skipped, Build is not. The extension is
  // equally strict, so upper.KIV is no module, and a file named just .kiv has no extension at all.
  write("Build/kept.kiv", "kept");
  write("DIST/kept.kiv", "kept too");
  for (auto skipped : SKIPPED_DIRECTORY_NAMES) write(fs::path(skipped) / "x.kiv", "never");
  write("components/node_modules/pkg/x.kiv", "never");
  write("upper.KIV", "ignored");
  write(".kiv", "ignored");
  write("notes.txt", "ignored");
  // Editor lock links (leading nowhere) and system debris are not modules.
  fs::create_symlink("user@host.1234:1700000000", base_ / ".#index.kiv");
  write("._index.kiv", "\x00\x05\x16\x07");
  write("components/ui/.card.kiv", "hidden");
  EXPECT_EQ(modules(root()), (std::map<std::string, std::string>{
                                 {"index", "<main-page entrypoint></main-page>\n"},
                                 {"components/ui/card", "card"},
                                 {"Build/kept", "kept"},
                                 {"DIST/kept", "kept too"},
                             }));
}

// Only directories below the root are tested against the skipped names, never the root's own name
// or its parents. The nested build directory shows that skipping still works inside such a
// project.
TEST_F(ProjectRootTest, ARootNamedLikeASkippedDirectoryLoadsItsModules) {
  for (std::string_view name : {"dist", "build", "target"}) {
    SCOPED_TRACE(name);
    write(fs::path(name) / "kiv.toml", JS_CONFIG);
    write(fs::path(name) / "index.kiv", "x");
    write(fs::path(name) / "build/skipped.kiv", "never");
    EXPECT_EQ(modules(root(name)), (std::map<std::string, std::string>{{"index", "x"}}));
  }
}

TEST_F(ProjectRootTest, ModuleFilesBelowAPathAreFoundAsTheWholeWalkFindsThem) {
  write("kiv.toml", JS_CONFIG);
  write("parts/a.kiv", "a");
  write("parts/deep/b.kiv", "b");
  write("parts/node_modules/c.kiv", "never");
  write("parts/.d.kiv", "never");
  write("parts/notes.txt", "never");
  write("build/parts/e.kiv", "never");
  struct Case {
    const char* start;
    std::vector<std::string> files;
  };
  // The start is judged by its whole path below the root, not only by what lies under it:
  // build/parts gives nothing because build is skipped, even though the walk is asked to begin
  // past it. A hidden file gives nothing even when named directly, and a missing start is an empty
  // result, not an error.
  const Case cases[] = {
      {"parts", {"parts/a.kiv", "parts/deep/b.kiv"}},
      {"parts/deep/b.kiv", {"parts/deep/b.kiv"}},
      {"parts/.d.kiv", {}},
      {"parts/node_modules", {}},
      {"build/parts", {}},
      {"build/parts/e.kiv", {}},
      {"gone", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    auto found = root().module_files(base_ / c.start);
    ASSERT_TRUE(found.ok()) << found.error().message();
    std::vector<std::string> files;
    for (const fs::path& file : found.value()) files.push_back(file.lexically_relative(base_).string());
    // The order in which a directory is listed is unspecified, so the result is sorted before it
    // is compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
  }
}

// The root is built directly because ProjectRoot::from refuses a missing directory. This is the
// state of a project deleted after it was found, and loading it succeeds with no modules.
TEST_F(ProjectRootTest, AGoneRootLoadsNothing) { EXPECT_TRUE(modules(ProjectRoot{base_ / "gone"}).empty()); }

TEST_F(ProjectRootTest, AModulePathTooLongToExamineFailsTheLoad) {
  write("kiv.toml", JS_CONFIG);
  write("index.kiv", "x");
  for (bool as_directory : {false, true}) {
    SCOPED_TRACE(as_directory ? "directory" : "file");
    // Clears the tree left by the previous round, so that the second path is built from nothing;
    // in the first round there is nothing to remove.
    deep_path::remove_tree(base_ / std::string(200, 'd'));
    fs::path deep = deep_path::make_too_long_path(base_, as_directory ? "pages" : "page.kiv",
                                                  "<deep-page></deep-page>\n", as_directory);
    auto loaded = root().load_all_kiv_modules();
    ASSERT_FALSE(loaded.ok());
    // The load has to fail here: leaving the entry out would make a module vanish from the project
    // without a word.
    EXPECT_EQ(loaded.error().message(), "Failed to read metadata of " + quoted(deep));
    EXPECT_EQ(loaded.error().causes(), std::vector<std::string>{"File name too long (os error 36)"});
  }
}

// Both links lead back to directories already on the walk, one to the root and one to the
// directory that holds it. Following links without remembering the directories visited would load
// the page again under ever longer names.
TEST_F(ProjectRootTest, LinkCyclesEndTheWalk) {
  write("kiv.toml", JS_CONFIG);
  write("a/page.kiv", "page");
  fs::create_directory_symlink(base_, base_ / "a/loop");
  fs::create_directory_symlink(base_ / "a", base_ / "a/again");
  auto loaded = modules(root());
  // The page is loaded once, through whichever path the walk took first.
  ASSERT_EQ(loaded.size(), 1u);
  // Only the text is compared, because the name depends on the path taken: it may be a/page or,
  // for example, a/again/page.
  EXPECT_EQ(loaded.begin()->second, "page");
}

TEST_F(ProjectRootTest, UnreadableModulesFailTheWholeLoad) {
  write("kiv.toml", JS_CONFIG);
  write("good.kiv", "ok");
  write("bad.kiv", "\xff\xfe");
  auto bad_utf8 = root().load_all_kiv_modules();
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error().message(), "Failed to read file " + quoted(base_ / "bad.kiv"));
  EXPECT_EQ(bad_utf8.error().causes(), std::vector<std::string>{"stream did not contain valid UTF-8"});

  fs::remove(base_ / "bad.kiv");
  // A link that leads nowhere still counts as a module when its name is an ordinary .kiv name, so
  // the load fails. The editor lock link in the earlier test is passed over because its name
  // starts with a dot.
  fs::create_symlink(base_ / "nowhere", base_ / "dangling.kiv");
  auto dangling = root().load_all_kiv_modules();
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().message(), "Failed to read file " + quoted(base_ / "dangling.kiv"));
  EXPECT_EQ(dangling.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});

  // A directory named x.kiv is walked, and its files cannot be named.
  fs::remove(base_ / "dangling.kiv");
  // Only the last extension of the whole path is removed, so the name becomes folder.kiv/inner,
  // and the dot in the directory part is refused.
  write("folder.kiv/inner.kiv", "");
  auto unnamed = root().load_all_kiv_modules();
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(unnamed.error().message(), "Invalid module name for path " + quoted(base_ / "folder.kiv/inner.kiv") +
                                           ": Module name contains invalid character: '.'");
}

TEST_F(ProjectRootTest, ACallerThatTakesTheRefusedFilesGetsTheRestOfTheProject) {
  write("kiv.toml", JS_CONFIG);
  write("good.kiv", "ok");
  write("bad.kiv", "\xff\xfe");
  write("a.b.kiv", "named badly");
  std::vector<base::CommandError> refused;
  // With a list to put them in, errors about single files are collected and the load goes on;
  // without one, the first such error is the result of the whole load.
  auto loaded = root().load_all_kiv_modules(&refused);
  ASSERT_TRUE(loaded.ok()) << loaded.error().report();
  EXPECT_EQ(loaded->size(), 1u);
  EXPECT_TRUE(loaded->contains(kiv::ModuleName::create("good").value()));
  std::vector<std::string> messages;
  for (const auto& error : refused) messages.push_back(error.message());
  std::sort(messages.begin(), messages.end());
  // A collected error carries its cause inside the message, after a colon, whereas the failing
  // load above keeps the cause in a separate list.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Failed to read file " + quoted(base_ / "bad.kiv") + ": stream did not contain valid UTF-8",
                          "Invalid module name for path " + quoted(base_ / "a.b.kiv") +
                              ": Module name contains invalid character: '.'"}));
  // A file that cannot be read at all still fails the load.
  ASSERT_EQ(::mkfifo((base_ / "pipe.kiv").c_str(), 0644), 0);
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here. The
  // loader has to return an error instead of waiting, and the list for refused files does not
  // absorb it.
  EXPECT_FALSE(root().load_all_kiv_modules(&refused).ok());
}

// The fault: a module read while it was written was taken as it stood.
TEST_F(ProjectRootTest, AFileThatChangesWhileItIsReadIsReadAgain) {
  struct Case {
    const char* name;
    /// How many of the reads the file changes during.
    int changes;
    // Reads expected in total: one more than the changes, but never more than STEADY_READS.
    int reads;
    bool steady;
    /// The text read last.
    std::string text;
  };
  // The text written during the n-th read: each one longer than the last.
  const auto version = [](int n) { return std::string(static_cast<std::size_t>(n) + 1, 'x'); };
  const Case cases[] = {
      {"left alone", 0, 1, true, version(0)},
      {"changed during the first read", 1, 2, true, version(1)},
      {"changed during every read", 100, STEADY_READS, false, version(STEADY_READS - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write("page.kiv", version(0));
    int reads = 0;
    // The callback runs once per read, after the bytes are taken and before the read is judged.
    // With one change, read 1 gets "x" while "xx" is written, so it is discarded; read 2 gets
    // "xx", nothing changes, and it is steady. Since each text is longer, the change shows in the
    // size and does not depend on how fine the file times are.
    auto read = read_steadily(file, STEADY_READS, [&] {
      if (++reads <= c.changes) write("page.kiv", version(reads));
    });
    ASSERT_TRUE(read.ok()) << read.error().report();
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(read->steady, c.steady);
    EXPECT_EQ(read->bytes, c.text);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The stamp describes the file as it stands after the last read, even when that read was not
    // steady. In the last case the final callback adds one more character, so the stamp's size is
    // one larger than the bytes returned.
    EXPECT_EQ(read->stamp.size, static_cast<std::int64_t>(info.st_size));
    EXPECT_EQ(read->stamp.inode, static_cast<std::uint64_t>(info.st_ino));
  }
}

TEST_F(ProjectRootTest, TheLoaderRecordsTheStampOfEveryModuleFileItRead) {
  write("kiv.toml", JS_CONFIG);
  write("good.kiv", "ok");
  write("bad.kiv", "\xff\xfe");
  write("a.b.kiv", "named badly");
  std::vector<base::CommandError> refused;
  ReadStamps stamps;
  auto loaded = root().load_all_kiv_modules(&refused, &stamps);
  ASSERT_TRUE(loaded.ok()) << loaded.error().report();
  EXPECT_EQ(loaded->size(), 1u);
  // The file cut in a character was read too; the badly named one was not.
  std::vector<fs::path> read;
  for (const auto& [path, stamp] : stamps.files) read.push_back(path);
  // Compared without sorting, so this also relies on the stamps being kept in path order. A stamp
  // means that the file was read, not that its text was accepted.
  EXPECT_EQ(read, (std::vector<fs::path>{base_ / "bad.kiv", base_ / "good.kiv"}));
  EXPECT_EQ(stamps.files[base_ / "good.kiv"].size, 2);
  EXPECT_TRUE(stamps.changing.empty());
}

TEST_F(ProjectRootTest, ConfigurationIsReadAnewEachTime) {
  write("kiv.toml", JS_CONFIG);
  // The same object is used throughout, which shows that it keeps no configuration between calls:
  // it sees first the valid file, then the invalid one, then none.
  auto project = root();
  ASSERT_TRUE(project.load_config().ok());
  write("kiv.toml", "[target]\n");
  auto invalid = project.load_config();
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message(), "Failed to parse kiv.toml at " + quoted(base_ / "kiv.toml"));
  EXPECT_EQ(invalid.error().causes(),
            std::vector<std::string>{
                "No targets defined in kiv.toml. Please add a target section (e.g., [target.typescript])"});
  fs::remove(base_ / "kiv.toml");
  // All three operations load the configuration first, so without the file they fail with the same
  // message before doing any work of their own.
  for (auto error : {project.load_config().error(), project.write_output("x").error(),
                     project.get_tailwind_input_path().error()}) {
    EXPECT_EQ(error.message(), "kiv.toml not found at " + quoted(base_ / "kiv.toml"));
  }
}

TEST_F(ProjectRootTest, WriteOutputCreatesDirectoriesAndReplacesTheFile) {
  write("kiv.toml", JS_CONFIG);
  auto project = root();
  ASSERT_TRUE(project.write_output("first").ok());
  EXPECT_EQ(test_support::read_file(base_ / "out/frontend.js"), "first");
  ::chmod((base_ / "out/frontend.js").c_str(), 0640);
  ASSERT_TRUE(project.write_output("").ok());
  EXPECT_EQ(test_support::read_file(base_ / "out/frontend.js"), "");
  struct stat info;
  ASSERT_EQ(::stat((base_ / "out/frontend.js").c_str(), &info), 0);
  // Replacing a file by a new one would normally give it fresh default permissions, so the mode of
  // the old file has to be carried over.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "out"), fs::directory_iterator()), 1);

  fs::path absolute = base_ / "abs/deep/gen.js";
  // An absolute output path is used as it is, not placed below the project directory, and its
  // missing parents are created too.
  write("kiv.toml", "[target.javascript]\noutput = \"" + absolute.native() + "\"\n");
  ASSERT_TRUE(project.write_output("abs").ok());
  EXPECT_EQ(test_support::read_file(absolute), "abs");

  // An empty path joined to the root names the project directory itself, so the write fails
  // because its target is a directory.
  write("kiv.toml", "[target.javascript]\noutput = \"\"\n");
  auto empty = project.write_output("x");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "Failed to write output " + quoted(base_ / ""));
  EXPECT_EQ(empty.error().causes(), std::vector<std::string>{"Is a directory (os error 21)"});

  write("blocker", "a file where a directory should be");
  write("kiv.toml", "[target.javascript]\noutput = \"blocker/gen.js\"\n");
  auto blocked = project.write_output("x");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "Failed to write output " + quoted(base_ / "blocker/gen.js"));
  EXPECT_EQ(blocked.error().causes(), std::vector<std::string>{"Not a directory (os error 20)"});
}

TEST_F(ProjectRootTest, WriteOutputWritesThroughALinkToAFile) {
  write("kiv.toml", "[target.python]\noutput = \"link.py\"\n");
  write("real.py", "old");
  fs::create_symlink(base_ / "real.py", base_ / "link.py");
  // Renaming a new file over link.py would replace the link and leave real.py with the old text,
  // so the link has to be resolved before the file is replaced.
  ASSERT_TRUE(root().write_output("new").ok());
  EXPECT_TRUE(fs::is_symlink(base_ / "link.py"));
  EXPECT_EQ(test_support::read_file(base_ / "real.py"), "new");
}

TEST_F(ProjectRootTest, WriteOutputRefusesTheConfigurationModulesAndTailwindInput) {
  write("index.kiv", "<page-index entrypoint></page-index>\n");
  fs::create_symlink(base_ / "index.kiv", base_ / "out.js");
  struct Case {
    std::string output;
    std::string message;
  };
  // The target is compared by the file it leads to, not by its spelling. The out.js link is
  // refused because it points to a module, and sub/../kiv.toml is recognised although sub does not
  // exist, so it cannot be left to the file system to resolve.
  const Case cases[] = {
      {"kiv.toml", "Refusing to write the output to " + quoted(base_ / "kiv.toml") + ": it is the project's kiv.toml"},
      {"sub/../kiv.toml",
       "Refusing to write the output to " + quoted(base_ / "sub/../kiv.toml") + ": it is the project's kiv.toml"},
      {"index.kiv", "Refusing to write the output to " + quoted(base_ / "index.kiv") + ": it is a .kiv module"},
      {"out.js", "Refusing to write the output to " + quoted(base_ / "out.js") + ": it is a .kiv module"},
      {"styles/app.css",
       "Refusing to write the output to " + quoted(base_ / "styles/app.css") + ": it is the project's Tailwind input"},
      {"styles/../styles/app.css", "Refusing to write the output to " + quoted(base_ / "styles/../styles/app.css") +
                                       ": it is the project's Tailwind input"},
  };
  write("styles/app.css", "@import \"tailwindcss\";\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string config = "[css.tailwind]\ninput = \"./styles/app.css\"\n[target.go]\noutput = \"" + c.output +
                               "\"\npackage = \"main\"\n";
    write("kiv.toml", config);
    // An empty output makes a mistaken write obvious, since it would wipe the protected file that
    // is read back below.
    auto result = root().write_output("");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(test_support::read_file(base_ / "kiv.toml"), config);
    EXPECT_EQ(test_support::read_file(base_ / "index.kiv"), "<page-index entrypoint></page-index>\n");
    EXPECT_EQ(test_support::read_file(base_ / "styles/app.css"), "@import \"tailwindcss\";\n");
    // The refusal must come before parent directories are created; otherwise the case that goes
    // through sub would leave that directory behind.
    EXPECT_FALSE(fs::exists(base_ / "sub"));
  }
}

TEST_F(ProjectRootTest, TailwindInputPath) {
  write("kiv.toml", "[css]\nmode = \"tailwind4\"\n[target.python]\noutput = \"a.py\"\n");
  auto project = root();
  // A Tailwind mode without an input is valid and gives success with no path. A configured input
  // is only joined to the root: its path is returned even though the file does not exist.
  ASSERT_TRUE(project.get_tailwind_input_path().ok());
  EXPECT_EQ(project.get_tailwind_input_path().value(), std::nullopt);
  write("kiv.toml", "[css.tailwind]\ninput = \"styles/missing.css\"\n[target.python]\noutput = \"a.py\"\n");
  EXPECT_EQ(project.get_tailwind_input_path().value(), base_ / "styles/missing.css");
}

TEST(QuotedPathTest, Escapes) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  // Valid characters and broken bytes are escaped differently: a code point as lowercase hex in
  // braces, each invalid byte as \x with two uppercase digits. A precomposed accented letter stays
  // as it is, while a combining accent on its own is escaped. The NUL case gives its length, 5,
  // because the string would otherwise end at the NUL.
  const Case cases[] = {
      {"/a/b c", "\"/a/b c\""},
      {"back\\slash\"quote'single", "\"back\\\\slash\\\"quote\\'single\""},
      {"t\tr\rn\nz", "\"t\\tr\\rn\\nz\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"e\xCC\x81", "\"e\\u{301}\""},
      {"nb\xC2\xA0sp", "\"nb\\u{a0}sp\""},
      {"bad\xff\xfe", "\"bad\\xFF\\xFE\""},
      {"cut\xE2\x82", "\"cut\\xE2\\x82\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quoted_path(c.path), c.quoted);
  }
}

}  // namespace
}  // namespace project

namespace project {
namespace {

namespace fs = std::filesystem;

// Lists everything in the directory, hidden files included, so a forgotten temporary file shows up
// as an extra name. Sorted because the listing order is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

// The fault: the temporary file was named after the target, so a target
// name near the file-name limit could not be written at all.
TEST(ReplaceFileTest, WritesATargetWhoseNameIsNearTheLimit) {
  test_support::TempDir dir("replace-file");
  // Common Linux file systems allow 255 bytes in a name, which leaves only 5 here for anything
  // added to the target's name. The first write creates the file and the second replaces it.
  const fs::path target = dir.path() / std::string(250, 'n');
  ASSERT_TRUE(replace_file(target, "first").ok());
  ASSERT_TRUE(replace_file(target, "second").ok());
  EXPECT_EQ(test_support::read_file(target), "second");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{std::string(250, 'n')});
}

// The signal the write is cut by, in the forked child.
int cutting_signal = SIGTERM;

// The fault: SIGTERM, or SIGHUP from a closed terminal, in the middle of a
// write left the partial temporary file behind. The child's file-size
// limit stops the write half way, and the limit's signal is turned into
// the signal at that very moment.
TEST(ReplaceFileTest, AnInterruptDuringTheWriteLeavesNoTemporaryFile) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    test_support::TempDir dir("replace-file");
    const fs::path target = dir.path() / "out.js";
    std::ofstream(target) << "old";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set in the child only, so the parent's copy keeps its value. The handler below captures
      // nothing, as a plain signal handler must, and so reads the signal from this variable.
      cutting_signal = signal;
      std::signal(SIGXFSZ, [](int) { ::raise(cutting_signal); });
      // The limit is 65,536 bytes and the text 1,048,576, so the write is stopped after a
      // sixteenth of it, with the temporary file already on disk.
      struct rlimit limit {1 << 16, 1 << 16};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      (void)replace_file(target, std::string(1 << 20, 'x'));
      ::_exit(0);  // not reached: the write was cut
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The cleanup must not swallow the signal: the process still has to die by it, so that its
    // parent sees an interrupt and not a normal exit.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.js"});
    // The old text must survive whole, which holds only if the target is not touched until the new
    // file is complete.
    EXPECT_EQ(test_support::read_file(target), "old");
  }
}

}  // namespace
}  // namespace project_root_test
}  // namespace project
