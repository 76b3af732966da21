#pragma once
// The reload channel: a broadcast of empty notices with a bounded backlog.
// Senders never wait; each receiver keeps its own cursor, and one that falls
// further behind than the channel holds is told how many notices it missed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace dev {

namespace detail {
struct ReloadChannelCore;
}

/// What a receiver finds when it looks at the channel.
enum class RecvKind {
  /// One notice, consumed.
  Notice,
  /// Notices were lost to overflow; `missed` says how many. The receiver now
  /// stands at the oldest notice the channel still holds.
  Lagged,
  /// Nothing new yet.
  Empty,
  /// Nothing new, and every sender is gone.
  Closed,
};

struct RecvResult {
  RecvKind kind;
  std::uint64_t missed = 0;
};

class ReloadReceiver;

/// A sending end. Copies are further senders on the same channel; the
/// channel closes when the last one is released.
class ReloadSender {
 public:
  /// A new channel holding at most `capacity` notices per receiver.
  explicit ReloadSender(std::size_t capacity);
  ReloadSender(const ReloadSender& other);
  ReloadSender(ReloadSender&& other) noexcept;
  ReloadSender& operator=(ReloadSender other) noexcept;
  ~ReloadSender();

  /// Publishes one notice to every receiver subscribed now. Returns false,
  /// delivering nothing, when no receiver exists.
  bool send() const;
  /// A new receiver that sees every notice sent from now on.
  ReloadReceiver subscribe() const;
  /// The number of receivers alive.
  std::size_t receiver_count() const;
  /// The number of receivers that wait for a notice, having taken every one
  /// sent: a stream that counts here has nothing left to write.
  std::size_t waiting_count() const;

 private:
  std::shared_ptr<detail::ReloadChannelCore> core_;
};

/// A receiving end, owned by one reader (one event stream). Its operations
/// are not meant to be called from two threads at once; senders may run on
/// any thread.
class ReloadReceiver {
 public:
  ReloadReceiver(ReloadReceiver&& other) noexcept;
  ReloadReceiver& operator=(ReloadReceiver&& other) noexcept;
  ReloadReceiver(const ReloadReceiver&) = delete;
  ReloadReceiver& operator=(const ReloadReceiver&) = delete;
  ~ReloadReceiver();

  /// Takes the next result without waiting.
  RecvResult try_recv();
  /// Calls `wake` once, on whichever thread sends or closes, when a result
  /// other than Empty may be ready (at once when one already is). One wait
  /// at a time; a new wait or `cancel` replaces the previous one.
  void wait(std::function<void()> wake);
  /// Drops a pending wait without calling it.
  void cancel();

 private:
  friend class ReloadSender;
  ReloadReceiver(std::shared_ptr<detail::ReloadChannelCore> core, std::uint64_t cursor,
                 std::uint64_t id);

  std::shared_ptr<detail::ReloadChannelCore> core_;
  std::uint64_t cursor_ = 0;
  std::uint64_t id_ = 0;
};

}  // namespace dev
