/*
 * Checks relations, which are sorted lists of distinct tuples, and the iteration that repeats
 * joins until they add nothing new. The tests share one order of calls: insert the starting
 * tuples, join inside a loop on `changed()`, and read `complete()` once that has returned false.
 * Joins match on the first member of a pair, so paths are stored flipped where their end is the
 * key. Reachability results are compared with a plain closure over sets.
 */
#include "ir/datalog.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace datalog_test {
namespace {

using Pair = std::pair<int, int>;

TEST(DatalogRelation, SortsAndDropsDuplicates) {
  ir::Relation<Pair> relation({{3, 1}, {1, 2}, {3, 1}, {1, 1}});
  EXPECT_EQ(relation.elements(), (std::vector<Pair>{{1, 1}, {1, 2}, {3, 1}}));
  EXPECT_TRUE(relation.contains({1, 2}));
  EXPECT_FALSE(relation.contains({2, 1}));
}

TEST(DatalogRelation, MergeAndMinus) {
  ir::Relation<int> a({1, 3, 5});
  ir::Relation<int> b({2, 3, 4});
  EXPECT_EQ(ir::Relation<int>::merge(a, b).elements(), (std::vector<int>{1, 2, 3, 4, 5}));
  // 2 and 4 occur only in `b`, so subtracting them changes nothing.
  EXPECT_EQ(a.minus(b).elements(), (std::vector<int>{1, 5}));
}

// Reference transitive closure by brute force.
std::set<Pair> closure(const std::vector<Pair>& edges) {
  std::set<Pair> result(edges.begin(), edges.end());
  bool grew = true;
  while (grew) {
    grew = false;
    // The copy limits a round to the pairs known at its start. With 1-2, 2-3 and 3-4, the first
    // round adds 1-3 and 2-4, the second 1-4, and the third nothing, which ends the loop.
    std::set<Pair> snapshot = result;
    for (const Pair& a : snapshot) {
      for (const Pair& b : snapshot) {
        if (a.second == b.first && result.insert({a.first, b.second}).second) grew = true;
      }
    }
  }
  return result;
}

// reach(x, z) :- reach(x, y), edge(y, z): the static-relation join, with the
// variable's own output fed back.
TEST(DatalogIteration, TransitiveClosureWithStaticRelation) {
  const std::vector<std::vector<Pair>> graphs = {
      {},
      {{1, 2}},
      {{1, 2}, {2, 3}, {3, 4}, {4, 5}},
      {{1, 2}, {2, 1}},
      {{1, 2}, {2, 3}, {3, 1}, {3, 4}, {5, 5}, {6, 1}},
  };
  for (const auto& edges : graphs) {
    SCOPED_TRACE(edges.size());
    ir::Iteration iteration;
    // Keyed by the path's end so that it joins with edges keyed by source.
    auto reach_by_end = iteration.variable<Pair>("reach_by_end");
    std::vector<Pair> flipped;
    for (auto [from, to] : edges) flipped.push_back({to, from});
    reach_by_end.insert(ir::Relation<Pair>(flipped));
    ir::Relation<Pair> edge(edges);
    int rounds = 0;
    while (iteration.changed()) {
      ++rounds;
      // The step gets the shared key and then the other member of each side. (2, 1) and edge (2,
      // 3) give (3, 1), the path from 1 to 3, again keyed by its end so that the next round can
      // extend it.
      ir::join_into(reach_by_end, edge, reach_by_end,
                    [](int, int start, int next) { return Pair{next, start}; });
    }
    std::set<Pair> got;
    for (auto [end, start] : reach_by_end.complete()) got.insert({start, end});
    EXPECT_EQ(got, closure(edges));
    // Paths grow by an edge a round and need no edge twice, so this bound also fails a loop that
    // keeps going round a cycle.
    EXPECT_LE(rounds, static_cast<int>(edges.size()) + 1);
  }
}

// path(x, z) :- path(x, y), path(y, z): both inputs are variables, and new
// tuples on either side meet old ones on the other.
TEST(DatalogIteration, JoinOfTwoVariablesFindsEveryDerivation) {
  const std::vector<Pair> edges = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}};
  ir::Iteration iteration;
  auto by_start = iteration.variable<Pair>("by_start");
  auto by_end = iteration.variable<Pair>("by_end");
  std::vector<Pair> flipped;
  for (auto [from, to] : edges) flipped.push_back({to, from});
  by_start.insert(ir::Relation<Pair>(edges));
  by_end.insert(ir::Relation<Pair>(flipped));
  while (iteration.changed()) {
    // by_end(y, x), by_start(y, z) => path(x, z).
    ir::join_into(by_end, by_start, by_start, [](int, int x, int z) { return Pair{x, z}; });
    // The same rule with the result flipped keeps both variables holding the same paths. Without
    // it `by_end` would stay at the single edges, and long paths would no longer be joined to long
    // paths.
    ir::join_into(by_end, by_start, by_end, [](int, int x, int z) { return Pair{z, x}; });
  }
  std::set<Pair> got;
  for (const Pair& p : by_start.complete()) got.insert(p);
  EXPECT_EQ(got, closure(edges));
}

TEST(DatalogIteration, StopsWhenNothingIsAdded) {
  ir::Iteration iteration;
  auto facts = iteration.variable<int>("facts");
  EXPECT_FALSE(iteration.changed());
  facts.insert(ir::Relation<int>({1, 2}));
  EXPECT_TRUE(iteration.changed());
  // The same tuples again are not new.
  facts.insert(ir::Relation<int>({1, 2}));
  // A repeated insert must not count as a change, or a loop whose rules derive old tuples again
  // would not end.
  EXPECT_FALSE(iteration.changed());
  EXPECT_EQ(facts.complete().elements(), (std::vector<int>{1, 2}));
  EXPECT_EQ(facts.name(), "facts");
}

TEST(DatalogIteration, StringValuedTuples) {
  // const(x, v), copy(x, y) => const(y, v), through a chain.
  using Fact = std::pair<unsigned, std::string>;
  ir::Iteration iteration;
  auto value = iteration.variable<Fact>("value");
  value.insert(ir::Relation<Fact>({{1, "a"}, {10, "b"}}));
  ir::Relation<std::pair<unsigned, unsigned>> copy({{1, 2}, {2, 3}, {3, 4}, {10, 3}});
  while (iteration.changed()) {
    ir::join_into(value, copy, value,
                  [](unsigned, const std::string& v, unsigned to) { return Fact{to, v}; });
  }
  // A key may hold several values: 3 receives "a" through 2 and "b" from 10, and passes both on to
  // 4.
  EXPECT_EQ(value.complete().elements(),
            (std::vector<Fact>{{1, "a"}, {2, "a"}, {3, "a"}, {3, "b"}, {4, "a"}, {4, "b"}, {10, "b"}}));
}

TEST(DatalogIteration, CompletingBeforeTheFixpointIsABrokenInvariant) {
  ir::Iteration iteration;
  auto facts = iteration.variable<int>("facts");
  facts.insert(ir::Relation<int>({1}));
  // The inserted tuple is still pending, as `changed()` has not yet returned false.
  EXPECT_THROW((void)facts.complete(), base::InvariantViolation);
}

}  // namespace
}  // namespace datalog_test
