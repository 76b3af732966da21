#include "program/toposorter.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace program {
namespace toposorter_test {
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
  // Nobody imports "a" any more: it has no entry left.
  EXPECT_FALSE(sorter.dependents().contains("a"));
  EXPECT_EQ(sorter.update_node("a", {}), (Components{{"a"}}));
}

TEST(TopoSorterTest, AForgottenNodeLeavesNothingBehindUnlessItIsStillImported) {
  Sorter sorter;
  sorter.update_node("page", {"card", "layout"});
  sorter.update_node("card", {"icon"});
  sorter.update_node("layout", {"layout"});
  auto holds = [&sorter](const std::string& node) {
    if (sorter.dependents().contains(node) || sorter.imports().contains(node)) return true;
    for (const auto& [imported, importers] : sorter.dependents()) {
      if (importers.contains(node)) return true;
    }
    return false;
  };

  // "card" is still imported by "page": its entry stays, so that the page
  // is checked again when it comes back; its own edge to "icon" goes, and
  // with it "icon", which nothing else imports.
  sorter.forget_node("card");
  EXPECT_EQ(sorter.dependents().at("card"), (Sorter::Set{"page"}));
  EXPECT_FALSE(sorter.imports().contains("card"));
  EXPECT_FALSE(holds("icon"));

  // A node that imports itself goes whole.
  sorter.forget_node("layout");
  EXPECT_EQ(sorter.dependents().at("layout"), (Sorter::Set{"page"}));
  sorter.update_node("page", {"card"});
  EXPECT_FALSE(holds("layout"));

  sorter.forget_node("page");
  for (const char* node : {"page", "card", "layout", "icon"}) EXPECT_FALSE(holds(node)) << node;
  EXPECT_TRUE(sorter.dependents().empty());
  EXPECT_TRUE(sorter.imports().empty());

  // Back again, everything works as for a fresh graph.
  sorter.update_node("page", {"card"});
  EXPECT_EQ(sorter.update_node("card", {}), (Components{{"card"}, {"page"}}));
}

// Every returned component must come after the components it imports from,
// whatever order the hash sets iterate in.
TEST(TopoSorterTest, LargerGraphKeepsDependenciesFirst) {
  Sorter sorter;
  const int n = 60;
  std::vector<Sorter::Set> imports(n);
  for (int i = 1; i < n; ++i) {
    imports[i].insert("m" + std::to_string(i / 2));
    if (i > 3) imports[i].insert("m" + std::to_string(i - 3));
  }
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

// A hash that counts its calls, to see how much of the graph an update
// touches without timing it.
struct CountingHash {
  static inline std::size_t calls = 0;
  std::size_t operator()(const std::string& s) const {
    ++calls;
    return std::hash<std::string>()(s);
  }
};

TEST(TopoSorterTest, UpdateTouchesOnlyItsOwnEdgesNotEveryModule) {
  TopoSorter<std::string, CountingHash> sorter;
  const int n = 2000;
  for (int i = 0; i < n; ++i) sorter.update_node("page" + std::to_string(i), {"part" + std::to_string(i)});
  ASSERT_EQ(sorter.dependents().size(), static_cast<std::size_t>(n));

  CountingHash::calls = 0;
  EXPECT_EQ(sorter.update_node("page7", {"part8"}).size(), 1u);
  EXPECT_EQ(sorter.update_node("fresh", {}).size(), 1u);
  // A few per node touched, against one per known module for a full scan.
  EXPECT_LT(CountingHash::calls, 100u);
  EXPECT_FALSE(sorter.dependents().contains("part7"));
  EXPECT_EQ(sorter.dependents().at("part8"), (TopoSorter<std::string, CountingHash>::Set{"page7", "page8"}));
}

// Runs `body` on a thread whose stack is `stack_bytes` and waits for it.
void run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, &body), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(TopoSorterTest, LongImportChainOnASmallStack) {
  // m<i+1> imports m<i>: updating m0 walks the whole chain of importers.
  const int n = 50000;
  Components result;
  run_with_stack(1 << 20, [&] {
    Sorter sorter;
    for (int i = 1; i < n; ++i) sorter.update_node("m" + std::to_string(i), {"m" + std::to_string(i - 1)});
    result = sorter.update_node("m0", {});
  });
  ASSERT_EQ(result.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(result[static_cast<std::size_t>(i)], (std::vector<std::string>{"m" + std::to_string(i)})) << i;
  }
}

TEST(TopoSorterTest, LongCycleIsOneComponentOnASmallStack) {
  const int n = 20000;
  Components result;
  run_with_stack(1 << 20, [&] {
    Sorter sorter;
    for (int i = 1; i < n; ++i) sorter.update_node("m" + std::to_string(i), {"m" + std::to_string(i - 1)});
    result = sorter.update_node("m0", {"m" + std::to_string(n - 1)});
  });
  ASSERT_EQ(result.size(), 1u);
  std::vector<std::string> expected;
  for (int i = 0; i < n; ++i) expected.push_back("m" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(result[0], expected);
}

}  // namespace
}  // namespace toposorter_test
}  // namespace program
