// `kiv dev` as a process among processes: how it ends decides what it
// leaves behind. Each test runs the real binary on a small project whose
// application server is a shell with children and a grandchild, and looks
// at the processes and the temporary directory afterwards.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/dev_run.hpp"
#include "e2e/growing_pages.hpp"
#include "e2e/run_kiv.hpp"
#include "support/test_support.hpp"

namespace e2e {
namespace dev_process_test {
namespace {

namespace fs = std::filesystem;

// Writes its pid, then keeps a child shell with a child of its own and a
// second child, all in the shell's process group.
constexpr const char* APP_SERVER =
    "echo $$ > app.pid; ulimit -Sn > app.limit; sh -c 'sleep 300 & wait' & sleep 301 & wait";

struct ProcessInfo {
  pid_t pid;
  char state;
  pid_t group;
  std::string exe;
};

// Every process of this user that has not ended (zombies are left out).
std::vector<ProcessInfo> live_processes() {
  std::vector<ProcessInfo> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 1));
    ProcessInfo info{std::stoi(name), '?', 0, {}};
    pid_t parent = 0;
    fields >> info.state >> parent >> info.group;
    if (info.state == 'Z' || info.state == 'X') continue;
    std::error_code link_error;
    info.exe = fs::read_symlink(entry.path() / "exe", link_error).string();
    found.push_back(info);
  }
  return found;
}

constexpr pid_t NO_GROUP = -1;

// The live members of process group `group`, and the live processes whose
// executable lies in `directory` (the CSS tool, in the cache).
std::vector<pid_t> left_over(pid_t group, const fs::path& directory) {
  std::vector<pid_t> left;
  for (const ProcessInfo& info : live_processes()) {
    if ((group > 0 && info.group == group) ||
        (!directory.empty() && info.exe.starts_with(directory.string() + "/"))) {
      left.push_back(info.pid);
    }
  }
  return left;
}


std::string render_home_page(std::uint16_t port) {
  return render_page(port, R"({"entrypoint":"home-page","params":{}})");
}

// A project whose application server is `app_server`, run after the build
// commands `builds` (neither holding a double quote or a backslash).
void write_project(const fs::path& dir, const std::string& app_server = APP_SERVER,
                   const std::vector<std::string>& builds = {}) {
  fs::create_directories(dir);
  std::string commands;
  for (const std::string& build : builds) commands += "\"" + build + "\", ";
  std::ofstream(dir / "kiv.toml") << "[target.javascript]\noutput = \"out/pages.js\"\ncompile_and_run = ["
                                  << commands << "\"" << app_server << "\"]\n";
  std::ofstream(dir / "index.kiv") << "<home-page entrypoint>\n  <h1>Hi</h1>\n</home-page>\n";
}

// Waits until `dev`, in `project`, answers and the application server's
// children run; the application server's process group.
pid_t wait_until_serving(const DevRun& dev, const fs::path& project) {
  pid_t group = 0;
  const bool up = eventually([&] {
    // Read once whole: the shell may have made the file and not yet written it.
    const std::string written = group == 0 ? read_text(project / "app.pid") : "";
    if (written.ends_with('\n')) group = std::stoi(written);
    return group != 0 && left_over(group, {}).size() >= 4 && serving(dev.port());
  });
  EXPECT_TRUE(up) << "kiv dev did not come up";
  return group;
}

// The directories in `temp` named like those of kiv dev, but for `known`.
std::vector<fs::path> run_dirs(const fs::path& temp, const std::vector<fs::path>& known = {}) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(temp)) {
    if (entry.path().filename().string().starts_with("kiv-dev-") &&
        std::find(known.begin(), known.end(), entry.path()) == known.end()) {
      found.push_back(entry.path());
    }
  }
  return found;
}

class DevProcessTest : public ::testing::Test {
 protected:
  // Orphans come to this process, so that ended ones can be reaped here.
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    write_project(project_);
    fs::create_directories(temp_);
  }
  // What a failing test left running goes with it.
  void TearDown() override {
    for (pid_t group : groups_) {
      if (group > 0) ::kill(-group, SIGKILL);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  /// Waits for `dev` to serve; the application server's process group.
  pid_t up(DevRun& dev) { return groups_.emplace_back(wait_until_serving(dev, project_)); }

  std::vector<pid_t> groups_;
  TempDir scratch_;
  fs::path project_ = scratch_.path() / "project";
  fs::path temp_ = scratch_.path() / "tmp";
};

// The fault: kiv dev handled only SIGINT and SIGTERM, so closing its
// terminal ended it by the default action, leaving the application server
// (and its port), the shell's children and the temporary directory.
TEST_F(DevProcessTest, HangupEndsEveryChildAndRemovesTheTemporaryDirectory) {
  DevRun dev(project_, temp_);
  const pid_t group = up(dev);
  const std::vector<fs::path> dirs = run_dirs(temp_);
  ASSERT_EQ(dirs.size(), 1u);
  ASSERT_FALSE(left_over(NO_GROUP, cache_beside(temp_)).empty()) << "the CSS tool is not running";

  const int status = dev.end_with(SIGHUP);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(eventually([&] { return left_over(group, cache_beside(temp_)).empty(); }));
  EXPECT_FALSE(fs::exists(dirs[0]));
}

// The fault: killed outright, kiv dev left its application server running
// (the parent-death signal reached only the shell, not what it started),
// and its temporary directory stayed for good. The next start removes
// that directory, and neither one of a live owner nor one it did not name.
TEST_F(DevProcessTest, KilledOutrightLeavesNoChildAndTheNextStartRemovesItsDirectory) {
  const fs::path live_owner = temp_ / ("kiv-dev-" + std::to_string(::getpid()) + "-0-keepme");
  const fs::path unrelated = temp_ / "kiv-dev-notes";
  fs::create_directories(live_owner);
  fs::create_directories(unrelated);

  fs::path left_behind;
  {
    DevRun dev(project_, temp_);
    const pid_t group = up(dev);
    const std::vector<fs::path> dirs = run_dirs(temp_, {live_owner, unrelated});
    ASSERT_EQ(dirs.size(), 1u);
    left_behind = dirs[0];
    ASSERT_FALSE(left_over(NO_GROUP, cache_beside(temp_)).empty()) << "the CSS tool is not running";

    const int status = dev.end_with(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(eventually([&] { return left_over(group, cache_beside(temp_)).empty(); }))
        << "left running after kiv dev was killed";
    EXPECT_TRUE(fs::exists(left_behind));
  }

  DevRun next(project_, temp_);
  up(next);
  EXPECT_FALSE(fs::exists(left_behind));
  EXPECT_TRUE(fs::exists(live_owner));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_EQ(run_dirs(temp_, {live_owner, unrelated}).size(), 1u);
  const int status = next.end_with(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(run_dirs(temp_, {live_owner, unrelated}).empty());
}

// The fault: a module written in parts with pauses between them (a slow
// disk, a tool that streams its output) was read and rendered half written
// once its writer had held it for a second, though the writer still had it
// open. Every render while the writer holds the module shows the old page.
TEST_F(DevProcessTest, AModuleHeldOpenByASlowWriterIsNeverRenderedHalfWritten) {
  DevRun dev(project_, temp_);
  up(dev);
  // The whole page, with the project's CSS.
  const auto shows = [](const std::string& page, const std::string& heading) {
    return page.starts_with("HTTP/1.1 200 OK\n") && page.find("<body>" + heading + "\n</body>") != std::string::npos;
  };
  ASSERT_TRUE(shows(render_home_page(dev.port()), "<h1>Hi</h1>")) << render_home_page(dev.port());

  // Three parts, each pause longer than a second; the file stays open
  // for writing throughout.
  const pid_t writer = ::fork();
  if (writer == 0) {
    if (::chdir(project_.c_str()) != 0) ::_exit(126);
    ::execl("/bin/sh", "sh", "-c", "{ printf %s \"$1\"; sleep 1.5; printf %s \"$2\"; sleep 1.5; printf %s \"$3\"; } > index.kiv",
            "sh", "<home-page entrypoint>\n  <h1>Half", " and", " whole</h1>\n</home-page>\n",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(writer, 0);
  int renders = 0;
  std::vector<std::string> broken;
  int status = 0;
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    const std::string page = render_home_page(dev.port());
    ++renders;
    if (!shows(page, "<h1>Hi</h1>")) broken.push_back(page);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(renders, 0);
  EXPECT_TRUE(broken.empty()) << broken.size() << " of " << renders << " renders were not the old page, first:\n"
                              << (broken.empty() ? "" : broken.front());
  EXPECT_TRUE(eventually([&] { return shows(render_home_page(dev.port()), "<h1>Half and whole</h1>"); }))
      << render_home_page(dev.port());
  const int ended = dev.end_with(SIGTERM);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
}

// The fault: a text doubled through component arguments was folded on
// every render of kiv dev (4.5 GB for 28 levels, 13 s and a 134 MB page
// for 27, SIGABRT for 29), and one doubled from a parameter took 1.6 GB
// before the bound of the page's HTML refused it. Each answers with the
// bound it passed, and the other pages still render.
TEST_F(DevProcessTest, PagesThatGrowAnswerWithTheBoundTheyPassAndTheOthersStillRender) {
  DevRun dev(project_, temp_);
  up(dev);
  // Added once kiv dev serves: a first compile that refuses a page ends it.
  std::ofstream(project_ / "index.kiv") << "<home-page entrypoint>\n  <h1>Hi</h1>\n</home-page>\n" +
                                               growing_pages::folded_past_its_bound() +
                                               growing_pages::doubling("par", 13, "param-page", "s");
  const std::string literal = R"({"entrypoint":"literal-page","params":{}})";
  const std::string folded = "HTTP/1.1 500 Internal Server Error\nError rendering component: Entrypoint "
                             "'literal-page' is too large once its constants are folded: more than 67108864 bytes of text";
  ASSERT_TRUE(eventually([&] { return render_page(dev.port(), literal) == folded; })) << render_page(dev.port(), literal);
  // 64 KB doubled at 13 levels would be 512 MB.
  const std::string parameter =
      R"({"entrypoint":"param-page","params":{"s":")" + std::string(64 * 1024, 'p') + R"("}})";
  EXPECT_EQ(render_page(dev.port(), parameter),
            "HTTP/1.1 500 Internal Server Error\nError rendering component: The render stopped: a value it made "
            "passed 256 MB, the most one render may write");
  const std::string home = render_home_page(dev.port());
  EXPECT_TRUE(home.starts_with("HTTP/1.1 200 OK\n") && home.find("<h1>Hi</h1>") != std::string::npos) << home;
  const int ended = dev.end_with(SIGTERM);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
}

// A page that renders for far longer than a stop may take: four loops of
// 300 nested, 8.1 billion rounds.
std::string nested_loops_page() {
  std::string items = "[";
  for (int i = 0; i < 300; ++i) items += i == 0 ? "\"x\"" : ", \"x\"";
  items += "]";
  return "<home-page entrypoint>\n  <for {a in " + items + "}>\n    <for {b in " + items + "}>\n      <for {c in " +
         items + "}>\n        <for {d in " + items + "}><i>{a}{b}{c}{d}</i></for>\n      </for>\n    </for>\n  </for>\n"
         "</home-page>\n";
}

// The CPU time that `pid` has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  // State is field 3; user and system time are fields 14 and 15.
  for (int i = 3; i < 14; ++i) fields >> field;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  return user + system;
}

// The fault: the stop waited for the renders under way before it ended any
// child, and a render had no bound, so an interrupt during a long render
// ended kiv dev only once the page was done, and one that never ended held
// it for good. The stop is timed from here, outside.
TEST_F(DevProcessTest, AnInterruptEndsDevAndItsChildrenWithinFiveSecondsWhileAPageRenders) {
  std::ofstream(project_ / "index.kiv") << nested_loops_page();
  DevRun dev(project_, temp_);
  const pid_t group = up(dev);
  const int render = test_support::connect_loopback(dev.port());
  ASSERT_GE(render, 0);
  const std::string body = R"({"entrypoint":"home-page","params":{}})";
  const std::string request = "POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::send(render, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // The render is under way once kiv dev, idle before, has spent half a
  // second of CPU time more.
  const long before = cpu_ticks(dev.pid());
  ASSERT_TRUE(eventually([&] { return cpu_ticks(dev.pid()) - before >= ::sysconf(_SC_CLK_TCK) / 2; }));

  const auto interrupted = std::chrono::steady_clock::now();
  const int status = dev.end_with(SIGINT);
  const auto took = std::chrono::steady_clock::now() - interrupted;
  EXPECT_LT(took, std::chrono::seconds(5)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(eventually([&] { return left_over(group, cache_beside(temp_)).empty(); }));
  ::close(render);
}

// `APP_SERVER` that first starts two processes in sessions of their own,
// out of its process group: one as its child, one as an orphan (its parent
// ends at once), each writing its pid.
const std::string DAEMONISING_APP_SERVER =
    "setsid sh -c 'echo $$ > child.pid; exec sleep 300' & (setsid sh -c 'echo $$ > orphan.pid; exec sleep 300' &); " +
    std::string(APP_SERVER);

bool is_live(pid_t pid) {
  const std::vector<ProcessInfo> all = live_processes();
  return std::any_of(all.begin(), all.end(), [&](const ProcessInfo& info) { return info.pid == pid; });
}

// How long a stop may take as seen from outside: the 5 s it promises, and
// room for a busy machine to start and reap the processes.
constexpr std::chrono::seconds STOP_BOUND{5 + 3};

// The pid written to `file`, once written whole, or 0.
pid_t pid_in(const fs::path& file) {
  const std::string written = read_text(file);
  return written.ends_with('\n') ? std::stoi(written) : 0;
}

// Ends `dev` with `signal` and checks what the rest of the stop says: exit
// status 0, nothing on standard error (`err`), within the bound, and no
// application server started.
void expect_quiet_stop(DevRun& dev, int signal, const fs::path& err, const fs::path& project) {
  const auto sent = std::chrono::steady_clock::now();
  const int status = dev.end_with(signal);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_LT(took, STOP_BOUND) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(err), "");
  EXPECT_FALSE(fs::exists(project / "app.pid")) << "the application server was started";
}

// A build command that ignores SIGTERM, its children with it: two in its
// process group and one that moved to a session of its own.
constexpr const char* STUBBORN_BUILD =
    "echo $$ > build.pid; trap '' TERM; (setsid sh -c 'echo $$ > daemon.pid; exec sleep 303' &); "
    "sleep 301 & sleep 302";

// The fault: the interrupts were taken only once the server served, so a
// build command (here one that ignores SIGTERM) ran on to its end, whatever
// the user sent. Each interrupt ends kiv dev, the command's group and what
// the command started elsewhere within the stop's 5 s.
TEST_F(DevProcessTest, AnInterruptDuringABuildCommandEndsDevAndEverythingTheCommandStarted) {
  write_project(project_, APP_SERVER, {STUBBORN_BUILD});
  const fs::path err = scratch_.path() / "err";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    for (const char* name : {"build.pid", "daemon.pid"}) fs::remove(project_ / name);
    DevRun dev(project_, temp_, std::nullopt, err);
    pid_t group = 0;
    pid_t daemon = 0;
    ASSERT_TRUE(eventually([&] {
      group = pid_in(project_ / "build.pid");
      daemon = pid_in(project_ / "daemon.pid");
      return group > 0 && daemon > 0 && left_over(group, {}).size() >= 3 && is_live(daemon);
    })) << "the build command did not start";
    groups_.push_back(group);
    groups_.push_back(daemon);

    expect_quiet_stop(dev, signal, err, project_);
    EXPECT_TRUE(left_over(group, {}).empty()) << "the build command's group outlived kiv dev";
    EXPECT_FALSE(is_live(daemon)) << "what the build command started outlived kiv dev";
    EXPECT_TRUE(run_dirs(temp_).empty());
  }
}

// The fault: an interrupt during the first CSS build waited for the build
// to end. A module the CSS tool reads and the compile leaves aside (a name
// with a leading dot) that is a FIFO holds that build for good.
TEST_F(DevProcessTest, AnInterruptDuringTheFirstCssBuildEndsDevAndTheTool) {
  ASSERT_EQ(::mkfifo((project_ / ".held.kiv").c_str(), 0600), 0);
  const fs::path err = scratch_.path() / "err";
  DevRun dev(project_, temp_, std::nullopt, err);
  ASSERT_TRUE(eventually([&] { return !left_over(NO_GROUP, cache_beside(temp_)).empty(); }))
      << "the CSS tool did not start";
  // Still building: the server does not answer.
  ASSERT_FALSE(serving(dev.port()));

  expect_quiet_stop(dev, SIGINT, err, project_);
  EXPECT_TRUE(left_over(NO_GROUP, cache_beside(temp_)).empty()) << "the CSS tool outlived kiv dev";
  EXPECT_TRUE(run_dirs(temp_).empty());
}

// Whether `pid` has `signal` pending, not yet taken by any of its threads.
bool pending(pid_t pid, int signal) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const std::size_t line = status.find("ShdPnd:");
  if (line == std::string::npos) return false;
  const unsigned long long mask = std::strtoull(status.c_str() + line + 7, nullptr, 16);
  return ((mask >> (signal - 1)) & 1) != 0;
}

// The fault: nothing ended kiv dev while a step of its setup that does not
// look at the stop's request held it, and a second ctrl-c said it ended
// kiv dev at once but did not. Here the step writes a build command's
// output to a standard output nobody reads. The second ctrl-c ends it at
// once; without one, the stop's deadline does.
TEST_F(DevProcessTest, ASecondInterruptOrTheStopsDeadlineEndsASetupThatCannotStop) {
  write_project(project_, APP_SERVER, {"yes | head -c 1048576; echo > printed"});
  struct Case {
    bool again;
    std::string says;
  };
  for (const Case& row : {Case{true, "Interrupted again: kiv dev ends at once\n"},
                          Case{false, "Interrupted, and the setup still runs after 5 s: kiv dev ends at once\n"}}) {
    SCOPED_TRACE(row.again);
    fs::remove(project_ / "printed");
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const fs::path err = scratch_.path() / "err";
    DevRun dev(project_, temp_, std::nullopt, err, out[1]);
    ::close(out[1]);
    // Held once the command has ended and the output, 16 times what the
    // pipe holds and written in one go, has begun to fill it.
    const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
    ASSERT_TRUE(eventually([&] {
      int held = 0;
      return fs::exists(project_ / "printed") && ::ioctl(out[0], FIONREAD, &held) == 0 && held >= capacity / 2;
    })) << "kiv dev did not fill its standard output";

    ::kill(dev.pid(), SIGINT);
    std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
    if (row.again) {
      ASSERT_TRUE(eventually([&] { return !pending(dev.pid(), SIGINT); }));
      ::kill(dev.pid(), SIGINT);
      sent = std::chrono::steady_clock::now();
    }
    const int status = dev.end_with(0);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_LT(took, STOP_BOUND) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_EQ(read_text(err), row.says);
    EXPECT_FALSE(fs::exists(project_ / "app.pid")) << "the application server was started";
    ::close(out[0]);
  }
}

// The fault: a command that started its own session (a server that
// daemonises) was out of reach of the group kill, so it outlived kiv dev
// however kiv dev ended, killed outright too.
TEST_F(DevProcessTest, ADaemonisingChildEndsWithDevOnInterruptHangupAndKill) {
  write_project(project_, DAEMONISING_APP_SERVER);
  for (const int signal : {SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    fs::remove(project_ / "child.pid");
    fs::remove(project_ / "orphan.pid");
    DevRun dev(project_, temp_);
    up(dev);
    std::vector<pid_t> daemons;
    ASSERT_TRUE(eventually([&] {
      daemons.clear();
      for (const char* name : {"child.pid", "orphan.pid"}) {
        const std::string written = read_text(project_ / name);
        if (written.ends_with('\n')) daemons.push_back(std::stoi(written));
      }
      return daemons.size() == 2 && is_live(daemons[0]) && is_live(daemons[1]);
    })) << "the daemons did not start";
    for (pid_t daemon : daemons) {
      ASSERT_NE(::getsid(daemon), ::getsid(dev.pid())) << "not in a session of its own";
    }

    const int status = dev.end_with(signal);
    if (signal == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (pid_t daemon : daemons) {
      EXPECT_TRUE(eventually([&] { return !is_live(daemon); })) << "pid " << daemon << " outlived kiv dev";
      ::kill(daemon, SIGKILL);
    }
  }
}

// The fault: at the common soft limit of 1,024 open files about a thousand
// open pages filled it. kiv dev raises its own soft limit to the hard one;
// the application server gets the limit kiv was started with.
TEST_F(DevProcessTest, RaisesItsOpenFileLimitButNotItsChildren) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves no room to raise";
  const rlim_t lowered = 256;
  DevRun dev(project_, temp_, lowered);
  up(dev);
  const std::string limits = read_text("/proc/" + std::to_string(dev.pid()) + "/limits");
  const std::size_t line = limits.find("Max open files");
  ASSERT_NE(line, std::string::npos);
  std::istringstream fields(limits.substr(line + std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard);
  EXPECT_EQ(soft, limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max));
  EXPECT_EQ(read_text(project_ / "app.limit"), std::to_string(lowered) + "\n");
  const int status = dev.end_with(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The zombies whose parent is `parent`.
int zombies_of(pid_t parent) {
  int zombies = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string stat = read_text(entry.path() / "stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 1));
    char state = 0;
    pid_t of = 0;
    fields >> state >> of;
    if (state == 'Z' && of == parent) ++zombies;
  }
  return zombies;
}

// The fault: kiv dev took in every orphaned descendant but waited only for
// the children it started, so an application server that starts a short
// background process every 100 ms left 104 zombies under it after 13 s.
TEST_F(DevProcessTest, BackgroundProcessesLeftEvery100MsAreReapedAsTheyEnd) {
  write_project(project_, "while true; do (sleep 0.05 &); sleep 0.1; done & " + std::string(APP_SERVER));
  DevRun dev(project_, temp_);
  up(dev);
  // Thirty orphans in three seconds; one may be caught between its end
  // and its reaping.
  int most = 0;
  for (int sample = 0; sample < 30; ++sample) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    most = std::max(most, zombies_of(dev.pid()));
  }
  EXPECT_LE(most, 1);
  const int status = dev.end_with(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The reaper waits for every child of kiv dev; the application server's
// own end is still reported with its status, orphans ending beside it.
TEST_F(DevProcessTest, TheApplicationServersExitIsStillReportedWithItsStatus) {
  write_project(project_, "(sleep 0.01 &); (sleep 0.01 &); sleep 2; exit 3");
  DevRun dev(project_, temp_, std::nullopt, scratch_.path() / "err");
  const int status = dev.end_with(0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(read_text(scratch_.path() / "err"), "Error: Server exited with status: exit status: 3\n");
}

// The fault: a busy port ended kiv dev with "Address already in use (os
// error 98)" alone, naming neither the address nor the way to another.
TEST_F(DevProcessTest, ABusyPortIsNamedWithTheOptionThatPicksAnother) {
  const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(busy, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const KivRun run = run_kiv({"dev", "--port", port}, project_);
  ::close(busy);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: 127.0.0.1:" + port +
                         " is already in use, by another program or another kiv dev; pick another port with "
                         "--port\n\nCaused by:\n    Address already in use (os error 98)\n");
  EXPECT_FALSE(fs::exists(project_ / "app.pid")) << "the application server was started";
}

}  // namespace
}  // namespace dev_process_test
}  // namespace e2e
