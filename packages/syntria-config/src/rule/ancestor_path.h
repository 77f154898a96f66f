// The ancestor path of a scan: the ancestors of the node last asked for,
// root first, found from the deepest one the path already holds, with a
// tree cursor on that node so that the next node in pre-order is reached in
// a step or two. Each node of the path keeps what searches learnt there:
// the outcomes of `inside` searches that start at it, and the nthChild
// lists of its children.
//
// Kept for the scan, over one tree at a time: a node asked for in another
// tree starts the path afresh. Every node the path keeps above the deepest
// common ancestor of the nodes asked for stays, with what it holds; those
// below are dropped when the path moves away. Changed by ancestors_of, and
// by the `inside` and nthChild matchers through the memos of its nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rule/evaluation_stack.h"
#include "rule/evaluation_outcome.h"
#include "syntria-core/work_budget.h"

namespace syntria::rule_match {

// The list of an nthChild rule at one parent (its named children, or
// those its ofRule matches, in order) as the place of each node in it,
// sorted by node.
struct SiblingPlaces {
  struct Place {
    const void* node;
    std::uint32_t index;
  };
  std::vector<Place> places;
  std::uint32_t size = 0;
};

// The list of an nthChild rule at the path node holding it, built from
// captures whose values for the names of its ofRule digest to `bound` (0:
// none bound), with what building it left in the captures (the names'
// final states and the "secondary" nodes appended).
// A list whose building cut a loop short holds within the match it was
// built in (`match`), while what it depends on holds, for the captures
// other than the names of its ofRule it was built under (`context`, null:
// none), as the searches of the memo's cut outcomes do.
struct SiblingsMemo {
  const void* rule = nullptr;
  SiblingPlaces places;
  std::uint64_t bound = 0;
  EvaluationOutcome outcome;
  bool cut = false;
  std::uint64_t match = 0;
  DependsOn on;
  std::shared_ptr<const CaptureEnv> context;
};

class AncestorPath {
 public:
  // Makes the path hold the ancestors of `node`, root first, and returns
  // their number: the ancestors are node(0) .. node(n - 1). The steps taken
  // over the tree are spent from `work`. Nodes of the path stay valid until
  // a later call changes them, which keeps every node above the deepest
  // common ancestor.
  std::size_t ancestors_of(const SyntaxNode& node, WorkBudget& work);
  std::size_t size() const { return path_.size(); }
  const TSNode& node(std::size_t index) const { return path_[index].node; }
  // True when the path still holds the node `id` at `index`: nested
  // evaluations may have moved it away since it was read.
  bool still_holds(std::size_t index, const void* id) const {
    return index < path_.size() && path_[index].node.id == id;
  }

  // The outcome remembered at the path node `index` of the `inside` search
  // of `relation` that starts there (with a field: reached from the child
  // `below`), searched with nothing bound that the inner rule reads and
  // nothing cut short; null when none is.
  const EvaluationOutcome* inside_outcome(std::size_t index, const void* relation, const void* below) const;
  // Remembers `outcome` as that search's, in place of the one kept for
  // `relation` there.
  void keep_inside_outcome(std::size_t index, const void* relation, const void* below, EvaluationOutcome outcome);

  // The nthChild lists kept at the path node `index`, for the lists of its
  // children: the nthChild matcher adds, replaces and drops them.
  std::vector<SiblingsMemo>& lists_at(std::size_t index) { return path_[index].lists; }

 private:
  // A remembered `inside` search (see inside_outcome).
  struct InsideMemo {
    const void* relation;
    const void* below;
    EvaluationOutcome outcome;
  };
  struct PathStep {
    TSNode node;
    std::vector<InsideMemo> insides;
    std::vector<SiblingsMemo> lists;
  };

  bool advance_cursor_to(TSNode target, std::size_t holder);
  void place_cursor(std::size_t from, TSNode target);

  const SyntaxTree* tree_ = nullptr;
  std::vector<PathStep> path_;
  // When live, on the node whose ancestors path_ holds (the last node the
  // path was extended to).
  TreeCursor cursor_;
  bool cursor_live_ = false;
  std::vector<TSNode> chain_;  // scratch of ancestors_of
};

}  // namespace syntria::rule_match
