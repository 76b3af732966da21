/*
 * Checks that updating one module returns it together with whatever imports it, directly or
 * through others, grouped into components with the imported ones first. Each test starts with an
 * empty sorter, feeds it edges through update_node and compares the returned list, while
 * dependents() shows the stored edges from a module to its importers. Edges persist between calls,
 * so the order of updates is part of what a test checks.
 */
#include "kiv/toposorter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

using Sorter = TopoSorter<std::string>;
using Components = std::vector<std::vector<std::string>>;

TEST(TopoSorterTest, FirstUpdateOfUnimportedModuleIsItsOwnComponent) {
  Sorter sorter;
  EXPECT_EQ(sorter.update_node("a", {}), (Components{{"a"}}));
  EXPECT_TRUE(sorter.dependents().empty());
}

TEST(TopoSorterTest, ImporterUpdatedBeforeImportedModule) {
  Sorter sorter;
  // No update has named a yet, so only b comes back, but the edge is kept under a. That is how the
  // later update of a finds b.
  EXPECT_EQ(sorter.update_node("b", {"a"}), (Components{{"b"}}));
  ASSERT_EQ(sorter.dependents().count("a"), 1u);
  EXPECT_EQ(sorter.dependents().at("a"), (Sorter::Set{"b"}));
  EXPECT_EQ(sorter.update_node("a", {}), (Components{{"a"}, {"b"}}));
}

TEST(TopoSorterTest, ImportedButNeverUpdatedModuleIsNeverReturned) {
  Sorter sorter;
  sorter.update_node("b", {"a"});
  EXPECT_EQ(sorter.update_node("c", {"b", "a"}), (Components{{"c"}}));
  EXPECT_EQ(sorter.update_node("b", {"a"}), (Components{{"b"}, {"c"}}));
}

TEST(TopoSorterTest, ChainComesBackInDependencyOrder) {
  Sorter sorter;
  sorter.update_node("c", {"b"});
  sorter.update_node("b", {"a"});
  sorter.update_node("a", {});
  EXPECT_EQ(sorter.update_node("a", {}), (Components{{"a"}, {"b"}, {"c"}}));
  // Only importers are followed. Nothing imports c, so b and a stay out of the result.
  EXPECT_EQ(sorter.update_node("c", {"b"}), (Components{{"c"}}));
}

TEST(TopoSorterTest, DiamondPutsTheSharedImporterLast) {
  Sorter sorter;
  sorter.update_node("b", {"a"});
  sorter.update_node("c", {"a"});
  sorter.update_node("d", {"b", "c"});
  Components result = sorter.update_node("a", {});
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result.front(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(result.back(), (std::vector<std::string>{"d"}));
  // b and c do not import each other, so either order is valid. The size check above keeps this
  // range inside the result.
  Components middle(result.begin() + 1, result.begin() + 3);
  EXPECT_TRUE(middle == (Components{{"b"}, {"c"}}) || middle == (Components{{"c"}, {"b"}}));
}

TEST(TopoSorterTest, CycleIsOneComponentSortedAscending) {
  Sorter sorter;
  sorter.update_node("b", {"a"});
  EXPECT_EQ(sorter.update_node("a", {"b"}), (Components{{"a", "b"}}));
  EXPECT_EQ(sorter.update_node("b", {"a"}), (Components{{"a", "b"}}));
}

TEST(TopoSorterTest, CycleWithImportersComesBeforeThem) {
  Sorter sorter;
  sorter.update_node("z", {"y"});
  sorter.update_node("x", {"z"});
  sorter.update_node("page", {"x"});
  sorter.update_node("y", {"x"});
  // y -> z -> x -> y is a cycle, page imports x.
  EXPECT_EQ(sorter.update_node("x", {"z"}), (Components{{"x", "y", "z"}, {"page"}}));
}

TEST(TopoSorterTest, SelfImportIsAComponentOfOne) {
  Sorter sorter;
  EXPECT_EQ(sorter.update_node("a", {"a"}), (Components{{"a"}}));
  EXPECT_EQ(sorter.dependents().at("a"), (Sorter::Set{"a"}));
  EXPECT_EQ(sorter.update_node("a", {"a"}), (Components{{"a"}}));
}

TEST(TopoSorterTest, EmptyImportsForgetOldEdges) {
  Sorter sorter;
  sorter.update_node("b", {"a"});
  sorter.update_node("b", {});
  // at() throws for a missing key, so the entry for a must remain, with an empty set.
  EXPECT_TRUE(sorter.dependents().at("a").empty());
  EXPECT_EQ(sorter.update_node("a", {}), (Components{{"a"}}));
}

// Every returned component must come after the components it imports from,
// whatever order the hash sets iterate in.
TEST(TopoSorterTest, LargerGraphKeepsDependenciesFirst) {
  Sorter sorter;
  const int n = 60;
  std::vector<Sorter::Set> imports(n);
  for (int i = 1; i < n; ++i) {
    // For example, m10 imports m5 and m7. Edges point only to lower numbers, so no cycle can form
    // and every module leads back to m0. For i = 5 both rules give m2, which the set holds once.
    imports[i].insert("m" + std::to_string(i / 2));
    if (i > 3) imports[i].insert("m" + std::to_string(i - 3));
  }
  // Going down registers each importer before the modules it imports.
  for (int i = n - 1; i >= 0; --i) sorter.update_node("m" + std::to_string(i), imports[i]);
  Components result = sorter.update_node("m0", imports[0]);
  ASSERT_EQ(result.size(), static_cast<size_t>(n));
  std::unordered_map<std::string, size_t> position;
  for (size_t p = 0; p < result.size(); ++p) {
    ASSERT_EQ(result[p].size(), 1u);
    position[result[p][0]] = p;
  }
  EXPECT_EQ(result[0][0], "m0");
  for (int i = 0; i < n; ++i) {
    for (const std::string& imported : imports[i]) {
      EXPECT_LT(position.at(imported), position.at("m" + std::to_string(i))) << i;
    }
  }
}

}  // namespace
}  // namespace kiv
