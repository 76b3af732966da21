// What /proc tells of a process, process descriptors, and whether a file
// is held open for writing: on real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// In a forked child: ends it with its parent, should that end first.
void end_with_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
}

// A child process that holds `path` open with `flags` until it is
// released.
class Holder {
 public:
  Holder(const fs::path& path, int flags) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      end_with_parent(parent);
      ::close(ready[0]);
      const char held = ::open(path.c_str(), flags) >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &held, 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char held = 'n';
    held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Whether a writer holds a file, as the kernel says it: writers anywhere
// count, by whatever name they opened the file; readers never do, this
// process's own among them; what is no regular file is never held.
TEST(OpenWritersTest, TheKernelSaysWhetherAnyProcessHoldsAFileOpenForWriting) {
  test_support::TempDir dir("open-for-writing");
  const fs::path file = dir.path() / "page.kiv";
  std::ofstream(file) << "<p>";
  fs::create_directory_symlink(dir.path(), dir.path() / "link");
  fs::create_hard_link(file, dir.path() / "other-name.kiv");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.kiv").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder.kiv");
  // Each case holds what it says until the returned holder is released.
  using Hold = std::function<std::shared_ptr<void>()>;
  const auto here = [](const fs::path& path, int flags) -> Hold {
    return [path, flags] {
      const int fd = ::open(path.c_str(), flags);
      EXPECT_GE(fd, 0) << path;
      return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
    };
  };
  const auto elsewhere = [](const fs::path& path, int flags) -> Hold {
    return [path, flags] {
      auto holder = std::make_shared<Holder>(path, flags);
      EXPECT_TRUE(holder->held()) << path;
      return holder;
    };
  };
  const Hold nothing = [] { return nullptr; };
  struct Case {
    const char* name;
    Hold hold;
    fs::path asked;
    bool held;
  };
  const Case cases[] = {
      {"no opener", nothing, file, false},
      {"a writer in another process", elsewhere(file, O_WRONLY), file, true},
      {"a reader and writer in another process", elsewhere(file, O_RDWR), file, true},
      {"a writer in this process", here(file, O_WRONLY), file, true},
      {"a reader in another process", elsewhere(file, O_RDONLY), file, false},
      {"a reader in this process", here(file, O_RDONLY), file, false},
      {"asked through a linked directory", elsewhere(file, O_WRONLY), dir.path() / "link" / "page.kiv", true},
      {"a writer that opened another hard link", elsewhere(dir.path() / "other-name.kiv", O_WRONLY), file, true},
      {"a shared writable mapping whose descriptor is closed",
       [&] {
         const int fd = ::open(file.c_str(), O_RDWR);
         EXPECT_GE(fd, 0);
         void* mapped = ::mmap(nullptr, 3, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         EXPECT_NE(mapped, MAP_FAILED);
         ::close(fd);
         return std::shared_ptr<void>(mapped, [](void* at) { ::munmap(at, 3); });
       },
       file, true},
      {"gone", nothing, dir.path() / "gone.kiv", false},
      {"a directory", nothing, dir.path() / "folder.kiv", false},
      // Read and written at once, it needs no other end to open.
      {"a FIFO held open for writing", here(dir.path() / "pipe.kiv", O_RDWR | O_NONBLOCK),
       dir.path() / "pipe.kiv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const auto held = c.hold();
      EXPECT_EQ(is_open_for_writing(c.asked), c.held);
    }
    EXPECT_FALSE(is_open_for_writing(c.asked));
    // No lease is left behind: it would make this open fail, and a
    // blocking one wait for the lease-break time.
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0) << std::strerror(errno);
    ::close(writer);
  }
}

// This thread's effective capabilities without the one that takes leases
// on the files of other users, while in scope.
class WithoutLeaseCapability {
 public:
  WithoutLeaseCapability() {
    ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    if (!ok_) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
    ok_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutLeaseCapability() {
    if (ok_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutLeaseCapability(const WithoutLeaseCapability&) = delete;
  WithoutLeaseCapability& operator=(const WithoutLeaseCapability&) = delete;
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool ok_ = false;
};

// Where the kernel gives no lease (here a file of another user), the look
// at every process's open files answers, one look for all such files of a
// bulk question.
TEST(OpenWritersTest, WhereNoLeaseIsGivenTheOpenFilesOfEveryProcessAnswer) {
  test_support::TempDir dir("open-for-writing-refused");
  std::vector<fs::path> files;
  for (const char* name : {"theirs-held.kiv", "theirs.kiv", "ours-held.kiv", "ours.kiv"}) {
    files.push_back(dir.path() / name);
    std::ofstream(files.back()) << "<p>";
  }
  constexpr uid_t OTHER_USER = 65534;
  if (::geteuid() != 0 || ::chown(files[0].c_str(), OTHER_USER, OTHER_USER) != 0 ||
      ::chown(files[1].c_str(), OTHER_USER, OTHER_USER) != 0) {
    GTEST_SKIP() << "a file of another user needs root to make";
  }
  const WithoutLeaseCapability lowered;
  ASSERT_TRUE(lowered.ok());
  {
    // The premise: the kernel refuses the lease for want of a right.
    const int fd = ::open(files[1].c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_SETLEASE, F_RDLCK), -1);
    EXPECT_EQ(errno, EACCES);
    ::close(fd);
  }
  for (const fs::path& file : files) EXPECT_FALSE(is_open_for_writing(file)) << file;
  std::vector<fs::path> asked = files;
  asked.push_back(dir.path() / "gone.kiv");
  {
    const Holder theirs(files[0], O_WRONLY);
    const Holder ours(files[2], O_WRONLY);
    ASSERT_TRUE(theirs.held());
    ASSERT_TRUE(ours.held());
    EXPECT_TRUE(is_open_for_writing(files[0]));
    EXPECT_FALSE(is_open_for_writing(files[1]));
    EXPECT_EQ(are_open_for_writing(asked), (std::vector<bool>{true, false, true, false, false}));
  }
  EXPECT_EQ(are_open_for_writing(asked), std::vector<bool>(asked.size(), false));
}

// A writer that opens the file while the lease is held breaks it, and the
// kernel signals the holder: that signal must not end this process.
TEST(OpenWritersTest, WritersOpeningWhileTheLeaseIsHeldLeaveTheAskerRunning) {
  test_support::TempDir dir("open-for-writing-breaks");
  const fs::path file = dir.path() / "page.kiv";
  std::ofstream(file) << "<p>";
  const pid_t parent = ::getpid();
  const pid_t writer = ::fork();
  if (writer == 0) {
    end_with_parent(parent);
    while (true) ::close(::open(file.c_str(), O_WRONLY));
  }
  ASSERT_GT(writer, 0);
  // Leases granted between the writer's opens, the ones it may break, and
  // refused while it holds the file; asked until both were seen often.
  int refused = 0, granted = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int i = 0; i < 20000 || ((refused < 100 || granted < 100) && std::chrono::steady_clock::now() < deadline); ++i) {
    ++(is_open_for_writing(file) ? refused : granted);
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_GE(refused, 100);
  EXPECT_GE(granted, 100);
  EXPECT_FALSE(is_open_for_writing(file));
}

}  // namespace
}  // namespace proc_test
}  // namespace process
