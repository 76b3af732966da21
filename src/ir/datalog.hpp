#pragma once
// A small semi-naive Datalog fixpoint engine: relations are sorted sets of
// tuples, variables grow by joins, and an iteration repeats its rules until
// no variable gains a tuple. Constant propagation states its analysis as
// rules over expression ids on top of it.
//
// Use:
//
//     ir::Iteration iteration;
//     auto reach = iteration.variable<std::pair<int, int>>("reach");
//     reach.insert(ir::Relation<std::pair<int, int>>(edges));
//     while (iteration.changed()) {
//       ir::join_into(reach, edges_by_source, reach,
//                     [](int, int from, int to) { return std::pair{to, from}; });
//     }
//     ir::Relation<std::pair<int, int>> result = reach.complete();
//
// Semi-naive: each variable splits its tuples into `stable` (seen by earlier
// rounds), `recent` (new in the last round) and `to_add` (produced in this
// round). A join only combines pairs in which at least one side is recent,
// so no derivation is repeated.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace ir {

/// A set of tuples, kept sorted and free of duplicates.
template <typename Tuple>
class Relation {
 public:
  Relation() = default;
  /// Sorts `tuples` and drops duplicates.
  explicit Relation(std::vector<Tuple> tuples) : elements_(std::move(tuples)) {
    std::sort(elements_.begin(), elements_.end());
    elements_.erase(std::unique(elements_.begin(), elements_.end()), elements_.end());
  }

  /// The tuples in ascending order.
  const std::vector<Tuple>& elements() const { return elements_; }
  std::size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }
  auto begin() const { return elements_.begin(); }
  auto end() const { return elements_.end(); }

  /// The union of two relations.
  static Relation merge(Relation a, Relation b) {
    Relation out;
    out.elements_.reserve(a.size() + b.size());
    std::set_union(std::make_move_iterator(a.elements_.begin()),
                   std::make_move_iterator(a.elements_.end()),
                   std::make_move_iterator(b.elements_.begin()),
                   std::make_move_iterator(b.elements_.end()),
                   std::back_inserter(out.elements_));
    return out;
  }

  /// The tuples of this relation that `other` does not hold.
  Relation minus(const Relation& other) const {
    Relation out;
    std::set_difference(elements_.begin(), elements_.end(), other.elements_.begin(),
                        other.elements_.end(), std::back_inserter(out.elements_));
    return out;
  }

  bool contains(const Tuple& tuple) const {
    return std::binary_search(elements_.begin(), elements_.end(), tuple);
  }

  friend bool operator==(const Relation&, const Relation&) = default;

 private:
  std::vector<Tuple> elements_;
};

/// What an iteration needs of every variable it drives, whatever its tuples.
class VariableBase {
 public:
  virtual ~VariableBase() = default;
  /// Ends a round: recent tuples become stable and this round's new tuples
  /// become recent. True when some tuple became recent.
  virtual bool changed() = 0;
};

/// The growing contents of one named relation variable.
template <typename Tuple>
struct VariableState : VariableBase {
  std::string name;
  /// Tuples known before the last round, in batches that are merged as
  /// they grow (a batch is never smaller than the one after it).
  std::vector<Relation<Tuple>> stable;
  /// Tuples first derived in the last round.
  Relation<Tuple> recent;
  /// Tuples derived in the current round, not yet checked for novelty.
  std::vector<Relation<Tuple>> to_add;

  bool changed() override {
    if (!recent.empty()) {
      Relation<Tuple> batch = std::move(recent);
      recent = Relation<Tuple>();
      // Keep batches of decreasing size so that merging stays cheap.
      while (!stable.empty() && stable.back().size() <= 2 * batch.size()) {
        batch = Relation<Tuple>::merge(std::move(stable.back()), std::move(batch));
        stable.pop_back();
      }
      stable.push_back(std::move(batch));
    }
    Relation<Tuple> fresh;
    for (Relation<Tuple>& added : to_add) {
      fresh = Relation<Tuple>::merge(std::move(fresh), std::move(added));
    }
    to_add.clear();
    for (const Relation<Tuple>& batch : stable) fresh = fresh.minus(batch);
    recent = std::move(fresh);
    return !recent.empty();
  }
};

/// A handle on a relation variable registered with an `Iteration`; copies
/// share the variable.
template <typename Tuple>
class RelationVariable {
 public:
  explicit RelationVariable(std::shared_ptr<VariableState<Tuple>> state)
      : state_(std::move(state)) {}

  const std::string& name() const { return state_->name; }

  /// Adds the tuples of `relation`; they take part from the next round on.
  void insert(Relation<Tuple> relation) const {
    if (!relation.empty()) state_->to_add.push_back(std::move(relation));
  }

  /// The final contents, once the iteration has reached its fixpoint (no
  /// recent or pending tuples). A broken invariant otherwise.
  Relation<Tuple> complete() const {
    if (!state_->recent.empty() || !state_->to_add.empty()) {
      base::broken_invariant("Datalog variable '" + state_->name +
                               "' completed before its fixpoint");
    }
    Relation<Tuple> result;
    for (const Relation<Tuple>& batch : state_->stable) {
      result = Relation<Tuple>::merge(std::move(result), batch);
    }
    return result;
  }

  VariableState<Tuple>& state() const { return *state_; }

 private:
  std::shared_ptr<VariableState<Tuple>> state_;
};

/// A set of variables evaluated together to a fixpoint.
class Iteration {
 public:
  /// Registers a new, empty variable.
  template <typename Tuple>
  RelationVariable<Tuple> variable(std::string name) {
    auto state = std::make_shared<VariableState<Tuple>>();
    state->name = std::move(name);
    variables_.push_back(state);
    return RelationVariable<Tuple>(std::move(state));
  }

  /// Ends a round in every variable; true when some variable gained tuples
  /// in the round that just ended (so the rules must run again).
  bool changed() {
    bool any = false;
    for (const std::shared_ptr<VariableBase>& variable : variables_) {
      // Every variable must advance, so no short cut.
      if (variable->changed()) any = true;
    }
    return any;
  }

 private:
  std::vector<std::shared_ptr<VariableBase>> variables_;
};

namespace datalog_detail {

/// Calls `on_match(key, a_value, b_value)` for every pair of tuples of two
/// sorted ranges of (key, value) pairs that share their key.
template <typename A, typename B, typename OnMatch>
void join_sorted(const std::vector<A>& a, const std::vector<B>& b, OnMatch&& on_match) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].first < b[j].first) {
      ++i;
    } else if (b[j].first < a[i].first) {
      ++j;
    } else {
      const auto& key = a[i].first;
      std::size_t i_end = i;
      while (i_end < a.size() && !(key < a[i_end].first)) ++i_end;
      std::size_t j_end = j;
      while (j_end < b.size() && !(key < b[j_end].first)) ++j_end;
      for (std::size_t x = i; x < i_end; ++x) {
        for (std::size_t y = j; y < j_end; ++y) on_match(key, a[x].second, b[y].second);
      }
      i = i_end;
      j = j_end;
    }
  }
}

}  // namespace datalog_detail

/// Joins two variables of (key, value) pairs on their keys: for each match
/// not seen in an earlier round, adds `step(key, left_value, right_value)`
/// to `output`. The output may be one of the inputs.
template <typename K, typename V1, typename V2, typename Out, typename Step>
void join_into(const RelationVariable<std::pair<K, V1>>& left,
               const RelationVariable<std::pair<K, V2>>& right,
               const RelationVariable<Out>& output, Step&& step) {
  std::vector<Out> results;
  auto emit = [&](const K& key, const V1& l, const V2& r) { results.push_back(step(key, l, r)); };
  const auto& left_recent = left.state().recent.elements();
  const auto& right_recent = right.state().recent.elements();
  for (const auto& batch : right.state().stable) {
    datalog_detail::join_sorted(left_recent, batch.elements(), emit);
  }
  for (const auto& batch : left.state().stable) {
    datalog_detail::join_sorted(batch.elements(), right_recent, emit);
  }
  datalog_detail::join_sorted(left_recent, right_recent, emit);
  output.insert(Relation<Out>(std::move(results)));
}

/// Joins a variable of (key, value) pairs with a fixed relation of (key,
/// value) pairs: for each recent tuple of the variable and each matching
/// pair, adds `step(key, variable_value, relation_value)` to `output`.
template <typename K, typename V1, typename V2, typename Out, typename Step>
void join_into(const RelationVariable<std::pair<K, V1>>& left,
               const Relation<std::pair<K, V2>>& right, const RelationVariable<Out>& output,
               Step&& step) {
  std::vector<Out> results;
  datalog_detail::join_sorted(left.state().recent.elements(), right.elements(),
                              [&](const K& key, const V1& l, const V2& r) {
                                results.push_back(step(key, l, r));
                              });
  output.insert(Relation<Out>(std::move(results)));
}

}  // namespace ir
