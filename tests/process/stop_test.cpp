// One stop, one deadline. A descendant that takes its kill but does not end
// (as one stuck in the kernel, on a hung network mount, does) holds the
// first pass of the stop until the deadline and is named once; the passes
// after it, the supervisor's last look included, add no wait of their own.
//
// The stand-in for the stuck process is a sleeper whose kill the seam for
// the signal turns into SIGCONT: the call succeeds and the process takes
// the signal, and /proc still shows it alive, which is all that the stop
// code sees of a process the kernel does not let die.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "process/child.hpp"
#include "process/descendants.hpp"
#include "process/interrupt_cleanup.hpp"
#include "process/pidfd.hpp"
#include "process/proc_stat.hpp"
#include "process/stop_deadline.hpp"

namespace process {
namespace stop_test {
namespace {

using namespace std::chrono_literals;

// The process that does not end, and the kills sent to it, counted in
// memory that the supervisor, a process forked from this one, shares.
pid_t stuck = 0;
std::atomic<int>* kills_of_stuck = nullptr;

// Sends signals as `send_signal` does, but the stuck process takes its
// kill without ending.
int stuck_in_kernel(int pidfd, pid_t pid, int signal) {
  if (pid != stuck || signal != SIGKILL) return send_signal(pidfd, pid, signal);
  kills_of_stuck->fetch_add(1);
  return send_signal(pidfd, pid, SIGCONT);
}

// The fault: the stuck process held the stop for its 5 s and was named
// "left running", then the supervisor killed it again, silently, for 5 s
// more of its own.
TEST(StopTest, AProcessThatDoesNotEndHoldsTheWholeStopOnlyUntilItsOneDeadline) {
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  kills_of_stuck = new (shared) std::atomic<int>(0);
  const std::string name = "KIV_STOP_TEST_" + std::to_string(::getpid());
  const std::string mark = name + "=1";
  // Started before the supervisor, which therefore does not know its group
  // and finds it by the mark alone, as one that left its group.
  auto sleeper = spawn(Command{"/bin/sleep", {"600"}, {}, Stdio::Null, Stdio::Null, Stdio::Null, {{name, "1"}}});
  ASSERT_TRUE(sleeper.ok()) << sleeper.error().message();
  stuck = sleeper->id();

  StopDeadline stop(200ms);
  struct Left {
    pid_t pid;
    descendants::LeftBecause why;
  };
  std::vector<Left> left;
  {
    interrupt_cleanup::GroupSupervisor supervisor(mark.c_str(), &stop, stuck_in_kernel);
    ASSERT_GT(supervisor.id(), 0);
    // The stop's first pass, which sets its deadline.
    descendants::EndOptions options;
    options.patience = stop.remaining();
    options.signal = stuck_in_kernel;
    options.left = [&](pid_t pid, const char*, descendants::LeftBecause why) { left.push_back({pid, why}); };
    descendants::end_all(supervisor.id(), options);
    // It waited for the stuck process until the deadline, then named it.
    EXPECT_GE(StopDeadline::Clock::now(), stop.get());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].pid, stuck);
    EXPECT_EQ(left[0].why, descendants::LeftBecause::DidNotEnd);
    EXPECT_EQ(kills_of_stuck->load(), 1);
  }
  // The supervisor's pass came after the deadline: one round, one kill.
  EXPECT_EQ(kills_of_stuck->load(), 2) << "the supervisor went on killing after the stop's deadline";
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(seen_running(stuck));

  ASSERT_TRUE(sleeper->kill().ok());
  EXPECT_EQ(sleeper->wait()->signal(), SIGKILL);
  stuck = 0;
  kills_of_stuck = nullptr;
  ::munmap(shared, sizeof(std::atomic<int>));
}

}  // namespace
}  // namespace stop_test
}  // namespace process
