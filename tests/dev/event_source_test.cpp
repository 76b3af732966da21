// The reload event stream over real connections, and the broadcast channel
// under it.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dev/reload_channel.hpp"
#include "dev/dev_test_support.hpp"

namespace dev {
namespace event_source_test {
namespace {

constexpr std::string_view EVENT = "data: reload\n\n";

/// Waits until the channel has `count` receivers (the server subscribes
/// while handling the request, before the answer's head goes out).
bool wait_for_receivers(const ReloadSender& sender, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sender.receiver_count() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// Waits until `count` receivers wait for a notice: each stream has taken
/// and written everything sent to it, and has nothing left to do.
bool wait_until_idle(const ReloadSender& sender, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sender.waiting_count() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ReloadChannelTest, CursorsLagReportsAndClosing) {
  auto sender = std::make_unique<ReloadSender>(3);
  EXPECT_FALSE(sender->send());  // nobody listens: the notice is not kept
  ReloadReceiver early = sender->subscribe();
  EXPECT_TRUE(sender->send());
  ReloadReceiver late = sender->subscribe();
  EXPECT_EQ(late.try_recv().kind, RecvKind::Empty);  // sent before it subscribed
  EXPECT_EQ(early.try_recv().kind, RecvKind::Notice);
  EXPECT_EQ(early.try_recv().kind, RecvKind::Empty);

  for (int i = 0; i < 5; ++i) sender->send();
  const RecvResult lag = late.try_recv();
  EXPECT_EQ(lag.kind, RecvKind::Lagged);
  EXPECT_EQ(lag.missed, 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(late.try_recv().kind, RecvKind::Notice);
  EXPECT_EQ(late.try_recv().kind, RecvKind::Empty);

  int woken = 0;
  late.wait([&] { ++woken; });
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(sender->waiting_count(), 1u);  // `early` has no wait
  ReloadSender copy = *sender;
  sender.reset();
  EXPECT_EQ(woken, 0);  // a sender is still alive
  copy.send();
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(copy.waiting_count(), 0u);
  EXPECT_EQ(late.try_recv().kind, RecvKind::Notice);
  late.wait([&] { ++woken; });
  { ReloadSender gone = std::move(copy); }
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(late.try_recv().kind, RecvKind::Closed);
  ReloadSender again(3);
  ReloadReceiver cancelled = again.subscribe();
  cancelled.wait([&] { ++woken; });
  cancelled.cancel();
  again.send();
  EXPECT_EQ(woken, 2);  // a cancelled wait is never called
}

TEST(EventSourceTest, OneEventPerNoticeAndNothingElse) {
  AppState state = dev_test::fixture_state("hello");
  auto server = dev_test::start_server(state);
  state.reload_tx.send();  // before the stream: never delivered to it
  dev_test::EventStream stream(server->port());
  const std::string head = stream.read_head();
  EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  ASSERT_TRUE(wait_for_receivers(state.reload_tx, 1));
  // Once the stream waits for a notice, whatever it sends by itself has
  // been sent: no initial event.
  ASSERT_TRUE(wait_until_idle(state.reload_tx, 1));
  EXPECT_EQ(stream.read_available(), "");

  state.reload_tx.send();
  EXPECT_EQ(stream.read_body(EVENT.size()), EVENT);
  ASSERT_TRUE(wait_until_idle(state.reload_tx, 1));
  EXPECT_EQ(stream.read_available(), "");
  for (int i = 0; i < 3; ++i) state.reload_tx.send();
  EXPECT_EQ(stream.read_body(3 * EVENT.size()), std::string(EVENT) + std::string(EVENT) + std::string(EVENT));
  ASSERT_TRUE(wait_until_idle(state.reload_tx, 1));
  EXPECT_EQ(stream.read_available(), "");
}

TEST(EventSourceTest, HeadAnswersWithoutSubscribingForLong) {
  AppState state = dev_test::fixture_state("hello");
  auto server = dev_test::start_server(state);
  const dev_test::Reply reply = dev_test::request(server->port(), "HEAD", "/event_source");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "text/event-stream");
  EXPECT_EQ(reply.body, "");
  EXPECT_TRUE(wait_for_receivers(state.reload_tx, 0));
}

TEST(EventSourceTest, LaggingStreamGetsOneEventForTheLagThenTheHeldNotices) {
  ReloadSender sender(RELOAD_CHANNEL_CAPACITY);
  ReloadReceiver receiver = sender.subscribe();
  for (int i = 0; i < 150; ++i) sender.send();
  std::size_t events = 0;
  for (RecvResult r = receiver.try_recv(); r.kind != RecvKind::Empty; r = receiver.try_recv()) {
    ++events;
  }
  EXPECT_EQ(events, 101u);  // one lag report, then the 100 notices still held
}

TEST(EventSourceTest, HundredOpenStreamsDoNotHoldUpRender) {
  AppState state = dev_test::fixture_state("hello");
  auto server = dev_test::start_server(state, 2);
  std::vector<std::unique_ptr<dev_test::EventStream>> streams;
  for (int i = 0; i < 100; ++i) {
    streams.push_back(std::make_unique<dev_test::EventStream>(server->port()));
  }
  ASSERT_TRUE(wait_for_receivers(state.reload_tx, 100));
  // On two threads, a hundred streams would starve /render if each took one.
  const dev_test::Reply reply =
      dev_test::render(server->port(), R"({"entrypoint":"hello-page","params":{"name":"A"}})");
  EXPECT_EQ(reply.status, 200);
  state.reload_tx.send();
  for (auto& stream : streams) {
    ASSERT_FALSE(stream->read_head().empty());
    EXPECT_EQ(stream->read_body(EVENT.size()), EVENT);
  }
}

TEST(EventSourceTest, AbandonedStreamsLeaveNoDescriptorsOrThreads) {
  AppState state = dev_test::fixture_state("hello");
  auto server = dev_test::start_server(state, 2);
  // Warm up once so lazily made descriptors (epoll, eventfd) are counted.
  { dev_test::EventStream warm(server->port()); ASSERT_FALSE(warm.read_head().empty()); }
  ASSERT_TRUE(wait_for_receivers(state.reload_tx, 0));
  const std::size_t descriptors = dev_test::open_descriptors();
  const std::size_t threads = dev_test::thread_count();
  {
    std::vector<std::unique_ptr<dev_test::EventStream>> streams;
    for (int i = 0; i < 200; ++i) {
      streams.push_back(std::make_unique<dev_test::EventStream>(server->port()));
    }
    ASSERT_TRUE(wait_for_receivers(state.reload_tx, 200));
    EXPECT_EQ(dev_test::thread_count(), threads);
  }
  // Nothing is sent: the pending reads alone must notice the departures.
  EXPECT_TRUE(wait_for_receivers(state.reload_tx, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dev_test::open_descriptors() > descriptors && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // At most: the warm-up stream's socket may still have been closing when
  // the baseline was taken.
  EXPECT_LE(dev_test::open_descriptors(), descriptors);
  EXPECT_EQ(dev_test::thread_count(), threads);
}

}  // namespace
}  // namespace event_source_test
}  // namespace dev
