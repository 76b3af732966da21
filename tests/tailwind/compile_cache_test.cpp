#include "tailwind/compile_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

TEST(DirLock, KeepsASecondHolderWaitingUntilReleased) {
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "cache";
  ASSERT_TRUE(prepare_cache_dir(dir).ok());
  std::atomic<bool> written = false;
  std::thread other;
  {
    auto lock = DirLock::acquire(dir);
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    other = std::thread([&] {
      EXPECT_TRUE(create_default_input_in(dir).ok());
      written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(dir / "default-input.css"));
  }
  other.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(read_file(dir / "default-input.css"), "@import \"tailwindcss\";");
}

TEST(DirLock, SaysOnceThatItWaitsAfterItsPatience) {
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "cache";
  ASSERT_TRUE(prepare_cache_dir(dir).ok());
  int notices = 0;
  // Nobody else holds it: no notice.
  ASSERT_TRUE(DirLock::acquire(dir, [&](const std::filesystem::path&) { ++notices; }).ok());
  EXPECT_EQ(notices, 0);

  std::optional<DirLock> held(DirLock::acquire(dir).value());
  std::mutex mutex;
  std::condition_variable told;
  std::filesystem::path noticed;
  auto waiting_since = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  std::thread other([&] {
    auto lock = DirLock::acquire(dir, [&](const std::filesystem::path& d) {
      std::lock_guard<std::mutex> guard(mutex);
      ++notices;
      noticed = d;
      waited = std::chrono::steady_clock::now() - waiting_since;
      told.notify_one();
    });
    EXPECT_TRUE(lock.ok());
  });
  {
    std::unique_lock<std::mutex> guard(mutex);
    told.wait_for(guard, std::chrono::seconds(60), [&] { return notices > 0; });
  }
  held.reset();
  other.join();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(noticed, dir);
  EXPECT_GE(waited, LOCK_PATIENCE);
}

TEST(CompileTailwindIn, CompilesTheProjectsUtilitiesAndReusesTheTool) {
  TempDir tmp, project;
  std::filesystem::path dir = tmp.path() / ".kiv-cache";
  write_file(project.path() / "index.kiv", "<p class=\"p-4 text-red-500\">hi</p>\n");
  auto input = create_default_input_in(dir);
  ASSERT_TRUE(input.ok()) << input.error().message();
  auto css = compile_tailwind_in(dir, *input, project.path());
  ASSERT_TRUE(css.ok()) << css.error().message();
  EXPECT_NE(css->find(".p-4{padding:calc(var(--spacing) * 4)}"), std::string::npos) << *css;
  EXPECT_NE(css->find(".text-red-500{color:var(--color-red-500)}"), std::string::npos);
  EXPECT_EQ(read_file(dir / "compiled-tailwind.css"), *css);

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
