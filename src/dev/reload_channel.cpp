/*
 * Wakes waiting readers when a notice is sent or the channel closes, without storing the notices
 * themselves. Sending advances one shared counter, and a receiver compares its own cursor with it
 * to tell a notice, a lag or nothing new. Both ends share one core, whose mutex guards the counts,
 * the counter and the pending callbacks. Callbacks are moved out under that mutex and called after
 * it is released, so they may use the channel again without deadlock.
 */
#include "dev/reload_channel.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace dev {

namespace detail {

// Notices carry no value, so the ring of held notices is fully described
// by the sequence number of the next one and the capacity: a receiver whose
// cursor lies more than `capacity` behind has lost the oldest ones.
struct ReloadChannelCore {
  explicit ReloadChannelCore(std::size_t capacity) : capacity(capacity) {}

  const std::size_t capacity;
  std::mutex mutex;
  std::uint64_t next = 0;
  // Starts at 1 for the sender that creates the core; copying adds one, while moving hands over
  // the existing count.
  std::size_t senders = 1;
  std::size_t receivers = 0;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> waiters;

  /// Takes every pending wait; called under the mutex, run outside it.
  std::vector<std::function<void()>> take_waiters() {
    std::vector<std::function<void()>> woken;
    woken.reserve(waiters.size());
    for (auto& [id, wake] : waiters) woken.push_back(std::move(wake));
    waiters.clear();
    return woken;
  }
};

}  // namespace detail

namespace {
void run_all(std::vector<std::function<void()>> woken) {
  for (auto& wake : woken) wake();
}
}  // namespace

ReloadSender::ReloadSender(std::size_t capacity)
    : core_(std::make_shared<detail::ReloadChannelCore>(capacity)) {}

ReloadSender::ReloadSender(const ReloadSender& other) : core_(other.core_) {
  if (core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
}

ReloadSender::ReloadSender(ReloadSender&& other) noexcept : core_(std::move(other.core_)) {}

ReloadSender& ReloadSender::operator=(ReloadSender other) noexcept {
  std::swap(core_, other.core_);
  return *this;
}

ReloadSender::~ReloadSender() {
  if (!core_) return;
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(core_->mutex);
    // Waiters must be woken on closing too, since no later send could do it.
    if (--core_->senders == 0) woken = core_->take_waiters();
  }
  run_all(std::move(woken));
}

bool ReloadSender::send() const {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lock(core_->mutex);
    // The counter stays put here, so a later subscriber starts level with it.
    if (core_->receivers == 0) return false;
    ++core_->next;
    woken = core_->take_waiters();
  }
  run_all(std::move(woken));
  return true;
}

ReloadReceiver ReloadSender::subscribe() const {
  std::lock_guard lock(core_->mutex);
  ++core_->receivers;
  return ReloadReceiver(core_, core_->next, core_->next_id++);
}

std::size_t ReloadSender::receiver_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->receivers;
}

std::size_t ReloadSender::waiting_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->waiters.size();
}

ReloadReceiver::ReloadReceiver(std::shared_ptr<detail::ReloadChannelCore> core,
                               std::uint64_t cursor, std::uint64_t id)
    : core_(std::move(core)), cursor_(cursor), id_(id) {}

ReloadReceiver::ReloadReceiver(ReloadReceiver&& other) noexcept
    : core_(std::move(other.core_)), cursor_(other.cursor_), id_(other.id_) {}

ReloadReceiver& ReloadReceiver::operator=(ReloadReceiver&& other) noexcept {
  if (this != &other) {
    // Takes over the old subscription, whose destructor then unregisters it under its old id at
    // the end of this block.
    ReloadReceiver old(std::move(*this));
    core_ = std::move(other.core_);
    cursor_ = other.cursor_;
    id_ = other.id_;
  }
  return *this;
}

ReloadReceiver::~ReloadReceiver() {
  if (!core_) return;
  // Declared before the lock, so it is destroyed after the unlock; destroying a callback may run
  // code that needs this mutex.
  std::function<void()> dropped;  // released outside the lock
  std::lock_guard lock(core_->mutex);
  --core_->receivers;
  if (auto it = core_->waiters.find(id_); it != core_->waiters.end()) {
    dropped = std::move(it->second);
    core_->waiters.erase(it);
  }
}

RecvResult ReloadReceiver::try_recv() {
  std::lock_guard lock(core_->mutex);
  const std::uint64_t behind = core_->next - cursor_;
  if (behind > core_->capacity) {
    // With capacity 4, next 10 and cursor 3, behind is 7 and missed is 3; the cursor moves to 6,
    // leaving four notices to take.
    const std::uint64_t missed = behind - core_->capacity;
    cursor_ += missed;
    return {RecvKind::Lagged, missed};
  }
  if (behind > 0) {
    ++cursor_;
    return {RecvKind::Notice};
  }
  // Reached only with the backlog drained, so notices sent before closing are still delivered.
  return {core_->senders == 0 ? RecvKind::Closed : RecvKind::Empty};
}

void ReloadReceiver::wait(std::function<void()> wake) {
  std::function<void()> previous;
  {
    std::lock_guard lock(core_->mutex);
    // Checking and registering under one lock keeps a send from slipping between them and leaving
    // the receiver asleep.
    if (core_->next != cursor_ || core_->senders == 0) {
      if (auto it = core_->waiters.find(id_); it != core_->waiters.end()) {
        previous = std::move(it->second);
        core_->waiters.erase(it);
      }
    } else {
      previous = std::exchange(core_->waiters[id_], std::move(wake));
      return;
    }
  }
  wake();
}

void ReloadReceiver::cancel() {
  std::function<void()> dropped;
  std::lock_guard lock(core_->mutex);
  if (auto it = core_->waiters.find(id_); it != core_->waiters.end()) {
    dropped = std::move(it->second);
    core_->waiters.erase(it);
  }
}

}  // namespace dev
