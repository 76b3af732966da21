// `kiv fmt`, end to end: rewriting in place, refusals and read failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "e2e/run_kiv.hpp"
#include "support/test_support.hpp"

namespace e2e {
namespace fmt_test {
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

/// Runs `kiv fmt FILE` in `dir` on `source`, which does not parse: it must
/// fail with `excerpts` under the file name as typed, and leave the file as
/// it was.
void expect_format_failure(const fs::path& dir, const std::string& file, const std::string& source,
                           const std::string& excerpts) {
  SCOPED_TRACE(file);
  std::ofstream(dir / file) << source;
  KivRun run = run_kiv({"fmt", file}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "  ✗ Failed to format " + file + "\n" + excerpts);
  EXPECT_EQ(test_support::read_file(dir / file), source);
}

// The fault: the errors were bare messages, with no line or column.
TEST(FmtEndToEndTest, ParseErrorsAreShownAsExcerptsAndLeaveTheFileUntouched) {
  TempDir dir;
  expect_format_failure(dir.path(), "broken.kiv", "<my-page>\n  <div>\n  </span>\n</my-page>\n<bad></bad>\n",
                        "error: Unmatched </span>\n"
                        "  --> broken.kiv (line 3, col 3)\n"
                        "2 |   <div>\n"
                        "3 |   </span>\n"
                        "  |   ^^^^^^^\n"
                        "\n"
                        "error: Unclosed <div>\n"
                        "  --> broken.kiv (line 2, col 4)\n"
                        "1 | <my-page>\n"
                        "2 |   <div>\n"
                        "  |    ^^^\n"
                        "\n"
                        "error: Invalid component name 'bad'. Component names must contain a dash and not start or end with one\n"
                        "  --> broken.kiv (line 5, col 2)\n"
                        "4 | </my-page>\n"
                        "5 | <bad></bad>\n"
                        "  |  ^^^\n"
                        "\n");

  // The label is the file name as typed.
  fs::create_directory(dir.path() / "sub");
  expect_format_failure(dir.path(), "./sub/open.kiv", "<a-b>\n  <p>\n</a-b>\n",
                        "error: Unclosed <p>\n"
                        "  --> ./sub/open.kiv (line 2, col 4)\n"
                        "1 | <a-b>\n"
                        "2 |   <p>\n"
                        "  |    ^\n"
                        "\n");
}

// The fault: a byte order mark was formatted as text and followed by an
// empty line.
TEST(FmtEndToEndTest, KeepsAByteOrderMarkAsTheFirstBytes) {
  const std::string mark = "\xEF\xBB\xBF";
  TempDir dir;
  fs::path file = dir.path() / "card.kiv";
  std::ofstream(file) << mark + "<user-card { title :String,count:Int }>\n<p>{title}</p>\n</user-card>\n";
  KivRun run = run_kiv({"fmt", "card.kiv"}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::read_file(file), mark + FORMATTED);
  // Formatting again changes nothing.
  ASSERT_EQ(run_kiv({"fmt", "card.kiv"}, dir.path()).status, 0);
  EXPECT_EQ(test_support::read_file(file), mark + FORMATTED);

  // Excerpts count columns after the mark, as an editor shows them.
  expect_format_failure(dir.path(), "card.kiv", mark + "<p-q><i></p-q>\n",
                        "error: Unclosed <i>\n"
                        "  --> card.kiv (line 1, col 7)\n"
                        "1 | <p-q><i></p-q>\n"
                        "  |       ^\n"
                        "\n");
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
  // The fault: the first three named no file.
  const Case cases[] = {
      {"missing.kiv", "No such file or directory (os error 2)"},
      {"latin1.kiv", "stream did not contain valid UTF-8"},
      {".", "Is a directory (os error 21)"},
      {"pipe.kiv", "\"pipe.kiv\" is not a regular file"},
      {"zero.kiv", "\"zero.kiv\" is not a regular file"},
      {"/dev/full", "\"/dev/full\" is not a regular file"},
      {"huge.kiv", "\"huge.kiv\" is larger than the limit of 64 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    KivRun run = run_kiv({"fmt", c.file}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Failed to read file \"" + c.file + "\"\n\nCaused by:\n    " + c.err + "\n");
  }
}

// A write that fails (here: the file size limit, as a full disk would)
// names the file and leaves it as it was.
TEST(FmtEndToEndTest, AFailedWriteNamesTheFileAndKeepsIt) {
  TempDir dir;
  const std::string source = "<user-card { title :String,count:Int }>\n<p>{title}</p>\n</user-card>\n";
  std::ofstream(dir.path() / "card.kiv") << source;
  KivRun run = run_kiv_with_file_size_limit(10, {"fmt", "card.kiv"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Failed to write file \"card.kiv\"\n\nCaused by:\n    File too large (os error 27)\n");
  EXPECT_EQ(test_support::read_file(dir.path() / "card.kiv"), source);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The fault: a file exactly at the size limit must still be read (here it
// then fails to parse: its element is never closed).
TEST(FmtEndToEndTest, ReadsAFileAtTheSizeLimit) {
  TempDir dir;
  std::ofstream(dir.path() / "limit.kiv") << "<a-b>\n";
  fs::resize_file(dir.path() / "limit.kiv", 64ull * 1024 * 1024);  // sparse: no disk used
  KivRun at_limit = run_kiv({"fmt", "limit.kiv"}, dir.path());
  EXPECT_EQ(at_limit.status, 1);
  const std::string failed = "  ✗ Failed to format limit.kiv\nerror: Unclosed <a-b>\n";
  EXPECT_EQ(at_limit.err.substr(0, failed.size()), failed);
}

}  // namespace
}  // namespace fmt_test
}  // namespace e2e
