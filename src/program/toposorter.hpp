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

namespace program {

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
/// Nodes are visited in the order a depth-first recursion would take, but
/// on an explicit stack: an import chain may be as long as the project.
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
  /// Costs the node's old and new imports plus the part of the graph that
  /// depends on it, not the number of known nodes.
  std::vector<Component> update_node(T node, Set imports);
  /// Records the new imports of several nodes at once and returns the
  /// components of those nodes and of every node that depends on any of
  /// them, each once and after the components it depends on.
  std::vector<Component> update_nodes(std::vector<std::pair<T, Set>> nodes);

  /// Forgets a node that is gone: its imports and, unless other nodes still
  /// import it, its entry. A node imported again, or updated again, starts
  /// afresh.
  void forget_node(const T& node);

  /// For each node, the nodes that import it; a node that nobody imports
  /// has no entry, so that names dropped in a long session do not pile up.
  const std::unordered_map<T, Set, Hash>& dependents() const { return dependents_; }
  /// Each updated node's latest imports.
  const std::unordered_map<T, Set, Hash>& imports() const { return imports_; }

 private:
  /// Records `imports` as the node's new imports.
  void relink(const T& node, Set imports);
  /// Removes the edges from each of `imports` to `node`.
  void unlink(const T& node, const Set& imports);

  std::unordered_map<T, Set, Hash> dependents_;
  /// Each updated node's latest imports, so that an update forgets exactly
  /// the edges it made last time.
  std::unordered_map<T, Set, Hash> imports_;
};

template <typename T, typename Hash>
void TopoSorter<T, Hash>::relink(const T& node, Set imports) {
  auto previous = imports_.find(node);
  if (previous != imports_.end()) unlink(node, previous->second);
  for (const T& imported : imports) dependents_[imported].insert(node);
  if (previous != imports_.end()) {
    previous->second = std::move(imports);
  } else {
    imports_.emplace(node, std::move(imports));
  }
}

template <typename T, typename Hash>
std::vector<typename TopoSorter<T, Hash>::Component> TopoSorter<T, Hash>::update_node(T node,
                                                                                      Set imports) {
  std::vector<std::pair<T, Set>> nodes;
  nodes.emplace_back(std::move(node), std::move(imports));
  return update_nodes(std::move(nodes));
}

template <typename T, typename Hash>
std::vector<typename TopoSorter<T, Hash>::Component> TopoSorter<T, Hash>::update_nodes(
    std::vector<std::pair<T, Set>> nodes) {
  for (auto& [node, imports] : nodes) relink(node, std::move(imports));
  // One search from every node: a component is finished only after every
  // component that depends on it, whichever search reached that one.
  toposorter::TarjanState<T, Hash> state;
  for (const auto& entry : nodes) {
    if (!state.index.contains(entry.first)) toposorter::tarjan_scc(entry.first, *this, state);
  }
  std::reverse(state.result.begin(), state.result.end());
  return std::move(state.result);
}

template <typename T, typename Hash>
void TopoSorter<T, Hash>::forget_node(const T& node) {
  auto previous = imports_.find(node);
  if (previous != imports_.end()) {
    unlink(node, previous->second);
    imports_.erase(previous);
  }
  auto own = dependents_.find(node);
  if (own != dependents_.end() && own->second.empty()) dependents_.erase(own);
}

template <typename T, typename Hash>
void TopoSorter<T, Hash>::unlink(const T& node, const Set& imports) {
  for (const T& imported : imports) {
    auto entry = dependents_.find(imported);
    if (entry == dependents_.end()) base::broken_invariant("An import edge has no entry in the graph");
    entry->second.erase(node);
    if (entry->second.empty()) dependents_.erase(entry);
  }
}

template <typename T, typename Hash>
void toposorter::tarjan_scc(const T& v, const TopoSorter<T, Hash>& sorter,
                            TarjanState<T, Hash>& state) {
  using Set = typename TopoSorter<T, Hash>::Set;
  static const Set no_dependents;

  // One frame per node whose dependents are still being walked: what a
  // recursive visit would keep in its locals.
  struct Frame {
    const T* node;
    typename Set::const_iterator next;
    typename Set::const_iterator end;
    std::uint32_t index;
    std::uint32_t low;
  };
  std::vector<Frame> frames;

  auto enter = [&](const T& node) {
    const std::uint32_t node_index = state.next_index++;
    state.index.emplace(node, node_index);
    state.stack.push_back(node);
    state.on_stack.insert(node);
    auto entry = sorter.dependents().find(node);
    const Set& dependents = entry != sorter.dependents().end() ? entry->second : no_dependents;
    frames.push_back({&node, dependents.begin(), dependents.end(), node_index, node_index});
  };

  enter(v);
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next != frame.end) {
      const T& w = *frame.next++;
      auto w_index = state.index.find(w);
      if (w_index == state.index.end()) {
        enter(w);  // invalidates `frame`
      } else if (state.on_stack.count(w) != 0) {
        frame.low = std::min(frame.low, w_index->second);
      }
      continue;
    }

    // Every dependent is done: finish the node as the recursion would return.
    const Frame done = frame;
    frames.pop_back();
    state.low_link[*done.node] = done.low;
    if (!frames.empty()) frames.back().low = std::min(frames.back().low, done.low);
    if (done.low != done.index) continue;

    std::vector<T> component;
    while (true) {
      if (state.stack.empty()) base::broken_invariant("Tarjan stack lost the component's root");
      T w = std::move(state.stack.back());
      state.stack.pop_back();
      state.on_stack.erase(w);
      const bool is_root = w == *done.node;
      component.push_back(std::move(w));
      if (is_root) break;
    }
    if (component.size() > 1) std::stable_sort(component.begin(), component.end());
    state.result.push_back(std::move(component));
  }
}

}  // namespace program
