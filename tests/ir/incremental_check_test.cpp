// A module whose tree and imported interfaces are unchanged keeps its last
// check's results instead of being checked again. These edits go through
// update_module one after another, and after each the project must look
// exactly as a project checked from scratch over the same texts: every
// module's diagnostics and every entrypoint's inlined page.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ir/inlined_dump.hpp"
#include "ir/inliner.hpp"
#include "program/program.hpp"

namespace incremental_check_test {
namespace {

using Texts = std::map<std::string, std::string>;

/// Everything a user can see of the project: diagnostics with their place,
/// then the inlined pages (or the inliner's refusal).
std::string observed(const program::Program& program, const Texts& texts) {
  // The text holds no pointers into the program, so two results can be compared after either
  // program is gone. Texts is a sorted map, so the modules come in name order whichever edit added
  // them, and the heading for each module makes an error that moved to another module show up as a
  // difference.
  std::string out;
  for (const auto& [name, text] : texts) {
    out += "# " + name + "\n";
    // The offsets and the covered text are written along with the message. A kept diagnostic whose
    // range still belonged to the old text would differ here even if its message were right.
    for (const auto& d : program.get_error_diagnostics(kiv::ModuleName::known_valid(name))) {
      out += d.message + " @" + std::to_string(d.range.start) + ".." + std::to_string(d.range.end) + " " +
             std::string(d.range.as_str()) + "\n";
    }
  }
  // The inliner also runs when modules have errors. A refusal comes back as a value and its
  // message joins the output, so after a parse error or a missing import both projects must refuse
  // in the same words.
  auto pages = ir::inliner::try_inline_entrypoints(program.typed_asts());
  if (!pages) return out + "inliner: " + pages.error().message() + "\n";
  for (const auto& page : pages.value()) out += inlined_dump::entrypoint(page);
  return out;
}

// The reference side of the comparison: a new Program has no earlier results to reuse. It is a
// temporary that lives until observed has returned its string.
std::string from_scratch(const Texts& texts) {
  std::unordered_map<kiv::ModuleName, std::string> modules;
  for (const auto& [name, text] : texts) modules.emplace(kiv::ModuleName::known_valid(name), text);
  return observed(program::Program(std::move(modules)), texts);
}

const char* const kLib = R"(<lib-card {title: String, size: Int}><h2>{title}</h2><if {size > 1}><slot-default /></if></lib-card>
<lib-badge>b</lib-badge>
)";
// Some edits below search for exact pieces of these three texts, so a change to the wording here
// has to be made in their patterns too.
const char* const kMid = R"(<import component="lib-card" from="@/lib">
<mid-box {label: String}><lib-card {title: label, size: 2}><em>{label}</em></lib-card></mid-box>
)";
// index imports lib directly and again through mid, so an edit to lib reaches it by two paths and
// an edit to mid by one.
const char* const kIndex = R"(<import component="lib-card" from="@/lib">
<import component="lib-badge" from="@/lib">
<import component="mid-box" from="@/mid">
<home-page entrypoint {name: String}><mid-box {label: name} /><lib-card {title: "t", size: 1}>x</lib-card><lib-badge /></home-page>
)";

// One step of the test: the module's whole new text, not a difference from the old one. The text
// is an owned string because many of the texts are built on the spot, while the other two fields
// point at literals.
struct Edit {
  const char* why;
  const char* module;
  std::string text;
};

TEST(IncrementalCheck, EveryEditLeavesWhatACheckFromScratchGives) {
  const std::string lib = kLib;
  // Only the first match is replaced. A pattern that is not found fails the test, since the edit
  // would otherwise silently change nothing, and the second check keeps replace from throwing on
  // npos.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // The order matters, because each edit starts from the results the one before it left. Each text
  // is built from the original constants, though, not from the previous edit: "a body changed"
  // follows the removal of lib-badge and so also brings lib-badge back.
  const std::vector<Edit> edits = {
      {"a comment only", "lib", lib + "<!-- note -->\n"},
      {"a parameter's type", "lib", replaced(lib, "title: String", "title: Int")},
      {"back", "lib", lib},
      {"a parameter added", "lib", replaced(lib, "size: Int}", "size: Int, tone: String}")},
      {"the parameters reordered", "lib", replaced(lib, "{title: String, size: Int}", "{size: Int, title: String}")},
      {"back", "lib", lib},
      {"the slot removed", "lib", replaced(lib, "<slot-default />", "")},
      {"back", "lib", lib},
      {"an imported component removed", "lib", replaced(lib, "<lib-badge>b</lib-badge>\n", "")},
      {"a body changed", "lib", replaced(lib, "<h2>{title}</h2>", "<h3>{title}!</h3>")},
      {"a parse error", "lib", lib + "<lib-broken"},
      {"back", "lib", lib},
      {"a module in the middle changed inside", "mid", replaced(kMid, "<em>", "<strong>")},
      {"the middle's parameter renamed", "mid", replaced(replaced(replaced(kMid, "{label: String}", "{text: String}"), "title: label", "title: text"), "{label}", "{text}")},
      {"the middle back", "mid", kMid},
      {"an import cycle", "mid", std::string("<import component=\"home-page\" from=\"@/index\">\n") + kMid},
      // index, checked first in the cycle, reads mid's component as mid's
      // text defines it now.
      {"the middle's parameter renamed within the cycle", "mid",
       std::string("<import component=\"home-page\" from=\"@/index\">\n") +
           replaced(replaced(replaced(kMid, "{label: String}", "{text: String}"), "title: label", "title: text"), "{label}", "{text}")},
      {"the cycle gone", "mid", kMid},
      {"an entrypoint added below", "lib", lib + "<lib-page entrypoint>p</lib-page>\n"},
      {"the same text again", "lib", lib + "<lib-page entrypoint>p</lib-page>\n"},
      {"the entrypoint gone", "lib", lib},
      {"the page changed", "index", replaced(kIndex, "size: 1", "size: 3")},
      {"everything removed", "lib", ""},
      {"back", "lib", lib},
      {"an import of a module not there yet", "mid",
       std::string("<import component=\"late-card\" from=\"@/late\">\n") + replaced(kMid, "<em>", "<late-card /><em>")},
      {"the module arrives", "late", "<late-card>late</late-card>\n"},
      {"the arrived module changes inside", "late", "<late-card>later</late-card>\n"},
  };

  Texts texts = {{"lib", kLib}, {"mid", kMid}, {"index", kIndex}};
  std::unordered_map<kiv::ModuleName, std::string> modules;
  for (const auto& [name, text] : texts) modules.emplace(kiv::ModuleName::known_valid(name), text);
  program::Program program(std::move(modules));
  // If the first check already differed, the edits would prove nothing about reuse, so the test
  // stops here.
  ASSERT_EQ(observed(program, texts), from_scratch(texts));

  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.why);
    // The map mirrors what the program has been given. For "late", which is not among the starting
    // modules, this inserts the entry, so the reference project gains the module at the same step.
    texts[edit.module] = edit.text;
    const std::vector<kiv::ModuleName> checked =
        program.update_module(kiv::ModuleName::known_valid(edit.module), edit.text);
    // A mismatch does not end the loop: later edits still run, and the trace names the edit that
    // failed.
    EXPECT_EQ(observed(program, texts), from_scratch(texts));
    // The importers are still reported as checked, so that callers publish
    // their diagnostics.
    const auto reported = [&](const char* name) {
      return std::find(checked.begin(), checked.end(), kiv::ModuleName::known_valid(name)) != checked.end();
    };
    // This holds for the edit that sends the same text again too: an unchanged module is still
    // reported.
    EXPECT_TRUE(reported(edit.module));
    // index imports lib and mid itself, and late through mid by the time late is edited, so it
    // must be reported for each of them. The conversion to std::string makes this compare
    // characters and not pointers.
    if (std::string(edit.module) != "index") {
      EXPECT_TRUE(reported("index"));
    }
  }
}

TEST(IncrementalCheck, AModuleWithEntrypointsSeesEntrypointsAddedFurtherDown) {
  // x's new entrypoint changes nothing y offers, yet the page two imports
  // away must now report the duplicate name.
  std::unordered_map<kiv::ModuleName, std::string> modules;
  modules.emplace(kiv::ModuleName::known_valid("x"), "<x-card>x</x-card>\n");
  modules.emplace(kiv::ModuleName::known_valid("y"),
                  "<import component=\"x-card\" from=\"@/x\">\n<y-card><x-card /></y-card>\n");
  // page reaches x only through y, and its home-page is the name x declares later.
  modules.emplace(kiv::ModuleName::known_valid("page"),
                  "<import component=\"y-card\" from=\"@/y\">\n<home-page entrypoint><y-card /></home-page>\n");
  program::Program program(std::move(modules));
  const kiv::ModuleName page = kiv::ModuleName::known_valid("page");
  EXPECT_TRUE(program.get_error_diagnostics(page).empty());

  (void)program.update_module(kiv::ModuleName::known_valid("x"),
                              "<x-card>x</x-card>\n<home-page entrypoint>other</home-page>\n");
  const auto diagnostics = program.get_error_diagnostics(page);
  // The next line reads the first element, so an empty result must end the test here.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].message.find("home-page"), std::string::npos) << diagnostics[0].message;

  (void)program.update_module(kiv::ModuleName::known_valid("x"), "<x-card>x</x-card>\n");
  // The way back matters as much: results kept from the previous check would still hold the
  // duplicate error.
  EXPECT_TRUE(program.get_error_diagnostics(page).empty());
}

TEST(IncrementalCheck, ADuplicateEntrypointIsReportedExactlyWhileItExists) {
  // Neither module imports the other, so checking one again never reaches
  // the other through imports; the duplicate must still come and go.
  std::unordered_map<kiv::ModuleName, std::string> modules;
  modules.emplace(kiv::ModuleName::known_valid("a"), "<home-page entrypoint>a</home-page>\n");
  modules.emplace(kiv::ModuleName::known_valid("b"), "<home-page entrypoint>b</home-page>\n");
  program::Program program(std::move(modules));
  const kiv::ModuleName a = kiv::ModuleName::known_valid("a");
  const kiv::ModuleName b = kiv::ModuleName::known_valid("b");
  // Reads the program anew on each call, so the same helper shows the state after each update.
  auto messages = [&](const kiv::ModuleName& module) {
    std::vector<std::string> out;
    for (const auto& d : program.get_error_diagnostics(module)) out.push_back(d.message);
    return out;
  };
  // Comparing with an empty list, not just testing for emptiness, makes a failure print the
  // unexpected messages.
  const std::vector<std::string> none;
  EXPECT_EQ(messages(a), none);
  // The first check puts the error on b alone. Without it there would be no duplicate for the next
  // edit to remove.
  ASSERT_EQ(messages(b).size(), 1u);

  // The whole list is compared, so its order counts: the edited module first, then b, whose error
  // has to go now that a no longer declares home-page.
  EXPECT_EQ(program.update_module(a, "<other-page entrypoint>a</other-page>\n"),
            (std::vector<kiv::ModuleName>{a, b}));
  EXPECT_EQ(messages(a), none);
  EXPECT_EQ(messages(b), none);

  EXPECT_EQ(program.update_module(a, "<home-page entrypoint>a</home-page>\n"),
            (std::vector<kiv::ModuleName>{a, b}));
  // After this edit a carries the error as well as b, where the first check gave it to b alone.
  EXPECT_EQ(messages(a).size(), 1u);
  EXPECT_EQ(messages(b).size(), 1u);

  // An edit that leaves the entrypoints as they are reaches nobody else.
  EXPECT_EQ(program.update_module(a, "<home-page entrypoint>a2</home-page>\n"), (std::vector<kiv::ModuleName>{a}));
}

}  // namespace
}  // namespace incremental_check_test
