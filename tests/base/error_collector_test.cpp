/*
 * Pins that the collector keeps insertion order and duplicates across push and extend, and that
 * clear empties it.
 */
#include "base/error_collector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace error_collector_test {
namespace {

TEST(ErrorCollector, KeepsEqualErrorsInOrderAndClears) {
  base::ErrorCollector<std::string> collector;
  EXPECT_TRUE(collector.empty());
  collector.push("same");
  collector.push("same");
  std::vector<std::string> more{"b", "a"};
  collector.extend(more);
  // A temporary sequence is accepted as well as the lvalue above.
  collector.extend(std::vector<std::string>{"c"});
  EXPECT_EQ(collector.errors(), (std::vector<std::string>{"same", "same", "b", "a", "c"}));
  EXPECT_EQ(more.size(), 2u);
  EXPECT_EQ(more[0], "b");  // an lvalue sequence is copied, not moved from
  collector.clear();
  EXPECT_TRUE(collector.errors().empty());
}

}  // namespace
}  // namespace error_collector_test
