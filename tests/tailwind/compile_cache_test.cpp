#include "tailwind/compile_cache.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "tailwind/tailwind_runner.hpp"
#include "tailwind_test_support.hpp"

namespace tailwind {
namespace {

using namespace tailwind_test;

TEST(PrepareCacheDir, CreatesTheDirectoryForTheUserAlone) {
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "parent" / ".kiv-cache";
  mode_t old = ::umask(0);  // the mode must not depend on the umask
  auto prepared = prepare_cache_dir(dir);
  ::umask(old);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message();
  EXPECT_EQ(mode_of(dir), 0700u);
  // An existing one of the user's own is used unchanged.
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(prepare_cache_dir(dir).ok());
  EXPECT_EQ(mode_of(dir), 0755u);
}

TEST(PrepareCacheDir, RefusesADirectoryThatIsNotSafeToRunFrom) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "real");
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string why;
  };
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
    std::filesystem::path dir = tmp.path() / c.name;
    c.make(dir);
    auto prepared = prepare_cache_dir(dir);
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error().message(), "Refusing to use the cache directory \"" + dir.string() + "\": " + c.why);
  }
}

TEST(PrepareCacheDir, RefusesADirectoryOfAnotherUser) {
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
  write_file(*first, "something much longer than the import line");
  ASSERT_TRUE(create_default_input_in(dir).ok());
  EXPECT_EQ(read_file(*first), "@import \"tailwindcss\";");
}

TEST(CreateDefaultInput, RefusesAnUnsafeDirectory) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0777);
  auto written = create_default_input_in(tmp.path());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(),
            "Refusing to use the cache directory \"" + tmp.path().string() + "\": other users can write to it");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "default-input.css"));
}

TEST(FileLock, KeepsASecondHolderWaitingUntilReleased) {
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "cache";
  ASSERT_TRUE(prepare_cache_dir(dir).ok());
  std::atomic<bool> written = false;
  std::mutex mutex;
  std::condition_variable told;
  bool waiting = false;
  std::thread other;
  {
    auto lock = FileLock::acquire(dir / "lock");
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    // The notice, with no patience, says the other run found the lock held.
    LockOptions options;
    options.patience = std::chrono::milliseconds(0);
    options.on_wait = [&](const std::filesystem::path&, pid_t) {
      std::lock_guard<std::mutex> guard(mutex);
      waiting = true;
      told.notify_one();
    };
    other = std::thread([&, options] {
      EXPECT_TRUE(create_default_input_in(dir, options).ok());
      written = true;
    });
    std::unique_lock<std::mutex> guard(mutex);
    ASSERT_TRUE(told.wait_for(guard, std::chrono::seconds(60), [&] { return waiting; }));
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

  std::optional<FileLock> held(FileLock::acquire(file).value());
  std::mutex mutex;
  std::condition_variable told;
  std::filesystem::path noticed;
  pid_t holder = 0;
  auto waiting_since = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  std::thread other([&] {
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
    told.wait_for(guard, std::chrono::seconds(60), [&] { return notices > 0; });
  }
  held.reset();
  other.join();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(noticed, file);
  EXPECT_EQ(holder, ::getpid());
  EXPECT_GE(waited, LOCK_PATIENCE);
}

// A process that takes the lock and stops itself, as a compile stopped in
// its CSS phase would; the test kills it.
class StoppedHolder {
 public:
  explicit StoppedHolder(const std::filesystem::path& file) {
    pid_ = ::fork();
    if (pid_ == 0) {
      auto lock = FileLock::acquire(file);
      if (!lock.ok()) ::_exit(1);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    int status = 0;
    // Stopped means it holds the lock.
    if (::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) ADD_FAILURE() << "no stopped holder";
  }
  ~StoppedHolder() { kill(); }
  void kill() {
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
  options.patience = std::chrono::milliseconds(50);
  options.timeout = std::chrono::milliseconds(400);
  const auto started = std::chrono::steady_clock::now();
  auto lock = FileLock::acquire(file, options);
  ASSERT_FALSE(lock.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, options.timeout);
  EXPECT_EQ(lock.error().message(), "Gave up after 400 ms waiting for the lock file \"" + file.string() +
                                        "\", which process " + std::to_string(holder.pid()) + " holds");
  EXPECT_EQ(told, std::vector<pid_t>{holder.pid()});
  EXPECT_EQ(LOCK_TIMEOUT, std::chrono::seconds(60));

  // Dead, it holds nothing: taken without a wait worth telling.
  holder.kill();
  told.clear();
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
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(held[0]);
    ::close(release[1]);  // so that the parent's close is the end of the pipe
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
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ::close(held[0]);
  LockOptions options;
  options.patience = std::chrono::milliseconds(0);
  options.timeout = std::chrono::milliseconds(100);
  // The holder lets go well after the timeout.
  std::thread releaser([&] {
    std::this_thread::sleep_for(options.timeout * 5);
    ::close(release[1]);
  });
  auto lock = FileLock::acquire(file, options);
  releaser.join();
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(lock.ok()) << lock.error().message();
}

TEST(FileLock, ARaisedCancelEndsTheWait) {
  TempDir tmp;
  const std::filesystem::path file = tmp.path() / "lock";
  StoppedHolder holder(file);
  auto cancel = Cancel::create();
  ASSERT_TRUE(cancel.ok());
  LockOptions options;
  options.cancel = &cancel.value();
  options.on_wait = [&](const std::filesystem::path&, pid_t) { cancel->raise(); };
  options.patience = std::chrono::milliseconds(0);
  auto lock = FileLock::acquire(file, options);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().message(), CANCELLED_MESSAGE);
}

// The fault: one fixed directory in the temporary folder served every user,
// so only its first owner could compile.
TEST(UserCacheDir, IsTheUsersOwnAndInTheTemporaryFolderOnlyWithoutAHome) {
  struct Case {
    CacheEnvironment environment;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {{"/x/cache", "/home/u", "/tmp", 1000}, "/x/cache/kiv"},
      {{"relative/cache", "/home/u", "/tmp", 1000}, "/home/u/.cache/kiv"},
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
  const std::filesystem::path dir = user_cache_dir({"", "", tmp.path(), ::geteuid()});
  ASSERT_EQ(dir, tmp.path() / (".kiv-cache-" + std::to_string(::geteuid())));
  ::mkdir(dir.c_str(), 0777);
  ::chmod(dir.c_str(), 0777);
  auto refused = unpack_tool(dir);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "Refusing to use the cache directory \"" + dir.string() + "\": other users can write to it");
  EXPECT_FALSE(std::filesystem::exists(dir / cache_file_name()));
  ::chmod(dir.c_str(), 0700);
  auto unpacked = unpack_tool(dir);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
  EXPECT_EQ(unpacked->binary_path(), dir / cache_file_name());
}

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
  ASSERT_TRUE(unpack_tool(cache).ok());
  const std::filesystem::path first_dir = project_cache_dir(cache, first.path());
  ASSERT_TRUE(prepare_cache_dir(first_dir).ok());
  std::optional<FileLock> held(FileLock::acquire(first_dir / PROJECT_LOCK_FILE).value());

  int notices = 0;
  LockOptions impatient;
  impatient.patience = std::chrono::milliseconds(0);
  impatient.timeout = std::chrono::milliseconds(300);
  impatient.on_wait = [&](const std::filesystem::path&, pid_t) { ++notices; };
  auto other = compile_tailwind_in(cache, std::nullopt, second.path(), impatient);
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_NE(other->find(".m-8{"), std::string::npos) << *other;
  EXPECT_EQ(notices, 0);

  auto same = compile_tailwind_in(cache, std::nullopt, first.path(), impatient);
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(notices, 1);
  EXPECT_NE(same.error().message().find((first_dir / PROJECT_LOCK_FILE).string()), std::string::npos)
      << same.error().message();
  held.reset();
  auto freed = compile_tailwind_in(cache, std::nullopt, first.path(), impatient);
  ASSERT_TRUE(freed.ok()) << freed.error().message();
  EXPECT_NE(freed->find(".p-4{"), std::string::npos) << *freed;
  EXPECT_EQ(freed->find(".m-8{"), std::string::npos) << *freed;
  EXPECT_EQ(read_file(first_dir / COMPILED_CSS_FILE), *freed);
  EXPECT_EQ(read_file(first_dir / DEFAULT_INPUT_FILE), DEFAULT_INPUT_TEXT);
}

TEST(UnpackTool, UnpacksOnceAndLeavesTheLockFree) {
  TempDir tmp;
  const std::filesystem::path cache = tmp.path() / "kiv";
  auto first = unpack_tool(cache);
  ASSERT_TRUE(first.ok()) << first.error().message();
  struct stat before {};
  ASSERT_EQ(::stat(first->binary_path().c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0755u);
  // Present, it is taken without the unpacking lock, which a stopped
  // unpacker may hold.
  StoppedHolder holder(cache / UNPACK_LOCK_FILE);
  LockOptions options;
  options.timeout = std::chrono::milliseconds(0);
  auto again = unpack_tool(cache, options);
  ASSERT_TRUE(again.ok()) << again.error().message();
  struct stat after {};
  ASSERT_EQ(::stat(again->binary_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Missing, it waits for that lock.
  std::filesystem::remove(again->binary_path());
  auto waited = unpack_tool(cache, options);
  ASSERT_FALSE(waited.ok());
  EXPECT_NE(waited.error().message().find(UNPACK_LOCK_FILE), std::string::npos) << waited.error().message();
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    EXPECT_EQ(entry.path().filename().native().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST(CompileTailwindIn, CompilesTheProjectsUtilitiesAndReusesTheTool) {
  TempDir tmp, project;
  std::filesystem::path dir = tmp.path() / ".kiv-cache";
  write_file(project.path() / "index.kiv", "<p class=\"p-4 text-red-500\">hi</p>\n");
  auto css = compile_tailwind_in(dir, std::nullopt, project.path());
  ASSERT_TRUE(css.ok()) << css.error().message();
  EXPECT_NE(css->find(".p-4{padding:calc(var(--spacing) * 4)}"), std::string::npos) << *css;
  EXPECT_NE(css->find(".text-red-500{color:var(--color-red-500)}"), std::string::npos);
  EXPECT_EQ(read_file(project_cache_dir(dir, project.path()) / "compiled-tailwind.css"), *css);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(project_cache_dir(dir, project.path())), 0700u);

  struct stat before {};
  ASSERT_EQ(::stat((dir / cache_file_name()).c_str(), &before), 0);
  write_file(project.path() / "input.css", "@import \"tailwindcss\";\n@utility kiv-x { color: red; }\n");
  write_file(project.path() / "index.kiv", "<p class=\"kiv-x\">hi</p>\n");
  auto again = compile_tailwind_in(dir, project.path() / "input.css", project.path());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_NE(again->find(".kiv-x{color:red}"), std::string::npos) << *again;
  EXPECT_EQ(again->find(".p-4{"), std::string::npos);
  struct stat after {};
  ASSERT_EQ(::stat((dir / cache_file_name()).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// The fault: the tool scanned the whole project root, so a generated output
// (or an old copy of one) inside the project changed the CSS. Only the .kiv
// modules and what the input names count, whatever the directory is called.
TEST(CompileTailwindIn, OnlyTheModulesAndWhatTheInputNamesAreScanned) {
  TempDir tmp, base;
  std::filesystem::path dir = tmp.path() / ".kiv-cache";
  for (std::string name : {"plain", "a \"quoted\" {braced} [x] *dir*"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path project = base.path() / name;
    std::filesystem::create_directories(project / "pages");
    std::filesystem::create_directories(project / "out");
    write_file(project / "pages/index.kiv", "<p class=\"text-red-500\">hi</p>\n");
    write_file(project / "input.css", "@import \"tailwindcss\";\n@source \"./named.html\";\n");
    write_file(project / "named.html", "<b class=\"underline\"></b>\n");
    auto css = compile_tailwind_in(dir, project / "input.css", project);
    ASSERT_TRUE(css.ok()) << css.error().message();
    EXPECT_NE(css->find(".text-red-500{"), std::string::npos) << *css;
    EXPECT_NE(css->find(".underline{"), std::string::npos) << *css;

    write_file(project / "out/frontend.js", "const page = '<p class=\"bg-blue-700\">';\n");
    write_file(project / "old-frontend.js", "const page = '<p class=\"m-13\">';\n");
    auto again = compile_tailwind_in(dir, project / "input.css", project);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(*again, *css);
  }
}

TEST(CompileTailwindIn, FailsWithTheToolsMessageAndForAMissingInput) {
  TempDir tmp, project;
  std::filesystem::path dir = tmp.path() / ".kiv-cache";
  // A stand-in tool that fails the way the real one does.
  ASSERT_TRUE(prepare_cache_dir(dir).ok());
  write_file(dir / cache_file_name(), "#!/bin/sh\nprintf '\\033[31mError: nope\\033[39m\\n' >&2; exit 1\n", 0755);
  auto css = compile_tailwind_in(dir, project.path() / "input.css", project.path());
  ASSERT_FALSE(css.ok());
  EXPECT_EQ(css.error().message(), "Tailwind CSS failed: Error: nope\n");
  // A tool that succeeds without writing leaves nothing to read back.
  write_file(dir / cache_file_name(), "#!/bin/sh\nexit 0\n", 0755);
  auto unread = compile_tailwind_in(dir, project.path() / "input.css", project.path());
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tailwind
