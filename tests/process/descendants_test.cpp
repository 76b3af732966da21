// Ending every descendant in bounded time: one this process may not signal
// is named at once and left, one that does not die when killed is named
// once the patience is over. The seam for the signal stands in for a
// process of another user and for one stuck in the kernel.
#include "process/descendants.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process/child.hpp"
#include "process/pidfd.hpp"

namespace process::descendants {
namespace descendants_test {
namespace {

using namespace std::chrono_literals;

// The command line of `pid`, each argument followed by a space; empty once
// it is gone.
std::string command_line(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[256];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return text;
}

struct Left {
  pid_t pid;
  std::string name;
  LeftBecause why;
};

class EndAllTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(adopt_orphans()); }
  void TearDown() override {
    // What a case left, the process the seam protected among it.
    EndOptions options;
    options.patience = 5000ms;
    end_all(0, options);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  /// A shell with children, one of them in a session of its own whose
  /// parent is gone, so that it came to this process; the pid of the
  /// process with `marker` among its arguments once all are running.
  pid_t start_tree(const std::string& marker) {
    auto shell = spawn(Command{"/bin/sh",
                               {"-c", "sleep 6001 & (setsid sleep 6002 &); sleep " + marker + " & wait"},
                               {}, Stdio::Null, Stdio::Null, Stdio::Null});
    EXPECT_TRUE(shell.ok());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto tree = below(::getpid());
      pid_t marked = 0;
      int sleepers = 0;
      for (const Seen& seen : tree) {
        const std::string line = command_line(seen.pid);
        if (line == "sleep 6001 " || line == "sleep 6002 ") ++sleepers;
        if (line == "sleep " + marker + " ") marked = seen.pid;
      }
      if (sleepers == 2 && marked > 0) return marked;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the tree did not start";
    return 0;
  }
};

TEST_F(EndAllTest, ADescendantThatCannotBeSignalledOrDoesNotDieIsNamedNotWaitedFor) {
  struct Case {
    const char* name;
    /// What the seam answers for the marked process, instead of signalling it.
    int answer;
    LeftBecause why;
    std::chrono::milliseconds patience;
    /// The stop takes at least this long and well under the patience + 1 s.
    std::chrono::milliseconds at_least;
  };
  const Case cases[] = {
      {"not ours to signal: named at once", EPERM, LeftBecause::NotOurs, 5000ms, 0ms},
      {"killed but never ends: named after the patience", 0, LeftBecause::DidNotEnd, 400ms, 400ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t marked = start_tree("601");
    ASSERT_GT(marked, 0);
    std::vector<Left> left;
    EndOptions options;
    options.patience = c.patience;
    options.signal = [&](int pidfd, pid_t pid, int signal) {
      return pid == marked ? c.answer : send_signal(pidfd, pid, signal);
    };
    options.left = [&](pid_t pid, const char* name, LeftBecause why) { left.push_back({pid, name, why}); };
    const auto began = std::chrono::steady_clock::now();
    end_all(0, options);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.at_least + 1000ms);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].pid, marked);
    EXPECT_EQ(left[0].name, "sleep");
    EXPECT_EQ(left[0].why, c.why);
    // Everything else is gone; the marked one alone runs on.
    std::vector<pid_t> running;
    for (const Seen& seen : below(::getpid())) {
      if (seen.stat.state != 'Z') running.push_back(seen.pid);
    }
    EXPECT_EQ(running, std::vector<pid_t>{marked});
    ::kill(marked, SIGKILL);
    end_all(0);
  }
}

TEST_F(EndAllTest, SparesTheGivenProcessAndWhatIsBelowIt) {
  auto spared = spawn(Command{"/bin/sh", {"-c", "sleep 6003 & wait"}});
  ASSERT_TRUE(spared.ok());
  const pid_t marked = start_tree("602");
  ASSERT_GT(marked, 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (below(spared->id()).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  end_all(spared->id());
  std::vector<pid_t> running;
  for (const Seen& seen : below(::getpid())) {
    if (seen.stat.state != 'Z') running.push_back(seen.pid);
  }
  // The spared shell and its sleeper.
  EXPECT_EQ(running.size(), 2u);
  EXPECT_NE(std::find(running.begin(), running.end(), spared->id()), running.end());
}

}  // namespace
}  // namespace descendants_test
}  // namespace process::descendants
