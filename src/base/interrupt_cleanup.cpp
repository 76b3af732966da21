#include "base/interrupt_cleanup.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace common::interrupt_cleanup {

namespace {

constexpr int SLOTS = 16;
constexpr std::size_t MAX_PATH_BYTES = 4096;

// A slot is claimed (0 → 1) by a thread, filled, then published (→ 2);
// the handler reads only published slots.
struct Entry {
  std::atomic<int> state{0};
  pid_t group = 0;  // 0: a file
  char path[MAX_PATH_BYTES];
};

std::array<Entry, SLOTS> entries;
struct sigaction previous_int, previous_term;
std::once_flag installed;

void handle(int signal) {
  for (Entry& entry : entries) {
    if (entry.state.load(std::memory_order_acquire) != 2) continue;
    if (entry.group > 0) {
      ::kill(-entry.group, SIGTERM);
    } else {
      ::unlink(entry.path);
    }
  }
  // A handler installed before ours still runs; otherwise the signal ends
  // the process as it would have (a handler that wants siginfo is not
  // one of ours, and ends it too).
  const struct sigaction& previous = signal == SIGINT ? previous_int : previous_term;
  if ((previous.sa_flags & SA_SIGINFO) == 0) {
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler != SIG_DFL) {
      previous.sa_handler(signal);
      return;
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void install() {
  struct sigaction action {};
  action.sa_handler = handle;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &action, &previous_int);
  ::sigaction(SIGTERM, &action, &previous_term);
}

Slot claim(pid_t group, const char* path) {
  std::size_t length = path == nullptr ? 0 : std::strlen(path);
  if (length >= MAX_PATH_BYTES) return {};
  std::call_once(installed, install);
  for (int i = 0; i < SLOTS; ++i) {
    int expected = 0;
    if (!entries[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
    entries[i].group = group;
    if (path != nullptr) std::memcpy(entries[i].path, path, length + 1);
    entries[i].state.store(2, std::memory_order_release);
    return Slot{i};
  }
  return {};
}

}  // namespace

Slot remove_file_on_interrupt(const char* path) { return claim(0, path); }

Slot end_group_on_interrupt(pid_t group) { return group > 0 ? claim(group, nullptr) : Slot{}; }

void release(Slot slot) {
  if (!slot.valid() || slot.index >= SLOTS) return;
  entries[static_cast<std::size_t>(slot.index)].state.store(0, std::memory_order_release);
}

HeldInterrupts::HeldInterrupts() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
}

HeldInterrupts::~HeldInterrupts() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace common::interrupt_cleanup
