// The Go and Python generators refuse a file in which two things would get
// one name, instead of writing code that does not build or that silently
// keeps only one of them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/transpile/go.hpp"
#include "ir/transpile/go_python_builders.hpp"
#include "ir/transpile/python.hpp"

namespace ir::transpile {
namespace name_clash_test {
namespace {

using namespace go_python_builders;
using xel::Type;

/// The refusal's message, or "" when the names pass.
template <typename Check>
std::string refusal(Check check, const std::vector<IrEntrypoint>& entrypoints) {
  // The result tests true when the names pass. Its error is read only on the other branch, because
  // a passing result has none to give.
  auto checked = check(entrypoints);
  return checked ? std::string() : checked.error().message();
}

// Runs every case through both targets, since one set of entrypoints can clash in one and pass in
// the other. The parameter type of x and the render function of x-params meet as XParams in Go,
// while Python accepts the pair.
TEST(GeneratedNames, ClashesAreRefusedPerTarget) {
  // Having a parameter is what gives an entrypoint a parameter class to name. Python refuses
  // hello-world beside hello--world with this list and accepts the same two without it.
  const std::vector<std::pair<std::string, Type>> one_param{{"title", Type::String{}}};
  struct Case {
    const char* label;
    std::vector<IrEntrypoint> entrypoints;
    // The whole expected message, or empty when the target accepts the names. The comparison is
    // exact, so the order in which the two holders are named matters too.
    std::string go;
    std::string python;
  };
  // Clashing parameters are reported as declared, a_1 before a1, but clashing fields as a1 before
  // a_1, which fits sorted names, where '1' comes before '_'. For nested records, a_b adds AB to
  // APageParams, and field b inside a adds A and then B, so both types end up as APageParamsAB.
  const Case cases[] = {
      {"distinct names", {named("hello-world", {}, one_param), named("hello-there", {}, one_param)}, "", ""},
      {"names that differ only in dashes",
       {named("hello-world", {}, one_param), named("hello--world", {}, one_param)},
       "The Go name HelloWorld is given to the render function of entrypoint hello-world and to the "
       "render function of entrypoint hello--world",
       "The Python name HelloWorldParams is given to the parameter class of entrypoint hello-world and to "
       "the parameter class of entrypoint hello--world"},
      {"names that differ only in dashes, without parameters",
       {named("hello-world", {}), named("hello--world", {})},
       "The Go name HelloWorld is given to the render function of entrypoint hello-world and to the "
       "render function of entrypoint hello--world",
       ""},
      {"x-params beside the parameter type of x",
       {named("x", {}, one_param), named("x-params", {})},
       "The Go name XParams is given to the parameter type of entrypoint x and to the render function of "
       "entrypoint x-params",
       ""},
      {"parameters a_1 and a1",
       {named("a-page", {}, {{"a_1", Type::Int{}}, {"a1", Type::Int{}}})},
       "The Go name A1 is given to parameter a_1 of entrypoint a-page and to parameter a1 of entrypoint a-page",
       ""},
      {"fields a_1 and a1 of one record",
       {named("a-page", {}, {{"r", record({{"a_1", Type::Int{}}, {"a1", Type::Int{}}})}})},
       "The Go name A1 is given to field a1 of r of entrypoint a-page and to field a_1 of r of entrypoint "
       "a-page",
       ""},
      {"a clashing record after records that pass, each record checked once",
       {named("a-page", {}, {{"r", record({{"a", Type::Int{}}, {"b", record({{"c", Type::Int{}}})}})}}),
        named("b-page", {},
              {{"s", record({{"a", Type::Int{}}, {"b", record({{"c", Type::Int{}}})}})},
               {"t", record({{"b", record({{"c_1", Type::Int{}}, {"c1", Type::Int{}}})}})}})},
       "The Go name C1 is given to field c1 of t of entrypoint b-page and to field c_1 of t of entrypoint "
       "b-page",
       ""},
      {"nested records whose type names meet",
       {named("a-page", {},
              {{"a_b", record({{"c", Type::Int{}}})}, {"a", record({{"b", record({{"d", Type::Int{}}})}})}})},
       "The Go name APageParamsAB is given to the type of a_b of entrypoint a-page and to the type of a.b of "
       "entrypoint a-page",
       "The Python name APageParamsAB is given to the class of a_b of entrypoint a-page and to the class of "
       "a.b of entrypoint a-page"},
      {"a render function named like a name the Python module uses",
       {named("html-escape", {})},
       "",
       "The Python name html_escape is given to a name the module uses and to the render function of "
       "entrypoint html-escape"},
  };
  for (const Case& c : cases) {
    // The two expectations below serve every case, so a failure needs the label to show which case
    // it belongs to.
    SCOPED_TRACE(c.label);
    // An EXPECT rather than an ASSERT lets the Python check and the later cases still run after a
    // Go mismatch.
    EXPECT_EQ(refusal(GoTranspiler::check_names, c.entrypoints), c.go);
    EXPECT_EQ(refusal(PythonTranspiler::check_names, c.entrypoints), c.python);
  }
}

}  // namespace
}  // namespace name_clash_test
}  // namespace ir::transpile
