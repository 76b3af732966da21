/*
 * Pins Environment as a stack of uniquely named bindings, each with a flag telling whether it was
 * looked up. Push refuses a bound name, lookup returns a pointer and sets the flag, and pop hands
 * back the newest binding with its name, value and flag. The tests read the flags through pop, so
 * the order of lookups and pops within a test matters.
 */
#include "base/environment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "xel/type.hpp"

namespace base {
namespace environment_test {
namespace {

// Pops until the environment refuses; returns the names in pop order.
template <typename V>
std::vector<std::string> drain(Environment<V>& env) {
  std::vector<std::string> names;
  while (true) {
    try {
      // When pop throws, push_back has not run, so the list holds exactly the names popped before.
      names.push_back(env.pop().name);
    } catch (const base::InvariantViolation& e) {
      EXPECT_STREQ(e.what(), "Tried to pop from empty environment");
      return names;
    }
  }
}

TEST(EnvironmentTest, RefusesToRebindABoundName) {
  Environment<int> env;
  ASSERT_TRUE(env.push("a", 1));
  // This lookup sets the read flag that the pop below expects to survive the refused push.
  ASSERT_NE(env.lookup("a"), nullptr);
  EXPECT_FALSE(env.push("a", 2));
  EXPECT_EQ(*env.lookup("a"), 1);
  auto [name, value, accessed] = env.pop();
  EXPECT_EQ(name, "a");
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(accessed) << "the refused push must not reset the read flag";
  EXPECT_EQ(drain(env), std::vector<std::string>{}) << "a refused push adds no pop";
}

TEST(EnvironmentTest, ReadFlags) {
  Environment<xel::Type> env;
  ASSERT_TRUE(env.push("unread", xel::Type::Int{}));
  ASSERT_TRUE(env.push("read_twice", xel::Type::String{}));
  const xel::Type* found = env.lookup("read_twice");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, xel::Type(xel::Type::String{}));
  // A second lookup leaves the flag set rather than toggling it.
  env.lookup("read_twice");
  EXPECT_EQ(env.lookup("missing"), nullptr);
  PoppedBinding<xel::Type> second = env.pop();
  EXPECT_EQ(second.name, "read_twice");
  EXPECT_TRUE(second.accessed);
  PoppedBinding<xel::Type> first = env.pop();
  EXPECT_EQ(first.name, "unread");
  EXPECT_FALSE(first.accessed);
  EXPECT_EQ(first.value, xel::Type(xel::Type::Int{}));
}

TEST(EnvironmentTest, RebindingAfterPopStartsUnread) {
  Environment<int> env;
  ASSERT_TRUE(env.push("x", 1));
  env.lookup("x");
  EXPECT_TRUE(env.pop().accessed);
  // The failed lookup happens while "x" is unbound, so it must not mark the later binding as read.
  EXPECT_EQ(env.lookup("x"), nullptr);
  ASSERT_TRUE(env.push("x", 2));
  PoppedBinding<int> again = env.pop();
  EXPECT_EQ(again.value, 2);
  EXPECT_FALSE(again.accessed);
}

TEST(EnvironmentTest, PopsInReverseBindingOrder) {
  Environment<int> env;
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(env.push(name, 0));
  EXPECT_EQ(drain(env), (std::vector<std::string>{"c", "b", "a"}));
}

// Deep scopes switch to a name index and back: each depth around the switch
// must still refuse rebinding, find every name, keep pointers valid while
// more names are bound, and pop in reverse order with the read flags.
TEST(EnvironmentTest, DeepScopesAroundTheIndexedSize) {
  // The depths are taken from kLinearLimit so that the test follows the switch if the limit
  // changes.
  for (std::size_t depth : {Environment<int>::kLinearLimit, Environment<int>::kLinearLimit + 1,
                            Environment<int>::kLinearLimit + 2, std::size_t{100}}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Environment<int> env;
    ASSERT_TRUE(env.push("n0", 0));
    // The pointer is taken while one binding exists and compared after the rest are pushed, so
    // storage that relocates its elements would fail.
    const int* first = env.lookup("n0");
    ASSERT_NE(first, nullptr);
    for (std::size_t i = 1; i < depth; ++i) {
      ASSERT_TRUE(env.push("n" + std::to_string(i), static_cast<int>(i)));
    }
    EXPECT_EQ(env.lookup("n0"), first) << "binding more names moved an earlier one";
    for (std::size_t i = 0; i < depth; ++i) {
      EXPECT_FALSE(env.push("n" + std::to_string(i), -1));
      // Odd names get a refused push but no lookup, so at pop time the even ones must be read and
      // the odd ones unread; this also shows that a refused push does not count as a read.
      if (i % 2 == 1) continue;
      const int* found = env.lookup("n" + std::to_string(i));
      ASSERT_NE(found, nullptr) << "n" << i;
      EXPECT_EQ(*found, static_cast<int>(i));
    }
    EXPECT_EQ(env.lookup("n" + std::to_string(depth)), nullptr);
    // The test decrements after comparing, so the unsigned index visits depth - 1 down to 0
    // without wrapping.
    for (std::size_t i = depth; i-- > 0;) {
      PoppedBinding<int> popped = env.pop();
      EXPECT_EQ(popped.name, "n" + std::to_string(i));
      EXPECT_EQ(popped.value, static_cast<int>(i));
      EXPECT_EQ(popped.accessed, i % 2 == 0);
      EXPECT_EQ(env.lookup(popped.name), nullptr) << "popped name still found";
      if (i > 0) {
        // Looking up "n0" here does not disturb the flag pattern, since it is even and already
        // read.
        EXPECT_NE(env.lookup("n0"), nullptr);
      }
    }
    EXPECT_EQ(drain(env), std::vector<std::string>{});
    ASSERT_TRUE(env.push("n1", 1)) << "a popped name binds again";
  }
}

}  // namespace
}  // namespace environment_test
}  // namespace base
