#include "cli/compile.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

namespace cli::compile {
namespace {

namespace fs = std::filesystem;

TEST(CompileTest, EntrypointFunctionNames) {
  EXPECT_EQ(entrypoint_function_name("page-index"), "page_index");
  EXPECT_EQ(entrypoint_function_name("admin/user-list-page"), "admin_user_list_page");
  EXPECT_EQ(entrypoint_function_name("caf\xC3\xA9-page"), "caf\xC3\xA9_page");
}

TEST(CompileTest, ExecuteLeavesTheLastPhaseOpen) {
  char pattern[] = "/tmp/kiv-compile-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path dir = fs::canonical(pattern);
  std::ofstream(dir / "kiv.toml") << "[target.typescript]\noutput = \"gen/views.ts\"\n";
  fs::create_directories(dir / "admin");
  std::ofstream(dir / "admin/users.kiv") << "<user-list entrypoint {names: Array[String]}>\n"
                                            "  <for {name in names}><p>{name}</p></for>\n</user-list>\n";
  auto root = project::ProjectRoot::from(dir);
  ASSERT_TRUE(root.ok());
  auto result = execute(root.value());
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->entrypoint_names, std::vector<std::string>{"user_list"});
  std::vector<std::string> closed;
  for (const auto& phase : result->timing.phases()) closed.push_back(phase.name);
  EXPECT_EQ(closed, (std::vector<std::string>{"tailwind", "compiling", "compiling to IR", "transpiling to ts"}));
  (void)result->timing.render();
  EXPECT_EQ(result->timing.phases().back().name, "writing output");
  EXPECT_NE(test_support::read_file(dir / "gen/views.ts"), "");
  // Without a configured input the default one is written to the cache.
  EXPECT_EQ(test_support::read_file("/tmp/.kiv-cache/default-input.css"), "@import \"tailwindcss\";");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cli::compile
