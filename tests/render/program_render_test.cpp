// Rendering entrypoints of a checked program, as the development server does.

#include "render/render.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "kiv/check_support.hpp"
#include "program/program.hpp"

namespace kiv {
namespace program_render_test {
namespace {

using namespace ::program;

using check_test::diagnostics;
using check_test::module;
using check_test::split_modules;

// Fixes the last two arguments for the tests below: "dev" and no extra CSS. A test that needs CSS
// in the output calls evaluate_ir_entrypoint directly. Since args is taken by value, it can be
// moved into the call.
base::Result<std::string> render(const Program& program, std::string_view name,
                                   std::unordered_map<std::string, nlohmann::json> args = {}) {
  return render::evaluate_ir_entrypoint(program, name, std::move(args), "dev", std::nullopt);
}

TEST(ProgramTest, RendersAnEntrypointWithArguments) {
  // Text before the first "// --- " line becomes module index, and each such line starts another
  // module, here card, which the import reaches as "@/card". The argument travels from name in
  // my-page to t in my-card.
  Program program(split_modules(
      "<import component=\"my-card\" from=\"@/card\">"
      "<my-page entrypoint {name: String}><my-card {t: name}/></my-page>\n"
      "// --- card.kiv\n<my-card {t: String}><p>Hi {t}</p></my-card>"));
  base::Result<std::string> html = render(program, "my-page", {{"name", "<Bob>"}});
  ASSERT_TRUE(html.ok()) << html.error().message();
  // The argument is escaped on its way into the paragraph, so <Bob> must appear as &lt;Bob&gt;.
  EXPECT_NE(html->find("<p>Hi &lt;Bob&gt;</p>"), std::string::npos) << *html;

  // The last argument is CSS text that must turn up in the page exactly as passed.
  base::Result<std::string> styled =
      render::evaluate_ir_entrypoint(program, "my-page", {{"name", "x"}}, "dev", "b{color:red}");
  ASSERT_TRUE(styled.ok()) << styled.error().message();
  EXPECT_NE(styled->find("b{color:red}"), std::string::npos) << *styled;
}

// Fault: an import cycle, or a module importing its own component, crashed
// the render path; it is an error that names the components.
TEST(ProgramTest, ComponentsThatIncludeThemselvesAreARenderError) {
  // The cycle is a-box to b-box and back to a-box. my-page only leads into it, so the expected
  // message names the two boxes and not the entrypoint.
  Program cycle(split_modules(
      "<import component=\"b-box\" from=\"@/b\">"
      "<a-box><b-box /></a-box><my-page entrypoint><a-box /></my-page>\n"
      "// --- b.kiv\n<import component=\"a-box\" from=\"@/index\"><b-box><a-box /></b-box>"));
  base::Result<std::string> html = render(cycle, "my-page");
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error().message(), "Component 'index/a-box' includes itself through 'b/b-box'");

  Program program(split_modules("<my-page entrypoint><p>x</p></my-page>"));
  // Rendering succeeds once before the update, so the later error also shows that the replaced
  // source is used and not a result kept from the first render.
  ASSERT_TRUE(render(program, "my-page").ok());
  program.update_module(ModuleName::create("index").value(),
                        "<import component=\"self-box\" from=\"@/index\">"
                        "<self-box><i><self-box /></i></self-box><my-page entrypoint><self-box /></my-page>");
  // The second pass checks that a failed render leaves nothing behind that would change the next
  // answer.
  for (int i = 0; i < 2; ++i) {
    html = render(program, "my-page");
    ASSERT_FALSE(html.ok());
    EXPECT_EQ(html.error().message(), "Component 'index/self-box' includes itself");
  }
}

TEST(ProgramTest, UnknownEntrypointIsAnError) {
  Program program(split_modules("<my-page entrypoint>x</my-page><my-card>y</my-card>"));
  // Three ways to miss: x is only text inside the page, my-card exists but is not marked
  // entrypoint, and My-page differs from the real name in case alone.
  for (std::string_view name : {"x", "my-card", "My-page"}) {
    base::Result<std::string> html = render(program, name);
    ASSERT_FALSE(html.ok());
    EXPECT_EQ(html.error().message(), "Entrypoint '" + std::string(name) + "' not found");
  }
}

TEST(ProgramTest, RenderErrorsOfTheEvaluatorComeBackUnchanged) {
  Program program(split_modules("<my-page entrypoint {name: String}>{name}</my-page>"));
  // The parameter is declared but no argument is passed, so the lookup fails during evaluation.
  base::Result<std::string> html = render(program, "my-page");
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error().message(), "Undefined variable: name");
}

// Modules with errors are still rendered by the development server; what
// the inliner cannot expand must be an error, not a stop.
TEST(ProgramTest, TreesThatCannotBeInlinedGiveAnError) {
  // In order: an unknown tag, a call without its required parameter t, and an import of a
  // component that the module lib does not define.
  const std::string_view projects[] = {
      "<my-page entrypoint><kiv-unknown>x</kiv-unknown></my-page>",
      "<my-card {t: String}>{t}</my-card><my-page entrypoint><my-card/></my-page>",
      "<import component=\"gone-card\" from=\"@/lib\"><my-page entrypoint><gone-card/></my-page>\n"
      "// --- lib.kiv\n<other-card>x</other-card>",
  };
  for (std::string_view project : projects) {
    SCOPED_TRACE(project);
    Program program(split_modules(project));
    // Confirms that the checker reports each project, so the render below really starts from a
    // module with errors.
    EXPECT_FALSE(diagnostics(program, "index").empty());
    base::Result<std::string> html = render(program, "my-page");
    EXPECT_FALSE(html.ok());
  }
}

TEST(ProgramTest, DuplicateEntrypointsStillRender) {
  Program program(split_modules("// --- a.kiv\n<my-page entrypoint>from a</my-page>\n"
                                "// --- b.kiv\n<my-page entrypoint>from b</my-page>"));
  // The duplicate is reported in b, while rendering picks the component from a.
  EXPECT_EQ(diagnostics(program, "b").size(), 1u);
  base::Result<std::string> html = render(program, "my-page");
  ASSERT_TRUE(html.ok()) << html.error().message();
  EXPECT_NE(html->find("from a"), std::string::npos);
}

TEST(ProgramTest, ReadersMayRunOnSeveralThreads) {
  Program program(split_modules("<my-page entrypoint {n: Int}><p>{n}</p></my-page>"));
  const Program& shared = program;
  const document::DocumentPosition on_n = document::DocumentPosition::Utf16{0, 21};
  ASSERT_TRUE(shared.get_hover_info(module("index"), on_n).has_value());
  // The reference output is computed before any thread starts, and the fatal assertions stay up
  // here because returning early with unjoined threads would terminate the process.
  const base::Result<std::string> expected = render(shared, "my-page", {{"n", 1}});
  ASSERT_TRUE(expected.ok()) << expected.error().message();

  // One counter per thread. Each thread writes only its own element, so no lock is needed.
  std::vector<int> agreeing(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        base::Result<std::string> html = render(shared, "my-page", {{"n", 1}});
        std::optional<HoverInfo> hover = shared.get_hover_info(module("index"), on_n);
        // The module has exactly one error diagnostic and still renders, so all three kinds of
        // read are compared in each round.
        const bool same = shared.get_error_diagnostics(module("index")).size() == 1 && hover &&
                          hover->message == "`n`: `Int`" && html.ok() && *html == *expected;
        agreeing[t] += same ? 1 : 0;
      }
    });
  }
  // Joining must come before agreeing is read, or the comparison would race with the writers.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(agreeing, (std::vector<int>{10, 10, 10, 10}));
}

}  // namespace
}  // namespace program_render_test
}  // namespace kiv
