#include "base/environment.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"
#include "xel/type.hpp"

namespace common {
namespace {

// Pops until the environment refuses; returns the names in pop order.
template <typename V>
std::vector<std::string> drain(Environment<V>& env) {
  std::vector<std::string> names;
  while (true) {
    try {
      names.push_back(env.pop().name);
    } catch (const common::InvariantViolation& e) {
      EXPECT_STREQ(e.what(), "Tried to pop from empty environment");
      return names;
    }
  }
}

TEST(EnvironmentTest, RefusesToRebindABoundName) {
  Environment<int> env;
  ASSERT_TRUE(env.push("a", 1));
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

}  // namespace
}  // namespace common
