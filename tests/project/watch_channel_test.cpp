/*
 * Checks the two channels of the watcher within one process. The broadcast channel gives each
 * receiver the values sent after it subscribed and keeps only a fixed number, so a slow receiver
 * is told how many it lost. The unbounded channel queues everything for one receiver. Both hand
 * out what is still queued before they report closing.
 */
#include "project/watch_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace project {
namespace watch_channel_test {
namespace {

using namespace std::chrono_literals;

TEST(BroadcastChannelTest, SendWithoutReceiverFailsAndSubscriberSeesOnlyLaterValues) {
  BroadcastSender<int> sender(4);
  EXPECT_FALSE(sender.send(1));
  auto receiver = sender.subscribe();
  EXPECT_TRUE(sender.send(2));
  auto late = sender.subscribe();
  EXPECT_TRUE(sender.send(3));
  EXPECT_EQ(receiver.receive(), Received<int>(2));
  EXPECT_EQ(receiver.receive(), Received<int>(3));
  EXPECT_EQ(late.receive(), Received<int>(3));
  EXPECT_EQ(receiver.receive_for(10ms), std::nullopt);
}

TEST(BroadcastChannelTest, ReceiverThatFallsBehindGetsLagThenTheOldestHeldValue) {
  BroadcastSender<int> sender(3);
  auto slow = sender.subscribe();
  auto fast = sender.subscribe();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(sender.send(i));
    EXPECT_EQ(fast.receive(), Received<int>(i));
  }
  // With room for 3, sending 0 to 4 pushes out 0 and 1, so the receiver learns of 2 lost values
  // and goes on with 2.
  EXPECT_EQ(slow.receive(), Received<int>(Lagged{2}));
  EXPECT_EQ(slow.receive(), Received<int>(2));
  EXPECT_EQ(slow.receive(), Received<int>(3));
  // Pushes out 2, which the slow receiver has already read, so no new lag is reported.
  ASSERT_TRUE(sender.send(5));
  EXPECT_EQ(slow.receive(), Received<int>(4));
  EXPECT_EQ(slow.receive(), Received<int>(5));
}

TEST(BroadcastChannelTest, ClosesAfterTheLastSenderOnceDrained) {
  std::optional<BroadcastSender<int>> sender(std::in_place, 8);
  auto receiver = sender->subscribe();
  {
    BroadcastSender<int> copy = *sender;
    ASSERT_TRUE(copy.send(7));
  }
  // Closing may come before or during either receive; the queued 7 must arrive first in both
  // cases.
  std::thread closer([&] { sender.reset(); });
  EXPECT_EQ(receiver.receive(), Received<int>(7));
  EXPECT_EQ(receiver.receive(), Received<int>(Closed{}));
  closer.join();
}

TEST(UnboundedChannelTest, DrainsQueuedValuesAfterTheSenderClosesAndRefusesAfterTheReceiverCloses) {
  UnboundedChannel<int> channel;
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(channel.send(i));
  channel.close_sender();
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(channel.receive(), i);
  EXPECT_EQ(channel.receive(), std::nullopt);

  UnboundedChannel<int> refused;
  refused.close_receiver();
  EXPECT_FALSE(refused.send(1));
}

}  // namespace
}  // namespace watch_channel_test
}  // namespace project
