// The server's routes, methods, statuses, headers and refusal texts, asked
// over real connections.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "dev/development_mode_js.hpp"
#include "dev/dev_test_support.hpp"

namespace dev {
namespace http_test {
namespace {

using dev_test::Reply;

// Runs a dev server over fixture state and compares its answers with what the tests expect. Most
// tests walk a table, send one request for each row to the server's port and check the parsed
// Reply. Tests that depend on raw bytes or on the order of sending and reading use
// dev_test::Connection instead. The lock tests change state_ while the server runs and expect the
// next answer to show it, so they rely on test and server sharing that state. HttpErrorsTest and
// HttpStateTest build their own state, because they need another fixture or control over its
// lifetime.
constexpr const char* VARY = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";
// Has to be the very text that Reply::header gives for a missing header, because the table check
// compares the two as plain strings.
constexpr const char* ABSENT = "<absent>";

// GoogleTest makes a new fixture object for each test, so every test here has its own state and
// server, and one that poisons a lock does not disturb the others.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = dev_test::start_server(state_); }
  // Valid only once SetUp has run, since server_ is null until then.
  std::uint16_t port() const { return server_->port(); }

  // Declared before server_ on purpose: members are destroyed in reverse order, so the server goes
  // first and the state it was started with is still there while it shuts down.
  AppState state_ = dev_test::fixture_state("hello");
  std::unique_ptr<Server> server_;
};

TEST_F(HttpTest, RoutesMethodsAndCrossOriginHeaders) {
  struct Case {
    std::string method;
    std::string target;
    std::map<std::string, std::string> request_headers;
    int status;
    std::map<std::string, std::string> headers;  // "<absent>" for a header that must not be there
    std::string body;
  };
  // What a browser sends ahead of a cross-origin POST of JSON: the content type application/json
  // is what makes it ask first.
  const std::map<std::string, std::string> preflight = {
      {"Origin", "http://localhost:3000"},
      {"Access-Control-Request-Method", "POST"},
      {"Access-Control-Request-Headers", "content-type"}};
  // The rows fix the order of decisions. OPTIONS gets 200 even for an unknown path and without
  // preflight headers. Paths match exactly, so a trailing slash or a capital letter gives 404. A
  // known path with the wrong method gives 405 with its Allow list. The query takes no part in
  // matching: DELETE /render?x=1 is 405, not 404. HEAD is allowed for the script but not for
  // /render.
  const Case cases[] = {
      {"OPTIONS", "/render", preflight, 200,
       {{"access-control-allow-origin", "*"}, {"access-control-allow-methods", "*"},
        {"access-control-allow-headers", "*"}, {"vary", VARY},
        {"access-control-allow-credentials", ABSENT}, {"access-control-max-age", ABSENT},
        {"access-control-expose-headers", ABSENT}, {"content-length", "0"}},
       ""},
      {"OPTIONS", "/nowhere", {}, 200,
       {{"access-control-allow-origin", "*"}, {"access-control-allow-methods", "*"}}, ""},
      {"GET", "/", {}, 404, {{"access-control-allow-origin", "*"}, {"vary", VARY}}, ""},
      {"GET", "/render/", {}, 404, {{"access-control-allow-origin", "*"}}, ""},
      {"GET", "/Render", {}, 404, {{"access-control-allow-origin", "*"}}, ""},
      {"GET", "/development_mode.js/", {}, 404, {}, ""},
      {"POST", "/event_source", {}, 405,
       {{"allow", "GET,HEAD"}, {"access-control-allow-origin", "*"}, {"vary", VARY}}, ""},
      {"PUT", "/development_mode.js", {}, 405, {{"allow", "GET,HEAD"}}, ""},
      {"GET", "/render", {}, 405, {{"allow", "POST"}, {"access-control-allow-origin", "*"},
                                   {"vary", VARY}, {"access-control-allow-methods", ABSENT}}, ""},
      {"DELETE", "/render?x=1", {}, 405, {{"allow", "POST"}}, ""},
      {"HEAD", "/render", {}, 405, {{"allow", "POST"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Reply reply = dev_test::request(port(), c.method, c.target, c.request_headers);
    EXPECT_EQ(reply.status, c.status);
    // Only the headers a row names are compared, so an extra header goes unnoticed unless the row
    // lists it as ABSENT.
    for (const auto& [name, value] : c.headers) EXPECT_EQ(reply.header(name), value) << name;
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(HttpTest, ScriptAnswer) {
  // The loop compares the answer with whatever development_mode_js() returns, so it would accept a
  // wrong script on both sides. The searches after the loop look at the text itself.
  const std::string script(development_mode_js());
  for (const std::string method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    // The query must not keep the path from matching.
    const Reply reply = dev_test::request(port(), method, "/development_mode.js?v=2");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/javascript");
    EXPECT_EQ(reply.header("cache-control"), "no-cache");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("vary"), VARY);
    // HEAD has to announce the length of the body that GET would send, although its own body is
    // empty.
    EXPECT_EQ(reply.header("content-length"), std::to_string(script.size()));
    EXPECT_EQ(reply.body, method == "GET" ? script : "");
  }
  // The script carries the library and its licence after its own part.
  EXPECT_NE(script.find("const RENDER_URL = DEV_SERVER_URL + \"/render\";"), std::string::npos);
  EXPECT_NE(script.find("Zero-Clause BSD"), std::string::npos);
  // The leading newline requires the declaration to begin a line, so a mention inside a comment or
  // expression does not count.
  EXPECT_NE(script.find("\nvar Idiomorph = "), std::string::npos);
}

TEST_F(HttpTest, RenderAnswers) {
  // Error texts repeat parts of the request unescaped, as the `<b>x</b>` row shows, so they must
  // not be labelled as HTML.
  const std::string plain = "text/plain; charset=utf-8";
  // Opens the 422 answers, given where the JSON could be read but has the wrong shape. Text that
  // is not JSON gets 400 with another opening.
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    std::string body;
    int status;
    std::string content_type;
    std::string expected_body;  // whole body, or a part of it when `contains`
    // False by default, so a row that says nothing compares the whole body. Rendered pages set it
    // because they hold more than the fragment looked for.
    bool contains = false;
  };
  const std::map<std::string, std::string> json = {{"Content-Type", "application/json"}};
  // The content type is judged before the body: `{}` sent as text/plain gives 415, the same body
  // as JSON gives 422. Reading stops at the first fault, and columns count from 1. In the
  // duplicate row the second key ends at column 30, so the answer is 422 and the invalid `!!`
  // behind it is never reached. A member that is not used must still be valid JSON, or the answer
  // is 400. Bytes after the closing brace are ignored, but a third array element is not.
  const Case cases[] = {
      {"renders", json, R"({"entrypoint":"hello-page","params":{"name":"Ada"}})", 200, "text/html",
       "<h1 id=\"greeting\">Hello Ada</h1>", true},
      {"with the current CSS", json, R"({"entrypoint":"hello-page","params":{"name":"Ada"}})", 200,
       "text/html", "p{}", true},
      {"array form", json, R"(["hello-page",{"name":"Bo"}])", 200, "text/html", "Hello Bo", true},
      {"trailing bytes", json, R"({"entrypoint":"hello-page","params":{"name":"C"}} garbage)", 200,
       "text/html", "Hello C", true},
      {"charset parameter", {{"Content-Type", "Application/JSON; charset=utf-8"}},
       R"({"entrypoint":"hello-page","params":{"name":"D"}})", 200, "text/html", "Hello D", true},
      {"structured suffix", {{"Content-Type", "application/vnd.kiv+json"}},
       R"({"entrypoint":"hello-page","params":{"name":"E"}})", 200, "text/html", "Hello E", true},
      {"unknown entrypoint, as text", json, R"({"entrypoint":"<b>x</b>","params":{}})", 500, plain,
       "Error rendering component: Entrypoint '<b>x</b>' not found"},
      {"missing parameter", json, R"({"entrypoint":"hello-page","params":{}})", 500, plain,
       "Error rendering component: Undefined variable: name"},
      {"plain text", {{"Content-Type", "text/plain"}}, "{}", 415, plain,
       "Expected request with `Content-Type: application/json`"},
      {"no content type", {}, R"({"entrypoint":"hello-page","params":{}})", 415, plain,
       "Expected request with `Content-Type: application/json`"},
      {"not a media type", {{"Content-Type", "json"}}, "{}", 415, plain,
       "Expected request with `Content-Type: application/json`"},
      {"empty body", json, "", 400, plain,
       "Failed to parse the request body as JSON: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal at line 1 column 0"},
      {"empty object", json, "{}", 422, plain, shape + "missing field `entrypoint` at line 1 column 2"},
      {"duplicate", json, R"({"entrypoint":"a","entrypoint":!!)", 422, plain,
       shape + "duplicate field `entrypoint` at line 1 column 30"},
      {"null params", json, R"({"entrypoint":"a","params":null})", 422, plain,
       shape + "params: invalid type: null, expected a map at line 1 column 31"},
      {"third element", json, R"(["hello-page",{},1])", 400, plain,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 18"},
      {"malformed skipped member", json, R"({"entrypoint":"a","params":{},"x":[1,]})", 400, plain,
       "Failed to parse the request body as JSON: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = dev_test::request(port(), "POST", "/render", c.headers, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-type"), c.content_type);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("vary"), VARY);
    if (c.contains) {
      EXPECT_NE(reply.body.find(c.expected_body), std::string::npos) << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.expected_body);
    }
  }
}

// The fault: a page built from modules with errors answered 200 with what
// was left of it (`<p>{nope}</p>` gave `<p></p>`), so a broken template
// looked like a working page. The errors of the page's own modules, those it
// imports directly or not, answer 500 with their excerpts; others do not.
TEST(HttpErrorsTest, APageWithErrorsInItsModulesAnswersTheirExcerpts) {
  // Built here and not by HttpTest, whose fixture project is "hello".
  AppState state = dev_test::fixture_state("broken");
  auto server = dev_test::start_server(state);
  // Shared by two rows: the page whose own module fails to parse, and a page that no module
  // defines.
  const std::string unclosed =
      "error: Unclosed <lost-page>\n"
      "  --> pages/lost.kiv (line 1, col 2)\n"
      "1 | <lost-page entrypoint>\n"
      "  |  ^^^^^^^^^\n";
  struct Case {
    std::string entrypoint;
    int status;
    std::string body;  // the whole body for 500, a part of it for 200
  };
  // The home-page row reports an error located in parts/badge.kiv, not in the page's own file. The
  // about-page row stays 200 although other modules of the same project are broken.
  const Case cases[] = {
      {"home-page", 500,
       "Error rendering component: error: Undefined variable: nope\n"
       "  --> parts/badge.kiv (line 2, col 7)\n"
       "1 | <x-badge>\n"
       "2 |   <b>{nope}</b>\n"
       "  |       ^^^^\n"},
      {"about-page", 200, "<p>About</p>"},
      {"lost-page", 500, "Error rendering component: " + unclosed},
      // No module defines it: a parse error may have hidden it.
      {"gone-page", 500, "Error rendering component: " + unclosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entrypoint);
    // The name is spliced into the JSON without escaping, so an entrypoint in the table must not
    // contain quotes or backslashes.
    const Reply reply = dev_test::render(server->port(), R"({"entrypoint":")" + c.entrypoint + R"(","params":{}})");
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_NE(reply.body.find(c.body), std::string::npos) << reply.body;
      // The checks below are for the error answers: a rendered page has another content type and
      // is matched only in part.
      continue;
    }
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, c.body);
  }
}

// A body padded with spaces to an exact size; trailing bytes are ignored.
std::string padded_body(std::size_t size, std::size_t depth = 2) {
  std::string body = R"({"entrypoint":"hello-page","params":{"name":"Z","deep":)";
  // The outer object and `params` are the first two levels, so depth 127 adds 125 arrays around
  // the 0, and the default of 2 adds none.
  for (std::size_t i = 2; i < depth; ++i) body += "[";
  body += "0";
  for (std::size_t i = 2; i < depth; ++i) body += "]";
  body += "}}";
  // This would also cut the JSON short if `size` were smaller than the text built so far. At depth
  // 128 that text is 310 bytes, well within the 1000 the caller asks for.
  body.resize(size, ' ');
  return body;
}

// The fault: a head over 8 KB (a browser sends every cookie of 127.0.0.1
// to every port) was closed without an answer.
TEST_F(HttpTest, LargeHeadsAreReadAndTooLargeOnesAnswered431) {
  struct Case {
    std::size_t cookie_bytes;
    int status;
  };
  // In the third row the cookie value alone is as long as the limit, so the request line and the
  // other headers carry the head past it.
  const Case cases[] = {{12'000, 200}, {60'000, 200}, {MAX_REQUEST_HEAD, 431}, {200'000, 431}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie_bytes);
    const Reply reply = dev_test::request(
        port(), "POST", "/render",
        {{"Content-Type", "application/json"}, {"Cookie", "session=" + std::string(c.cookie_bytes, 'c')}},
        R"({"entrypoint":"hello-page","params":{"name":"Ada"}})");
    EXPECT_EQ(reply.status, c.status);
    // Wanted on the 431 as well: without it a browser hides the status from a page of another
    // origin.
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    if (c.status == 200) {
      EXPECT_NE(reply.body.find("Hello Ada"), std::string::npos);
    }
  }
}

// The fault: a request the server could not read was closed without an
// answer.
TEST_F(HttpTest, MalformedRequestsAreAnswered400) {
  // In order: no proper request line, a header line without a colon, an unknown protocol name, a
  // length that is not a number, and two lengths that disagree.
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      "GET /development_mode.js HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET /development_mode.js HTTX/1.1\r\n\r\n",
      "POST /render HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: twelve\r\n\r\n{}",
      "POST /render HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    dev_test::Connection connection(port());
    connection.send(request);
    const std::string answer = connection.read_to_end();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer;
    // This searches the raw answer, so unlike the lookups through Reply::header it depends on the
    // exact capitals.
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: *"), std::string::npos);
  }
}

// The fault: a client that waits to be asked for its body (curl does,
// for a second, above 1 KB) was never asked.
TEST_F(HttpTest, ExpectContinueIsAnswered) {
  // Half of the 2,097,152 byte limit, so the size gives no reason to refuse the request.
  const std::string body = padded_body(1'048'576);
  dev_test::Connection connection(port());
  connection.send("POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  // Must be read before the body is sent, or the test would not show that the server asked for it.
  // The whole text is compared, so the interim answer may carry no headers.
  EXPECT_EQ(connection.read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send(body);
  const std::string head = connection.read_head();
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << head;

  // Where the body would not be used, the final answer comes at once.
  dev_test::Connection elsewhere(port());
  // The ten announced bytes are never sent, so a server that waited for them would not answer. The
  // same holds for the 415 request below, which names no content type.
  elsewhere.send("POST /nowhere HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
  EXPECT_EQ(elsewhere.read_head().substr(0, 12), "HTTP/1.1 404");
  // A refused content type is not asked for either.
  dev_test::Connection refused(port());
  refused.send("POST /render HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
  EXPECT_EQ(refused.read_head().substr(0, 12), "HTTP/1.1 415");
}

// The fault: a target in absolute form, as sent to a proxy, answered 404.
TEST_F(HttpTest, AbsoluteFormTargetsAreRouted) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port());
  struct Case {
    std::string method;
    std::string target;
    int status;
  };
  // The authority is not matched against the server's own address: the second row leaves out the
  // port and still reaches /render. The scheme may be in capitals or https. A target without a
  // path is treated like "/", which is 404, also when a query follows the host directly.
  const Case cases[] = {
      {"POST", origin + "/render", 200},
      {"POST", "HTTP://127.0.0.1/render?from=proxy", 200},
      {"GET", "https://localhost/development_mode.js", 200},
      {"GET", "http://localhost", 404},
      {"GET", "http://localhost?x=1", 404},
      {"GET", origin + "/render", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply reply = dev_test::request(port(), c.method, c.target, {{"Content-Type", "application/json"}},
                                          c.method == "POST" ? R"({"entrypoint":"hello-page","params":{"name":"A"}})"
                                                             : "");
    EXPECT_EQ(reply.status, c.status);
  }
}

TEST_F(HttpTest, BodyLimitAndDepth) {
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string prefix;
  };
  // Each pair sits on the two sides of a limit: 2,097,152 bytes pass and one more gives 413;
  // nesting of 127 passes and 128 gives 400. The padding counts towards the size although it is
  // not part of the JSON.
  const Case cases[] = {
      {"2,097,152 bytes", padded_body(2'097'152), 200, "<!DOCTYPE html>"},
      {"2,097,153 bytes", padded_body(2'097'153), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"depth 127", padded_body(1000, 127), 200, "<!DOCTYPE html>"},
      {"depth 128", padded_body(1000, 128), 400,
       "Failed to parse the request body as JSON: params.deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = dev_test::render(port(), c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.substr(0, c.prefix.size()), c.prefix);
  }
}

TEST_F(HttpTest, ChunkedBodyOverTheLimitIsRefused) {
  const std::string chunk(1'048'576, ' ');
  std::string body;
  char size_line[32];
  // Chunk sizes are written in hexadecimal, so 1,048,576 becomes 100000.
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  // Two chunks would come to exactly 2,097,152 bytes, which is still allowed; the third brings the
  // total to 3,145,728.
  for (int i = 0; i < 3; ++i) body += size_line + chunk + "\r\n";
  body += "0\r\n\r\n";
  const Reply reply = dev_test::request(
      port(), "POST", "/render",
      {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}}, body);
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, "Failed to buffer the request body: length limit exceeded");
}

TEST_F(HttpTest, PoisonedProgramLockAnswers500AndOtherRoutesStillWork) {
  // The exception leaves through write() while the lock is held for writing, and that is what
  // marks the Program as poisoned.
  EXPECT_THROW(state_.program->write([](program::Program&) { base::broken_invariant("writer fails"); }),
               base::InvariantViolation);
  ASSERT_TRUE(state_.program->poisoned());
  // Asked twice to show that a refused request does not clear the mark.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Reply reply = dev_test::render(port(), R"({"entrypoint":"hello-page","params":{}})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    // The status alone would prove little: with empty params this page also answers 500 on a
    // healthy Program, for the undefined variable `name`. The text shows that the lock was the
    // cause.
    EXPECT_EQ(reply.body,
              "Error rendering component: the project state is unavailable after an earlier failure");
  }
  EXPECT_EQ(dev_test::request(port(), "GET", "/development_mode.js").status, 200);
  // A writer finding the mark leaves the value alone.
  EXPECT_FALSE(state_.program->write([](program::Program&) {}));
}

TEST_F(HttpTest, PoisonedCssLockAnswers500) {
  EXPECT_THROW(state_.tailwind_css->write([](std::optional<std::string>&) {
    base::broken_invariant("css writer fails");
  }),
               base::InvariantViolation);
  // The params are complete, so the page itself would render, and the 500 can only come from the
  // CSS lock.
  const Reply reply = dev_test::render(port(), R"({"entrypoint":"hello-page","params":{"name":"x"}})");
  EXPECT_EQ(reply.status, 500);
}

TEST(HttpStateTest, NoCssMeansNoStyleElement) {
  // The second argument takes away the CSS that the fixture otherwise supplies; RenderAnswers
  // finds its `p{}` in the page.
  AppState state = dev_test::fixture_state("hello", std::nullopt);
  auto server = dev_test::start_server(state);
  const Reply reply =
      dev_test::render(server->port(), R"({"entrypoint":"hello-page","params":{"name":"A"}})");
  EXPECT_EQ(reply.status, 200);
  // Searched without the closing bracket, so that a style element with attributes is found too.
  EXPECT_EQ(reply.body.find("<style"), std::string::npos) << reply.body;
}

TEST(HttpStateTest, TempDirGoesWithTheLastCopy) {
  // Kept outside the block because the path is still needed after both states are gone.
  std::filesystem::path path;
  {
    AppState state = dev_test::fixture_state("hello");
    path = state.temp_dir->path();
    // Both copies refer to one directory. It must exist while they live and be removed once the
    // block has destroyed the two of them.
    AppState copy = state;
    EXPECT_TRUE(std::filesystem::is_directory(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace http_test
}  // namespace dev
