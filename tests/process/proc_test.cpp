// What /proc tells of a process, process descriptors, and whether a file
// is held open for writing: on real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "process/open_writers.hpp"
#include "process/pidfd.hpp"
#include "process/proc_stat.hpp"
#include "support/test_support.hpp"

namespace process {
namespace proc_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child that runs `program` (a copy of sleep, so that its command name
// can be chosen) until killed.
pid_t start_sleeper(const fs::path& program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.filename().c_str(), "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits until `pid` shows `state` (or a minute passes).
bool shows(pid_t pid, char state) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto stat = read_stat(pid);
    if (stat && stat->state == state) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// A command name may hold ") ", which a reader that stops at the first ')'
// takes for the end of the name.
TEST(ProcStatTest, ReadsTheFieldsAfterANameThatHoldsParentheses) {
  test_support::TempDir dir("proc-stat");
  const fs::path program = dir.path() / "a) (b";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  const pid_t pid = start_sleeper(program);
  ASSERT_TRUE(shows(pid, 'S'));
  const auto stat = read_stat(pid);
  ASSERT_TRUE(stat.has_value());
  EXPECT_STREQ(stat->name, "a) (b");
  EXPECT_EQ(stat->parent, ::getpid());
  EXPECT_EQ(stat->group, ::getpgrp());
  EXPECT_GT(stat->start_time, read_stat(::getpid())->start_time - 1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(ProcStatTest, OnlyARunningProcessIsSeenRunning) {
  const pid_t pid = start_sleeper("/bin/sleep");
  ASSERT_TRUE(shows(pid, 'S'));
  EXPECT_TRUE(seen_running(pid));
  ::kill(pid, SIGSTOP);
  ASSERT_TRUE(shows(pid, 'T'));
  EXPECT_FALSE(seen_running(pid));
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(shows(pid, 'Z'));
  EXPECT_FALSE(seen_running(pid));
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(seen_running(pid));
  EXPECT_FALSE(read_stat(pid).has_value());
}

// A descriptor names its process for good: once that one is reaped, a
// signal through it reaches nobody, whichever process took the pid since.
TEST(PidfdTest, ASignalThroughADescriptorNeverReachesALaterProcess) {
  const pid_t pid = start_sleeper("/bin/sleep");
  ASSERT_TRUE(shows(pid, 'S'));
  const auto stat = read_stat(pid);
  ASSERT_TRUE(stat.has_value());
  CheckedPidfd wrong_start = open_checked(pid, stat->start_time + 1);
  EXPECT_FALSE(wrong_start.ok);
  CheckedPidfd checked = open_checked(pid, stat->start_time);
  ASSERT_TRUE(checked.ok);
  if (checked.fd.get() < 0) GTEST_SKIP() << "no process descriptors on this kernel";
  EXPECT_FALSE(has_ended(checked.fd.get()));
  EXPECT_EQ(send_signal(checked.fd.get(), pid, SIGKILL), 0);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(has_ended(checked.fd.get()));
  EXPECT_EQ(send_signal(checked.fd.get(), pid, 0), ESRCH);
}

TEST(OpenWritersTest, FindsTheProcessThatHoldsAFileOpenForWriting) {
  test_support::TempDir dir("open-writers");
  const fs::path file = dir.path() / "page.kiv";
  std::ofstream(file) << "<p>";
  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  struct Case {
    const char* name;
    int flags;
    /// Where the file is asked about, and what it is renamed to first.
    fs::path asked;
    fs::path renamed_to;
    bool found;
  };
  const Case cases[] = {
      {"open for writing", O_WRONLY, file, {}, true},
      {"open for reading and writing", O_RDWR, file, {}, true},
      {"open for reading only", O_RDONLY, file, {}, false},
      {"asked through a linked directory", O_WRONLY, dir.path() / "link" / "page.kiv", {}, true},
      {"renamed while held", O_WRONLY, dir.path() / "moved.kiv", dir.path() / "moved.kiv", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ::open(file.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    if (!c.renamed_to.empty()) fs::rename(file, c.renamed_to);
    const auto writer = writer_of(c.asked);
    EXPECT_EQ(writer.has_value(), c.found);
    if (writer) {
      EXPECT_EQ(writer->pid, ::getpid());
      EXPECT_FALSE(writer->name.empty());
    }
    ::close(fd);
    EXPECT_FALSE(is_open_for_writing(c.asked));
    if (!c.renamed_to.empty()) fs::rename(c.renamed_to, file);
  }
  EXPECT_FALSE(writer_of(dir.path() / "gone.kiv").has_value());
}

TEST(OpenWritersTest, OneLookFindsTheWritersOfManyFiles) {
  test_support::TempDir dir("open-writers-many");
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(dir.path() / ("m" + std::to_string(i) + ".kiv"));
    std::ofstream(files.back()) << "<p>";
  }
  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  // Held for writing: the second and the fifth; the fourth for reading.
  const int second = ::open(files[1].c_str(), O_WRONLY);
  const int fourth = ::open(files[3].c_str(), O_RDONLY);
  const int fifth = ::open(files[4].c_str(), O_RDWR);
  ASSERT_GE(second, 0);
  ASSERT_GE(fourth, 0);
  ASSERT_GE(fifth, 0);
  std::vector<fs::path> asked = files;
  // The fifth again through a linked directory, and a file that is gone.
  asked.push_back(dir.path() / "link" / "m4.kiv");
  asked.push_back(dir.path() / "gone.kiv");
  const auto writers = writers_of(asked);
  ASSERT_EQ(writers.size(), asked.size());
  const std::vector<bool> held = {false, true, false, false, true, false, true, false};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i].string());
    EXPECT_EQ(writers[i].has_value(), held[i]);
    if (writers[i]) {
      EXPECT_EQ(writers[i]->pid, ::getpid());
    }
  }
  for (int fd : {second, fourth, fifth}) ::close(fd);
  for (const auto& writer : writers_of(asked)) EXPECT_FALSE(writer.has_value());
}

}  // namespace
}  // namespace proc_test
}  // namespace process
