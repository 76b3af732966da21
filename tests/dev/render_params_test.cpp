/*
 * Feeds JSON request bodies to read_render_params and checks either the entrypoint and params it
 * returns or the exact status and message it refuses with. Both tests are table-driven, and two
 * builders supply bodies too deeply nested to write out by hand. Together the tables fix where the
 * nesting limit falls and which failures give 422 rather than 400.
 */
#include "dev/render_params.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dev {
namespace render_params_test {
namespace {

// Depth counts every open container, so the value must be at least 2; smaller ones still give two
// levels. For 127 the loops add 125 arrays around the 1.
std::string nested_params(std::size_t depth) {
  // The body is level 1 and `params` level 2; each further array adds one.
  std::string body = R"({"entrypoint":"p","params":{"x":)";
  for (std::size_t i = 2; i < depth; ++i) body += "[";
  body += "1";
  for (std::size_t i = 2; i < depth; ++i) body += "]";
  return body + "}}";
}

// Here depth counts only the arrays under the unknown key, not the body around them. The 500 used
// below is far past the limit for params, which shows that the limit does not apply to skipped
// values.
std::string nested_skipped(std::size_t depth) {
  std::string body = R"({"entrypoint":"p","params":{},"extra":)";
  body += std::string(depth, '[') + std::string(depth, ']');
  return body + "}";
}

TEST(RenderParamsTest, AcceptedBodies) {
  struct Case {
    std::string body;
    std::string entrypoint;
    std::string params;
  };
  // Beyond the plain form, these rows accept either key order, a positional array, escaped keys
  // and text after the closing brace. A key repeated inside params, at whatever level, ends up
  // with its last value.
  const Case cases[] = {
      {R"({"entrypoint":"page","params":{}})", "page", "{}"},
      {R"({"params":{"n":1},"entrypoint":"page"})", "page", R"({"n":1})"},
      {R"(["page",{"a":"b"}])", "page", R"({"a":"b"})"},
      {R"({"entrypoint":"p","other":{"deep":[1,2,{"x":null}]},"params":{}})", "p", "{}"},
      {R"({"entrypoint":"p","params":{"k":1,"k":2}})", "p", R"({"k":2})"},
      {R"({"entrypoint":"p","params":{"v":[true,{"a":{"a":1,"a":3}},1.5,-2]}} trailing)", "p",
       R"({"v":[true,{"a":{"a":3}},1.5,-2]})"},
      {R"({"entrypoint":"\u0070","params":{}}{)", "p", "{}"},
      {R"({"entry\u0070oint":"p","params":{}})", "p", "{}"},
      {nested_params(127), "p", ""},
      {nested_skipped(500), "p", "{}"},
  };
  for (const Case& c : cases) {
    // Cuts the trace to 80 characters so that the deeply nested bodies do not flood the failure
    // output.
    SCOPED_TRACE(c.body.substr(0, 80));
    auto read = read_render_params(c.body);
    // Must be fatal, because the lines after it read through the result.
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(read->entrypoint, c.entrypoint);
    // An empty expectation skips this comparison; the 127-level row only needs to be accepted.
    if (!c.params.empty()) {
      nlohmann::json params = nlohmann::json::object();
      // Rebuilt as a JSON object so that the comparison ignores key order.
      for (const auto& [key, value] : read->params) params[key] = value;
      EXPECT_EQ(params, nlohmann::json::parse(c.params));
    }
  }
}

TEST(RenderParamsTest, RefusedBodies) {
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  // Columns count from 1 and name the last byte read, restarting after a newline. A duplicate
  // field is reported at the closing quote of its second key, 18 + 12 = 30, before the broken
  // value behind it is read, hence 422 and not 400. In the 128-level row the prefix takes 32 bytes
  // and the 126th bracket breaks the limit, giving column 158; the first array is params.x itself,
  // so the path holds 125 index steps. Errors inside skipped values carry no path.
  const Case cases[] = {
      {"{}", 422, shape + "missing field `entrypoint` at line 1 column 2"},
      {R"({"params":{}})", 422, shape + "missing field `entrypoint` at line 1 column 13"},
      {R"({"entrypoint":"p"})", 422, shape + "missing field `params` at line 1 column 18"},
      {R"({"entrypoint":"a","entrypoint":[})", 422,
       shape + "duplicate field `entrypoint` at line 1 column 30"},
      {R"({"params":{},"params":1})", 422, shape + "duplicate field `params` at line 1 column 21"},
      {R"({"entrypoint":5,"params":{}})", 422,
       shape + "entrypoint: invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"({"entrypoint":"p","params":null})", 422,
       shape + "params: invalid type: null, expected a map at line 1 column 31"},
      {R"({"entrypoint":"p","params":[]})", 422,
       shape + "params: invalid type: sequence, expected a map at line 1 column 28"},
      {R"({"entrypoint":{},"params":{}})", 422,
       shape + "entrypoint: invalid type: map, expected a string at line 1 column 15"},
      {R"("page")", 422,
       shape + "invalid type: string \"page\", expected struct RenderParams at line 1 column 6"},
      {"42 ", 422, shape + "invalid type: integer `42`, expected struct RenderParams at line 1 column 2"},
      {"true", 422, shape + "invalid type: boolean `true`, expected struct RenderParams at line 1 column 4"},
      {"null", 422, shape + "invalid type: null, expected struct RenderParams at line 1 column 4"},
      {"[]", 422, shape + "invalid length 0, expected struct RenderParams with 2 elements at line 1 column 2"},
      {R"(["p"])", 422,
       shape + "invalid length 1, expected struct RenderParams with 2 elements at line 1 column 5"},
      {R"([1,{}])", 422, shape + "[0]: invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"(["p",2.5])", 422,
       shape + "[1]: invalid type: floating point `2.5`, expected a map at line 1 column 8"},
      {R"(["p",{},3])", 400, syntax + "trailing characters at line 1 column 9"},
      {"", 400,
       syntax + "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                "literal at line 1 column 0"},
      {"{\"entrypoint\":\"p\",\n\"params\":{},}", 400,
       syntax + "syntax error while parsing object key - unexpected '}'; expected string literal "
                "at line 2 column 13"},
      {R"({"entrypoint":"p","params":{},"extra":[1,}})", 400,
       syntax + "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal "
                "at line 1 column 42"},
      // The reader's own tag ("[json.exception.out_of_range.406]") stays out.
      {R"({"entrypoint":"p","params":{"n":1e400}})", 400, syntax + "params.n: number out of range at line 1 column 37"},
      {R"({"entrypoint":"p","params":{},"x":[-1e400]})", 400, syntax + "number out of range at line 1 column 41"},
      {nested_params(128), 400,
       syntax + "params.x" + [] {
         std::string path;
         for (int i = 0; i < 125; ++i) path += "[0]";
         return path;
       }() + ": recursion limit exceeded at line 1 column 158"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto read = read_render_params(c.body);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().status, c.status);
    // Compares the whole message, so any change in wording, path or position fails here.
    EXPECT_EQ(read.error().text, c.text);
  }
}

}  // namespace
}  // namespace render_params_test
}  // namespace dev
