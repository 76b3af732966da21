// A real editor: headless Neovim with its built-in LSP client runs the
// scripts of nvim/ against `kiv lsp` on the fixture project, and the tests
// check what they wrote.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdlib>

#include "lsp/lsp_client.hpp"
#include "lsp/project_errors.hpp"
#include "support/test_support.hpp"

namespace neovim_test {
namespace {

/// Runs the script of tests/lsp/nvim named `script` in headless Neovim on
/// the project; expects it to finish with "ok" and Neovim to end well.
void run_script(const lsp_test::TempProject& project, const std::string& script_name) {
  ASSERT_EQ(std::system("command -v nvim >/dev/null"), 0) << "nvim is missing: scripts/setup installs neovim";
  const auto result = project.root().parent_path() / "result.txt";
  const auto script = test_support::source_dir() / "tests/lsp/nvim" / script_name;
  const auto log = project.root().parent_path() / "nvim.log";

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("KIV_BINARY", KIV_BINARY, 1);
    ::setenv("KIV_PROJECT", project.root().c_str(), 1);
    ::setenv("KIV_RESULT", result.c_str(), 1);
    // Keep Neovim away from the user's files and state.
    ::setenv("XDG_CONFIG_HOME", project.root().parent_path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", project.root().parent_path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", project.root().parent_path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", project.root().parent_path().c_str(), 1);
    int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(output, 1);
    ::dup2(output, 2);
    const std::string command = "luafile " + script.string();
    ::execlp("nvim", "nvim", "--headless", "--clean", "-u", "NONE", "-i", "NONE", "-n", "-c", command.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(result)) << "the script did not finish:\n" << test_support::read_file(log);
  EXPECT_EQ(test_support::read_file(result), "ok");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void write_site(const lsp_test::TempProject& project) {
  lsp_test::write_fixture(project.root(),
                          test_support::read_file(test_support::source_dir() / "tests/lsp/fixtures/site.txt"));
}

TEST(Neovim, OpensWaitsForDiagnosticsHoversRenamesAndWritesTheFiles) {
  lsp_test::TempProject project;
  write_site(project);
  run_script(project, "rename.lua");
  if (HasFatalFailure()) return;

  for (const char* file : {"components/button.kiv", "components/card.kiv", "index.kiv"}) {
    SCOPED_TRACE(file);
    const std::string text = test_support::read_file(project.root() / file);
    EXPECT_EQ(text.find("my-button"), std::string::npos) << text;
    EXPECT_NE(text.find("big-button"), std::string::npos) << text;
  }
  EXPECT_EQ(test_support::read_file(project.root() / "index.kiv"),
            "<import component=\"big-button\" from=\"@/components/button\">\n"
            "<import component=\"my-card\" from=\"@/components/card\">\n"
            "<main-page entrypoint {name: String}>\n"
            "  <p>\xF0\x9F\x98\x80 <big-button {label: name}/></p>\n"
            "  <my-card {title: name}/>\n"
            "</main-page>\n");
  // The rename broke nothing: the fixture's one broken module stays so.
  EXPECT_EQ(lsp_test::errors_of(lsp_test::project_texts(project.root())),
            std::vector<std::string>{"broken: Int can not be used as an object"});
}

// Neovim 0.7 sends no file events; closing or reloading a buffer is how it
// hands a document back to the disk.
TEST(Neovim, DroppedEditsGiveWayToTheFilesOnDisk_FollowsDisk) {
  lsp_test::TempProject project;
  write_site(project);
  run_script(project, "follow_disk.lua");
  // Nothing was saved.
  EXPECT_FALSE(test_support::read_file(project.root() / "index.kiv").starts_with("<import component=\"extra-part\""));
}

}  // namespace
}  // namespace neovim_test
