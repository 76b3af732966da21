/*
 * Pins the exact text that the evaluator gives floats and JSON values. Tables of value and
 * expected text cover the layout rules, and a loop over pseudo-random floats checks that the text
 * loses no precision. The JSON cases reuse the float layout, so a change to float_text shows in
 * both groups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "ir/evaluator.hpp"

namespace json_text_test {
namespace {

using ir::evaluator::float_text;
using ir::evaluator::json_text;
using nlohmann::json;

TEST(FloatText, ShortestFormLaidOutLikeRyu) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits run from 1e-5 up to, but not including, 1e16; outside that range the exponent
  // form takes over. 9999999999999998.0 is the last double below 1e16, and 1e-6 is already written
  // with an exponent. 0.1 + 0.2 needs 17 digits to differ from 0.3.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {-2.0, "-2.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {0.00000015, "1.5e-7"},
      {1e-6, "1e-6"},
      {-1e-7, "-1e-7"},
      {1e300, "1e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
  }
}

TEST(FloatText, ReadsBackAsTheSameFloat) {
  // A fixed seed makes a failure repeatable with the same C library.
  std::srand(7);
  for (int i = 0; i < 2000; ++i) {
    // A fraction from 0 to 1 scaled by a power of two from -100 to 99, so both layouts occur.
    double value = std::ldexp(static_cast<double>(std::rand()) / RAND_MAX, std::rand() % 200 - 100);
    std::string text = float_text(value);
    SCOPED_TRACE(text);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
  }
}

TEST(JsonText, CompactWithSortedMembers) {
  json object = json::object();
  object["b"] = 1;
  object["a"] = "x";
  EXPECT_EQ(json_text(object), R"({"a":"x","b":1})");

  struct Case {
    json value;
    const char* text;
  };
  // The unsigned case is the largest 64-bit value, which neither a signed integer nor a double
  // holds exactly.
  const Case cases[] = {
      {json(nullptr), "null"},
      {json(true), "true"},
      {json(false), "false"},
      {json(std::int64_t{-42}), "-42"},
      {json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {json(2.0), "2.0"},
      {json(1e16), "1e16"},
      {json::array(), "[]"},
      {json::object(), "{}"},
      {json::array({1, "a", json::array({true})}), R"([1,"a",[true]])"},
      {json::parse(R"({"z":{"y":[],"x":null},"a":0.5})"), R"({"a":0.5,"z":{"x":null,"y":[]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_text(c.value), c.text);
  }
}

TEST(JsonText, StringEscapes) {
  struct Case {
    std::string text;
    const char* json;
  };
  // The control character case passes its length, because its last byte is a NUL that would
  // otherwise end the string.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\" \\ /", R"("say \"hi\" \\ /")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"héllo ☃ 😀", "\"héllo ☃ 😀\""},
      // Safe inside a <script> element of the development shell page.
      {"</script><b>&amp;", R"("\u003c/script\u003e\u003cb\u003e\u0026amp;")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Other characters that start with the same lead byte stay as written.
      {"\u2027\u202a", "\"\u2027\u202a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_text(json(c.text)), c.json);
  }
  // Member names go through the same escaping as string values.
  EXPECT_EQ(json_text(json::object({{"</script>", 1}})), R"({"\u003c/script\u003e":1})");
}

}  // namespace
}  // namespace json_text_test
