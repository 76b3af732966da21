#include "base/variant_index.hpp"

#include <gtest/gtest.h>

#include <string>

namespace variant_index_test {
namespace {

struct A {};
struct B {};
using V = std::variant<A, int, B, std::string>;

// Checked while compiling: a reordering of V's alternatives moves the
// named kinds with it.
static_assert(base::variant_index<V, A> == 0);
static_assert(base::variant_index<V, int> == 1);
static_assert(base::variant_index<V, B> == 2);
static_assert(base::variant_index<V, std::string> == 3);

int kind_number(const V& value) {
  switch (value.index()) {
    case base::variant_index<V, A>: return 10;
    case base::variant_index<V, B>: return 20;
    default: return 0;
  }
}

TEST(VariantIndex, LabelsTheCaseOfItsAlternative) {
  EXPECT_EQ(kind_number(A{}), 10);
  EXPECT_EQ(kind_number(B{}), 20);
  EXPECT_EQ(kind_number(3), 0);
}

}  // namespace
}  // namespace variant_index_test
