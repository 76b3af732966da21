/*
 * Keeps one line of places in the order taken and grants from its front: a run of shared places
 * together, or one exclusive place alone. Taking or releasing a place grants anew under the mutex;
 * a release then wakes every waiter, and each checks its own place. Ticket and line share
 * ownership of a place, and a ticket without one does nothing.
 */
#include "lsp/arrival_lock.hpp"

#include <algorithm>
#include <utility>

namespace lsp {

ArrivalLock::Ticket::Ticket(Ticket&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), place_(std::move(other.place_)) {}

ArrivalLock::Ticket& ArrivalLock::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
    place_ = std::move(other.place_);
  }
  return *this;
}

void ArrivalLock::Ticket::wait() {
  if (!place_) return;
  std::unique_lock lock(lock_->mutex_);
  lock_->granted_.wait(lock, [&] { return place_->granted; });
}

bool ArrivalLock::Ticket::granted() const {
  if (!place_) return false;
  std::lock_guard lock(lock_->mutex_);
  return place_->granted;
}

bool ArrivalLock::Ticket::newest() const {
  if (!place_) return false;
  std::lock_guard lock(lock_->mutex_);
  // This place stays in the line until `release`, so the line is not empty here.
  return lock_->line_.back() == place_;
}

void ArrivalLock::Ticket::release() {
  if (!place_) return;
  {
    std::lock_guard lock(lock_->mutex_);
    auto& line = lock_->line_;
    line.erase(std::find(line.begin(), line.end(), place_));
    lock_->grant();
  }
  lock_->granted_.notify_all();
  place_.reset();
  lock_ = nullptr;
}

ArrivalLock::Ticket ArrivalLock::reserve(bool exclusive) {
  auto place = std::make_shared<Place>(Place{exclusive});
  {
    std::lock_guard lock(mutex_);
    line_.push_back(place);
    grant();
  }
  return Ticket(this, std::move(place));
}

// With shared, shared, exclusive, shared in line, the first two are granted; the exclusive one
// follows once both have left.
void ArrivalLock::grant() {
  // Shared places at the front go together; an exclusive place only alone,
  // and nothing behind it before it is released.
  for (const std::shared_ptr<Place>& place : line_) {
    if (place->exclusive) {
      if (place == line_.front()) place->granted = true;
      return;
    }
    place->granted = true;
  }
}

}  // namespace lsp
