#include "process/child.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace process {
namespace child_test {
namespace {

// The whole text of `path`, empty while it does not exist.
std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Command sh(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}}; }

TEST(RunToEnd, CapturesBothStreamsOfAChattyChild) {
  // A megabyte on standard error before anything on standard output: reading
  // the streams one after the other would leave both processes blocked.
  auto output = run_to_end(sh("head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o"));
  ASSERT_TRUE(output.ok()) << output.error().message();
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->err, std::string(1000000, 'e'));
  EXPECT_EQ(output->out, std::string(1000000, 'o'));
}

TEST(RunToEnd, RemovesNodeOptionsAndKeepsTheRestOfTheEnvironment) {
  ::setenv("NODE_OPTIONS", "--require /tmp/evil.js", 1);
  ::setenv("KIV_TAILWIND_TEST_VALUE", "kept", 1);
  auto output = run_to_end(sh("echo \"[${NODE_OPTIONS-unset}] [$KIV_TAILWIND_TEST_VALUE]\""));
  ::unsetenv("NODE_OPTIONS");
  ::unsetenv("KIV_TAILWIND_TEST_VALUE");
  ASSERT_TRUE(output.ok()) << output.error().message();
  EXPECT_EQ(output->out, "[unset] [kept]\n");
}

TEST(RunToEnd, RunsInTheGivenWorkingDirectory) {
  test_support::TempDir dir("child");
  Command command = sh("pwd");
  command.working_dir = dir.path();
  auto output = run_to_end(command);
  ASSERT_TRUE(output.ok()) << output.error().message();
  EXPECT_EQ(output->out, dir.path().string() + "\n");
}

TEST(RunToEnd, ReportsHowTheChildEnded) {
  auto exited = run_to_end(sh("exit 3"));
  ASSERT_TRUE(exited.ok());
  EXPECT_FALSE(exited->status.success());
  EXPECT_EQ(exited->status.code(), 3);
  EXPECT_EQ(exited->status.signal(), std::nullopt);
  EXPECT_EQ(exited->status.text(), "exit status: 3");

  auto killed = run_to_end(sh("kill -9 $$"));
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->status.success());
  EXPECT_EQ(killed->status.code(), std::nullopt);
  EXPECT_EQ(killed->status.signal(), SIGKILL);
  EXPECT_EQ(killed->status.text(), "signal: 9 (SIGKILL)");
  EXPECT_EQ(ExitStatus{0}.text(), "exit status: 0");
  // A core dump is said after the signal (the status as waitpid gives it).
  EXPECT_EQ((ExitStatus{SIGSEGV | 0x80}.text()), "signal: 11 (SIGSEGV) (core dumped)");
}

// The CSS tool ran on for minutes after the check had already failed.
TEST(RunToEnd, ARaisedCancelKillsTheChildsGroupAndReapsIt) {
  test_support::TempDir tmp("child");
  const std::filesystem::path pids = tmp.path() / "pids";
  auto cancel = Cancel::create();
  ASSERT_TRUE(cancel.ok());
  EXPECT_FALSE(cancel->raised());
  std::thread raiser([&] {
    // Raised once the child and its own child both run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text_of(pids).find('\n', text_of(pids).find('\n') + 1) ==
               std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel->raise();
  });
  auto output = run_to_end(sh("echo $$ >>" + pids.string() + "; sleep 600 & echo $! >>" + pids.string() + "; wait"),
                           &cancel.value());
  raiser.join();
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().message(), CANCELLED_MESSAGE);
  EXPECT_TRUE(cancel->raised());
  std::istringstream lines(text_of(pids));
  pid_t shell = 0, sleeper = 0;
  lines >> shell >> sleeper;
  ASSERT_GT(shell, 0);
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(::kill(shell, 0), -1);  // reaped, not a zombie
  // The sleeper was killed with the group: gone, or a zombie left to
  // whoever reaps orphans.
  auto running = [](pid_t pid) {
    const std::string stat = text_of("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (running(sleeper) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(running(sleeper));
}

TEST(RunToEnd, ACancelRaisedBeforehandEndsTheRunAtOnce) {
  auto cancel = Cancel::create();
  ASSERT_TRUE(cancel.ok());
  cancel->raise();
  cancel->raise();  // raising twice is raising
  const auto started = std::chrono::steady_clock::now();
  auto output = run_to_end(sh("exec sleep 600"), &cancel.value());
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().message(), CANCELLED_MESSAGE);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(Spawn, FailsAtOnceForAMissingProgramOrDirectory) {
  auto missing = spawn(Command{"/nonexistent/tailwindcss", {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  Command bad_dir = sh("true");
  bad_dir.working_dir = "/nonexistent/dir";
  auto in_missing_dir = run_to_end(bad_dir);
  ASSERT_FALSE(in_missing_dir.ok());
  EXPECT_EQ(in_missing_dir.error().message(), "No such file or directory (os error 2)");
}

TEST(Child, CanBePolledKilledAndWaitedFor) {
  auto child = spawn(Command{"/bin/sleep", {"30"}, {}, Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(child.ok()) << child.error().message();
  auto running = child->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(*running, std::nullopt);
  ASSERT_TRUE(child->kill().ok());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal(), SIGKILL);
  // Once waited for, the status stays and a kill touches nothing.
  EXPECT_EQ(child->wait()->raw, status->raw);
  EXPECT_TRUE(child->kill().ok());
}

TEST(ChildKiller, KillsAndReapsTheChildUnlessReleased) {
  auto sleeper = [] { return spawn(Command{"/bin/sleep", {"30"}, {}, Stdio::Null, Stdio::Null, Stdio::Null}); };
  auto stopped = sleeper();
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  { ChildKiller killer(stopped.value()); }
  auto ended = stopped->try_wait();
  ASSERT_TRUE(ended.ok());
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ((*ended)->signal(), SIGKILL);

  auto kept = sleeper();
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  {
    ChildKiller killer(kept.value());
    killer.release();
  }
  auto running = kept->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(*running, std::nullopt);
  ChildKiller(kept.value()).stop();
  EXPECT_EQ(kept->wait()->signal(), SIGKILL);
}

// Polls `done` every 10 ms until it holds or a generous minute has passed.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The fault: kiv ended by a signal left the CSS tool running (and writing
// into the cache). A forked stand-in for kiv runs a fake tool that records
// its pid and waits; the stand-in is ended with each signal, and the tool
// must end too: by its group being signalled (SIGINT, SIGTERM, and SIGHUP
// for a closed terminal) or by its parent-death signal (SIGKILL, which no
// handler sees).
TEST(RunToEnd, TheToolEndsWhenKivIsEnded) {
  // Orphans come to this process, so that the ended tool can be reaped here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    test_support::TempDir dir("child");
    const std::filesystem::path pid_file = dir.path() / "tool.pid";
    pid_t kiv = ::fork();
    ASSERT_GE(kiv, 0);
    if (kiv == 0) {
      (void)run_to_end(sh("echo $$ > " + pid_file.string() + ".part && mv " + pid_file.string() + ".part " +
                          pid_file.string() + " && exec sleep 600"));
      ::_exit(0);
    }
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
    const pid_t tool = std::stoi(text_of(pid_file));
    ASSERT_EQ(::kill(kiv, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(kiv, &status, 0), kiv);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    int tool_status = 0;
    bool ended = eventually([&] { return ::waitpid(tool, &tool_status, WNOHANG) == tool; });
    EXPECT_TRUE(ended);
    if (!ended) {
      ::kill(tool, SIGKILL);
      ::waitpid(tool, nullptr, 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(tool_status) && WTERMSIG(tool_status) == SIGTERM) << tool_status;
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace child_test
}  // namespace process
