// What the development server does when one of its tasks throws: a render
// answers 500 with what failed and the server keeps serving, a reload keeps
// the old Program and the next save tries again, and a stopped server
// refuses connections. Each failure is injected through a seam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <new>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "dev/dev_test_support.hpp"
#include "dev/reload.hpp"
#include "support/test_support.hpp"

namespace dev {
namespace task_failure_test {
namespace {

namespace fs = std::filesystem;

// The fault: a render that threw anything but a broken invariant (a
// bad_alloc on a large page, for one) left the render thread and aborted
// kiv dev, printing nothing.
TEST(TaskFailureTest, AFailedRenderAnswers500AndTheServerKeepsServing) {
  AppState state = dev_test::fixture_state("hello");
  ServerOptions options;
  options.render_threads = 1;
  options.render = [](const AppState& shared, RenderParams params) -> Answer {
    if (params.entrypoint == "out-of-memory") throw std::bad_alloc();
    if (params.entrypoint == "too-long") throw std::length_error("basic_string::_M_create");
    if (params.entrypoint == "runtime-error") throw std::runtime_error("the disk went away");
    if (params.entrypoint == "broken-invariant") base::broken_invariant("a node without a parent");
    if (params.entrypoint == "not-an-exception") throw 7;
    return handle_render(shared, std::move(params));
  };
  auto server = dev_test::start_server(state, 1, options);
  struct Case {
    std::string entrypoint;
    std::string body;
  };
  const Case cases[] = {
      {"out-of-memory", "memory ran out: an allocation failed (std::bad_alloc)"},
      {"too-long", "memory ran out: an allocation failed (basic_string::_M_create)"},
      {"runtime-error", "the disk went away"},
      {"broken-invariant", "a node without a parent"},
      {"not-an-exception", "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entrypoint);
    testing::internal::CaptureStderr();
    const dev_test::Reply failed =
        dev_test::render(server->port(), R"({"entrypoint":")" + c.entrypoint + R"(","params":{}})");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(failed.body, c.body);
    EXPECT_NE(printed.find("A render failed: " + c.body + "\n"), std::string::npos) << printed;
    // The one render thread is still there, and so is everything else.
    const dev_test::Reply next =
        dev_test::render(server->port(), R"({"entrypoint":"hello-page","params":{"name":"Again"}})");
    EXPECT_EQ(next.status, 200);
    EXPECT_NE(next.body.find("Hello Again"), std::string::npos) << next.body;
    EXPECT_EQ(dev_test::request(server->port(), "GET", "/development_mode.js").status, 200);
  }
}

// The fault: stop() posted the close of the listener to the threads it was
// stopping, so the port could still take connections after it returned.
TEST(TaskFailureTest, AConnectAfterStopIsRefused) {
  AppState state = dev_test::fixture_state("hello");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto server = dev_test::start_server(state, 2);
    const std::uint16_t port = server->port();
    EXPECT_EQ(dev_test::request(port, "GET", "/development_mode.js").status, 200);
    server->stop();
    const int fd = test_support::connect_loopback(port);
    EXPECT_LT(fd, 0) << "connected after stop()";
    if (fd >= 0) ::close(fd);
  }
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string home_page(const std::string& text) {
  return "<home-page entrypoint>\n  <p>" + text + "</p>\n</home-page>\n";
}

std::string rendered(const AppState& state) { return handle_render(state, RenderParams{"home-page", {}}).owned; }

/// Reload notices as they arrive, waited for without polling.
class Notices {
 public:
  explicit Notices(const ReloadSender& sender) : receiver_(sender.subscribe()) {}
  /// Waits for the next notice; false when none comes within a minute.
  bool next() {
    for (;;) {
      const RecvResult got = receiver_.try_recv();
      if (got.kind == RecvKind::Notice || got.kind == RecvKind::Lagged) return true;
      if (got.kind == RecvKind::Closed) return false;
      {
        std::lock_guard lock(mutex_);
        woken_ = false;
      }
      // A notice sent meanwhile wakes at once, on this thread.
      receiver_.wait([this] {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_all();
      });
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return woken_; })) return false;
    }
  }

 private:
  ReloadReceiver receiver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

// The fault: a reload that threw anything but a broken invariant left the
// reload thread and aborted kiv dev. The first reload here runs out of
// memory once its Program is built; the old Program stays, the failure is
// printed, and the next save is taken in.
TEST(TaskFailureTest, AFailedReloadKeepsTheOldProgramAndTheNextSaveTriesAgain) {
  test_support::TempDir dir("reload-failure");
  write_file(dir.path() / "kiv.toml", "[target.javascript]\noutput = \"out/pages.js\"\n");
  const fs::path module = dir.path() / "home.kiv";
  write_file(module, home_page("first"));
  auto root = project::ProjectRoot::from(dir.path());
  ASSERT_TRUE(root.ok()) << root.error().message();
  auto modules = root->load_all_kiv_modules();
  ASSERT_TRUE(modules.ok());
  auto temp = TempDir::create();
  ASSERT_TRUE(temp.ok());
  AppState state = AppState::create(program::Program(std::move(modules).value()),
                                    temp.value()->path() / "tailwind-output.css", "p{}", temp.value());
  ASSERT_NE(rendered(state).find("<p>first</p>"), std::string::npos) << rendered(state);
  Notices notices(state.reload_tx);

  std::atomic<int> built{0};
  const CheckReporter out_of_memory_once = [&](const program::Program&) {
    if (built.fetch_add(1) == 0) throw std::bad_alloc();
  };
  // The task ends once the events' sender is gone, so the sender goes first.
  std::unique_ptr<ReloadTask> task;
  std::optional<project::BroadcastSender<project::WatchEvent>> events(std::in_place, 16);
  task = std::make_unique<ReloadTask>(root.value(), events->subscribe(), state, LeftOutReporter{},
                                      out_of_memory_once);
  const auto saved = [&](const std::string& text) {
    write_file(module, home_page(text));
    events->send(project::WatchEvent{project::WatchEvent::Kind::Modified, module, project::ModifyKind::Written});
  };

  testing::internal::CaptureStderr();
  saved("second");
  const bool failed_reload_noticed = notices.next();
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed_reload_noticed);
  EXPECT_EQ(built.load(), 1);
  EXPECT_NE(printed.find("A reload failed: memory ran out: an allocation failed (std::bad_alloc)\n"), std::string::npos)
      << printed;
  EXPECT_NE(rendered(state).find("<p>first</p>"), std::string::npos) << rendered(state);

  saved("third");
  ASSERT_TRUE(notices.next());
  EXPECT_EQ(built.load(), 2);
  EXPECT_NE(rendered(state).find("<p>third</p>"), std::string::npos) << rendered(state);

  events.reset();
  task.reset();
}

}  // namespace
}  // namespace task_failure_test
}  // namespace dev
