// Document URIs to module names and back, and source ranges in the
// protocol's UTF-16 terms.

#include <gtest/gtest.h>

#include "document/document_info.hpp"
#include "lsp/server.hpp"
#include "lsp/uri.hpp"

namespace uri_test {
namespace {

using lsp::KivLanguageServer;

// Table-driven checks of the language server's conversions, all free of file system setup: the
// paths are plain strings, and this helper wraps one as a project root. One test turns URIs into
// module names, the next builds URIs from a root and a module and feeds them back through the
// first conversion. The last converts byte offsets in a small document to line and character
// positions.
project::ProjectRoot root(const char* path) { return project::ProjectRoot{path}; }

TEST(UriToModuleName, NamesDocumentsBelowTheRootOnly) {
  struct Case {
    const char* uri;
    std::optional<std::string> module;
  };
  // Escapes are decoded before the name is judged: `a%2Db` gives `a-b`, while `my%20page` gives a
  // space and is refused. `%FF` decodes to a byte that is not UTF-8, and `%2.` is no complete
  // escape.
  const Case cases[] = {
      {"file:///p/pages/home.kiv", "pages/home"},
      {"file:///p/pages/home.kiv?x=1#top", "pages/home"},
      {"file:///p/index.txt", "index"},
      {"file:///p/index.kiv", "index"},
      {"file:///q/x.kiv", std::nullopt},
      {"file:///p", std::nullopt},
      {"file:///p/", std::nullopt},
      {"untitled:Untitled-1", std::nullopt},
      {"vscode-remote://host/p/x.kiv", "x"},
      {"file://localhost/p/a%2Db.kiv", "a-b"},
      {"file:///p/my%20page.kiv", std::nullopt},
      {"file:///p/a.b.kiv", std::nullopt},
      {"file:///p/caf%C3%A9.kiv", "caf\xC3\xA9"},
      {"file:///p/bad%FF.kiv", std::nullopt},
      {"file:///p/x%2.kiv", std::nullopt},
      {"/p/x.kiv", std::nullopt},
      {"", std::nullopt},
      {"file://", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    auto name = KivLanguageServer::uri_to_module_name(c.uri, root("/p"));
    // Stops the test on a mismatch, so `*c.module` below is read only when it holds a value.
    ASSERT_EQ(name.has_value(), c.module.has_value());
    if (name) {
      EXPECT_EQ(name->text(), *c.module);
    }
  }
}

TEST(ModuleNameToUri, PercentEncodesEveryByteButUnreservedOnesAndRoundTrips) {
  struct Case {
    const char* root;
    const char* module;
    const char* uri;
  };
  const Case cases[] = {
      {"/Users/me/my site", "pages/home", "file:///Users/me/my%20site/pages/home.kiv"},
      {"/a:b/c", "x", "file:///a%3Ab/c/x.kiv"},
      {"/caf\xC3\xA9", "t-_1", "file:///caf%C3%A9/t-_1.kiv"},
      {"/a.b~c_d-e", "x", "file:///a.b~c_d-e/x.kiv"},
      {"/r%20oot", "\xC3\xA9t\xC3\xA9", "file:///r%2520oot/%C3%A9t%C3%A9.kiv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    auto module = kiv::ModuleName::known_valid(c.module);
    std::string uri = KivLanguageServer::module_name_to_uri(module, root(c.root));
    EXPECT_EQ(uri, c.uri);
    // Decoding must happen exactly once: `%2520` has to come back as the literal `%20` of the
    // root.
    EXPECT_EQ(KivLanguageServer::uri_to_module_name(uri, root(c.root)), module);
  }
  // A path that is not UTF-8 is repaired first.
  EXPECT_EQ(lsp::file_path_to_uri("/x\xFF"), "file:///x%EF%BF%BD");
}

TEST(ToLspRange, CountsUtf16UnitsAndEndsAfterTheLastCharacter) {
  auto doc = document::DocumentInfo::create("a\xF0\x9F\x98\x80" "b\ncd");
  auto json = [&](std::uint64_t start, std::uint64_t end) {
    return lsp::to_lsp_range(document::DocumentRange(doc, start, end)).dump();
  };
  // Byte 5 is `b`: `a` counts one unit and the four-byte emoji two, hence character 3. The end
  // offset is exclusive.
  EXPECT_EQ(json(5, 6), R"({"end":{"character":4,"line":0},"start":{"character":3,"line":0}})");
  EXPECT_EQ(json(1, 7), R"({"end":{"character":0,"line":1},"start":{"character":1,"line":0}})");
  EXPECT_EQ(json(8, 8), R"({"end":{"character":1,"line":1},"start":{"character":1,"line":1}})");
}

}  // namespace
}  // namespace uri_test
