// `kiv fmt`, end to end: rewriting in place, refusals and read failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "e2e/run_kiv.hpp"
#include "support/test_support.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char* const FORMATTED = "<user-card {title: String, count: Int}>\n  <p>{title}</p>\n</user-card>\n";

mode_t mode_of(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(FmtEndToEndTest, RewritesTheFileAndKeepsItsMode) {
  TempDir dir;
  fs::path file = dir.path() / "card.kiv";
  std::ofstream(file) << "<user-card { title :String,count:Int }>\n<p>{title}</p>\n</user-card>\n";
  ::chmod(file.c_str(), 0604);
  KivRun run = run_kiv({"fmt", "card.kiv"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "  ✓ card.kiv\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(test_support::read_file(file), FORMATTED);
  EXPECT_EQ(mode_of(file), 0604u);
  // Nothing but the file itself: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // An already formatted file is rewritten with the same text.
  KivRun again = run_kiv({"fmt", file.native()}, dir.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "  ✓ " + file.native() + "\n");
  EXPECT_EQ(test_support::read_file(file), FORMATTED);
}

TEST(FmtEndToEndTest, WritesThroughALink) {
  TempDir dir;
  std::ofstream(dir.path() / "real.kiv") << "<user-card { title :String,count:Int }>\n<p>{title}</p>\n</user-card>\n";
  fs::create_symlink(dir.path() / "real.kiv", dir.path() / "link.kiv");
  ASSERT_EQ(run_kiv({"fmt", "link.kiv"}, dir.path()).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.kiv"));
  EXPECT_EQ(test_support::read_file(dir.path() / "real.kiv"), FORMATTED);
}

TEST(FmtEndToEndTest, ParseErrorsLeaveTheFileUntouched) {
  TempDir dir;
  const std::string broken = "<my-page>\n  <div>\n  </span>\n</my-page>\n<bad></bad>\n";
  std::ofstream(dir.path() / "broken.kiv") << broken;
  KivRun run = run_kiv({"fmt", "broken.kiv"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "  ✗ Failed to format broken.kiv\n"
            "    Unmatched </span>\n"
            "    Unclosed <div>\n"
            "    Invalid component name 'bad'. Component names must contain a dash and not start or end with one\n");
  EXPECT_EQ(test_support::read_file(dir.path() / "broken.kiv"), broken);
}

// Among them the faults: a FIFO blocked fmt forever and a device (or a link
// to one) was read until memory ran out.
TEST(FmtEndToEndTest, ReadFailuresAreCommandErrors) {
  TempDir dir;
  std::ofstream(dir.path() / "latin1.kiv") << "<a-b>caf\xe9</a-b>\n";
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.kiv").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero.kiv");
  std::ofstream(dir.path() / "huge.kiv") << "<a-b></a-b>\n";
  fs::resize_file(dir.path() / "huge.kiv", 64ull * 1024 * 1024 + 1);  // sparse: no disk used
  struct Case {
    std::string file;
    std::string err;
  };
  const Case cases[] = {
      {"missing.kiv", "Error: No such file or directory (os error 2)\n"},
      {"latin1.kiv", "Error: stream did not contain valid UTF-8\n"},
      {".", "Error: Is a directory (os error 21)\n"},
      {"pipe.kiv", "Error: \"pipe.kiv\" is not a regular file\n"},
      {"zero.kiv", "Error: \"zero.kiv\" is not a regular file\n"},
      {"/dev/full", "Error: \"/dev/full\" is not a regular file\n"},
      {"huge.kiv", "Error: \"huge.kiv\" is larger than the limit of 64 MB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    KivRun run = run_kiv({"fmt", c.file}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// The fault: a file exactly at the size limit must still be read (here it
// then fails to parse: its element is never closed).
TEST(FmtEndToEndTest, ReadsAFileAtTheSizeLimit) {
  TempDir dir;
  std::ofstream(dir.path() / "limit.kiv") << "<a-b>\n";
  fs::resize_file(dir.path() / "limit.kiv", 64ull * 1024 * 1024);  // sparse: no disk used
  KivRun at_limit = run_kiv({"fmt", "limit.kiv"}, dir.path());
  EXPECT_EQ(at_limit.status, 1);
  const std::string failed = "  ✗ Failed to format limit.kiv\n";
  EXPECT_EQ(at_limit.err.substr(0, failed.size()), failed);
}

}  // namespace
}  // namespace e2e
