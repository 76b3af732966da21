/*
 * Exercises the runner from unpacking the carried executable to running it once and watching with
 * it, using real files and child processes. Creating a runner takes a cached copy only when the
 * record beside it still matches, and otherwise unpacks again. The process tests build on that:
 * they put a shell script under the cache name, record it, and so get a runner that starts the
 * script. The last tests run the carried tool itself on a small project. Tests that touch the disk
 * work in temporary directories of their own, while the flush hook is shared by the whole process.
 */
#include "tailwind/tailwind_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tailwind/disk_flush.hpp"
#include "tailwind/tailwind_binary.hpp"
#include "tailwind_test_support.hpp"

namespace tailwind {
namespace tailwind_runner_test {
namespace {

using namespace tailwind_test;

TEST(CacheFileName, IsThePrefixAndEightHexDigitsOfTheDigest) {
  std::string name = cache_file_name();
  // The prefix "tailwindcss-linux-x64-" has 22 characters, and 22 + 8 digits make 30.
  EXPECT_EQ(name.size(), 30u);
  // Named for the platform the carried executable runs on.
  EXPECT_EQ(name, "tailwindcss-linux-x64-" + std::string(TAILWIND_BINARY_SHA256.substr(0, 8)));
  // SHA-256 gives 32 bytes, so 64 hex digits. They must be lower case, because the tests below
  // compare the digest as text.
  ASSERT_EQ(TAILWIND_BINARY_SHA256.size(), 64u);
  EXPECT_EQ(TAILWIND_BINARY_SHA256.find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

TEST(ExtractBinary, UnpacksOnceIntoMissingDirectoriesAndReusesTheFile) {
  TempDir tmp;
  // Neither "a" nor "b" exists yet, so both levels have to be created.
  std::filesystem::path dir = tmp.path() / "a" / "b";
  auto first = TailwindRunner::create(dir);
  ASSERT_TRUE(first.ok()) << first.error().message();
  std::filesystem::path binary = dir / cache_file_name();
  EXPECT_EQ(first->binary_path(), binary);
  EXPECT_EQ(mode_of(binary), 0755u);
  EXPECT_EQ(tailwind_test::sha256_of(binary), TAILWIND_BINARY_SHA256);
  // Beside it only its record, no temporary file.
  std::vector<std::string> names;
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{cache_file_name(), cache_file_name() + ".sum"}));
  EXPECT_TRUE(is_whole(binary));

  struct stat before {};
  ASSERT_EQ(::stat(binary.c_str(), &before), 0);
  auto second = TailwindRunner::create(dir);
  ASSERT_TRUE(second.ok()) << second.error().message();
  struct stat after {};
  ASSERT_EQ(::stat(binary.c_str(), &after), 0);
  // The same inode rules out a new file renamed over the old one; the same modification time, down
  // to the nanosecond, rules out a rewrite in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Cuts `path` to `size` bytes.
void truncate_to(const std::filesystem::path& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }
// Overwrites `count` bytes of `path` at `offset` with zeros.
void zero(const std::filesystem::path& path, off_t offset, std::size_t count) {
  // Opened without O_TRUNC, so the file keeps its length and only its content is wrong. A check of
  // the size alone would not notice this damage.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::vector<char> zeros(count, 0);
  EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), offset), static_cast<ssize_t>(count));
  ::close(fd);
}

// The fault: a copy cut short by a crash was taken for the tool, because
// its name alone said it was there, and run until the cache was cleared.
TEST(ExtractBinary, UnpacksAgainACopyThatIsNotWhole) {
  TempDir tmp;
  const std::filesystem::path binary = tmp.path() / cache_file_name();
  const std::filesystem::path record = tmp.path() / (cache_file_name() + ".sum");
  ASSERT_TRUE(TailwindRunner::create(tmp.path()).ok());
  // Taken while the copy is still whole, since the damage below is computed from it.
  const auto size = static_cast<off_t>(std::filesystem::file_size(binary));
  struct Case {
    std::string name;
    std::function<void()> damage;
  };
  // The cases share one directory and run in order: each starts from the whole copy that the case
  // before it had restored. The lambdas hold references to the locals above and run only inside
  // this test.
  const Case cases[] = {
      {"cut in half", [&] { truncate_to(binary, size / 2); }},
      {"its tail never written", [&] { zero(binary, size - 4096, 4096); }},
      {"no record", [&] { std::filesystem::remove(record); }},
      {"a record cut short", [&] { truncate_to(record, 5); }},
      {"a file a kiv without records left", [&] { write_file(binary, "#!/bin/sh\n", 0755); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    // Shows first that the damage is noticed, so that the checks after create can only pass
    // through a fresh unpacking.
    EXPECT_FALSE(is_whole(binary));
    auto runner = TailwindRunner::create(tmp.path());
    ASSERT_TRUE(runner.ok()) << runner.error().message();
    EXPECT_TRUE(is_whole(binary));
    EXPECT_EQ(mode_of(binary), 0755u);
    EXPECT_EQ(tailwind_test::sha256_of(binary), TAILWIND_BINARY_SHA256);
  }
}

TEST(ExtractBinary, TakesARecordedFileUnchanged) {
  TempDir tmp;
  std::filesystem::path binary = tmp.path() / cache_file_name();
  // The content does not have the carried digest, so acceptance must rest on the record alone. The
  // mode 0700 differs from the 0755 of an unpacked file and would reveal a replacement or a chmod.
  write_file(binary, "a stand-in", 0700);
  ASSERT_TRUE(record_whole(binary).ok());
  auto runner = TailwindRunner::create(tmp.path());
  ASSERT_TRUE(runner.ok()) << runner.error().message();
  EXPECT_EQ(runner->binary_path(), binary);
  EXPECT_EQ(read_file(binary), "a stand-in");
  EXPECT_EQ(mode_of(binary), 0700u);
  // Changed after it was recorded, it is no longer taken.
  write_file(binary, "a stand-in, changed", 0700);
  EXPECT_FALSE(is_whole(binary));
}

// The fault: "Not a directory (os error 20)" named no directory.
TEST(ExtractBinary, NamesTheDirectoryItCannotCreate) {
  TempDir tmp;
  // A regular file where a parent directory is needed gives ENOTDIR, which is 20 on Linux. Unlike
  // a missing permission, this also fails for root.
  write_file(tmp.path() / "file", "");
  auto runner = TailwindRunner::create(tmp.path() / "file" / "cache");
  ASSERT_FALSE(runner.ok());
  EXPECT_EQ(runner.error().message(),
            "Failed to create the cache directory \"" + (tmp.path() / "file" / "cache").string() + "\"");
  EXPECT_EQ(runner.error().causes(), std::vector<std::string>{"Not a directory (os error 20)"});
}

// A file system whose flush fails with `refusal`, for directories alone or
// for files too, while the test lasts.
class RefusedFlush {
 public:
  // The values are set before the hook is installed, so refuse never runs with those of an earlier
  // object.
  RefusedFlush(int refusal, bool files_too) {
    refusal_ = refusal;
    files_too_ = files_too;
    set_fsync_call(&refuse);
  }
  // Runs on an early return from a failed ASSERT too, so the refusal does not leak into later
  // tests.
  ~RefusedFlush() { set_fsync_call(nullptr); }
  // A copy would take the hook out when it is destroyed, while the first object still counts on
  // it.
  RefusedFlush(const RefusedFlush&) = delete;
  RefusedFlush& operator=(const RefusedFlush&) = delete;

 private:
  // Static, because the hook is a plain function that receives no object. The descriptor alone
  // tells whether a directory is being flushed; whatever is not refused goes to the real fsync.
  static int refuse(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || files_too_)) {
      errno = refusal_;
      return -1;
    }
    return ::fsync(fd);
  }
  // Shared by all objects of the class, so only one may be alive at a time.
  static inline int refusal_ = 0;
  static inline bool files_too_ = false;
};

// The fault: on a file system whose directories refuse fsync (some FUSE and
// network ones), the first compile failed with "Failed to flush the cache
// directory". Such a refusal is taken as the flush done; a real failure
// still fails.
TEST(ExtractBinary, AFileSystemWithoutAFlushIsNoFailure) {
  struct Case {
    std::string name;
    int refusal;
    bool files_too;
  };
  const Case cases[] = {{"directories refuse with EINVAL", EINVAL, false},
                        {"files and directories refuse with ENOTSUP", ENOTSUP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // Declared inside the loop, so each case removes its hook before the next one, or `failing`
    // below, installs another.
    RefusedFlush refused(c.refusal, c.files_too);
    auto runner = TailwindRunner::create(tmp.path());
    ASSERT_TRUE(runner.ok()) << runner.error().message();
    EXPECT_TRUE(is_whole(runner->binary_path()));
  }
  TempDir tmp;
  write_file(tmp.path() / "tool", "a stand-in", 0700);
  // EIO reports a real write failure and must come through, unlike the two refusals above. With
  // files_too set, the flush of the record itself fails, which is why the message names
  // "tool.sum".
  RefusedFlush failing(EIO, true);
  auto recorded = record_whole(tmp.path() / "tool");
  ASSERT_FALSE(recorded.ok());
  EXPECT_EQ(recorded.error().message(), "Failed to write file \"" + (tmp.path() / "tool.sum").string() + "\"");
  EXPECT_EQ(recorded.error().causes(), std::vector<std::string>{"Input/output error (os error 5)"});
}

// A runner whose "executable" is the given shell script.
TailwindRunner fake_runner(const TempDir& tmp, std::string_view script) {
  // The script must be written before it is recorded, and recorded before create, or create would
  // unpack the carried tool over it. The TempDir has to outlive the runner, whose binary lies in
  // it.
  write_file(tmp.path() / cache_file_name(), "#!/bin/sh\n" + std::string(script), 0755);
  EXPECT_TRUE(record_whole(tmp.path() / cache_file_name()).ok());
  auto runner = TailwindRunner::create(tmp.path());
  EXPECT_TRUE(runner.ok());
  return std::move(runner).value();
}

TEST(RunOnce, YieldsStandardOutputOrFailsWithStandardError) {
  struct Case {
    std::string_view script;
    bool ok;
    std::string_view text;  // the standard output, or the error message
  };
  // Output that is not UTF-8 is repaired: the byte \377 becomes one U+FFFD (EF BF BD), and the cut
  // sequence \342\202 becomes one for both bytes. The expected literal is split before "b" because
  // b is a hex digit and would be read as part of \xBD. On failure the standard output is dropped
  // and colour codes are removed from the standard error; death by a signal counts as failure just
  // as a nonzero exit does.
  const Case cases[] = {
      {"echo out; echo noise >&2", true, "out\n"},
      {"echo \"$@\"", true, "--input in.css --output out.css --minify\n"},
      {"printf 'a\\377b\\342\\202'", true, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"echo out; printf '\\033[31mError\\033[39m: \\033[2mboom\\033[22m\\n' >&2; exit 1", false,
       "Tailwind CSS failed: Error: boom\n"},
      {"exit 2", false, "Tailwind CSS failed: "},
      {"printf 'bad \\377' >&2; kill -9 $$", false, "Tailwind CSS failed: bad \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir tmp;
    TailwindRunner runner = fake_runner(tmp, c.script);
    auto result = runner.run_once({"in.css", "out.css"});
    // Has to stop the test on a mismatch, since the next line chooses between value and error by
    // c.ok.
    ASSERT_EQ(result.ok(), c.ok);
    EXPECT_EQ(c.ok ? result.value() : result.error().message(), c.text);
  }
}

TEST(RunOnce, FailsToStartAMissingExecutable) {
  TempDir tmp;
  TailwindRunner runner = fake_runner(tmp, "");
  // Removed only after the runner exists, because create would unpack a missing file again. What
  // fails is then the start itself, with ENOENT (2).
  std::filesystem::remove(runner.binary_path());
  auto result = runner.run_once({"in.css", "out.css"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Failed to run the CSS tool \"" + runner.binary_path().string() + "\"");
  EXPECT_EQ(result.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

TEST(Watch, StartsTheToolWithItsStreamsOnTheNullDevice) {
  TempDir tmp;
  std::filesystem::path log = tmp.path() / "log";
  // The descriptors are read before the output is redirected, or descriptor 1 would show the log.
  // Within $(...) the variable $$ still names the main shell, so its streams are listed and not
  // the pipe of the substitution. "done" is appended last to mark the log as complete, and the
  // sleep keeps the child alive until it is killed.
  TailwindRunner runner = fake_runner(
      tmp, "fds=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done); { echo \"$@\"; pwd; echo \"$fds\"; } >" +
               log.string() + "; echo done >>" + log.string() + "; sleep 30");
  std::filesystem::create_directory(tmp.path() / "project");
  auto child = runner.watch({"in.css", "out.css", tmp.path() / "project"});
  ASSERT_TRUE(child.ok()) << child.error().message();
  // The child writes at its own pace, so the log is polled; the 60 seconds only bound a run that
  // fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file(log).find("done") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The tool's plain --watch ends when its standard input closes, as it does at once on the null
  // device; "always" keeps it watching. The second line shows that the third config field is the
  // working directory.
  EXPECT_EQ(read_file(log), "--watch=always --input in.css --output out.css --minify\n" +
                                (tmp.path() / "project").string() + "\n/dev/null\n/dev/null\n/dev/null\ndone\n");
  ASSERT_TRUE(child->kill().ok());
  // Ending by SIGKILL shows that the kill stopped the child, not the end of its sleep.
  EXPECT_EQ(child->wait()->signal(), SIGKILL);
}

TEST(Watch, ReleasingTheHandleLeavesTheChildRunning) {
  TempDir tmp;
  TailwindRunner runner = fake_runner(tmp, "sleep 30");
  pid_t pid;
  {
    auto child = runner.watch({"in.css", "out.css"});
    ASSERT_TRUE(child.ok()) << child.error().message();
    // Copied out because the handle is destroyed at the end of this block.
    pid = child->id();
  }
  // With WNOHANG, 0 means the child exists and has not ended; a reaped one would give -1. The test
  // then kills and reaps it itself, leaving no stray process or zombie.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);  // still running
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(Watch, FailsAtOnceForAMissingExecutable) {
  TempDir tmp;
  TailwindRunner runner = fake_runner(tmp, "");
  std::filesystem::remove(runner.binary_path());
  // The failed start is reported by watch itself, not later through a child that has already
  // ended.
  auto child = runner.watch({"in.css", "out.css"});
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().message(), "Failed to run the CSS tool \"" + runner.binary_path().string() + "\"");
  EXPECT_EQ(child.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

TEST(StripAnsi, RemovesControlSequencesOnly) {
  struct Case {
    std::string_view in, out;
  };
  // A sequence runs from ESC [ through its parameters, such as "?25" or "1;2", to a final letter.
  // Brackets without ESC stay, and a sequence cut off by the end of the text is dropped.
  const Case cases[] = {
      {"\x1b[31mred\x1b[39m", "red"},
      {"\x1b[?25lhidden cursor\x1b[?25h", "hidden cursor"},
      {"\x1b[1;2mx", "x"},
      {"no [codes] here", "no [codes] here"},
      {"cut \x1b[", "cut "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_ansi(c.in), c.out);
  }
}

// The real tool, unpacked into a fresh directory, beside a small project.
struct RealTool {
  // The directories must stay declared before the runner: members are initialized in this order,
  // and the runner unpacks into cache.
  TempDir cache, project;
  TailwindRunner runner = std::move(TailwindRunner::create(cache.path())).value();
  RealTool() {
    write_file(project.path() / "input.css", "@import \"tailwindcss\";");
    write_file(project.path() / "index.kiv", "<div class=\"p-4 text-red-500\"></div>\n");
  }
  TailwindConfig config() const {
    // The output goes to the cache directory, so the generated CSS does not lie within the project
    // being scanned.
    return {project.path() / "input.css", cache.path() / "out.css", project.path()};
  }
};

TEST(RealTool, CompilesTheUtilitiesOfTheScannedTemplates) {
  RealTool tool;
  auto result = tool.runner.run_once(tool.config());
  ASSERT_TRUE(result.ok()) << result.error().message();
  std::string css = read_file(tool.cache.path() / "out.css");
  EXPECT_NE(css.find(".p-4{padding:calc(var(--spacing) * 4)}"), std::string::npos) << css;
  EXPECT_NE(css.find(".text-red-500{color:var(--color-red-500)}"), std::string::npos);
  // No template uses m-8, so its absence shows that only utilities found in the project are
  // written.
  EXPECT_EQ(css.find(".m-8{"), std::string::npos);
}

TEST(RealTool, FailsWithTheToolsMessageForABrokenInput) {
  RealTool tool;
  write_file(tool.project.path() / "input.css", "@import \"tailwindcss\";\n.x { @apply not-a-class; }\n");
  auto result = tool.runner.run_once(tool.config());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Tailwind CSS failed: ≈ tailwindcss v4.3.5\n\nError:\n┌\n│ Error: Cannot apply unknown utility class "
            "`not-a-class`\n└\n");
}

TEST(RealTool, WatchRewritesTheOutputWhenATemplateChangesAndCanBeKilled) {
  RealTool tool;
  auto child = tool.runner.watch(tool.config());
  ASSERT_TRUE(child.ok()) << child.error().message();
  // Reads the output afresh every 50 ms until the text appears, and gives false after 60 seconds.
  auto wait_for = [&](std::string_view utility) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(tool.cache.path() / "out.css").find(utility) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // The first build must be seen before the template changes; otherwise .m-8 could come from that
  // build and prove no rewrite.
  EXPECT_TRUE(wait_for(".p-4{"));
  write_file(tool.project.path() / "index.kiv", "<div class=\"p-4 m-8\"></div>\n");
  EXPECT_TRUE(wait_for(".m-8{"));
  auto running = child->try_wait();
  ASSERT_TRUE(running.ok());
  // try_wait does not block, and nullopt means the child is still running after the rebuild.
  EXPECT_EQ(*running, std::nullopt);
  ASSERT_TRUE(child->kill().ok());
  EXPECT_EQ(child->wait()->signal(), SIGKILL);
}

}  // namespace
}  // namespace tailwind_runner_test
}  // namespace tailwind
