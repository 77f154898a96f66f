#include "rule/ancestor_path.h"

#include "rule/preorder_cursor.h"

namespace syntria::rule_match {

namespace {

// Follows the children that hold `target` down from `from`, appending each
// to `chain`; true when the descent reached `target` (`from` is then one of
// its ancestors and `chain` the ancestors below it).
bool descend_to(TSNode from, TSNode target, std::vector<TSNode>& chain) {
  chain.clear();
  TSNode at = from;
  for (;;) {
    const TSNode next = ts_node_child_with_descendant(at, target);
    if (ts_node_is_null(next)) return false;
    if (next.id == target.id) return true;
    chain.push_back(next);
    at = next;
  }
}

// The path entries passed on the way up that count as a unit of work: one
// is a byte comparison, far cheaper than a rule evaluation.
constexpr std::size_t kPathEntriesPerUnit = 64;

}  // namespace

// Moves the cursor forward in pre-order to `target`, a non-empty node that
// the path entry holder - 1 holds, keeping the path the ancestors of the
// cursor's node; false when `target` is not ahead of the cursor within that
// entry.
bool AncestorPath::advance_cursor_to(TSNode target, std::size_t holder) {
  return advance_in_preorder(
      cursor_, target, [&](TSNode at) { path_.push_back(PathStep{at, {}, {}}); },
      [&](TreeCursor& cursor) {
        if (path_.size() <= holder || !cursor.goto_parent()) return false;
        path_.pop_back();
        return true;
      });
}

// Puts the cursor on `target`, whose ancestors the path holds, from the
// path entry `from` down.
void AncestorPath::place_cursor(std::size_t from, TSNode target) {
  cursor_.reset(path_[from].node);
  cursor_live_ = true;
  for (std::size_t i = from + 1; i <= path_.size(); ++i) {
    const TSNode step = i < path_.size() ? path_[i].node : target;
    const std::uint32_t start = ts_node_start_byte(step);
    bool moved =
        (start < ts_node_end_byte(step) && cursor_.goto_first_child_for_byte(start)) || cursor_.goto_first_child();
    while (moved && cursor_.current().id != step.id) moved = cursor_.goto_next_sibling();
    if (!moved) {
      cursor_live_ = false;
      return;
    }
  }
}

std::size_t AncestorPath::ancestors_of(const SyntaxNode& node, WorkBudget& work) {
  const TSNode target = node.raw();
  if (tree_ != node.tree_ptr()) {
    path_.clear();
    tree_ = node.tree_ptr();
    cursor_live_ = false;
  }
  const std::uint32_t start = ts_node_start_byte(target);
  const std::uint32_t end = ts_node_end_byte(target);
  std::vector<TSNode>& chain = chain_;
  // An empty node may sit at the edge of several nodes' ranges: its
  // ancestors are followed from the root, as the tree itself defines them.
  const std::size_t known = start == end ? 0 : path_.size();
  std::size_t holder = known;
  for (; holder > 0; --holder) {
    const TSNode& at = path_[holder - 1].node;
    if (at.id == target.id) {
      work.spend((known - holder) / kPathEntriesPerUnit);
      return holder - 1;
    }
    if (holds_range(at, start, end)) break;
  }
  work.spend((known - holder) / kPathEntriesPerUnit);
  // Successive nodes of a walk in pre-order are a step apart.
  if (holder > 0 && cursor_live_ && advance_cursor_to(target, holder)) return path_.size();
  for (std::size_t i = holder; i > 0; --i) {
    const TSNode& at = path_[i - 1].node;
    if (at.id == target.id) return i - 1;
    if (!holds_range(at, start, end)) continue;
    if (!descend_to(at, target, chain)) continue;
    work.spend(chain.size());
    path_.resize(i);
    for (const TSNode& step : chain) path_.push_back(PathStep{step, {}, {}});
    place_cursor(i - 1, target);
    return path_.size();
  }
  path_.clear();
  const TSNode root = node.tree().root_node().raw();
  if (root.id == target.id) {
    cursor_.reset(root);
    cursor_live_ = true;
    return 0;
  }
  path_.push_back(PathStep{root, {}, {}});
  descend_to(root, target, chain);
  work.spend(chain.size());
  for (const TSNode& step : chain) path_.push_back(PathStep{step, {}, {}});
  place_cursor(0, target);
  return path_.size();
}

const EvaluationOutcome* AncestorPath::inside_outcome(std::size_t index, const void* relation, const void* below) const {
  const EvaluationOutcome* known = nullptr;
  for (const InsideMemo& memo : path_[index].insides) {
    if (memo.relation == relation && memo.below == below) known = &memo.outcome;
  }
  return known;
}

void AncestorPath::keep_inside_outcome(std::size_t index, const void* relation, const void* below,
                                       EvaluationOutcome outcome) {
  for (InsideMemo& memo : path_[index].insides) {
    if (memo.relation != relation) continue;
    memo.below = below;
    memo.outcome = std::move(outcome);
    return;
  }
  path_[index].insides.push_back(InsideMemo{relation, below, std::move(outcome)});
}

}  // namespace syntria::rule_match
