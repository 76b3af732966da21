#include "dev/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "dev/reload.hpp"
#include "support/test_support.hpp"

namespace dev {
namespace setup_test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Whether the file at `path` comes to hold `text` within a minute.
bool comes_to_hold(const fs::path& path, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (test_support::read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The fault: the watcher ran the CSS tool in the project root, which it
// scanned whole, so a generated output (or an old copy of one) inside the
// project changed the CSS. Only the .kiv modules and what the input names
// count, whatever the directory is called, and the watcher still follows a
// changed module.
TEST(BuildFirstCss, ScansOnlyTheModulesAndWhatTheInputNames) {
  test_support::TempDir base("watcher-scan");
  for (std::string name : {"plain", "a \"quoted\" {braced} [x] *dir*"}) {
    SCOPED_TRACE(name);
    const fs::path project = base.path() / name;
    fs::create_directories(project / "pages");
    fs::create_directories(project / "out");
    write(project / "kiv.toml",
          "[css.tailwind]\ninput = \"input.css\"\n\n[target.javascript]\noutput = \"out/frontend.js\"\n");
    write(project / "input.css", "@import \"tailwindcss\";\n@source \"./named.html\";\n");
    write(project / "named.html", "<b class=\"underline\"></b>\n");
    write(project / "pages/index.kiv", "<p class=\"text-red-500\">hi</p>\n");
    write(project / "out/frontend.js", "const page = '<p class=\"bg-blue-700\">';\n");
    write(project / "old-frontend.js", "const page = '<p class=\"m-13\">';\n");
    auto root = project::ProjectRoot::from(project);
    ASSERT_TRUE(root.ok()) << root.error().message();

    auto first = build_first_css(root.value(), root->get_tailwind_input_path().value());
    ASSERT_TRUE(first.ok()) << first.error().message();
    const std::string& css = first->css;
    EXPECT_NE(css.find(".text-red-500{"), std::string::npos) << css;
    EXPECT_NE(css.find(".underline{"), std::string::npos) << css;
    EXPECT_EQ(css.find(".bg-blue-700{"), std::string::npos) << css;
    EXPECT_EQ(css.find(".m-13{"), std::string::npos) << css;

    auto child = first->runner.watch(first->config);
    ASSERT_TRUE(child.ok()) << child.error().message();
    write(project / "pages/index.kiv", "<p class=\"text-red-500 p-7\">hi</p>\n");
    EXPECT_TRUE(comes_to_hold(first->config.output, ".p-7{"));
    EXPECT_EQ(test_support::read_file(first->config.output).find(".bg-blue-700{"), std::string::npos);
    ASSERT_TRUE(child->kill().ok());
    (void)child->wait();
  }
}

// The fault a scan of the module directories alone could bring: a module
// saved into a directory that held none when kiv dev started went unstyled.
// A FIFO anywhere in the project holds up neither the first build nor the
// watcher.
TEST(BuildFirstCss, TheWatcherFollowsModulesIntoNewDirectoriesAndPassesFifos) {
  test_support::TempDir base("watcher-follow");
  const fs::path project = base.path() / "project";
  fs::create_directories(project / "pages");
  write(project / "kiv.toml", "[target.javascript]\noutput = \"out/frontend.js\"\n");
  write(project / "pages/index.kiv", "<p class=\"p-4\">hi</p>\n");
  ASSERT_EQ(::mkfifo((project / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((project / "pages/pipe").c_str(), 0600), 0);
  auto root = project::ProjectRoot::from(project);
  ASSERT_TRUE(root.ok()) << root.error().message();
  auto first = build_first_css(root.value(), std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_NE(first->css.find(".p-4{"), std::string::npos) << first->css;
  auto modules = root->load_all_kiv_modules();
  ASSERT_TRUE(modules.ok()) << modules.error().message();
  AppState state = AppState::create(program::Program(std::move(modules).value()), first->config.output, first->css,
                                    first->temp_dir);
  state.css_scan = first->scan;
  auto child = first->runner.watch(first->config);
  ASSERT_TRUE(child.ok()) << child.error().message();

  // Once the watcher follows an edit, it watches.
  write(project / "pages/index.kiv", "<p class=\"p-4 p-5\">hi</p>\n");
  ASSERT_TRUE(comes_to_hold(first->config.output, ".p-5{"));

  // The same directories: the tool's input stays as it is.
  EXPECT_EQ(reload_program(root.value(), state, {}, {}), ReloadOutcome::Published);
  auto same = first->scan->follow(root->module_files(project).value());
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_FALSE(same.value());

  fs::create_directories(project / "widgets/deep");
  write(project / "widgets/deep/card.kiv", "<p class=\"m-9\">card</p>\n");
  EXPECT_EQ(reload_program(root.value(), state, {}, {}), ReloadOutcome::Published);
  EXPECT_TRUE(comes_to_hold(first->config.output, ".m-9{"));
  write(project / "widgets/deep/card.kiv", "<p class=\"m-9 p-11\">card</p>\n");
  EXPECT_TRUE(comes_to_hold(first->config.output, ".p-11{"));
  ASSERT_TRUE(child->kill().ok());
  (void)child->wait();
}

// The fault: every kiv dev unpacked a fresh copy of the CSS tool (over
// 100 MB) into its temporary directory, which a killed run left behind.
TEST(BuildFirstCss, UsesTheToolInTheUsersCacheAndUnpacksNothing) {
  test_support::TempDir base("dev-cache");
  const fs::path cache = base.path() / "kiv";
  const fs::path project = base.path() / "project";
  fs::create_directories(project);
  write(project / "index.kiv", "<p class=\"p-4\">hi</p>\n");
  write(project / "kiv.toml", "[target.javascript]\noutput = \"out/frontend.js\"\n");
  auto root = project::ProjectRoot::from(project);
  ASSERT_TRUE(root.ok()) << root.error().message();
  auto unpacked = tailwind::unpack_tool(cache);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
  struct stat before {};
  ASSERT_EQ(::stat(unpacked->runner.binary_path().c_str(), &before), 0);

  auto first = build_first_css(root.value(), std::nullopt, nullptr, cache);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_NE(first->css.find(".p-4{"), std::string::npos) << first->css;
  EXPECT_EQ(first->runner.binary_path(), unpacked->runner.binary_path());
  struct stat after {};
  ASSERT_EQ(::stat(first->runner.binary_path().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(first->temp_dir->path())) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  EXPECT_LT(bytes, 1u << 20) << "the run's own directory holds only its CSS files";
}

}  // namespace
}  // namespace setup_test
}  // namespace dev
