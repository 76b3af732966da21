#pragma once
// A read-write lock whose places in line are taken apart from the waiting:
// the dispatcher takes a request's place when the request arrives, and the
// worker that runs it later waits for that place. Places are granted in the
// order taken, so a request that arrived before a change reads the state
// before it, whichever thread gets to run first.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace lsp {

class ArrivalLock {
  struct Place {
    bool exclusive;
    bool granted = false;
  };

 public:
  /// A place in line, held until released or destroyed, whether or not it
  /// was ever waited for.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }

    /// Blocks until every earlier place it conflicts with is released: an
    /// exclusive place waits for all earlier ones, a shared one for the
    /// earlier exclusive ones.
    void wait();
    /// Whether the place is granted now: `wait` would return at once.
    bool granted() const;
    /// Whether no place has been taken after this one: what joins it now
    /// takes effect where it would with a place of its own.
    bool newest() const;
    /// Gives the place up; later places may then be granted.
    void release();

   private:
    friend ArrivalLock;
    Ticket(ArrivalLock* lock, std::shared_ptr<Place> place) : lock_(lock), place_(std::move(place)) {}
    ArrivalLock* lock_ = nullptr;
    std::shared_ptr<Place> place_;
  };

  /// A place behind every place taken so far, shared with the readers next to it.
  Ticket reserve_shared() { return reserve(false); }
  /// A place behind every place taken so far, alone while granted.
  Ticket reserve_exclusive() { return reserve(true); }
  /// A place taken and waited for at once, by a handler that has nothing to
  /// do before it holds it.
  Ticket hold_shared() { return held(reserve(false)); }
  Ticket hold_exclusive() { return held(reserve(true)); }

 private:
  Ticket reserve(bool exclusive);
  static Ticket held(Ticket ticket) {
    ticket.wait();
    return ticket;
  }
  /// Grants the places that nothing earlier holds back. Under `mutex_`.
  void grant();

  std::mutex mutex_;
  std::condition_variable granted_;
  /// The places not yet released, in the order taken.
  std::deque<std::shared_ptr<Place>> line_;
};

}  // namespace lsp
