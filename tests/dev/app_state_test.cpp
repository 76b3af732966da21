// The temporary directory of a run: named after its owner, so that a later
// run removes those whose owner was killed outright, and nothing else.
#include "dev/app_state.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace dev {
namespace app_state_test {
namespace {

namespace fs = std::filesystem;

pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Renders read the Program without pause while a reload waits to swap in
// a new one: the reload must get in, not wait until the renders stop.
TEST(PoisonableLockTest, AWaitingWriterGoesBeforeReadersThatOverlapWithoutPause) {
  PoisonableLock<int> lock(0);
  constexpr int READERS = 3;
  constexpr int MOST_READS = 400;  // each 5 ms: two seconds of overlapping readers
  std::atomic<bool> written{false};
  std::atomic<int> reading{0};
  std::atomic<bool> writer_may_start{false};
  std::vector<std::thread> readers;
  std::atomic<int> reads_left{READERS * MOST_READS};
  for (int r = 0; r < READERS; ++r) {
    readers.emplace_back([&, r] {
      std::this_thread::sleep_for(std::chrono::microseconds(1500 * r));  // staggered, so they overlap
      while (!written && reads_left.fetch_sub(1) > 0) {
        lock.read([&](const int&) {
          if (reading.fetch_add(1) + 1 == READERS) writer_may_start = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          reading.fetch_sub(1);
          return 0;
        });
      }
    });
  }
  // A lock that lets no two readers in at once never lets them overlap: the
  // wait ends when the readers have run out of reads too, or at the latest
  // after a generous deadline, and the test fails rather than hangs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writer_may_start && reads_left > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (!writer_may_start) {
    written = true;
    for (auto& reader : readers) reader.join();
    FAIL() << "the readers never overlapped";
  }
  std::thread writer([&] {
    lock.write([&](int& value) { value = 1; });
    written = true;
  });
  for (auto& reader : readers) reader.join();
  writer.join();
  EXPECT_GT(reads_left.load(), 0) << "the writer got in only once the readers had stopped";
  EXPECT_EQ(lock.read([](const int& value) { return value; }), 1);
}

TEST(TempDirTest, AbandonedDirectoriesAreRemovedAndNothingElse) {
  test_support::TempDir base("kiv-temp-dirs");
  const char* old_tmpdir = ::getenv("TMPDIR");
  const std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
  ::setenv("TMPDIR", base.path().c_str(), 1);
  auto own = TempDir::create();
  if (old_tmpdir != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(own.ok());
  // "kiv-dev-<pid>-<start>-XXXXXX"
  const std::string own_name = own.value()->path().filename().string();
  const std::string self = std::to_string(::getpid());
  ASSERT_TRUE(own_name.starts_with("kiv-dev-" + self + "-")) << own_name;
  const std::string start = own_name.substr(9 + self.size(), own_name.size() - 16 - self.size());
  const std::string later_start = std::to_string(std::stoull(start) + 1);
  const std::string dead = std::to_string(ended_process());

  struct Case {
    std::string name;
    enum { Directory, File, Link } kind;
    bool removed;
  };
  const Case cases[] = {
      {"kiv-dev-" + dead + "-" + start + "-a1B2c3", Case::Directory, true},
      {"kiv-dev-" + self + "-" + later_start + "-a1B2c3", Case::Directory, true},  // its id was given again
      {"kiv-dev-" + self + "-0-a1B2c3", Case::Directory, false},  // no start time known: the id alone
      {"kiv-dev-" + dead + "-" + start + "-file00", Case::File, false},
      {"kiv-dev-" + dead + "-" + start + "-link00", Case::Link, false},
      {"kiv-dev-notes", Case::Directory, false},
      {"kiv-dev-" + dead + "-" + start + "-abc", Case::Directory, false},
      {"kiv-dev-" + dead + "-" + start + "-abcdefg", Case::Directory, false},
      {"kiv-dev-" + dead + "-" + start + "-abc.ef", Case::Directory, false},
      {"kiv-dev-" + dead + "-abcdef", Case::Directory, false},
      {"kiv-dev-0-" + start + "-abcdef", Case::Directory, false},
      {"kiv-dev-" + dead + "-" + start + "-abcdef-x", Case::Directory, false},
      {"kiv-dev-99999999999-" + start + "-abcdef", Case::Directory, false},
      {"other-" + dead + "-" + start + "-abcdef", Case::Directory, false},
  };
  const fs::path target = base.path() / "linked";
  fs::create_directories(target / "inside");
  for (const Case& c : cases) {
    const fs::path path = base.path() / c.name;
    switch (c.kind) {
      case Case::Directory:
        fs::create_directories(path / "nested");
        std::ofstream(path / "nested" / "file") << "x";
        break;
      case Case::File:
        std::ofstream(path) << "x";
        break;
      case Case::Link:
        fs::create_directory_symlink(target, path);
        break;
    }
  }

  EXPECT_EQ(TempDir::remove_abandoned(base.path()), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::symlink_status(base.path() / c.name).type() == fs::file_type::not_found, c.removed);
  }
  EXPECT_TRUE(fs::is_directory(own.value()->path()));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

}  // namespace
}  // namespace app_state_test
}  // namespace dev
