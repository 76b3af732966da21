#pragma once
// The import graph of a project's modules and the order in which modules are
// checked again after one of them changes.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace kiv {

template <typename T, typename Hash>
class TopoSorter;

namespace toposorter {

/// The search state that one `TopoSorter::update_node` owns while it looks
/// for strongly connected components.
template <typename T, typename Hash = std::hash<T>>
struct TarjanState {
  std::uint32_t next_index = 0;
  std::vector<T> stack;
  std::unordered_map<T, std::uint32_t, Hash> index;
  std::unordered_map<T, std::uint32_t, Hash> low_link;
  std::unordered_set<T, Hash> on_stack;
  /// Finished components, each appended once its root is popped.
  std::vector<std::vector<T>> result;
};

/// Visits `v` and every node reachable from it through the sorter's
/// `dependents`, appending each finished component to `state.result`.
/// Recurses once per step along a chain of importers.
template <typename T, typename Hash>
void tarjan_scc(const T& v, const TopoSorter<T, Hash>& sorter, TarjanState<T, Hash>& state);

}  // namespace toposorter

/// The import graph: for each node, the nodes whose latest update listed it
/// among their imports. Edges point from the imported node to the importer.
template <typename T, typename Hash = std::hash<T>>
class TopoSorter {
 public:
  using Set = std::unordered_set<T, Hash>;
  /// One strongly connected component; several nodes form an import cycle.
  using Component = std::vector<T>;

  TopoSorter() = default;

  /// Records `imports` as the node's new imports and returns the components
  /// of the node and of every node that depends on it, directly or through
  /// others, each after the components it depends on; the node's own
  /// component comes first. A component of several nodes is sorted ascending.
  std::vector<Component> update_node(T node, Set imports);

  /// For each node, the nodes that import it. Entries are never removed.
  const std::unordered_map<T, Set, Hash>& dependents() const { return dependents_; }

 private:
  std::unordered_map<T, Set, Hash> dependents_;
};

template <typename T, typename Hash>
std::vector<typename TopoSorter<T, Hash>::Component> TopoSorter<T, Hash>::update_node(T node,
                                                                                      Set imports) {
  for (auto& [imported, importers] : dependents_) importers.erase(node);
  for (const T& imported : imports) dependents_[imported].insert(node);

  toposorter::TarjanState<T, Hash> state;
  toposorter::tarjan_scc(node, *this, state);
  std::reverse(state.result.begin(), state.result.end());
  return std::move(state.result);
}

template <typename T, typename Hash>
void toposorter::tarjan_scc(const T& v, const TopoSorter<T, Hash>& sorter,
                            TarjanState<T, Hash>& state) {
  const std::uint32_t v_index = state.next_index++;
  state.index.emplace(v, v_index);
  std::uint32_t v_low = v_index;
  state.stack.push_back(v);
  state.on_stack.insert(v);

  auto entry = sorter.dependents().find(v);
  if (entry != sorter.dependents().end()) {
    for (const T& w : entry->second) {
      auto w_index = state.index.find(w);
      if (w_index == state.index.end()) {
        tarjan_scc(w, sorter, state);
        v_low = std::min(v_low, state.low_link.at(w));
      } else if (state.on_stack.count(w) != 0) {
        v_low = std::min(v_low, w_index->second);
      }
    }
  }
  state.low_link[v] = v_low;

  if (v_low != v_index) return;
  std::vector<T> component;
  while (true) {
    if (state.stack.empty()) common::broken_invariant("Tarjan stack lost the component's root");
    T w = std::move(state.stack.back());
    state.stack.pop_back();
    state.on_stack.erase(w);
    const bool is_root = w == v;
    component.push_back(std::move(w));
    if (is_root) break;
  }
  if (component.size() > 1) std::stable_sort(component.begin(), component.end());
  state.result.push_back(std::move(component));
}

}  // namespace kiv
