// The reaper in a process of its own that takes in orphans, as kiv dev
// does: every adopted process is reaped as it ends, while the children it
// started still get their own statuses. Each case runs in a forked stand-in
// for kiv, which reports through its exit code.
#include "process/reaper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "process/child.hpp"
#include "process/descendants.hpp"
#include "process/proc_stat.hpp"

namespace process {
namespace reaper_test {
namespace {

using namespace std::chrono_literals;

Command sh(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}}; }

// The zombies among this process's children.
int own_zombies() {
  const pid_t self = ::getpid();
  int zombies = 0;
  for_each_process([&](pid_t pid) {
    const auto stat = read_stat(pid);
    if (stat && stat->parent == self && stat->state == 'Z') ++zombies;
  });
  return zombies;
}

// Runs `body` in a forked process that takes in orphans; its exit code.
int in_stand_in(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)descendants::adopt_orphans();
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// The fault: kiv dev waited only for the children it started, so an app
// server that starts a short background process every few milliseconds
// left one zombie each under kiv.
TEST(ReaperTest, EveryAdoptedOrphanIsReapedAsItEnds) {
  const int zombies = in_stand_in([] {
    const Reaper reaper;
    auto server = spawn(sh("i=0; while [ $i -lt 40 ]; do (sleep 0.01 &); sleep 0.02; i=$((i+1)); done; sleep 600"));
    if (!server) return 100;
    // Each orphan lived 10 ms; the last ended well before the second is over.
    std::this_thread::sleep_for(2s);
    const int left = own_zombies();
    (void)server->kill();
    (void)server->wait();
    return left;
  });
  EXPECT_EQ(zombies, 0);
}

// What the owner of a started child is told stays the child's own, whether
// a reaper runs or not, and whichever way the owner waits.
TEST(ReaperTest, AStartedChildStillGetsItsStatus) {
  struct Case {
    const char* name;
    bool reaper;
    int (*wait)(Child&);
  };
  const Case cases[] = {
      {"blocking wait, no reaper", false, [](Child& child) { auto got = child.wait(); return got ? got->raw : -1; }},
      {"blocking wait, reaper", true, [](Child& child) { auto got = child.wait(); return got ? got->raw : -1; }},
      {"wait with a deadline, reaper", true,
       [](Child& child) {
         auto got = child.wait_until(reaping::Clock::now() + 60s);
         return got && got->has_value() ? (*got)->raw : -1;
       }},
      {"polled, reaper", true,
       [](Child& child) {
         for (;;) {
           auto got = child.try_wait();
           if (!got) return -1;
           if (got->has_value()) return (*got)->raw;
           std::this_thread::sleep_for(1ms);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int code = in_stand_in([&] {
      std::optional<Reaper> reaper;
      if (c.reaper) reaper.emplace();
      // Orphans end beside it, and a child ends at once.
      auto noisy = spawn(sh("(sleep 0.01 &); (sleep 0.01 &); sleep 0.05; exit 7"));
      auto quick = spawn(sh("exit 3"));
      if (!noisy || !quick) return 100;
      const int quick_raw = c.wait(*quick);
      const int noisy_raw = c.wait(*noisy);
      if (!WIFEXITED(quick_raw) || WEXITSTATUS(quick_raw) != 3) return 101;
      if (!WIFEXITED(noisy_raw) || WEXITSTATUS(noisy_raw) != 7) return 102;
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}

// The fault: once the leader was reaped, its group was still signalled by
// its id, which a new group may have taken. The members left are found
// one by one; those of the group are killed, and no other process is.
TEST(ReaperTest, KillingAGroupWhoseLeaderWasReapedReachesItsMembersOnly) {
  for (const bool with_reaper : {false, true}) {
    SCOPED_TRACE(with_reaper ? "reaper" : "no reaper");
    const int code = in_stand_in([&] {
      std::optional<Reaper> reaper;
      if (with_reaper) reaper.emplace();
      auto bystander = spawn(sh("sleep 600"));
      int ends[2];
      if (!bystander || ::pipe(ends) != 0) return 100;
      Command leader = sh("sleep 600 & echo $! >&3; exit 0");
      // The member's pid comes through descriptor 3.
      leader.args[1] = "exec 3>&" + std::to_string(ends[1]) + "; " + leader.args[1];
      auto started = spawn(leader);
      ::close(ends[1]);
      if (!started) return 101;
      char text[32] = {};
      if (::read(ends[0], text, sizeof text - 1) <= 0) return 102;
      const pid_t member = std::stoi(text);
      if (!started->wait()) return 103;
      (void)started->kill();
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (seen_running(member) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      if (seen_running(member)) return 104;
      if (!seen_running(bystander->id())) return 105;
      (void)bystander->kill();
      (void)bystander->wait();
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}

// Waits until `done` holds, or 20 s have passed; whether it holds.
bool soon(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return done();
}

// Lowers this process's soft limit on open files to `limit`.
bool limit_open_files(rlim_t limit) {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return false;
  now.rlim_cur = limit;
  return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
}

// The fault: the status of a child that its owner never asked for stayed,
// and a later child given the same pid got it for its own.
TEST(ReaperTest, AStatusNoOwnerClaimedIsNotALaterChildsWithThePid) {
  const int code = in_stand_in([] {
    const Reaper reaper;
    auto ended = spawn(sh("exit 5"));
    if (!ended) return 100;
    const pid_t pid = ended->id();
    // Reaped, its status kept for an owner that never asks.
    if (!soon([&] { return !reaping::while_unreaped(pid, false, [] {}); })) return 101;
    // A new child that got the pid, tracked as a start tracks it.
    {
      reaping::ForkLock forking;
      forking.track(pid);
    }
    return reaping::wait(pid, reaping::Clock::now()).has_value() ? 102 : 0;
  });
  EXPECT_EQ(code, 0);
}

// The fault: the destructor ran the stop's last reap a second time after
// the thread had run it, when the owners already waited for their children
// themselves: a child that ended in between was reaped and its status
// dropped, and its owner's wait failed. Children that end while the reaper
// stops, again and again, keep their statuses.
TEST(ReaperTest, ChildrenThatEndWhileTheReaperStopsKeepTheirStatuses) {
  const int code = in_stand_in([] {
    ::alarm(120);
    for (int round = 0; round < 30; ++round) {
      std::vector<Child> children;
      {
        const Reaper reaper;
        for (int i = 0; i < 20; ++i) {
          auto child = spawn(sh("exit 5"));
          if (!child) return 100;
          children.push_back(std::move(child).value());
        }
        // The last ones end while it stops.
      }
      for (Child& child : children) {
        const auto status = child.wait();
        if (!status) return 101;
        if (!WIFEXITED(status->raw) || WEXITSTATUS(status->raw) != 5) return 102;
      }
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// The fault: a failed poll ended the reaper's thread while it still counted
// as running, so a wait for a child that ended afterwards never returned.
// Beyond the limit on open files, poll fails for the two descriptors it
// watches (EINVAL).
TEST(ReaperTest, AReaperWhosePollFailsStopsAndWakesItsWaiters) {
  const int code = in_stand_in([] {
    ::alarm(60);  // a wait that never returns ends the stand-in
    const Reaper reaper;
    auto first = spawn(sh("exec sleep 600"));
    auto second = spawn(sh("exec sleep 600"));
    if (!first || !second) return 100;
    // Waits for the second while the reaper still runs, as a rule; the
    // handle is the waiter's alone from here.
    const pid_t second_pid = second->id();
    int second_signal = 0;
    std::thread waiter([&] {
      const auto status = second->wait();
      second_signal = status ? status->signal().value_or(0) : -1;
    });
    // A wait that never returns is left behind.
    const auto failed = [&](int code) {
      waiter.detach();
      return code;
    };
    if (!limit_open_files(1)) return failed(101);
    (void)first->kill();  // wakes the reaper, whose next poll fails
    if (!soon([] { return !reaping::running(); })) return failed(102);
    // Ends after the reaper (unreaped until then, so the pid is its own):
    // its owner's wait reaps it.
    ::kill(second_pid, SIGKILL);
    waiter.join();
    if (second_signal != SIGKILL) return 103;
    const auto first_status = first->wait();
    if (!first_status || first_status->signal() != SIGKILL) return 104;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// The fault: a reaper made when no pipe could be (every descriptor taken)
// was never woken to stop, and its destructor waited for ever.
TEST(ReaperTest, AReaperWithoutItsStopPipeStillStops) {
  const int code = in_stand_in([] {
    ::alarm(60);  // a destructor that never returns ends the stand-in
    // The lowest free descriptor is the last allowed: the reaper's signal
    // descriptor takes it, and its pipe cannot be made.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0) return 100;
    ::close(lowest);
    if (!limit_open_files(static_cast<rlim_t>(lowest) + 1)) return 101;
    {
      const Reaper reaper;
      if (!reaping::running()) return 102;
      int ends[2];
      if (::pipe(ends) == 0) return 103;  // the pipe could be made after all
    }
    return reaping::running() ? 104 : 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace reaper_test
}  // namespace process
