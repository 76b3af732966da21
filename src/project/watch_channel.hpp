#pragma once
// The two channels of the project watcher: an unbounded queue from the
// event source's reader thread to the event pump, and a bounded broadcast
// from the pump to every subscriber, which reports how much a receiver that
// fell behind has missed instead of blocking the sender.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace project {

/// A queue without bound, one consumer. Sending never waits; receiving waits
/// for the next value and reports the end once the sending side is closed
/// and the queue is empty.
template <typename T>
class UnboundedChannel {
 public:
  /// False when the receiving side is gone; the value is then dropped.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  /// The next value, or nothing once the channel has ended.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || sender_gone_; });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  /// The sender will send no more; the receiver drains what is queued.
  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_gone_ = true;
    }
    ready_.notify_all();
  }

  /// The receiver takes no more; later sends fail and the queue is dropped.
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

/// The receiver fell behind: this many values were overwritten before it
/// read them. Its next receive gives the oldest value still held.
struct Lagged {
  std::uint64_t missed;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};
/// Every sender is gone and the receiver has read everything.
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};

template <typename T>
using Received = std::variant<T, Lagged, Closed>;

namespace detail {
template <typename T>
struct BroadcastState {
  explicit BroadcastState(std::size_t capacity) : capacity(capacity) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> values;      // the newest `capacity` values sent
  std::uint64_t first = 0;   // sequence number of values.front()
  std::size_t senders = 0;
  std::size_t receivers = 0;
};
}  // namespace detail

template <typename T>
class BroadcastReceiver;

/// The sending side of a broadcast channel that holds the newest `capacity`
/// values. Copies share the channel; the channel closes when the last copy
/// is gone.
template <typename T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity)
      : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
    state_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) { add_sender(); }
  BroadcastSender& operator=(const BroadcastSender& other) {
    if (this != &other) {
      drop_sender();
      state_ = other.state_;
      add_sender();
    }
    return *this;
  }
  ~BroadcastSender() { drop_sender(); }

  /// Never waits; false (and the value dropped) when nobody is subscribed.
  bool send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return false;
      state_->values.push_back(std::move(value));
      if (state_->values.size() > state_->capacity) {
        state_->values.pop_front();
        ++state_->first;
      }
    }
    state_->ready.notify_all();
    return true;
  }

  /// A receiver of every value sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

 private:
  void add_sender() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void drop_sender() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

/// One subscriber's view of a broadcast channel, read in sending order.
template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), next_(other.next_) {}
  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  /// Waits for the next value, a lag report or the end.
  Received<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return has_news(); });
    return take();
  }

  /// As `receive`, but gives up after `timeout`.
  std::optional<Received<T>> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, timeout, [&] { return has_news(); })) return std::nullopt;
    return take();
  }

 private:
  friend class BroadcastSender<T>;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    next_ = state_->first + state_->values.size();
  }

  std::uint64_t end() const { return state_->first + state_->values.size(); }
  bool has_news() const { return next_ < end() || state_->senders == 0; }

  Received<T> take() {
    if (next_ < state_->first) {
      Lagged lagged{state_->first - next_};
      next_ = state_->first;
      return lagged;
    }
    if (next_ == end()) return Closed{};
    return state_->values[static_cast<std::size_t>(next_++ - state_->first)];
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
};

}  // namespace project
