/*
 * Exercises the on-disk cache that CSS compiles share: which directory is chosen and accepted, how
 * file locks are waited for, how the tool is unpacked, what a compile leaves behind and what a
 * trim removes. Files are made in temporary directories. Where a lock needs a second party, a test
 * uses another thread, or a forked child when the holder must be stopped or be a process of its
 * own. WaitNotice reports that another thread has begun to wait, so the next step follows that
 * event and not a guessed delay. Some ownership and permission cases depend on whether the user is
 * root.
 */
#include "tailwind/compile_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tailwind/tailwind_runner.hpp"
#include "support/test_support.hpp"
#include "tailwind_test_support.hpp"

namespace tailwind {
namespace compile_cache_test {
namespace {

using namespace tailwind_test;

TEST(PrepareCacheDir, CreatesTheDirectoryForTheUserAlone) {
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "parent" / ".kiv-cache";
  mode_t old = ::umask(0);  // the mode must not depend on the umask
  // With no umask to strip bits, the mode 0700 can come only from the code that makes the
  // directory. The missing parent has to be made on the way. The old umask is put back before an
  // assertion can leave the test.
  auto prepared = prepare_cache_dir(dir);
  ::umask(old);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message();
  EXPECT_EQ(mode_of(dir), 0700u);
  // An existing one of the user's own is used unchanged.
  ::chmod(dir.c_str(), 0755);
  // Others may read and enter a 0755 directory but not write to it, so it is accepted, and the
  // call must not tighten it to 0700.
  ASSERT_TRUE(prepare_cache_dir(dir).ok());
  EXPECT_EQ(mode_of(dir), 0755u);
}

// Each case puts a different obstacle at the path and expects the refusal to name that path and
// the reason.
TEST(PrepareCacheDir, RefusesADirectoryThatIsNotSafeToRunFrom) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "real");
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string why;
  };
  // mkdir's mode is cut down by the umask, so chmod sets the exact bits afterwards. The sticky
  // case shows that the bit does not excuse an open cache directory itself, although it does
  // excuse the temporary folder around one, as a later test checks.
  const Case cases[] = {
      {"link", [&](auto& p) { std::filesystem::create_directory_symlink(tmp.path() / "real", p); },
       "it is a symbolic link"},
      {"file", [](auto& p) { write_file(p, ""); }, "it is not a directory"},
      {"open", [](auto& p) { ::mkdir(p.c_str(), 0777), ::chmod(p.c_str(), 0777); }, "other users can write to it"},
      {"group", [](auto& p) { ::mkdir(p.c_str(), 0770), ::chmod(p.c_str(), 0770); }, "other users can write to it"},
      {"sticky and open", [](auto& p) { ::mkdir(p.c_str(), 0700), ::chmod(p.c_str(), 01777); }, "other users can write to it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name is also the directory's name, so no case meets what an earlier one made.
    std::filesystem::path dir = tmp.path() / c.name;
    c.make(dir);
    auto prepared = prepare_cache_dir(dir);
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error().message(), "Refusing to use the cache directory \"" + dir.string() + "\": " + c.why);
  }
}

TEST(PrepareCacheDir, RefusesADirectoryOfAnotherUser) {
  // Changing a file's owner takes root. As the test then runs with user id 0, the id 65534 given
  // below is certain to be another user's.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "theirs";
  ::mkdir(dir.c_str(), 0700);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  auto prepared = prepare_cache_dir(dir);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().message(),
            "Refusing to use the cache directory \"" + dir.string() + "\": it belongs to another user");
}

TEST(CreateDefaultInput, WritesTheImportLineEveryTime) {
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "cache";
  auto first = create_default_input_in(dir);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, dir / "default-input.css");
  EXPECT_EQ(read_file(*first), "@import \"tailwindcss\";");
  EXPECT_EQ(mode_of(dir), 0700u);
  // The text is longer than the import line on purpose: if the second call wrote over the start
  // without cutting the file, the tail would remain and the comparison would fail.
  write_file(*first, "something much longer than the import line");
  ASSERT_TRUE(create_default_input_in(dir).ok());
  EXPECT_EQ(read_file(*first), "@import \"tailwindcss\";");
}

TEST(CreateDefaultInput, RefusesAnUnsafeDirectory) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0777);
  // The directory is checked before the file is written, so besides the error there must be no
  // default-input.css afterwards.
  auto written = create_default_input_in(tmp.path());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(),
            "Refusing to use the cache directory \"" + tmp.path().string() + "\": other users can write to it");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "default-input.css"));
}

// Lock options whose notice, with no patience, says that a run on another
// thread found the lock held; `wait` waits for it.
class WaitNotice {
 public:
  // The callback keeps a pointer to this object, so the WaitNotice has to outlive every run that
  // was given these options.
  LockOptions options() {
    LockOptions options;
    options.patience = std::chrono::milliseconds(0);
    options.on_wait = [this](const std::filesystem::path&, pid_t) {
      std::lock_guard<std::mutex> guard(mutex_);
      waiting_ = true;
      told_.notify_one();
    };
    return options;
  }
  // Gives false after 60 seconds, so a run that does not reach the lock fails the test instead of
  // hanging it. The flag, not the signal alone, is what is waited for, so a notice that came
  // before this call still counts.
  bool wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    return told_.wait_for(guard, std::chrono::seconds(60), [this] { return waiting_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable told_;
  // Written by the waiting run's thread and read by the test's, both under mutex_.
  bool waiting_ = false;
};

// Order of events: this thread takes the lock, the other starts to write the default input and
// reports that it waits, and only then is the absence of the file checked. Leaving the inner block
// frees the lock.
TEST(FileLock, KeepsASecondHolderWaitingUntilReleased) {
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "cache";
  ASSERT_TRUE(prepare_cache_dir(dir).ok());
  std::atomic<bool> written = false;
  WaitNotice notice;
  // Declared outside the block so that it can be joined after the lock's scope has ended; joined
  // inside, it would be waiting for a lock that this thread still holds.
  std::thread other;
  {
    auto lock = FileLock::acquire(dir / "lock");
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    other = std::thread([&, options = notice.options()] {
      EXPECT_TRUE(create_default_input_in(dir, options).ok());
      written = true;
    });
    ASSERT_TRUE(notice.wait());
    // The notice proves that the other run has reached the lock, so a missing file here means that
    // it takes the lock before it writes.
    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(dir / "default-input.css"));
  }
  other.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(read_file(dir / "default-input.css"), "@import \"tailwindcss\";");
}

TEST(FileLock, SaysOnceThatItWaitsAfterItsPatienceAndNamesTheHolder) {
  TempDir tmp;
  const std::filesystem::path file = tmp.path() / "lock";
  int notices = 0;
  LockOptions counting;
  counting.on_wait = [&](const std::filesystem::path&, pid_t) { ++notices; };
  // Nobody else holds it: no notice.
  ASSERT_TRUE(FileLock::acquire(file, counting).ok());
  EXPECT_EQ(notices, 0);

  // Held in an optional so that reset can free the lock at a chosen moment, before the scope ends.
  std::optional<FileLock> held(FileLock::acquire(file).value());
  std::mutex mutex;
  std::condition_variable told;
  std::filesystem::path noticed;
  pid_t holder = 0;
  // Taken before the thread starts, so the time measured can only be longer than the real wait.
  // The lower bound checked at the end therefore does not depend on how fast the thread gets
  // going.
  auto waiting_since = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  std::thread other([&] {
    // Patience is left at its default here, which is what the measured time is compared with.
    LockOptions options;
    options.on_wait = [&](const std::filesystem::path& f, pid_t pid) {
      std::lock_guard<std::mutex> guard(mutex);
      ++notices;
      noticed = f;
      holder = pid;
      waited = std::chrono::steady_clock::now() - waiting_since;
      told.notify_one();
    };
    auto lock = FileLock::acquire(file, options);
    EXPECT_TRUE(lock.ok());
  });
  {
    std::unique_lock<std::mutex> guard(mutex);
    // The count is read under the mutex that the callback holds while it changes the values. After
    // 60 seconds the test goes on, and the checks below report what is missing.
    told.wait_for(guard, std::chrono::seconds(60), [&] { return notices > 0; });
  }
  // Has to come before the join, because the other thread does not finish until it gets the lock.
  held.reset();
  other.join();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(noticed, file);
  // Holder and waiter are two threads of one process, so the process named is this one. The lock
  // thus keeps out a second acquire within the same process too.
  EXPECT_EQ(holder, ::getpid());
  EXPECT_GE(waited, LOCK_PATIENCE);
}

// A process that takes the lock and stops itself, as a compile stopped in
// its CSS phase would; the test kills it.
class StoppedHolder {
 public:
  // The constructor returns once the child has stopped with the lock in its hands, so a test can
  // count on the lock being taken from the next line on.
  explicit StoppedHolder(const std::filesystem::path& file) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // The lock object stays alive in the stopped child. Failure leaves through _exit, which ends
      // the child without running the test program's exit handlers a second time.
      auto lock = FileLock::acquire(file);
      if (!lock.ok()) ::_exit(1);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    // WUNTRACED makes waitpid return for a child that stops, not only for one that ends. A child
    // that could not take the lock exits with 1 instead, and that is reported as a failure.
    int status = 0;
    // Stopped means it holds the lock.
    if (::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) ADD_FAILURE() << "no stopped holder";
  }
  ~StoppedHolder() { kill(); }
  // SIGKILL ends a stopped process as well. Waiting for it afterwards means that the process is
  // gone, and its lock with it, by the time this returns.
  void kill() {
    // Makes a second call do nothing, such as the destructor's after an explicit kill. It also
    // covers a failed fork: signalling process -1 would reach every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The fault: a compile waited forever behind one that was stopped.
TEST(FileLock, GivesUpOnAStoppedHolderAndTakesADeadOnesLockAtOnce) {
  TempDir tmp;
  const std::filesystem::path file = tmp.path() / "lock";
  StoppedHolder holder(file);
  std::vector<pid_t> told;
  LockOptions options;
  options.on_wait = [&](const std::filesystem::path& f, pid_t pid) {
    EXPECT_EQ(f, file);
    told.push_back(pid);
  };
  // The notice is due after 50 ms and the end after 400 ms, so the wait runs well past its notice,
  // and the list of told processes still has to hold exactly one entry.
  options.patience = std::chrono::milliseconds(50);
  options.timeout = std::chrono::milliseconds(400);
  const auto started = std::chrono::steady_clock::now();
  auto lock = FileLock::acquire(file, options);
  ASSERT_FALSE(lock.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, options.timeout);
  // The message names the timeout, the file and the process, which is what a user needs to find
  // the holder.
  EXPECT_EQ(lock.error().message(), "Gave up after 400 ms waiting for the lock file \"" + file.string() +
                                        "\", which process " + std::to_string(holder.pid()) + " holds");
  EXPECT_EQ(told, std::vector<pid_t>{holder.pid()});
  EXPECT_EQ(LOCK_TIMEOUT, std::chrono::seconds(60));

  // Dead, it holds nothing: taken without a wait worth telling.
  holder.kill();
  told.clear();
  // With no patience even the shortest wait would be told, so an empty list afterwards shows that
  // the dead process's lock was free at the first try.
  options.patience = std::chrono::milliseconds(0);
  options.timeout = std::chrono::seconds(60);
  ASSERT_TRUE(FileLock::acquire(file, options).ok());
  EXPECT_TRUE(told.empty());
}

// The fault: a compile gave up after the timeout behind one whose long CSS
// run was still going.
TEST(FileLock, WaitsPastTheTimeoutForAHolderThatRuns) {
  TempDir tmp;
  const std::filesystem::path file = tmp.path() / "lock";
  // Two pipes order the processes: over held the child says that it has the lock, and the closing
  // of release tells it to end.
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(held[0]);
    ::close(release[1]);  // so that the parent's close is the end of the pipe
    // The child holds this lock while it is blocked in the read below. It is asleep but not
    // stopped, which is the difference from StoppedHolder that this test is about.
    auto lock = FileLock::acquire(file);
    if (!lock.ok()) ::_exit(1);
    char byte = 0;
    (void)!::write(held[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);  // runs (blocked in a read) until told
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(release[0]);
  char byte = 0;
  // Waits until the child has the lock. The parent has closed its own copy of the write end, so if
  // the child ends early the read returns 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ::close(held[0]);
  LockOptions options;
  options.patience = std::chrono::milliseconds(0);
  options.timeout = std::chrono::milliseconds(100);
  // The holder lets go well after the timeout.
  std::thread releaser([&] {
    // Five times the timeout: with 100 ms the lock is freed after about 500 ms, long after a wait
    // that obeyed the timeout would have given up.
    std::this_thread::sleep_for(options.timeout * 5);
    ::close(release[1]);
  });
  auto lock = FileLock::acquire(file, options);
  releaser.join();
  ::waitpid(pid, nullptr, 0);
  // Checked last, after the thread is joined and the child collected, so a failure leaves neither
  // behind.
  EXPECT_TRUE(lock.ok()) << lock.error().message();
}

TEST(FileLock, ARaisedCancelEndsTheWait) {
  TempDir tmp;
  const std::filesystem::path file = tmp.path() / "lock";
  StoppedHolder holder(file);
  auto cancel = process::Cancel::create();
  ASSERT_TRUE(cancel.ok());
  LockOptions options;
  options.cancel = &cancel.value();
  // Raised from the notice itself, so the wait has certainly begun when the cancel arrives. The
  // timeout stays at its default, and the message below tells a cancelled wait from one that ran
  // out of time.
  options.on_wait = [&](const std::filesystem::path&, pid_t) { cancel->raise(); };
  options.patience = std::chrono::milliseconds(0);
  auto lock = FileLock::acquire(file, options);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().message(), process::CANCELLED_MESSAGE);
}

// The fault: one fixed directory in the temporary folder served every user,
// so only its first owner could compile.
TEST(UserCacheDir, IsTheUsersOwnAndInTheTemporaryFolderOnlyWithoutAHome) {
  struct Case {
    CacheEnvironment environment;
    std::filesystem::path expected;
  };
  // The environments list XDG_CACHE_HOME, the home, the temporary folder and the user id. A
  // relative path counts as not set: "relative/cache" with the home /home/u gives
  // /home/u/.cache/kiv, and with a relative home too it gives /tmp/.kiv-cache-1000. The id in the
  // last name keeps users who share a temporary folder apart.
  const Case cases[] = {
      {{"/x/cache", "/home/u", "/tmp", 1000}, "/x/cache/kiv"},
      {{"relative/cache", "/home/u", "/tmp", 1000}, "/home/u/.cache/kiv"},
      {{"", "relative/home", "/tmp", 1000}, "/tmp/.kiv-cache-1000"},
      {{"relative/cache", "relative/home", "/tmp", 1000}, "/tmp/.kiv-cache-1000"},
      {{"", "/home/u", "/tmp", 1000}, "/home/u/.cache/kiv"},
      {{"", "", "/tmp", 1000}, "/tmp/.kiv-cache-1000"},
      {{"", "", "/var/tmp", 0}, "/var/tmp/.kiv-cache-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(user_cache_dir(c.environment), c.expected);
  }
  EXPECT_EQ(CacheEnvironment::current().uid, ::geteuid());
}

TEST(UserCacheDir, TheTemporaryOneIsCheckedBeforeTheToolGoesIn) {
  TempDir tmp;
  // Neither a cache setting nor a home is given, so the path is the one in the temporary folder.
  // The assertion pins its name before the test makes an open directory there.
  const std::filesystem::path dir = user_cache_dir({"", "", tmp.path(), ::geteuid()});
  ASSERT_EQ(dir, tmp.path() / (".kiv-cache-" + std::to_string(::geteuid())));
  ::mkdir(dir.c_str(), 0777);
  ::chmod(dir.c_str(), 0777);
  auto refused = unpack_tool(dir);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "Refusing to use the cache directory \"" + dir.string() + "\": other users can write to it");
  // The refusal has to come before unpacking, so that no tool is left in a directory that others
  // could change.
  EXPECT_FALSE(std::filesystem::exists(dir / cache_file_name()));
  ::chmod(dir.c_str(), 0700);
  // The same directory is accepted once only its owner can write to it: the check looks at its
  // present state.
  auto unpacked = unpack_tool(dir);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
  EXPECT_EQ(unpacked->runner.binary_path(), dir / cache_file_name());
}

// The fault: a home that cannot hold the cache (nobody's /nonexistent, the
// "/" of `docker run --user`, a build sandbox's /homeless-shelter) stopped
// every compile with "Permission denied (os error 13)"; the temporary
// folder was used only without any home.
TEST(PrepareUserCacheDir, UsesTheTemporaryFolderWhenTheHomeCannotHoldTheCache) {
  TempDir tmp;
  // Decides which cases can run: permissions do not hold root back, and only root can give a
  // directory to another user.
  const bool root = ::geteuid() == 0;
  write_file(tmp.path() / "file", "");
  std::filesystem::create_directory(tmp.path() / "elsewhere");
  struct Case {
    std::string name;
    std::string xdg, home;
    // Sets up the obstacle at the cache path that the environment would normally give; an empty
    // function means that nothing is prepared. falls_back says whether the temporary folder's
    // directory is expected instead, applies whether this user can run the case, and temp_mode
    // which permissions the temporary folder gets.
    std::function<void(const std::filesystem::path& cache)> make;
    bool falls_back;
    bool applies = true;
    unsigned temp_mode = 0755;
  };
  auto home = [&](const std::string& name) { return (tmp.path() / name).string(); };
  const Case cases[] = {
      {"a usable home", "", home("usable"), {}, false},
      {"a usable XDG_CACHE_HOME", home("xdg"), home("file"), {}, false},
      {"a home that is a file", "", home("file"), {}, true},
      {"a home below a file", "", home("file") + "/home", {}, true},
      {"an XDG_CACHE_HOME below a file", home("file") + "/cache", home("usable"), {}, true},
      {"a cache that is a link", "", home("linked"),
       [&](auto& cache) {
         std::filesystem::create_directories(cache.parent_path());
         std::filesystem::create_directory_symlink(tmp.path() / "elsewhere", cache);
       },
       true},
      {"a cache others can write to", "", home("open"),
       [](auto& cache) {
         std::filesystem::create_directories(cache);
         ::chmod(cache.c_str(), 0777);
       },
       true},
      {"a cache of another user", "", home("theirs"),
       [](auto& cache) {
         std::filesystem::create_directories(cache);
         ::chmod(cache.c_str(), 0700);
         (void)!::chown(cache.c_str(), 65534, 65534);
       },
       true, root},
      {"a home the user cannot write to", "", home("locked") + "/home",
       [&](auto&) {
         // Mode 0555 lets nobody but root add entries, so the home below this directory cannot be
         // made.
         std::filesystem::create_directory(tmp.path() / "locked");
         ::chmod((tmp.path() / "locked").c_str(), 0555);
       },
       true, !root},
      // As /tmp is: others can write to it, but not move what is not theirs.
      {"a shared temporary folder with the sticky bit", "", home("file"), {}, true, true, 01777},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A temporary folder for each case, so a fallback directory made by one is not found by the
    // next, where it would spoil the existence check at the end.
    const std::filesystem::path temp = tmp.path() / ("temp-" + std::to_string(i++));
    std::filesystem::create_directory(temp);
    ::chmod(temp.c_str(), c.temp_mode);
    const CacheEnvironment environment{c.xdg, c.home, temp, ::geteuid()};
    if (!c.applies) {
      test_support::skip_case(c.name, root ? "permissions do not stop root" : "giving a directory away needs root");
      continue;
    }
    if (c.make) c.make(user_cache_dir(environment));
    auto dir = prepare_user_cache_dir(environment);
    ASSERT_TRUE(dir.ok()) << dir.error().message();
    // The obstacle must not lead to an error but to the other directory, with the same private
    // mode.
    EXPECT_EQ(*dir, c.falls_back ? temp_cache_dir(environment) : user_cache_dir(environment));
    EXPECT_EQ(mode_of(*dir), 0700u);
    // Checks both ways: the fallback exists when it was needed, and is not made as a by-product
    // when the home works.
    EXPECT_EQ(std::filesystem::exists(temp_cache_dir(environment)), c.falls_back);
  }
  EXPECT_EQ(temp_cache_dir({"", "", "/var/tmp", 7}), "/var/tmp/.kiv-cache-7");
}

// The faults: a refusal named only the last directory tried and offered no
// way out; and a temporary folder that others can write to without the
// sticky bit was used, so that one of them could move the cache away and
// put their own in its place. Every refusal names each directory tried and
// why, and says that XDG_CACHE_HOME chooses another.
TEST(PrepareUserCacheDir, NamesEveryDirectoryItRefusedAndTheWayOut) {
  TempDir tmp;
  const bool root = ::geteuid() == 0;
  write_file(tmp.path() / "file", "");
  const std::string below_file = (tmp.path() / "file" / "home").string();
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    std::string name;
    std::string home;
    std::function<void(const std::filesystem::path& temp)> make;
    // The reasons in the order of trying: first the home's cache, then the one in the temporary
    // folder. They are compared as a list, so a changed order fails as well.
    std::vector<std::string> refusals;
    bool applies = true;
  };
  auto refusal = [](const std::filesystem::path& dir, const std::string& why) {
    return "Refusing to use the cache directory \"" + dir.string() + "\": " + why;
  };
  auto not_made = [](const std::filesystem::path& dir) {
    // The path leads through a regular file, which the system reports as error 20 and not as a
    // missing directory.
    return "Failed to create the cache directory \"" + dir.string() + "\": Not a directory (os error 20)";
  };
  auto open_temp = [](const std::filesystem::path& temp) { ::chmod(temp.c_str(), 0777); };
  const std::filesystem::path home_cache = std::filesystem::path(below_file) / ".cache/kiv";
  // Builds the expected fallback path from the name of a case's temporary folder, so the names
  // used here have to match those in temps.
  auto fallback_in = [&](const std::string& temp) { return tmp.path() / temp / (".kiv-cache-" + uid); };
  // Cases without a usable home path, empty or relative, expect a single reason, because there is
  // no home directory to try. The others expect two.
  const Case cases[] = {
      {"no home, and a fallback others can write to", "",
       [&](auto& temp) {
         ::mkdir((temp / (".kiv-cache-" + uid)).c_str(), 0700);
         ::chmod((temp / (".kiv-cache-" + uid)).c_str(), 0777);
       },
       {refusal(fallback_in("open-fallback"), "other users can write to it")}},
      {"a home below a file, and a temporary folder below one", below_file,
       [](auto& temp) { write_file(temp, ""); },
       {not_made(home_cache), not_made(fallback_in("below-file"))}},
      {"a home below a file, and a temporary folder others can write to", below_file, open_temp,
       {not_made(home_cache),
        refusal(fallback_in("open-temp"),
                "other users can write to \"" + (tmp.path() / "open-temp").string() + "\", which has no sticky bit")}},
      {"a relative home, and a fallback another user made first in a shared folder", "relative/home",
       [](auto& temp) {
         ::chmod(temp.c_str(), 01777);
         ::mkdir((temp / (".kiv-cache-" + std::to_string(::geteuid()))).c_str(), 0700);
         (void)!::chown((temp / (".kiv-cache-" + std::to_string(::geteuid()))).c_str(), 65534, 65534);
       },
       {refusal(fallback_in("taken"), "it belongs to another user")}, root},
  };
  // Paired with the cases by position: a new case needs its folder's name at the same index.
  const std::string temps[] = {"open-fallback", "below-file", "open-temp", "taken"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (!c.applies) {
      test_support::skip_case(c.name, "giving a directory away needs root");
      continue;
    }
    const std::filesystem::path temp = tmp.path() / temps[i];
    std::filesystem::create_directory(temp);
    ::chmod(temp.c_str(), 0755);
    c.make(temp);
    const CacheEnvironment environment{"", c.home, temp, ::geteuid()};
    auto refused = prepare_user_cache_dir(environment);
    ASSERT_FALSE(refused.ok());
    // The main message gives the way out in the same words for every case; the details are in the
    // causes.
    EXPECT_EQ(refused.error().message(),
              "No cache directory for the CSS tool can be used; set XDG_CACHE_HOME to choose another");
    EXPECT_EQ(refused.error().causes(), c.refusals);
  }
  // Nothing was made in the folder others can write to.
  EXPECT_FALSE(std::filesystem::exists(fallback_in("open-temp")));
}

// The directory's name comes from the project's root with links and dots resolved. The link to a
// and the path b/../a both give a's directory, while b itself gets another, so one project has one
// cache and one lock however it is reached.
TEST(ProjectCacheDir, IsOneProjectsOwnByItsRootThroughLinks) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.path() / "a");
  std::filesystem::create_directories(tmp.path() / "b");
  std::filesystem::create_directory_symlink(tmp.path() / "a", tmp.path() / "link");
  const std::filesystem::path cache = "/c";
  const auto a = project_cache_dir(cache, tmp.path() / "a");
  EXPECT_EQ(a.parent_path(), cache / "projects");
  EXPECT_EQ(a.filename().native().size(), 16u);
  EXPECT_NE(project_cache_dir(cache, tmp.path() / "b"), a);
  EXPECT_EQ(project_cache_dir(cache, tmp.path() / "link"), a);
  EXPECT_EQ(project_cache_dir(cache, tmp.path() / "b" / ".." / "a"), a);
}

// The fault: one lock over the whole cache made compiles of different
// projects wait for each other and say so.
TEST(CompileTailwindIn, ProjectsDoNotWaitForEachOtherButOneProjectsRunsDo) {
  TempDir tmp, first, second;
  const std::filesystem::path cache = tmp.path() / "kiv";
  write_file(first.path() / "index.kiv", "<p class=\"p-4\">hi</p>\n");
  write_file(second.path() / "index.kiv", "<p class=\"m-8\">hi</p>\n");
  // Unpacked beforehand, so that the runs below can be held up by a project's lock and not by the
  // unpacking.
  ASSERT_TRUE(unpack_tool(cache).ok());
  const std::filesystem::path first_dir = project_cache_dir(cache, first.path());
  // Taking a lock makes its file but not the directory around it, so that has to exist first.
  ASSERT_TRUE(prepare_cache_dir(first_dir).ok());
  std::optional<FileLock> held(FileLock::acquire(first_dir / PROJECT_LOCK_FILE).value());

  int notices = 0;
  LockOptions impatient;
  impatient.patience = std::chrono::milliseconds(0);
  // Short, because the second compile below is meant to run into it. The lock is then held by this
  // very process, and the test expects the wait to end in an error.
  impatient.timeout = std::chrono::milliseconds(300);
  impatient.on_wait = [&](const std::filesystem::path&, pid_t) { ++notices; };
  // The first project's lock is held all the while. This compile must succeed without a notice,
  // which shows that it does not touch that lock.
  auto other = compile_tailwind_in(cache, std::nullopt, second.path(), kiv_files(second.path()), impatient);
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_NE(other->find(".m-8{"), std::string::npos) << *other;
  EXPECT_EQ(notices, 0);

  // Same cache and tool, but the project whose lock is held: one notice, then an error that names
  // the lock file of this project.
  auto same = compile_tailwind_in(cache, std::nullopt, first.path(), kiv_files(first.path()), impatient);
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(notices, 1);
  EXPECT_NE(same.error().message().find((first_dir / PROJECT_LOCK_FILE).string()), std::string::npos)
      << same.error().message();
  held.reset();
  auto freed = compile_tailwind_in(cache, std::nullopt, first.path(), kiv_files(first.path()), impatient);
  ASSERT_TRUE(freed.ok()) << freed.error().message();
  EXPECT_NE(freed->find(".p-4{"), std::string::npos) << *freed;
  // The class m-8 occurs only in the second project, so finding it here would mean that the two
  // share what is scanned or written.
  EXPECT_EQ(freed->find(".m-8{"), std::string::npos) << *freed;
  // The CSS handed back is the text left in the project's directory, and the default input lies
  // beside it.
  EXPECT_EQ(read_file(first_dir / COMPILED_CSS_FILE), *freed);
  EXPECT_EQ(read_file(first_dir / DEFAULT_INPUT_FILE), DEFAULT_INPUT_TEXT);
}

TEST(UnpackTool, UnpacksOnceAndLeavesTheLockFree) {
  TempDir tmp;
  const std::filesystem::path cache = tmp.path() / "kiv";
  auto first = unpack_tool(cache);
  ASSERT_TRUE(first.ok()) << first.error().message();
  struct stat before {};
  ASSERT_EQ(::stat(first->runner.binary_path().c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0755u);
  // Present, it is taken without the unpacking lock, which a stopped
  // unpacker may hold.
  StoppedHolder holder(cache / UNPACK_LOCK_FILE);
  LockOptions options;
  // With no time to wait, any attempt to get the lock of the stopped holder becomes an error, so
  // success shows that the lock was not needed.
  options.timeout = std::chrono::milliseconds(0);
  auto again = unpack_tool(cache, options);
  ASSERT_TRUE(again.ok()) << again.error().message();
  struct stat after {};
  ASSERT_EQ(::stat(again->runner.binary_path().c_str(), &after), 0);
  // The same inode means that the file was left alone; one written anew and renamed into place
  // would have another.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Missing, it waits for that lock.
  std::filesystem::remove(again->runner.binary_path());
  // With the tool gone it must be unpacked, which needs the lock that the stopped process holds.
  // The error has to name that lock file.
  auto waited = unpack_tool(cache, options);
  ASSERT_FALSE(waited.ok());
  EXPECT_NE(waited.error().message().find(UNPACK_LOCK_FILE), std::string::npos) << waited.error().message();
  // Neither the finished unpacking nor the one that gave up may leave a temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    EXPECT_EQ(entry.path().filename().native().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(CompileTailwindIn, CompilesTheProjectsUtilitiesAndReusesTheTool) {
  TempDir tmp, project;
  std::filesystem::path dir = tmp.path() / ".kiv-cache";
  write_file(project.path() / "index.kiv", "<p class=\"p-4 text-red-500\">hi</p>\n");
  // No input file is given, so the default import line is used, and the tool is unpacked on the
  // way because the cache does not exist yet.
  auto css = compile_tailwind_in(dir, std::nullopt, project.path(), kiv_files(project.path()));
  ASSERT_TRUE(css.ok()) << css.error().message();
  EXPECT_NE(css->find(".p-4{padding:calc(var(--spacing) * 4)}"), std::string::npos) << *css;
  EXPECT_NE(css->find(".text-red-500{color:var(--color-red-500)}"), std::string::npos);
  EXPECT_EQ(read_file(project_cache_dir(dir, project.path()) / "compiled-tailwind.css"), *css);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(project_cache_dir(dir, project.path())), 0700u);

  struct stat before {};
  ASSERT_EQ(::stat((dir / cache_file_name()).c_str(), &before), 0);
  // The second compile changes both sources: an input file with its own utility, and a module that
  // uses that utility in place of the earlier classes.
  write_file(project.path() / "input.css", "@import \"tailwindcss\";\n@utility kiv-x { color: red; }\n");
  write_file(project.path() / "index.kiv", "<p class=\"kiv-x\">hi</p>\n");
  auto again = compile_tailwind_in(dir, project.path() / "input.css", project.path(), kiv_files(project.path()));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_NE(again->find(".kiv-x{color:red}"), std::string::npos) << *again;
  // p-4 has left the module, so it must leave the CSS too: nothing of the earlier result is
  // carried over.
  EXPECT_EQ(again->find(".p-4{"), std::string::npos);
  struct stat after {};
  ASSERT_EQ(::stat((dir / cache_file_name()).c_str(), &after), 0);
  // An unchanged inode shows that the second compile ran the tool already there.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// The fault: the tool scanned the whole project root, so a generated output
// (or an old copy of one) inside the project changed the CSS. Only the .kiv
// modules and what the input names count, whatever the directory is called.
TEST(CompileTailwindIn, OnlyTheModulesAndWhatTheInputNamesAreScanned) {
  TempDir tmp, base;
  std::filesystem::path dir = tmp.path() / ".kiv-cache";
  // The second name is full of characters with a meaning in CSS strings or file patterns: quotes,
  // braces, brackets and asterisks. A path passed on without care for them would match nothing or
  // something else.
  for (std::string name : {"plain", "a \"quoted\" {braced} [x] *dir*"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path project = base.path() / name;
    std::filesystem::create_directories(project / "pages");
    std::filesystem::create_directories(project / "out");
    write_file(project / "pages/index.kiv", "<p class=\"text-red-500\">hi</p>\n");
    // The input names named.html, so the underline class found only there has to be in the CSS,
    // although the file is not a module.
    write_file(project / "input.css", "@import \"tailwindcss\";\n@source \"./named.html\";\n");
    write_file(project / "named.html", "<b class=\"underline\"></b>\n");
    auto css = compile_tailwind_in(dir, project / "input.css", project, kiv_files(project));
    ASSERT_TRUE(css.ok()) << css.error().message();
    EXPECT_NE(css->find(".text-red-500{"), std::string::npos) << *css;
    EXPECT_NE(css->find(".underline{"), std::string::npos) << *css;

    // Both files carry classes used nowhere else and are added after the first compile. If either
    // were scanned, its class would show up and the two results would differ.
    write_file(project / "out/frontend.js", "const page = '<p class=\"bg-blue-700\">';\n");
    write_file(project / "old-frontend.js", "const page = '<p class=\"m-13\">';\n");
    auto again = compile_tailwind_in(dir, project / "input.css", project, kiv_files(project));
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(*again, *css);
  }
}

TEST(CompileTailwindIn, FailsWithTheToolsMessageAndForAMissingInput) {
  TempDir tmp, project;
  std::filesystem::path dir = tmp.path() / ".kiv-cache";
  // A stand-in tool that fails the way the real one does.
  ASSERT_TRUE(prepare_cache_dir(dir).ok());
  // A shell script in the tool's place prints a coloured error and exits with 1. The expected
  // message keeps the text and its line break but not the colour codes.
  write_file(dir / cache_file_name(), "#!/bin/sh\nprintf '\\033[31mError: nope\\033[39m\\n' >&2; exit 1\n", 0755);
  ASSERT_TRUE(record_whole(dir / cache_file_name()).ok());
  auto css = compile_tailwind_in(dir, project.path() / "input.css", project.path(), kiv_files(project.path()));
  ASSERT_FALSE(css.ok());
  EXPECT_EQ(css.error().message(), "Tailwind CSS failed: Error: nope\n");
  // A tool that succeeds without writing leaves nothing to read back.
  write_file(dir / cache_file_name(), "#!/bin/sh\nexit 0\n", 0755);
  ASSERT_TRUE(record_whole(dir / cache_file_name()).ok());
  // This script reports success without writing a file, so the failure comes from reading the
  // result. The message names the path, and the cause carries the system's reason.
  auto unread = compile_tailwind_in(dir, project.path() / "input.css", project.path(), kiv_files(project.path()));
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error().message(), "Failed to read file \"" +
                                          (project_cache_dir(dir, project.path()) / COMPILED_CSS_FILE).string() + "\"");
  EXPECT_EQ(unread.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

// Sets the modification time of `path`, and of everything directly in it
// when it is a directory, to `ago` before now (links themselves).
void age(const std::filesystem::path& path, std::chrono::hours ago) {
  // The first entry is the access time and the second the modification time; both get the same
  // value. For 29 days, 2505600 seconds are taken off the present time.
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(ago).count());
  times[1] = times[0];
  std::error_code ec;
  // Asks about the path itself, so a link to a directory is not entered and the files of the
  // project behind it keep their times. Entries further down than one level are not touched.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
      ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
  }
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// One day as 24 hours, so that 31 * DAYS reads as 31 days.
constexpr std::chrono::hours DAYS{24};

// The fault: project directories and old versions of the tool were never
// removed; the project's own tests left about 500 in one afternoon.
TEST(TrimCache, RemovesUnusedProjectsAndOtherVersionsButNothingInUse) {
  TempDir tmp, live;
  write_file(live.path() / "index.kiv", "<p>kept</p>\n");
  const std::filesystem::path cache = tmp.path() / "kiv";
  ASSERT_TRUE(prepare_cache_dir(cache).ok());
  ASSERT_TRUE(prepare_cache_dir(cache / PROJECTS_DIR).ok());
  // A project's directory as a compile leaves it, last used `unused` ago.
  auto project = [&](const std::string& name, const std::optional<std::filesystem::path>& root) {
    const std::filesystem::path dir = cache / PROJECTS_DIR / name;
    EXPECT_TRUE(prepare_cache_dir(dir).ok());
    if (root) write_file(dir / PROJECT_ROOT_FILE, root->native());
    write_file(dir / COMPILED_CSS_FILE, ".p-4{}");
    // The link leads to a real project. A removal that followed it would delete index.kiv there,
    // which is checked after the trim.
    std::filesystem::create_directory(dir / SCAN_LINKS_DIR);
    std::filesystem::create_directory_symlink(live.path(), dir / SCAN_LINKS_DIR / "project");
    return dir;
  };
  const auto recent = project("recent", live.path());
  // This directory and the next, at 29 and 31 days, lie on either side of the age at which an
  // unused project is removed.
  age(recent, 29 * DAYS);
  const auto unused = project("unused", live.path());
  age(unused, 31 * DAYS);
  const auto unrecorded = project("unrecorded", std::nullopt);  // made by a kiv that recorded no root
  age(unrecorded, 31 * DAYS);
  // Left fresh, so it can be removed only because the project it records does not exist.
  const auto orphan = project("orphan", tmp.path() / "deleted-project");
  const auto compiling = project("compiling", tmp.path() / "deleted-project");
  auto compiling_lock = FileLock::acquire(compiling / PROJECT_LOCK_FILE);
  ASSERT_TRUE(compiling_lock.ok());
  // Aged after the lock was taken, so the lock file looks old too. Both its age and its missing
  // project speak for removal, and the held lock alone keeps it.
  age(compiling, 31 * DAYS);

  const std::string current = cache_file_name();
  const std::string old = std::string(CACHE_FILE_PREFIX) + "0ld0ld00",
                    running = std::string(CACHE_FILE_PREFIX) + "1n05e000";
  // Named as earlier kivs named the tool, before the name said its platform.
  const std::string earlier = std::string(EARLIER_CACHE_FILE_PREFIX) + "0ld0ld00",
                    earlier_running = std::string(EARLIER_CACHE_FILE_PREFIX) + "1n05e000";
  // Had the current name been one of the invented ones, the lists below would expect the same file
  // both to stay and to go.
  ASSERT_NE(current, old);
  ASSERT_NE(current, running);
  // Each version comes with the files found beside a tool. notes.txt and the two bare prefixes are
  // not versions of the tool, so the trim must leave them.
  for (const auto& name : {current, current + ".sum", current + ".lock", old, old + ".sum", old + ".tmp-a1b2c3",
                           old + ".lock", running, running + ".sum", earlier, earlier + ".sum",
                           earlier + ".tmp-d4e5f6", earlier_running, earlier_running + ".sum",
                           std::string("notes.txt"), std::string(CACHE_FILE_PREFIX),
                           std::string(EARLIER_CACHE_FILE_PREFIX)}) {
    write_file(cache / name, "x");
  }
  // An older kiv that runs its own version holds that version's lock.
  LockOptions shared;
  shared.shared = true;
  // Taking the lock also makes its file, which is why the .lock names of the two running versions
  // are expected below though they are not written above. A shared holder is enough to keep a
  // version.
  auto running_lock = FileLock::acquire(cache / (running + ".lock"), shared);
  ASSERT_TRUE(running_lock.ok());
  auto earlier_running_lock = FileLock::acquire(cache / (earlier_running + ".lock"), shared);
  ASSERT_TRUE(earlier_running_lock.ok());

  ASSERT_TRUE(trim_cache_if_due(cache));
  for (const auto& dir : {recent, compiling}) EXPECT_TRUE(std::filesystem::exists(dir)) << dir;
  for (const auto& dir : {unused, unrecorded, orphan}) EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  EXPECT_EQ(read_file(live.path() / "index.kiv"), "<p>kept</p>\n") << "links are removed, not followed";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  // last-trim and trim.lock are made by the trim itself. Everything else was there before, and
  // comparing the whole list also catches a file that was removed or added unexpectedly.
  std::vector<std::string> expected{current,
                                    current + ".lock",
                                    current + ".sum",
                                    running,
                                    running + ".lock",
                                    running + ".sum",
                                    earlier_running,
                                    earlier_running + ".lock",
                                    earlier_running + ".sum",
                                    "last-trim",
                                    "notes.txt",
                                    PROJECTS_DIR.data(),
                                    std::string(CACHE_FILE_PREFIX),
                                    std::string(EARLIER_CACHE_FILE_PREFIX),
                                    "trim.lock"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);

  // At most once a day.
  const auto later = project("unused-later", live.path());
  // Old enough to be removed, so its survival shows that the second call did nothing, as its false
  // result says.
  age(later, 40 * DAYS);
  EXPECT_FALSE(trim_cache_if_due(cache));
  EXPECT_TRUE(std::filesystem::exists(later));
  // At 25 hours the stamp is just over a day old, and the next trim is due.
  age(cache / TRIM_STAMP_FILE, 25 * std::chrono::hours(1));
  EXPECT_TRUE(trim_cache_if_due(cache));
  EXPECT_FALSE(std::filesystem::exists(later));
  EXPECT_TRUE(std::filesystem::exists(recent));
}

// What a compile uses counts as used: its directory records the root and
// its time, so a trim a month later keeps it.
TEST(TrimCache, KeepsAProjectACompileUsedSince) {
  TempDir tmp, project;
  const std::filesystem::path cache = tmp.path() / "kiv";
  write_file(project.path() / "index.kiv", "<p class=\"p-4\">hi</p>\n");
  std::filesystem::create_directory_symlink(project.path(), tmp.path() / "link");
  // Compiled through a link, yet the directory looked up next is the one for the real path, and
  // the root recorded in it is the resolved one.
  ASSERT_TRUE(compile_tailwind_in(cache, std::nullopt, tmp.path() / "link", kiv_files(tmp.path() / "link")).ok());
  const std::filesystem::path dir = project_cache_dir(cache, project.path());
  EXPECT_EQ(read_file(dir / PROJECT_ROOT_FILE), std::filesystem::canonical(project.path()).native());
  age(dir, 40 * DAYS);
  // The directory was just made to look 40 days unused; this compile has to renew its time, or the
  // trim below would remove it.
  ASSERT_TRUE(compile_tailwind_in(cache, std::nullopt, project.path(), kiv_files(project.path())).ok());
  // Makes a trim due even if one was stamped during the compiles above.
  age(cache / TRIM_STAMP_FILE, 2 * DAYS);
  ASSERT_TRUE(trim_cache_if_due(cache));
  EXPECT_TRUE(std::filesystem::exists(dir / COMPILED_CSS_FILE));
}

// The fault a trim could bring: a compile that waited for its project's
// lock while the directory was removed would hold a lock on nothing and
// fail to write its files. It takes the lock of a new directory instead.
TEST(CompileTailwindIn, AWaitForALockThatATrimRemovedEndsInANewDirectory) {
  TempDir tmp, project;
  const std::filesystem::path cache = tmp.path() / "kiv";
  write_file(project.path() / "index.kiv", "<p class=\"p-4\">hi</p>\n");
  ASSERT_TRUE(unpack_tool(cache).ok());
  const std::filesystem::path dir = project_cache_dir(cache, project.path());
  ASSERT_TRUE(prepare_cache_dir(dir.parent_path()).ok());
  ASSERT_TRUE(prepare_cache_dir(dir).ok());
  // This thread plays the trim: it takes the project's lock before the compile starts, so the
  // compile has to wait.
  std::optional<FileLock> trimming(FileLock::acquire(dir / PROJECT_LOCK_FILE).value());
  WaitNotice notice;
  std::optional<base::Result<std::string>> css;
  std::thread compile([&, options = notice.options()] {
    // The result is written by the other thread and read only after the join, so it needs no lock
    // of its own.
    css.emplace(compile_tailwind_in(cache, std::nullopt, project.path(), kiv_files(project.path()), options));
  });
  // Removing the directory before the compile waits would test an ordinary first run. The notice
  // makes sure that the compile already has the old lock file in view.
  ASSERT_TRUE(notice.wait());
  // What a trim does while it holds the lock.
  std::filesystem::remove(dir / PROJECT_LOCK_FILE);
  std::filesystem::remove_all(dir);
  // Released only after the directory is gone: the compile now obtains a lock on a file that no
  // path leads to, and has to notice that and start again.
  trimming.reset();
  compile.join();
  ASSERT_TRUE(css->ok()) << css->error().message();
  EXPECT_NE(css->value().find(".p-4{"), std::string::npos);
  // Read from the same path as before, so the compile has made the directory anew and written its
  // files there.
  EXPECT_EQ(read_file(dir / COMPILED_CSS_FILE), css->value());
}

// The fault: errors about the cache named no path.
TEST(FileLock, NamesTheLockFileItCannotOpen) {
  TempDir tmp;
  // Opening can make the file but not the directory above it, hence the error for a missing path.
  const std::filesystem::path file = tmp.path() / "missing" / "lock";
  auto lock = FileLock::acquire(file);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().message(), "Failed to open the lock file \"" + file.string() + "\"");
  EXPECT_EQ(lock.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
  auto tried = FileLock::try_acquire(file);
  ASSERT_FALSE(tried.ok());
  // The attempt that does not wait must report the same message and cause as the waiting one.
  EXPECT_EQ(tried.error(), lock.error());
  // And one held elsewhere is no error, only not taken.
  auto held = FileLock::acquire(tmp.path() / "lock");
  ASSERT_TRUE(held.ok());
  auto taken = FileLock::try_acquire(tmp.path() / "lock");
  ASSERT_TRUE(taken.ok());
  // Success with an empty value means that someone else has the lock, so a caller has to check
  // both the result and the optional inside it.
  EXPECT_FALSE(taken->has_value());
}

// The fault: an unpacking killed halfway left its temporary file (over
// 100 MB) in the cache for good.
TEST(UnpackTool, RemovesWhatAKilledUnpackingLeft) {
  TempDir tmp;
  const std::filesystem::path cache = tmp.path() / "kiv";
  ASSERT_TRUE(prepare_cache_dir(cache).ok());
  // Killed by the kernel once it has written a megabyte: no handler runs.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Files may grow to 1048576 bytes; writing beyond that raises SIGXFSZ, whose default action
    // kills the child. The other limit keeps that death from leaving a core file.
    rlimit none{0, 0}, megabyte{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &megabyte);
    ::signal(SIGXFSZ, SIG_DFL);
    (void)TailwindRunner::create(cache);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child that got through would have left with _exit(0), and there would be no half-written
  // file to test with.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
      const std::string name = entry.path().filename();
      if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto left = leftovers();
  ASSERT_EQ(left.size(), 1u);
  // Exactly the limit, which shows that the child died in the middle of writing the tool.
  EXPECT_EQ(std::filesystem::file_size(cache / left[0]), 1u << 20);
  // Carries the same mark in its name but does not belong to the tool, so the clean-up must not
  // take it.
  write_file(cache / "other.tmp-kept", "");

  auto tool = unpack_tool(cache);
  ASSERT_TRUE(tool.ok()) << tool.error().message();
  EXPECT_TRUE(is_whole(tool->runner.binary_path()));
  // The killed child's file is gone, the new unpacking left none of its own, and the unrelated
  // file is still there.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"other.tmp-kept"});
}

}  // namespace
}  // namespace compile_cache_test
}  // namespace tailwind
