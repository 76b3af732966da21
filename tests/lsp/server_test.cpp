// `kiv lsp` as a process, driven over pipes by the test client on a
// multi-module project whose root path holds a space.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include "lsp/lsp_client.hpp"
#include "lsp/project_errors.hpp"
#include "lsp/uri.hpp"
#include "support/test_support.hpp"

namespace server_test {
namespace {

using lsp_test::Json;

// Builds a protocol position: both numbers count from zero, and `character` counts UTF-16 units,
// not bytes. A column after an emoji is therefore two less than its byte offset in the line, since
// the emoji is 4 bytes but 2 units.
Json position(int line, int character) { return Json{{"line", line}, {"character", character}}; }
// The end is exclusive, as the protocol has it: `range(0, 1, 0, 10)` covers the nine units of
// `my-button` in a tag at the start of a line, leaving out the `<` in column 0.
Json range(int start_line, int start_character, int end_line, int end_character) {
  return Json{{"start", position(start_line, start_character)}, {"end", position(end_line, end_character)}};
}

using lsp_test::apply_edits;

/// The fixture project copied below a fresh directory, and a server on it.
class LspSession : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so `server_` exists before the fixture's files do.
  // That is in order because nothing about the project is sent until a test calls start(). Tests
  // that need extra files in the start-up load write them before that call.
  void SetUp() override {
    lsp_test::write_fixture(project_.root(),
                            test_support::read_file(test_support::source_dir() / "tests/lsp/fixtures/site.txt"));
  }

  /// The URI the server spells for a file below the root.
  std::string uri(const std::string& relative) const {
    // The result serves as a map key and is compared with the server's own URIs, so it has to
    // match them character for character. `uri("")` ends in a slash, because appending an empty
    // path to the root adds a separator.
    std::string path = (project_.root() / relative).string();
    std::string out = "file://";
    // Spaces are the one character escaped here, so `a b.kiv` becomes `a%20b.kiv`. A test that
    // uses a file name with another character needing escapes must extend this first, or its
    // lookups will miss.
    for (char c : path) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  }
  Json document(const std::string& relative) const { return Json{{"uri", uri(relative)}}; }
  Json at(const std::string& relative, int line, int character) const {
    return Json{{"textDocument", document(relative)}, {"position", position(line, character)}};
  }

  /// initialize with the root's URI (or `initialize_params`), then initialized.
  Json start(std::optional<Json> initialize_params = std::nullopt) {
    // Given parameters replace the default ones whole; they are not merged with them. A test that
    // passes its own must therefore name the root itself if it wants a project.
    Json params = initialize_params ? *initialize_params : Json{{"rootUri", uri("")}, {"capabilities", Json::object()}};
    // The whole message is returned, so callers look under `result` or `error` themselves.
    // `initialized` goes out after the answer has come, which is the order the protocol's
    // handshake asks for.
    Json answer = peer().request("initialize", params);
    peer().notify("initialized", Json::object());
    return answer;
  }
  /// The publications of the start-up load, one per module.
  std::map<std::string, Json> start_and_load() {
    // The count of 4 matches the fixture: button, card, index and broken. A test that adds modules
    // before the start must take the further publications itself, or they turn up in a later check
    // that expects none.
    start();
    return peer().diagnostics(4);
  }
  // Sends the whole new text, with no range, in keeping with the full synchronisation the server
  // announces. The document need not have been opened, which some tests rely on. The version stays
  // 2 however often this is called.
  void change(const std::string& relative, const std::string& text) {
    peer().notify("textDocument/didChange",
                  Json{{"textDocument", {{"uri", uri(relative)}, {"version", 2}}},
                       {"contentChanges", {{{"text", text}}}}});
  }
  // Holds the document open with a text that may differ from the disk's, or for which no file
  // exists. From here until close(), tests expect the server to go by this text rather than by the
  // file.
  void open(const std::string& relative, const std::string& text) {
    peer().notify("textDocument/didOpen",
                  Json{{"textDocument", {{"uri", uri(relative)}, {"languageId", "kiv"}, {"version", 1}, {"text", text}}}});
  }
  // Sends no text, so whatever the server shows next for this document has to come from the disk,
  // or from nothing if there is no such file.
  void close(const std::string& relative) {
    peer().notify("textDocument/didClose", Json{{"textDocument", document(relative)}});
  }
  /// Tells the server of changes on disk: (path below the root, change type).
  void files_changed(const std::vector<std::pair<std::string, int>>& changes) {
    // All the changes travel in one notification. Nothing is touched on disk here: the caller
    // writes or removes the files first, so that the server finds the new state when it reads the
    // event.
    Json events = Json::array();
    for (const auto& [relative, type] : changes) events.push_back(Json{{"uri", uri(relative)}, {"type", type}});
    peer().notify("workspace/didChangeWatchedFiles", Json{{"changes", events}});
  }
  /// The messages of the next `count` publications, by path below the root.
  std::map<std::string, std::vector<std::string>> published_messages(std::size_t count) {
    // Keyed by path, so a second publication for the same module would not show up as a second
    // entry. A test that cares about repeats has to count the messages in `pending()` instead.
    std::map<std::string, std::vector<std::string>> messages;
    for (const auto& [document_uri, params] : peer().diagnostics(count)) {
      auto path = lsp::uri_to_file_path(document_uri);
      // The entry is made before the diagnostics are looped over, so a module published with an
      // empty list still appears, with no messages. That is how tests tell "cleared" from "not
      // published". A URI that names no file path is kept as its own key.
      std::vector<std::string>& of = messages[path ? path->lexically_relative(project_.root()).string() : document_uri];
      for (const Json& diagnostic : params["diagnostics"]) of.push_back(diagnostic["message"]);
    }
    return messages;
  }
  /// Expects nothing to be published before the answer to a request sent
  /// now: the messages before it have been handled by then.
  void expect_nothing_published() {
    // The request serves as a barrier, and what it hovers over is irrelevant: even a null answer
    // has a `result`. Messages that came in before the answer are left in `pending()`, where the
    // loop looks for publications.
    Json answer = peer().request("textDocument/hover", at("index.kiv", 0, 0));
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    for (const Json& message : peer().pending()) {
      EXPECT_NE(message.value("method", ""), "textDocument/publishDiagnostics") << message.dump();
    }
    // Emptied so that what was seen here does not count in a later step. This drops messages of
    // other kinds too, so a test that waits for one of those must take it before this check.
    peer().pending().clear();
  }
  // Replaces the file if it exists and makes missing parent directories. Binary mode writes the
  // bytes as given, which the tests with broken UTF-8 need. The stream is a temporary, so the file
  // is closed before the call returns and an event sent next finds it complete.
  void write_file(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((project_.root() / relative).parent_path());
    std::ofstream(project_.root() / relative, std::ios::binary) << text;
  }

  /// Applies a rename's workspace edit to the files, as an editor does with
  /// documents it has not open.
  void apply_to_disk(const Json& workspace_edit) {
    // A failed ASSERT leaves this helper but not the test that called it, so the caller goes on
    // with files that were not, or only partly, changed.
    ASSERT_TRUE(workspace_edit.contains("changes")) << workspace_edit.dump();
    for (const auto& [document_uri, edits] : workspace_edit["changes"].items()) {
      auto path = lsp::uri_to_file_path(document_uri);
      ASSERT_TRUE(path) << document_uri;
      // The text is read once per document and its edits are applied together, because their
      // ranges refer to the text before the rename. Writing between edits would shift the later
      // ones.
      write_file(path->lexically_relative(project_.root()).string(),
                 apply_edits(test_support::read_file(*path), edits));
    }
  }
  /// Every error `kiv compile` would report for the files on disk.
  std::vector<std::string> errors_on_disk() const { return lsp_test::errors_of(lsp_test::project_texts(project_.root())); }
  /// Expects a rename's answer to be a workspace edit that, applied to the
  /// files (or to the editor's texts, by relative path, where it holds
  /// them), leaves the project's errors as they are.
  void expect_compiles_after(const Json& answer, const std::map<std::string, std::string>& editor_texts = {}) const {
    // Takes the whole answer, not its `result`. The check must come first: `answer` is const, and
    // indexing a const Json with a key it does not hold is undefined. The files stay untouched,
    // since the edit is applied to texts in memory, so a test may go on from the same state.
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    lsp_test::expect_edit_keeps_errors(project_.root(), answer["result"], editor_texts);
  }

  lsp_test::Peer& peer() { return server_.peer(); }

  // Declared before `server_`, so it is constructed first and destroyed last: the server is taken
  // down while the project object still exists.
  lsp_test::TempProject project_;
  lsp_test::KivLsp server_;
};

// Compares the whole result, so a capability added to the server must be added here too. The value
// 1 for `textDocumentSync` means full texts, which is why change() sends a document whole.
TEST_F(LspSession, InitializeAnswersTheCapabilitiesAndServerInfo) {
  Json answer = start();
  EXPECT_EQ(answer["result"], Json::parse(R"({
    "capabilities": {"textDocumentSync": 1, "hoverProvider": true, "definitionProvider": true,
                     "renameProvider": {"prepareProvider": true}},
    "serverInfo": {"name": "kiv-language-server", "version": "0.1.0"}})"));
}

// Checks that modules without errors are published as well, with an empty list, and that a load
// from disk carries no document version, since no editor gave one.
TEST_F(LspSession, StartUpPublishesEveryModuleWithUtf16Ranges) {
  auto published = start_and_load();
  ASSERT_EQ(published.size(), 4u);
  for (const char* clean : {"components/button.kiv", "components/card.kiv", "index.kiv"}) {
    SCOPED_TRACE(clean);
    // Asked before indexing, because `operator[]` on a map adds a missing key with a null value,
    // and the lines below would then report a confusing difference instead of a missing module.
    ASSERT_TRUE(published.contains(uri(clean)));
    EXPECT_EQ(published[uri(clean)]["diagnostics"], Json::array());
    EXPECT_FALSE(published[uri(clean)].contains("version"));
  }
  ASSERT_TRUE(published.contains(uri("broken.kiv")));
  const Json& diagnostics = published[uri("broken.kiv")]["diagnostics"];
  // Stops the test here if the count is wrong, since the next check indexes the first element.
  ASSERT_EQ(diagnostics.size(), 1u);
  // "  <p>😀 {" is 9 UTF-16 units: the emoji counts 2.
  EXPECT_EQ(diagnostics[0], (Json{{"range", range(1, 9, 1, 14)},
                                  {"severity", 1},
                                  {"source", "kiv"},
                                  {"code", "NotAnObject"},
                                  {"message", "Int can not be used as an object"}}));
}

// Replaces the text of one module per case and expects exactly one diagnostic back. No other
// module is expected to be published, as one publication per change is taken.
TEST_F(LspSession, EachDiagnosticNamesItsKindAsItsCode) {
  start_and_load();
  struct Case {
    std::string body;
    std::string code;
    std::string message;
  };
  // The bodies go wrong at different stages: in an expression, in the tags, and in the lookup of
  // names. The nested case opens 300 parentheses, which is over the limit of 256 that its message
  // names.
  const Case cases[] = {
      {"<p>{1 +}</p>", "UnexpectedEof", "Unexpected end of expression"},
      {"<p>{" + std::string(300, '(') + "1" + std::string(300, ')') + "}</p>", "ExpressionNestedTooDeeply",
       "Expression is nested too deeply: more than 256 levels"},
      {"<div>", "UnclosedTag", "Unclosed <div>"},
      {"<p>{missing}</p>", "UndefinedVariable", "Undefined variable: missing"},
      {"<no-such-thing />", "UndefinedComponent", "Component no-such-thing is not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // `{label}` follows the body so that the parameter is used in every case. Without it an
    // "Unused variable" error could join the one under test and break the count of one.
    change("broken.kiv", "<broken-page entrypoint {label: String}>\n  " + c.body + "{label}\n</broken-page>\n");
    auto published = peer().diagnostics(1);
    ASSERT_TRUE(published.contains(uri("broken.kiv")));
    const Json& diagnostics = published[uri("broken.kiv")]["diagnostics"];
    ASSERT_EQ(diagnostics.size(), 1u) << diagnostics.dump();
    EXPECT_EQ(diagnostics[0]["code"], c.code);
    EXPECT_EQ(diagnostics[0]["message"], c.message);
  }
}

// Follows a change through the import graph: the changed module and both of its importers are
// published again, first with errors and then without.
TEST_F(LspSession, ChangeThatBreaksAnImportedComponentRepublishesItsImporters) {
  start_and_load();
  // Renames the parameter from `label` to `text`. The button itself stays correct, so the errors
  // belong to the card and the index, which still pass `label`.
  change("components/button.kiv", "<my-button {text: String}>\n  <button>{text}</button>\n</my-button>\n");
  auto broken = peer().diagnostics(3);
  ASSERT_EQ(broken.size(), 3u);
  EXPECT_EQ(broken[uri("components/button.kiv")]["diagnostics"], Json::array());
  for (const char* importer : {"components/card.kiv", "index.kiv"}) {
    SCOPED_TRACE(importer);
    ASSERT_TRUE(broken.contains(uri(importer)));
    EXPECT_FALSE(broken[uri(importer)]["diagnostics"].empty());
  }
  EXPECT_EQ(broken[uri("index.kiv")]["diagnostics"][0]["range"]["start"]["line"], 3);

  // Only the first change's text counts; its range is ignored.
  peer().notify("textDocument/didChange",
                Json{{"textDocument", {{"uri", uri("components/button.kiv")}}},
                     {"contentChanges",
                      {{{"range", range(0, 0, 0, 1)}, {"text", "<my-button {label: String}>\n  <p>{label}</p>\n</my-button>\n"}},
                       {{"text", "garbage <"}}}}});
  // If the range were honoured, one character of the old text would be replaced by a whole
  // component. If the second change counted, the button would be `garbage <`. Either way the three
  // lists would not all be empty.
  auto fixed = peer().diagnostics(3);
  ASSERT_EQ(fixed.size(), 3u);
  for (const auto& [document_uri, params] : fixed) EXPECT_EQ(params["diagnostics"], Json::array()) << document_uri;

  // An empty list of changes, and a document outside the project, change nothing.
  peer().notify("textDocument/didChange",
                Json{{"textDocument", document("components/button.kiv")}, {"contentChanges", Json::array()}});
  peer().notify("textDocument/didChange",
                Json{{"textDocument", {{"uri", "file:///elsewhere/x.kiv"}}}, {"contentChanges", {{{"text", "<"}}}}});
  // The answer to `shutdown` marks the point by which both notifications above have been handled.
  // A publication they caused would be waiting in `pending()`.
  EXPECT_EQ(peer().request("shutdown", nullptr)["result"], nullptr);
  for (const Json& message : peer().pending()) EXPECT_NE(message.value("method", ""), "textDocument/publishDiagnostics");
}

// Uses tables of positions, each with the exact result. A `nullptr` in them becomes a JSON null,
// which is the answer where there is nothing to show, as opposed to an error.
TEST_F(LspSession, HoverAndDefinitionAcrossModules) {
  start_and_load();
  struct Case {
    const char* name;
    Json params;
    Json result;
  };
  // The first two cases share an edge: the name covers columns 9 to 13, so column 14, the end of
  // its range, already gives null.
  const Case hovers[] = {
      {"parameter use", at("components/card.kiv", 3, 9),
       Json{{"contents", "`title`: `String`"}, {"range", range(3, 9, 3, 14)}}},
      {"just after the name", at("components/card.kiv", 3, 14), nullptr},
      {"outside the project", Json{{"textDocument", {{"uri", "file:///elsewhere/card.kiv"}}}, {"position", position(3, 9)}},
       nullptr},
  };
  for (const Case& c : hovers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(peer().request("textDocument/hover", c.params)["result"], c.result);
  }
  // Definition ranges cover the name alone, without the `<` before it, so these start in column 1.
  const Json button_definition = Json{{"uri", uri("components/button.kiv")}, {"range", range(0, 1, 0, 10)}};
  const Json card_definition = Json{{"uri", uri("components/card.kiv")}, {"range", range(1, 1, 1, 8)}};
  // A position on a closing tag leads to its own opening tag, for a component's definition as for
  // an HTML element. The import case shows that the name inside the `component` attribute leads to
  // the other module, too.
  const Case definitions[] = {
      {"reference in another module", at("components/card.kiv", 4, 6), button_definition},
      {"reference after an emoji", at("index.kiv", 3, 9), button_definition},
      {"import component name", at("index.kiv", 1, 20), card_definition},
      {"closing tag of a definition", at("components/card.kiv", 6, 3), card_definition},
      {"closing tag of an HTML element",
       at("components/button.kiv", 1, 32),
       Json{{"uri", uri("components/button.kiv")}, {"range", range(1, 3, 1, 9)}}},
      {"text", at("components/card.kiv", 2, 2), nullptr},
  };
  for (const Case& c : definitions) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(peer().request("textDocument/definition", c.params)["result"], c.result);
  }
  // A request without a `position` is answered with the code for invalid parameters, not with a
  // null result.
  EXPECT_EQ(peer().request("textDocument/hover", Json{{"textDocument", document("index.kiv")}})["error"]["code"],
            -32602);
}

// Renames a component from its use, its opening tag and its closing tag, and expects the same
// edits from each. An HTML element is renamed last, which stays within one file.
TEST_F(LspSession, RenameReachesDefinitionImportsAndReferencesInThreeFiles) {
  start_and_load();
  // On the reference after the emoji: UTF-16 column 9, byte column 11.
  EXPECT_EQ(peer().request("textDocument/prepareRename", at("index.kiv", 3, 9))["result"],
            (Json{{"range", range(3, 9, 3, 18)}, {"placeholder", "my-button"}}));
  EXPECT_EQ(peer().request("textDocument/prepareRename", at("components/button.kiv", 2, 3))["result"],
            (Json{{"range", range(2, 2, 2, 11)}, {"placeholder", "my-button"}}));
  // Column 20 lies in the component name of an import, which covers columns 19 to 27. A rename can
  // not be started there, although it edits that very name when it is started elsewhere.
  EXPECT_EQ(peer().request("textDocument/prepareRename", at("index.kiv", 0, 20))["result"], nullptr);

  auto edit = [](Json where) { return Json{{"range", where}, {"newText", "big-button"}}; };
  // The edits of a document form an array and are compared in order, from top to bottom. The
  // documents are keys of an object, so their order does not matter. Each range spans nine units,
  // the length of `my-button`.
  const Json expected{{"changes",
                       {{uri("components/button.kiv"), {edit(range(0, 1, 0, 10)), edit(range(2, 2, 2, 11))}},
                        {uri("components/card.kiv"), {edit(range(0, 19, 0, 28)), edit(range(4, 5, 4, 14))}},
                        {uri("index.kiv"), {edit(range(0, 19, 0, 28)), edit(range(3, 9, 3, 18))}}}}};
  // Taken by value, because the new name is added to the parameters. The three starting points can
  // use the same files, as the edits are checked in memory and not written.
  for (Json from : {at("index.kiv", 3, 9), at("components/button.kiv", 0, 1), at("components/button.kiv", 2, 5)}) {
    from["newName"] = "big-button";
    SCOPED_TRACE(from.dump());
    Json answer = peer().request("textDocument/rename", from);
    EXPECT_EQ(answer["result"], expected);
    expect_compiles_after(answer);
  }
  // Column 4 lies in the opening `button`, columns 3 to 8. Both tag names have to change together,
  // or the element would be left without its closing tag.
  Json element = at("components/button.kiv", 1, 4);
  element["newName"] = "span";
  Json answer = peer().request("textDocument/rename", element);
  EXPECT_EQ(answer["result"], (Json{{"changes",
                                     {{uri("components/button.kiv"),
                                       {{{"range", range(1, 3, 1, 9)}, {"newText", "span"}},
                                        {{"range", range(1, 31, 1, 37)}, {"newText", "span"}}}}}}}));
  expect_compiles_after(answer);
}

// A dash is what sets a component name apart from an element name, so `nodash` is refused for a
// component and `my-span` for an element. Taking either would turn the tag into the other kind.
TEST_F(LspSession, RenameRefusesANewNameTheTemplatesCannotCarry) {
  start_and_load();
  struct Case {
    Json params;
    const char* new_name;
  };
  // The new names fail in different ways: no dash, a space, markup, a dash at the end, nothing at
  // all, and the reserved `kiv-` start. The last two cases are for an HTML element, where a dash
  // or a space is refused.
  const Case cases[] = {
      {at("index.kiv", 3, 9), "nodash"},       {at("index.kiv", 3, 9), "big button"},
      {at("index.kiv", 3, 9), "<b>-x"},        {at("index.kiv", 3, 9), "big-"},
      {at("index.kiv", 3, 9), ""},             {at("index.kiv", 3, 9), "kiv-button"},
      {at("components/button.kiv", 1, 4), "my-span"}, {at("components/button.kiv", 1, 4), "sp an"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_name);
    Json params = c.params;
    params["newName"] = c.new_name;
    Json answer = peer().request("textDocument/rename", params);
    EXPECT_FALSE(answer.contains("result"));
    EXPECT_EQ(answer["error"]["code"], -32602);
  }
  // The table checks the error code; the wording is compared for this one name, and it lists the
  // whole rule.
  Json params = at("index.kiv", 3, 9);
  params["newName"] = "nodash";
  EXPECT_EQ(peer().request("textDocument/rename", params)["error"]["message"],
            "Invalid component name 'nodash'. Component names start with a letter, hold only letters, digits and "
            "dashes, contain a dash, do not end with one and do not start with kiv-");
}

TEST_F(LspSession, OpenedTextCountsOverTheDiskText_MendedDidOpen) {
  start_and_load();
  // The editor shows two more lines than the disk holds.
  const std::string shown = "\n\n" + test_support::read_file(project_.root() / "components/card.kiv");
  peer().notify("textDocument/didOpen", Json{{"textDocument",
                                              {{"uri", uri("components/card.kiv")},
                                               {"languageId", "kiv"},
                                               {"version", 1},
                                               {"text", shown}}}});
  auto published = peer().diagnostics(1);
  EXPECT_EQ(published[uri("components/card.kiv")]["diagnostics"], Json::array());
  EXPECT_EQ(peer().request("textDocument/hover", at("components/card.kiv", 5, 9))["result"]["range"],
            range(5, 9, 5, 14));
  // The rename starts in the button, which is not open, so the card is reached as an importer and
  // still has to be taken in the editor's version.
  Json rename = at("components/button.kiv", 0, 1);
  rename["newName"] = "big-button";
  Json answer = peer().request("textDocument/rename", rename);
  EXPECT_EQ(answer["result"]["changes"][uri("components/card.kiv")][1]["range"], range(6, 5, 6, 14));
  expect_compiles_after(answer, {{"components/card.kiv", shown}});
}

TEST_F(LspSession, RenameRereadsModulesTheEditorHasNotOpened_MendedRename) {
  start_and_load();
  // Changed on disk after start-up, outside the editor.
  write_file("components/card.kiv",
             "\n" + test_support::read_file(project_.root() / "components/card.kiv"));
  Json rename = at("components/button.kiv", 0, 1);
  rename["newName"] = "big-button";
  Json answer = peer().request("textDocument/rename", rename);
  EXPECT_EQ(answer["result"]["changes"][uri("components/card.kiv")],
            (Json{{{"range", range(1, 19, 1, 28)}, {"newText", "big-button"}},
                  {{"range", range(5, 5, 5, 14)}, {"newText", "big-button"}}}));
  expect_compiles_after(answer);
  // An open document keeps the editor's text, whatever the disk holds.
  const std::string index = test_support::read_file(project_.root() / "index.kiv");
  peer().notify("textDocument/didOpen",
                Json{{"textDocument", {{"uri", uri("index.kiv")}, {"version", 1}, {"text", index}}}});
  write_file("index.kiv", "\n\n\n" + index);
  answer = peer().request("textDocument/rename", rename);
  EXPECT_EQ(answer["result"]["changes"][uri("index.kiv")][1]["range"], range(3, 9, 3, 18));
  // The editor's text has to be handed over here: the edits fit that text, and applied to the
  // longer file they would land on the wrong lines.
  expect_compiles_after(answer, {{"index.kiv", index}});
}

// A second dot and a space both keep a file name from being a module name. Such files are
// reported, and the rest of the project is still served.
TEST_F(LspSession, BadlyNamedModuleFilesAreLeftOutAndNamed_MendedLoad) {
  write_file("a.b.kiv", "<a-b></a-b>\n");
  write_file("my page.kiv", "<my-page></my-page>\n");
  start();
  // Type 1 is the protocol's error level. Both files must be in one message, as the end of the
  // test looks for a second one.
  Json shown = peer().notification("window/showMessage");
  EXPECT_EQ(shown["params"]["type"], 1);
  const std::string message = shown["params"]["message"];
  EXPECT_NE(message.find("a.b.kiv"), std::string::npos) << message;
  EXPECT_NE(message.find("my page.kiv"), std::string::npos) << message;
  // The start of the message is compared without the path, so the test does not depend on which of
  // the two files is listed first.
  EXPECT_TRUE(message.starts_with("Left out of the project:\nInvalid module name for path ")) << message;
  // Four and not six: the files left out are not published as modules.
  auto published = peer().diagnostics(4);
  EXPECT_EQ(published.size(), 4u);
  EXPECT_TRUE(published.contains(uri("index.kiv")));
  EXPECT_EQ(peer().request("shutdown", nullptr)["result"], nullptr);
  for (const Json& message : peer().pending()) EXPECT_NE(message.value("method", ""), "window/showMessage");
}

// The workspace folder names a real project, but a null `rootUri` leaves the server without one:
// the folder list is not a substitute for the root.
TEST_F(LspSession, WithoutARootEverythingAnswersNullAndNothingIsPublished) {
  Json answer = start(Json{{"rootUri", nullptr}, {"workspaceFolders", {{{"uri", uri("")}, {"name", "site"}}}}});
  EXPECT_EQ(answer["result"]["serverInfo"]["name"], "kiv-language-server");
  // With a project this text would be published with an error, so the empty `pending()` at the end
  // shows that the change was dropped.
  change("index.kiv", "<");
  for (const char* method : {"textDocument/hover", "textDocument/definition", "textDocument/prepareRename"}) {
    EXPECT_EQ(peer().request(method, at("index.kiv", 3, 9))["result"], nullptr) << method;
  }
  Json rename = at("index.kiv", 3, 9);
  // A valid name, so that null comes from the missing project and not from a refusal of the name,
  // which would be an error.
  rename["newName"] = "x-y";
  EXPECT_EQ(peer().request("textDocument/rename", rename)["result"], nullptr);
  // Asks for no messages of any kind, so a warning about the missing root would fail here as well.
  EXPECT_TRUE(peer().pending().empty());
}

TEST_F(LspSession, RootUriOfAFileOrSubdirectoryFindsTheProject) {
  for (const char* below : {"components", "components/card.kiv"}) {
    SCOPED_TRACE(below);
    // A server of its own for each starting point, because a second `initialize` on the same
    // connection is refused. Four publications show that the project's root was found above: the
    // `components` directory holds only two of those modules.
    lsp_test::KivLsp server;
    server.peer().request("initialize", Json{{"rootUri", uri(below)}});
    server.peer().notify("initialized", Json::object());
    EXPECT_EQ(server.peer().diagnostics(4).size(), 4u);
  }
}

// Walks one connection through its whole life: before `initialize`, running, after `shutdown`, and
// `exit`. The steps depend on each other, so their order must be kept.
TEST_F(LspSession, FrameworkContractOverTheProcess) {
  EXPECT_EQ(peer().request("textDocument/hover", at("index.kiv", 3, 9))["error"],
            (Json{{"code", -32002}, {"message", "Server not initialized"}}));
  // Dropped before initialize, and never applied later.
  change("components/button.kiv", "<");
  start();
  auto published = peer().diagnostics(4);
  // The text `<` sent before `initialize` would have given the button an error. The empty list
  // shows that it was not saved up and applied after the load.
  EXPECT_EQ(published[uri("components/button.kiv")]["diagnostics"], Json::array());
  EXPECT_EQ(peer().request("initialize", Json{{"rootUri", "file:///"}})["error"],
            (Json{{"code", -32600}, {"message", "Invalid request"}}));
  EXPECT_EQ(peer().request("textDocument/formatting", at("index.kiv", 0, 0))["error"],
            (Json{{"code", -32601}, {"message", "Method not found"}}));
  // JSON-RPC gives no answer to a notification, not even to one the server does not know. The next
  // message to arrive must therefore be the one about the broken JSON sent below.
  peer().notify("workspace/didChangeConfiguration", Json::object());
  // The frame is whole and its content is not valid JSON. The stream stays in step, which the
  // `shutdown` answered right afterwards confirms.
  peer().send_raw(lsp_test::frame("{\"jsonrpc\": 2.0, oops"));
  EXPECT_EQ(peer().read()["error"], (Json{{"code", -32700}, {"message", "Parse error"}}));
  EXPECT_EQ(peer().request("shutdown", nullptr)["result"], nullptr);
  // After `shutdown` a request that worked before is answered with an error, while the process
  // keeps running until `exit`.
  EXPECT_EQ(peer().request("textDocument/hover", at("index.kiv", 3, 9))["error"],
            (Json{{"code", -32600}, {"message", "Invalid request"}}));
  peer().notify("exit", nullptr);
  EXPECT_EQ(server_.wait(), 0);
  EXPECT_EQ(server_.error_output(), "");
}

// Checks columns far into a line, where counting bytes instead of UTF-16 units would show. Before
// the last element the bytes run ahead by 2 for the emoji and by 1 for each of the 1,999 earlier
// elements, 2,001 in all.
TEST_F(LspSession, ALongLineIsPublishedBoundedAndAnsweredAtItsColumns_LongLines) {
  // One line: a character of two UTF-16 units, 2,000 undefined variables,
  // then 2,000 elements each holding a character of two bytes and one unit.
  std::string line = "<long-page entrypoint>😀";
  for (int i = 0; i < 2000; ++i) line += "{u}";
  for (int i = 0; i < 2000; ++i) line += "<b>é</b>";
  line += "</long-page>";
  write_file("long.kiv", line);
  auto published = start_and_load();
  // The four publications taken at the start need not be the fixture's own, as the order of
  // modules is not fixed here. Merging in the fifth gives the complete set whichever came last.
  published.merge(peer().diagnostics(1));
  ASSERT_TRUE(published.contains(uri("long.kiv")));
  const Json& diagnostics = published[uri("long.kiv")]["diagnostics"];
  // As many as `kiv compile` shows, the last saying how many more there are.
  ASSERT_EQ(diagnostics.size(), 50u);
  // The opening tag takes 22 units and the emoji 2, so the first `{` is in column 24 and its `u`
  // in column 25.
  EXPECT_EQ(diagnostics[0]["range"], range(0, 25, 0, 26));
  EXPECT_EQ(diagnostics[0]["message"], "Undefined variable: u");
  // A `{u}` is three units long, so the fiftieth name starts in column 25 + 3 * 49 = 172. Of the
  // 2,000 errors 50 are sent, which leaves the 1,950 that the message mentions.
  EXPECT_EQ(diagnostics[49]["range"], range(0, 25 + 3 * 49, 0, 26 + 3 * 49));
  EXPECT_EQ(diagnostics[49]["message"], "Undefined variable: u\n… and 1950 more errors");

  // Skips 24 units of start, 2,000 times `{u}` and 1,999 elements of 8 units (`<b>`, one for the
  // character, `</b>`), then the `<` of the last element: 24 + 6000 + 15992 + 1 = 22017.
  const int last_b = 24 + 3 * 2000 + 8 * 1999 + 1;
  struct Case {
    const char* name;
    int character;
    Json result;
  };
  // Offsets from the last opening `b`: the character inside is 2 further on, the closing `b` 5,
  // and the closing `long-page` 9. The line ends 19 units after that `b`, so 100 is well past it
  // and must give null rather than an error.
  const Case definitions[] = {
      {"the last element's opening name", last_b, Json{{"uri", uri("long.kiv")}, {"range", range(0, last_b, 0, last_b + 1)}}},
      {"its closing name", last_b + 5, Json{{"uri", uri("long.kiv")}, {"range", range(0, last_b, 0, last_b + 1)}}},
      {"the character inside it", last_b + 2, nullptr},
      {"the definition's closing name", last_b + 9, Json{{"uri", uri("long.kiv")}, {"range", range(0, 1, 0, 10)}}},
      {"past the end of the line", last_b + 100, nullptr},
  };
  for (const Case& c : definitions) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(peer().request("textDocument/definition", at("long.kiv", 0, c.character))["result"], c.result);
  }
  // Started from the closing name, to show that the opening one is found and edited with it.
  Json rename = at("long.kiv", 0, last_b + 5);
  rename["newName"] = "i";
  Json answer = peer().request("textDocument/rename", rename);
  EXPECT_EQ(answer["result"]["changes"][uri("long.kiv")],
            (Json{{{"range", range(0, last_b, 0, last_b + 1)}, {"newText", "i"}},
                  {{"range", range(0, last_b + 5, 0, last_b + 6)}, {"newText", "i"}}}));
  expect_compiles_after(answer);
}

// If the change overtook the first hover, that hover would look at the line above the parameter
// use. If it came after the second, that one would look at the line below. Many rounds give a race
// the chance to show.
TEST_F(LspSession, ARequestSentBeforeAChangeIsAnsweredFromTheTextBeforeIt_ArrivalOrder) {
  start_and_load();
  std::string text = test_support::read_file(project_.root() / "components/card.kiv");
  // The parameter use `title` is on line 3; each round moves it one line
  // down between two hovers sent in one write with the change.
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    text = "\n" + text;
    // Two ids per round: round 0 uses 100000 and 100001, round 299 uses 100598 and 100599. The
    // answers are then fetched by these ids.
    const int before = 100000 + 2 * round;
    const int after = before + 1;
    auto hover = [&](int id, int line) {
      return lsp_test::frame(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "textDocument/hover"},
                                  {"params", at("components/card.kiv", line, 9)}}
                                 .dump());
    };
    const Json change{{"jsonrpc", "2.0"},
                      {"method", "textDocument/didChange"},
                      {"params", {{"textDocument", {{"uri", uri("components/card.kiv")}, {"version", round + 2}}},
                                  {"contentChanges", {{{"text", text}}}}}}};
    // One write puts the three messages in the pipe together, so the change is waiting while the
    // first hover is being answered.
    peer().send_raw(hover(before, 3 + round) + lsp_test::frame(change.dump()) + hover(after, 4 + round));
    // ASSERT ends the test in the first round that goes wrong, since the line numbers of later
    // rounds build on it.
    ASSERT_EQ(peer().response(before)["result"]["range"], range(3 + round, 9, 3 + round, 14));
    ASSERT_EQ(peer().response(after)["result"]["range"], range(4 + round, 9, 4 + round, 14));
    // The card and the page that imports it.
    peer().diagnostics(2);
  }
}

TEST_F(LspSession, RenameKeepsTheTextOfAChangeWithoutOpen_MendedRename) {
  start_and_load();
  // Changed by the editor without didOpen: two lines more than on disk.
  const std::string edited = "\n\n" + test_support::read_file(project_.root() / "components/card.kiv");
  change("components/card.kiv", edited);
  // Takes the publications of the card and of the index, which imports it.
  peer().diagnostics(2);
  Json rename = at("components/button.kiv", 0, 1);
  rename["newName"] = "big-button";
  Json answer = peer().request("textDocument/rename", rename);
  EXPECT_EQ(answer["result"]["changes"][uri("components/card.kiv")],
            (Json{{{"range", range(2, 19, 2, 28)}, {"newText", "big-button"}},
                  {{"range", range(6, 5, 6, 14)}, {"newText", "big-button"}}}));
  expect_compiles_after(answer, {{"components/card.kiv", edited}});
  // Once the editor closes it, the file on disk is its text again.
  peer().notify("textDocument/didClose", Json{{"textDocument", document("components/card.kiv")}});
  answer = peer().request("textDocument/rename", rename);
  EXPECT_EQ(answer["result"]["changes"][uri("components/card.kiv")][1]["range"], range(4, 5, 4, 14));
  expect_compiles_after(answer);
}

// No event tells of the new file or of the removed one, so the rename has to find both changes by
// itself.
TEST_F(LspSession, RenameWalksTheProjectAgainForFilesMadeOrDeletedSinceStartUp_MendedRename) {
  start_and_load();
  write_file("extra.kiv",
             "<import component=\"my-button\" from=\"@/components/button\">\n"
             "<extra-page entrypoint>\n  <my-button {label: \"x\"}/>\n</extra-page>\n");
  std::filesystem::remove(project_.root() / "index.kiv");
  // Taken after the files have changed and before the rename, so that the comparison at the end
  // shows the effect of the edits alone.
  const std::vector<std::string> errors = errors_on_disk();
  Json rename = at("components/button.kiv", 0, 1);
  rename["newName"] = "big-button";
  Json answer = peer().request("textDocument/rename", rename)["result"];
  const Json& changes = answer["changes"];
  // An edit for a file that is gone could not be applied: apply_to_disk() would have no text to
  // read for it.
  EXPECT_FALSE(changes.contains(uri("index.kiv"))) << changes.dump();
  EXPECT_EQ(changes[uri("extra.kiv")],
            (Json{{{"range", range(0, 19, 0, 28)}, {"newText", "big-button"}},
                  {{"range", range(2, 3, 2, 12)}, {"newText", "big-button"}}}));
  // The new module is published, and the deleted one emptied.
  auto published = peer().diagnostics(2);
  EXPECT_EQ(published[uri("extra.kiv")]["diagnostics"], Json::array());
  EXPECT_EQ(published[uri("index.kiv")]["diagnostics"], Json::array());
  apply_to_disk(answer);
  EXPECT_EQ(errors_on_disk(), errors);
}

using Published = std::map<std::string, std::vector<std::string>>;

TEST_F(LspSession, ClosingADocumentWithoutSavingRepublishesFromTheDisk_FollowsDisk) {
  start_and_load();
  const std::string card = test_support::read_file(project_.root() / "components/card.kiv");
  open("components/card.kiv", card);
  peer().diagnostics(1);
  // Edited and never saved: the card asks for a parameter the file does
  // not have, so its importer misses it.
  std::string edited = card;
  // 15 is the length of `{title: String}`. The new parameter is required and nothing uses it,
  // which gives an error in the card itself and another in the index, which does not pass it.
  edited.replace(edited.find("{title: String}"), 15, "{title: String, text: String}");
  change("components/card.kiv", edited);
  EXPECT_EQ(published_messages(2),
            (Published{{"components/card.kiv", {"Unused variable text"}},
                       {"index.kiv", {"Missing required parameter 'text'"}}}));
  close("components/card.kiv");
  // Both modules have to be sent again with empty lists, because a client keeps showing the last
  // list it was given for a document.
  EXPECT_EQ(published_messages(2), (Published{{"components/card.kiv", {}}, {"index.kiv", {}}}));
  // Answered from the file's text again.
  EXPECT_EQ(peer().request("textDocument/hover", at("components/card.kiv", 3, 9))["result"]["range"],
            range(3, 9, 3, 14));

  // A document that was never saved at all is forgotten with its errors.
  open("draft.kiv", "<draft-part><p>{nothing}</p></draft-part>\n");
  EXPECT_EQ(published_messages(1), (Published{{"draft.kiv", {"Undefined variable: nothing"}}}));
  EXPECT_TRUE(peer().request("textDocument/definition", at("draft.kiv", 0, 1))["result"].is_object());
  close("draft.kiv");
  // There is no file to fall back to, so the module goes. Its empty list clears the error in the
  // editor, and the definition asked for next is null.
  EXPECT_EQ(published_messages(1), (Published{{"draft.kiv", {}}}));
  EXPECT_TRUE(peer().request("textDocument/definition", at("draft.kiv", 0, 1))["result"].is_null());

  // Closed as it is on disk: nothing to publish again.
  open("components/button.kiv", test_support::read_file(project_.root() / "components/button.kiv"));
  peer().diagnostics(1);
  close("components/button.kiv");
  expect_nothing_published();
}

// The index is open with an import of a module that does not exist yet. Events for that module
// must change the errors of the open document although its own text stays the same.
TEST_F(LspSession, WatchedFileEventsBringInWhatTheDiskHoldsNow_FollowsDisk) {
  start_and_load();
  // The editor's index uses a module that a terminal is about to make.
  const std::string index = "<import component=\"extra-part\" from=\"@/extra\">\n" +
                            test_support::read_file(project_.root() / "index.kiv") + "<x-page entrypoint><extra-part/></x-page>\n";
  open("index.kiv", index);
  // One missing module gives two errors, one for the import and one for the use of the component.
  const std::vector<std::string> extra_missing = {"Module extra is not defined", "Component extra-part is not defined"};
  EXPECT_EQ(published_messages(1), (Published{{"index.kiv", extra_missing}}));

  constexpr int created = 1, changed = 2, deleted = 3;
  struct Step {
    const char* name;
    /// The new text of extra.kiv; none to delete it.
    std::optional<std::string> text;
    int type;
    Published published;
  };
  // The steps build on each other: each starts from the file the previous one left. The index is
  // published in every step, even from "made" to "broken", where its list stays empty. The last
  // step tells of a change for a file that was gone, so what counts is what the disk holds and not
  // the event's type.
  const Step steps[] = {
      {"made", "<extra-part><p>x</p></extra-part>\n", created, {{"extra.kiv", {}}, {"index.kiv", {}}}},
      {"broken", "<extra-part><p>{nothing}</p></extra-part>\n", changed,
       {{"extra.kiv", {"Undefined variable: nothing"}}, {"index.kiv", {}}}},
      {"gone", std::nullopt, deleted, {{"extra.kiv", {}}, {"index.kiv", extra_missing}}},
      {"made again, told as a change", "<extra-part><p>y</p></extra-part>\n", changed,
       {{"extra.kiv", {}}, {"index.kiv", {}}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The disk is brought to its new state before the event goes out; the other way round the
    // server could still read the old one.
    if (step.text) {
      write_file("extra.kiv", *step.text);
    } else {
      std::filesystem::remove(project_.root() / "extra.kiv");
    }
    files_changed({{"extra.kiv", step.type}});
    EXPECT_EQ(published_messages(step.published.size()), step.published);
  }

  // A directory removed whole, told by its own path alone.
  write_file("parts/side.kiv", "<side-part><p>{nothing}</p></side-part>\n");
  files_changed({{"parts/side.kiv", created}});
  EXPECT_EQ(published_messages(1), (Published{{"parts/side.kiv", {"Undefined variable: nothing"}}}));
  // Only `parts` is named in the event below, so the server has to work out which of the modules
  // it holds lay under that path.
  std::filesystem::remove_all(project_.root() / "parts");
  files_changed({{"parts", deleted}});
  EXPECT_EQ(published_messages(1), (Published{{"parts/side.kiv", {}}}));

  // The open document keeps the editor's text, whatever the disk holds.
  write_file("index.kiv", "<main-page entrypoint>{nothing}</main-page>\n");
  files_changed({{"index.kiv", changed}});
  expect_nothing_published();
  EXPECT_EQ(peer().request("textDocument/hover", at("index.kiv", 4, 29))["result"]["contents"], "`name`: `String`");
  // Files outside the project, and events that change nothing, publish nothing.
  peer().notify("workspace/didChangeWatchedFiles",
                Json{{"changes", {{{"uri", "file:///elsewhere/x.kiv"}, {"type", created}}}}});
  // The card's file was not touched, so the event leads to the same text as before and there is
  // nothing to publish.
  files_changed({{"components/card.kiv", changed}});
  expect_nothing_published();
}

// The values of the protocol's file change types, as files_changed() takes them.
constexpr int FILE_CREATED = 1, FILE_CHANGED = 2, FILE_DELETED = 3;

// Checks that closing one document, or an event for one file, does not make the server read other
// files. The button is changed on disk as a trap: its new parameter would show up as errors in two
// importers.
TEST_F(LspSession, AClosedDocumentOrANamedFileIsReadAloneNotTheProject_ReadsWhatChanged) {
  start_and_load();
  // Changed on disk with no event: were it read, the card and the page
  // would miss the new parameter.
  write_file("components/button.kiv",
             "<my-button {label: String, size: String}>\n  <button>{label}{size}</button>\n</my-button>\n");
  open("components/card.kiv", test_support::read_file(project_.root() / "components/card.kiv"));
  peer().diagnostics(1);
  close("components/card.kiv");
  files_changed({{"broken.kiv", FILE_CHANGED}});
  expect_nothing_published();
  // Column 23 of the new text is the `<` of `</button>`, where there is no variable. An answer of
  // `label` therefore shows that the server still holds the old text.
  EXPECT_EQ(peer().request("textDocument/hover", at("components/button.kiv", 1, 23))["result"]["contents"],
            "`label`: `String`");
  // Once an event names it, it is read.
  files_changed({{"components/button.kiv", FILE_CHANGED}});
  const std::vector<std::string> missing = {"Missing required parameter 'size'"};
  EXPECT_EQ(published_messages(3),
            (Published{{"components/button.kiv", {}}, {"components/card.kiv", missing}, {"index.kiv", missing}}));
}

TEST_F(LspSession, DirectoriesMadeOrDeletedAreWalkedForTheirModules_ReadsWhatChanged) {
  start_and_load();
  write_file("parts/a.kiv", "<part-a><p>{nothing}</p></part-a>\n");
  write_file("parts/deep/b.kiv", "<part-b><p>b</p></part-b>\n");
  // Below the new directory, the walk skips what it always skips.
  write_file("parts/node_modules/c.kiv", "<part-c><p>{nothing}</p></part-c>\n");
  write_file("parts/notes.txt", "<part-d><p>{nothing}</p></part-d>\n");
  // Names the directory alone, so the modules below it have to be found by a walk. The two files
  // that are skipped hold an error, or a tag, that would be published if they were read.
  files_changed({{"parts", FILE_CREATED}});
  EXPECT_EQ(published_messages(2),
            (Published{{"parts/a.kiv", {"Undefined variable: nothing"}}, {"parts/deep/b.kiv", {}}}));
  expect_nothing_published();

  // A document the editor holds stays when its directory goes.
  open("parts/deep/b.kiv", "<part-b><p>{held}</p></part-b>\n");
  EXPECT_EQ(published_messages(1), (Published{{"parts/deep/b.kiv", {"Undefined variable: held"}}}));
  std::filesystem::remove_all(project_.root() / "parts");
  files_changed({{"parts", FILE_DELETED}});
  // Only the module that is not open is cleared. The lookups that follow confirm it: the first
  // module is gone and the second still has its definition.
  EXPECT_EQ(published_messages(1), (Published{{"parts/a.kiv", {}}}));
  EXPECT_TRUE(peer().request("textDocument/definition", at("parts/a.kiv", 0, 1))["result"].is_null());
  EXPECT_TRUE(peer().request("textDocument/definition", at("parts/deep/b.kiv", 0, 1))["result"].is_object());

  // A directory told as changed is not walked: its files' own events say
  // what became of them.
  write_file("more/c.kiv", "<part-c><p>{nothing}</p></part-c>\n");
  files_changed({{"more", FILE_CHANGED}});
  expect_nothing_published();
  files_changed({{"more/c.kiv", FILE_CREATED}});
  EXPECT_EQ(published_messages(1), (Published{{"more/c.kiv", {"Undefined variable: nothing"}}}));
}

// 21 files named in three rounds make 63 notifications. The server is expected to gather them and
// publish 23 modules once each: the button, its two importers and the 20 new ones.
TEST_F(LspSession, EventsSentTogetherPublishEachModuleOnceInItsLastState_ReadsWhatChanged) {
  start_and_load();
  // Twenty new modules and a change of the button that two modules import,
  // each file named by three events, all in one write with a hover after.
  std::vector<std::string> paths = {"components/button.kiv"};
  write_file(paths.front(), "<my-button {label: String, size: String}>\n  <b>{label}{size}</b>\n</my-button>\n");
  for (int i = 0; i < 20; ++i) {
    paths.push_back("many/m" + std::to_string(i) + ".kiv");
    // Names and errors carry the number, as in `m7-part` with the undefined `v7`, so that a mix-up
    // between modules would show in the expected messages.
    const std::string component = "m" + std::to_string(i) + "-part";
    write_file(paths.back(), "<" + component + "><p>{v" + std::to_string(i) + "}</p></" + component + ">\n");
  }
  std::string frames;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& path : paths) {
      frames += lsp_test::frame(
          Json{{"jsonrpc", "2.0"},
               {"method", "workspace/didChangeWatchedFiles"},
               {"params", {{"changes", {{{"uri", uri(path)}, {"type", round == 0 ? FILE_CREATED : FILE_CHANGED}}}}}}}
              .dump());
    }
  }
  const int hover = 900;
  frames += lsp_test::frame(Json{{"jsonrpc", "2.0"}, {"id", hover}, {"method", "textDocument/hover"},
                                 {"params", at("components/button.kiv", 1, 6)}}
                                .dump());
  // One write, so that the later events are already waiting when the server handles the first.
  // Sent apart, they could rightly lead to several publications.
  peer().send_raw(frames);
  // Answered from the files' last state, after their publications.
  EXPECT_EQ(peer().response(hover)["result"]["range"], range(1, 6, 1, 11));
  std::map<std::string, int> publications;
  // Counts in `pending()` without taking anything out, because published_messages() is keyed by
  // path and would hide a module that was sent twice. The messages are still there for it at the
  // end.
  for (const Json& message : peer().pending()) {
    if (message.value("method", "") == "textDocument/publishDiagnostics") ++publications[message["params"]["uri"]];
  }
  std::map<std::string, int> once = {{uri("components/card.kiv"), 1}, {uri("index.kiv"), 1}};
  for (const std::string& path : paths) once[uri(path)] = 1;
  EXPECT_EQ(publications, once);
  const std::vector<std::string> missing = {"Missing required parameter 'size'"};
  Published expected = {{"components/button.kiv", {}}, {"components/card.kiv", missing}, {"index.kiv", missing}};
  for (int i = 0; i < 20; ++i) expected["many/m" + std::to_string(i) + ".kiv"] = {"Undefined variable: v" + std::to_string(i)};
  EXPECT_EQ(published_messages(once.size()), expected);
}

TEST_F(LspSession, EventsForPathsThatHoldNoModuleAreDropped_ReadsWhatChanged) {
  start_and_load();
  // The undefined variable makes a wrongly read file visible, as it would be published with an
  // error.
  const std::string part = "<x-part><p>{nothing}</p></x-part>\n";
  // Not module files, or below directories the project walk skips.
  const char* paths[] = {"README.md",        "notes.kiv.txt",         "components/.#card.kiv",
                         "build/b.kiv",      "node_modules/pkg/a.kiv", "components/vendor/c.kiv",
                         ".git/d.kiv",       "dist/deep/e.kiv"};
  // Two events per file, created and changed, since either could bring a module in.
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    write_file(path, part);
    files_changed({{path, FILE_CREATED}});
    files_changed({{path, FILE_CHANGED}});
  }
  // Naming a skipped directory itself must not get round the skipping: the files written below
  // these two are still there.
  files_changed({{"node_modules", FILE_CREATED}, {"components/vendor", FILE_CREATED}});
  expect_nothing_published();
  // README.md names no module "README".
  EXPECT_TRUE(peer().request("textDocument/definition", at("README.md", 0, 1))["result"].is_null());
}

// Covers the three ways in which the server reads the button's file: an event, a close and a
// rename. In each, unreadable content must not count as a deletion, which would give the importers
// errors.
TEST_F(LspSession, AFileCaughtMidWriteKeepsItsLastText_ReadsWhatChanged) {
  start_and_load();
  const std::string button = test_support::read_file(project_.root() / "components/button.kiv");
  // "é" cut in two: the writer has not finished.
  const std::string half = "<my-button {label: String}>\n  <button>caf\xC3";
  // The position in the text that was read last. The importers' definition request must lead here
  // while the file is broken.
  const Json button_definition = Json{{"uri", uri("components/button.kiv")}, {"range", range(0, 1, 0, 10)}};
  Json rename = at("components/button.kiv", 0, 1);
  rename["newName"] = "big-button";
  struct Case {
    const char* name;
    /// Whether the editor holds the document while the file is written.
    bool opened;
    std::function<void()> read;
  };
  const Case cases[] = {
      {"an event names it", false, [&] { files_changed({{"components/button.kiv", FILE_CHANGED}}); }},
      {"the editor closes it", true, [&] { close("components/button.kiv"); }},
      {"a rename reads the project", false,
       [&] {
         Json answer = peer().request("textDocument/rename", rename);
         // The rename must still reach the importer, so the button has to stay in the project,
         // with its last text, while its file can not be read.
         EXPECT_TRUE(answer["result"]["changes"].contains(uri("index.kiv"))) << answer.dump();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The document has to be open before the file is damaged, so that closing it is what sends the
    // server to the disk.
    if (c.opened) {
      open("components/button.kiv", button);
      peer().diagnostics(1);
    }
    write_file("components/button.kiv", half);
    c.read();
    // The importers still find the button as it was.
    expect_nothing_published();
    EXPECT_EQ(peer().request("textDocument/definition", at("index.kiv", 3, 9))["result"], button_definition);
    // Puts the file back for the next case. The server kept this very text, so reading it again
    // publishes nothing.
    write_file("components/button.kiv", button);
    files_changed({{"components/button.kiv", FILE_CHANGED}});
    expect_nothing_published();
  }
  // Once the write is done, its text is read.
  write_file("components/button.kiv", button + "<!-- done -->\n");
  files_changed({{"components/button.kiv", FILE_CHANGED}});
  EXPECT_EQ(published_messages(3), (Published{{"components/button.kiv", {}}, {"components/card.kiv", {}}, {"index.kiv", {}}}));
}

// The server may ask for file events only where the client says it supports registering for them.
// Whatever the client says or answers, the project has to load and be served.
TEST(LspProcess, RegistersForModuleFileEventsWhereTheClientAllowsIt_FollowsDisk) {
  lsp_test::TempProject project;
  lsp_test::write_fixture(project.root(),
                          test_support::read_file(test_support::source_dir() / "tests/lsp/fixtures/site.txt"));
  const Json registration = Json::parse(R"({"registrations": [{"id": "kiv-module-files",
    "method": "workspace/didChangeWatchedFiles",
    "registerOptions": {"watchers": [{"globPattern": "**/*.kiv"}]}}]})");
  struct Case {
    const char* name;
    Json capabilities;
    /// How the client answers the registration; null where none is asked.
    Json answer;
  };
  const Json allowed = {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}};
  // Includes a client that allows the registration and then refuses it, and one that puts a
  // boolean where an object belongs. Neither may stop the start-up.
  const Case cases[] = {
      {"allowed", allowed, Json{{"result", nullptr}}},
      {"allowed, then refused", allowed, Json{{"error", {{"code", -32601}, {"message", "Method not found"}}}}},
      {"not allowed", {{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", false}}}}}}, nullptr},
      {"not said", Json::object(), nullptr},
      {"said oddly", {{"workspace", {{"didChangeWatchedFiles", true}}}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lsp_test::KivLsp server;
    lsp_test::Peer& peer = server.peer();
    const std::string root_uri = lsp::file_path_to_uri(project.root());
    peer.request("initialize", Json{{"rootUri", root_uri}, {"capabilities", c.capabilities}});
    peer.notify("initialized", Json::object());
    if (!c.answer.is_null()) {
      // Found by its method, but a request and not a notification: it has an `id`, which the
      // answer has to repeat.
      Json request = peer.notification("client/registerCapability");
      EXPECT_EQ(request["params"], registration);
      ASSERT_TRUE(request.contains("id"));
      Json answer = c.answer;
      answer["jsonrpc"] = "2.0";
      answer["id"] = request["id"];
      peer.send(answer);
    }
    EXPECT_EQ(peer.diagnostics(4).size(), 4u);
    Json hover = peer.request("textDocument/hover",
                              Json{{"textDocument", {{"uri", root_uri + "/components/card.kiv"}}},
                                   {"position", {{"line", 3}, {"character", 9}}}});
    EXPECT_EQ(hover["result"]["contents"], "`title`: `String`");
    // The client's answer is taken without a word; nothing else is asked.
    for (const Json& message : peer.pending()) ADD_FAILURE() << message.dump();
  }
}

// A rename may not turn a tag into one that is parsed differently. The first table holds names
// that would, the second names that keep its kind and must leave the errors as they were.
TEST_F(LspSession, RenameRefusesNamesThatChangeWhatTheTagIsAndItsEditsCompile_MendedRename) {
  write_file("page.kiv",
             "<import component=\"my-button\" from=\"@/components/button\">\n"
             "<a-page entrypoint>\n"
             "  <div><br><hr/><script>if (a < b) {}</script></div>\n"
             "  <my-button {label: \"x\"}/>\n"
             "</a-page>\n");
  start();
  peer().diagnostics(5);
  // The fixture's one broken module stays as it is.
  const std::vector<std::string> errors = errors_on_disk();
  ASSERT_EQ(errors, std::vector<std::string>{"broken: Int can not be used as an object"});
  auto rename = [&](int line, int character, const std::string& new_name) {
    Json params = at("page.kiv", line, character);
    params["newName"] = new_name;
    return peer().request("textDocument/rename", params);
  };
  struct Refused {
    int line;
    int character;
    const char* new_name;
  };
  const Refused refused[] = {
      {2, 3, "if"},     {2, 3, "for"},  {2, 3, "br"},    {2, 3, "import"}, {2, 3, "script"}, {2, 8, "div"},
      {2, 18, "div"},   {3, 4, "slot-default"},           {1, 2, "slot-default"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(std::to_string(c.character) + " " + c.new_name);
    Json answer = rename(c.line, c.character, c.new_name);
    EXPECT_FALSE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], -32602);
  }
  EXPECT_EQ(rename(2, 3, "if")["error"]["message"],
            "Invalid element name 'if'. if is a control element, not an HTML element");

  // Names that keep the tag what it is, applied one after another.
  struct Accepted {
    int line;
    int character;
    const char* new_name;
  };
  // The positions allow for the earlier renames: once `div` is `section`, `br` starts in column 12
  // and `hr` in column 16. The latter may become a `div` because it is written self-closing.
  for (const Accepted& c : {Accepted{2, 3, "section"}, Accepted{2, 12, "hr"}, Accepted{2, 16, "div"},
                            Accepted{3, 4, "big-button"}, Accepted{1, 2, "b-page"}}) {
    SCOPED_TRACE(c.new_name);
    Json answer = rename(c.line, c.character, c.new_name);
    ASSERT_TRUE(answer["result"].is_object()) << answer.dump();
    // Written to disk without an event, so the next rename has to read the files again to get its
    // positions right.
    apply_to_disk(answer["result"]);
    EXPECT_EQ(errors_on_disk(), errors);
  }
  EXPECT_EQ(test_support::read_file(project_.root() / "page.kiv"),
            "<import component=\"big-button\" from=\"@/components/button\">\n"
            "<b-page entrypoint>\n"
            "  <section><hr><div/><script>if (a < b) {}</script></section>\n"
            "  <big-button {label: \"x\"}/>\n"
            "</b-page>\n");
}

// A new name is refused if it is already defined or imported in a module the edits reach, or taken
// by another entrypoint. Names that clash nowhere the edits reach are accepted.
TEST_F(LspSession, RenameRefusesANameThatWouldClashAndItsOtherEditsCompile_RenameClash) {
  write_file("ui/kit.kiv",
             "<import component=\"my-button\" from=\"@/components/button\">\n"
             "<ui-card>\n"
             "  <my-button {label: \"k\"}/>\n"
             "</ui-card>\n"
             "<ui-tile><ui-card/></ui-tile>\n");
  write_file("ui/box.kiv", "<ui-box><b>box</b></ui-box>\n");
  write_file("ui/shelf.kiv",
             "<import component=\"ui-card\" from=\"@/ui/kit\">\n"
             "<import component=\"ui-box\" from=\"@/ui/box\">\n"
             "<ui-shelf><ui-card/><ui-box/></ui-shelf>\n");
  write_file("home.kiv",
             "<home-page entrypoint><p>home</p></home-page>\n<side-page entrypoint><p>side</p></side-page>\n");
  write_file("other.kiv", "<o-page entrypoint><p>o</p></o-page>\n<o-part><p>x</p></o-part>\n");
  start();
  // Nine modules: the fixture's four and the five written above.
  peer().diagnostics(9);
  // The editor holds a text of its own for the shelf: one more line.
  const std::string shelf = "\n" + test_support::read_file(project_.root() / "ui/shelf.kiv");
  change("ui/shelf.kiv", shelf);
  peer().diagnostics(1);
  const std::vector<std::string> errors = errors_on_disk();
  ASSERT_EQ(errors, std::vector<std::string>{"broken: Int can not be used as an object"});

  struct Case {
    const char* name;
    Json from;
    const char* new_name;
    /// The refusal, or empty for a name the rename takes.
    std::string message;
  };
  const std::string refused = "Invalid component name '";
  // An entrypoint has to be unique across the project, and so does the name it exports:
  // `home-page` and `home--page` both give `homePage`. That is why these clashes are found in
  // modules that import nothing from each other. The cases with an empty message are accepted,
  // including a rename to the component's own name.
  const Case cases[] = {
      {"defined beside it", at("ui/kit.kiv", 1, 2), "ui-tile",
       refused + "ui-tile'. Component ui-tile is already defined in module 'ui/kit'"},
      {"imported where it is defined", at("ui/kit.kiv", 4, 11), "my-button",
       refused + "my-button'. Component my-button is already imported in module 'ui/kit'"},
      {"imported where it is used", at("ui/kit.kiv", 1, 2), "ui-box",
       refused + "ui-box'. Component ui-box is already imported in module 'ui/shelf'"},
      {"defined where it is used, from a reference", at("ui/shelf.kiv", 3, 12), "ui-shelf",
       refused + "ui-shelf'. Component ui-shelf is already defined in module 'ui/shelf'"},
      {"defined where it is imported", at("index.kiv", 3, 9), "my-card",
       refused + "my-card'. Component my-card is already defined in module 'components/card'"},
      {"an entrypoint taken elsewhere", at("home.kiv", 0, 2), "o-page",
       refused + "o-page'. Entrypoint o-page is already defined in module 'other'"},
      {"an entrypoint with errors elsewhere", at("home.kiv", 0, 2), "broken-page",
       refused + "broken-page'. Entrypoint broken-page is already defined in module 'broken'"},
      {"an entrypoint exported alike elsewhere", at("other.kiv", 0, 2), "home--page",
       refused + "home--page'. Entrypoint home--page would export the name homePage, which entrypoint home-page "
                 "in module 'home' exports"},
      {"an entrypoint exported alike beside it", at("home.kiv", 0, 2), "Side-Page",
       refused + "Side-Page'. Entrypoint Side-Page would export the name sidePage, which entrypoint side-page "
                 "in module 'home' exports"},
      {"a component that is no entrypoint, elsewhere", at("home.kiv", 0, 2), "o-part", ""},
      {"an entrypoint's name, for a component that is none", at("ui/box.kiv", 0, 2), "o-page", ""},
      {"a name free where the edits reach", at("ui/box.kiv", 0, 2), "ui-tile", ""},
      {"its own name", at("ui/kit.kiv", 1, 2), "ui-card", ""},
      {"a name defined where the edits do not reach", at("components/button.kiv", 0, 1), "ui-shelf", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = c.from;
    params["newName"] = c.new_name;
    Json answer = peer().request("textDocument/rename", params);
    if (!c.message.empty()) {
      EXPECT_FALSE(answer.contains("result")) << answer.dump();
      EXPECT_EQ(answer["error"], (Json{{"code", -32602}, {"message", c.message}}));
      continue;
    }
    ASSERT_TRUE(answer["result"].is_object()) << answer.dump();
    // Checked because an edit without changes would pass the next line for nothing. Even the
    // component's own name has to bring its edits.
    EXPECT_FALSE(answer["result"]["changes"].empty()) << answer.dump();
    expect_compiles_after(answer, {{"ui/shelf.kiv", shelf}});
  }
}

// Whether two entrypoints clash depends on the target in `kiv.toml`, since each language forms the
// exported name in its own way.
TEST_F(LspSession, RenameRefusesAnEntrypointNameThatTheTargetExportsAlready_RenameClash) {
  // The last case expects a real compile to succeed, which a module with an error would prevent.
  // That leaves three modules of the fixture, and five with the two written here.
  std::filesystem::remove(project_.root() / "broken.kiv");
  write_file("home.kiv", "<home-page entrypoint><p>home</p></home-page>\n");
  write_file("other.kiv", "<o-page entrypoint><p>o</p></o-page>\n");
  start();
  peer().diagnostics(5);
  struct Case {
    const char* config;
    /// The name both would export, or empty where the names stay apart.
    const char* exported;
  };
  // Python keeps the dashes apart (home__page, home_page).
  const Case cases[] = {
      {"[target.javascript]\noutput = \"out/pages.js\"\n", "homePage"},
      {"[target.typescript]\noutput = \"out/pages.ts\"\n", "homePage"},
      {"[target.go]\noutput = \"out/pages.go\"\npackage = \"pages\"\n", "HomePage"},
      {"[target.python]\noutput = \"out/pages.py\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // Read anew by each rename.
    write_file("kiv.toml", c.config);
    Json params = at("other.kiv", 0, 2);
    params["newName"] = "home--page";
    Json answer = peer().request("textDocument/rename", params);
    if (*c.exported != '\0') {
      EXPECT_EQ(answer["error"],
                (Json{{"code", -32602},
                      {"message", std::string("Invalid component name 'home--page'. Entrypoint home--page would "
                                              "export the name ") +
                                      c.exported + ", which entrypoint home-page in module 'home' exports"}}));
      continue;
    }
    ASSERT_TRUE(answer["result"].is_object()) << answer.dump();
    apply_to_disk(answer["result"]);
    // The path is quoted because the root holds a space, which the shell would otherwise split at.
    // The output is thrown away, as only the exit status is looked at.
    const std::string compile = std::string(KIV_BINARY) + " compile --projectdir '" + project_.root().string() +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(compile.c_str()), 0);
  }
}

TEST_F(LspSession, AModuleThatIsNotUtf8IsLeftOutAndNamedWhileTheRestIsServed_MendedLoad) {
  // A lone E9 byte is "é" in Latin-1. In UTF-8 it would open a sequence of three bytes, but a `<`
  // follows, so the file can not be decoded.
  write_file("latin1.kiv", "<latin-page>caf\xE9</latin-page>\n");
  start();
  Json shown = peer().notification("window/showMessage");
  EXPECT_EQ(shown["params"]["type"], 1);
  // The message shows the plain path, with its space as it is, and not the escaped form that uri()
  // builds.
  EXPECT_EQ(shown["params"]["message"], "Left out of the project:\nFailed to read file \"" +
                                            (project_.root() / "latin1.kiv").string() +
                                            "\": stream did not contain valid UTF-8");
  auto published = peer().diagnostics(4);
  EXPECT_EQ(published.size(), 4u);
  EXPECT_FALSE(published.contains(uri("latin1.kiv")));
  EXPECT_EQ(peer().request("textDocument/hover", at("components/card.kiv", 3, 9))["result"]["contents"],
            "`title`: `String`");
}

// Each way of ending is tried on a process of its own. All of them must give status zero and leave
// the error output empty.
TEST(LspProcess, EndsWithStatusZeroAtEndOfInputOrExit) {
  struct Case {
    const char* name;
    bool shutdown;
    bool exit;
  };
  for (const Case c : {Case{"input closed at once", false, false}, Case{"shutdown, then end of input", true, false},
                       Case{"exit without shutdown", false, true}}) {
    SCOPED_TRACE(c.name);
    lsp_test::KivLsp server;
    // `shutdown` and `exit` are tried on a server that has been initialized; the first case sends
    // nothing at all before its input ends.
    if (c.shutdown || c.exit) server.peer().request("initialize", Json::object());
    if (c.shutdown) server.peer().request("shutdown", nullptr);
    if (c.exit) server.peer().notify("exit", nullptr);
    // The input stays open in the `exit` case, so that the process ends because of the
    // notification and not because its input does.
    if (!c.exit) server.close_input();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.error_output(), "");
  }
}

TEST(LspProcess, ClientThatStopsReadingEndsServingWithStatusZeroNotASignal) {
  lsp_test::KivLsp server;
  // Closed before anything is sent, so the server's first answer meets a pipe without a reader. By
  // default that raises SIGPIPE, which would end the process with a signal instead of a status.
  server.close_output();
  // Uses `send` and not `request`, as an answer could not be read any more.
  server.peer().send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", Json::object()}});
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace server_test
