/*
 * Checks which entries walk_directory hands to its callback, and in what order, on small trees
 * built in a temporary directory. The walk() helper flattens entries and errors into one list of
 * strings, so a single comparison covers content, order and the place where an error turns up.
 */
#include "project/dir_walker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/test_support.hpp"

namespace project {
namespace dir_walker_test {
namespace {

namespace fs = std::filesystem;

class DirWalkerTest : public ::testing::Test {
 protected:
  // Runs before temp_ is destroyed, and gives the locked directory its permissions back so that
  // its contents can be reached again. The error code absorbs the failure in tests that have no
  // such directory.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(base_ / "tree/locked", fs::perms::owner_all, ec);
  }
  void touch(const fs::path& relative) {
    fs::create_directories((base_ / relative).parent_path());
    std::ofstream(base_ / relative) << "x";
  }
  // Each item as its path below base (a trailing "/" for directories) or
  // "error: " and the message.
  std::vector<std::string> walk(const fs::path& start, const WalkFilter& keep) {
    std::vector<std::string> seen;
    walk_directory(start, keep, [&](base::Result<WalkEntry> item) {
      if (!item.ok()) {
        seen.push_back("error: " + item.error().message());
      } else {
        seen.push_back(item->path.lexically_relative(base_).string() + (item->is_directory ? "/" : ""));
      }
      return true;
    });
    return seen;
  }
  // Must stay declared before base_, which is initialised from it.
  test_support::TempDir temp_{"walker-test"};
  const fs::path& base_ = temp_.path();
};

TEST_F(DirWalkerTest, YieldsStartThenDepthFirstAndPrunesRejectedSubtrees) {
  touch("tree/a/x.kiv");
  touch("tree/a/skip/deep/never.kiv");
  touch("tree/b.kiv");
  touch("tree/c/y.kiv");
  // Only the name "skip" is rejected. "deep" and "never.kiv" would pass the filter, so their
  // absence shows that the walk never went below the rejected directory.
  auto keep = [](const WalkEntry& entry) { return entry.path.filename() != "skip"; };
  EXPECT_EQ(walk(base_ / "tree", keep),
            (std::vector<std::string>{"tree/", "tree/a/", "tree/a/x.kiv", "tree/b.kiv", "tree/c/", "tree/c/y.kiv"}));
}

TEST_F(DirWalkerTest, FollowsAStartLinkButNoLinkBelowIt) {
  touch("real/inner/f.kiv");
  fs::create_directory_symlink(base_ / "real/inner", base_ / "real/link");
  fs::create_directory_symlink(base_ / "real", base_ / "start");
  auto all = [](const WalkEntry&) { return true; };
  // The inner link appears without a trailing "/", so it is not taken for a directory, and f.kiv
  // is listed once.
  EXPECT_EQ(walk(base_ / "start", all),
            (std::vector<std::string>{"start/", "start/inner/", "start/inner/f.kiv", "start/link"}));
}

TEST_F(DirWalkerTest, UnreadableDirectoryIsYieldedThenItsErrorAndTheWalkGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  touch("tree/locked/hidden.kiv");
  touch("tree/z.kiv");
  fs::permissions(base_ / "tree/locked", fs::perms::none);
  auto all = [](const WalkEntry&) { return true; };
  // The directory itself passes the filter and comes first; the error follows when its contents
  // cannot be listed.
  EXPECT_EQ(walk(base_ / "tree", all),
            (std::vector<std::string>{"tree/", "tree/locked/",
                                      "error: Failed to read directory \"" + (base_ / "tree/locked").string() + "\"",
                                      "tree/z.kiv"}));
}

TEST_F(DirWalkerTest, RejectedStartYieldsNothing) {
  touch("tree/a.kiv");
  auto none = [](const WalkEntry&) { return false; };
  EXPECT_TRUE(walk(base_ / "tree", none).empty());
}

}  // namespace
}  // namespace dir_walker_test
}  // namespace project
