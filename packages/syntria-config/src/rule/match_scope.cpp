// The ancestor path of a match scope: the ancestors of the node last asked
// for, root first, found from the deepest one the path already holds.
#include "rule/match_scope.h"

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

}  // namespace

std::size_t MatchScope::ancestors_of(const SyntaxNode& node) {
  const TSNode target = node.raw();
  if (path_tree_ != node.tree_ptr()) {
    path_.clear();
    path_tree_ = node.tree_ptr();
  }
  const std::uint32_t start = ts_node_start_byte(target);
  const std::uint32_t end = ts_node_end_byte(target);
  std::vector<TSNode>& chain = chain_;
  // An empty node may sit at the edge of several nodes' ranges: its
  // ancestors are followed from the root, as the tree itself defines them.
  const std::size_t known = start == end ? 0 : path_.size();
  for (std::size_t i = known; i > 0; --i) {
    const TSNode& at = path_[i - 1].node;
    if (at.id == target.id) return i - 1;
    if (ts_node_start_byte(at) > start || end > ts_node_end_byte(at)) continue;
    if (!descend_to(at, target, chain)) continue;
    path_.resize(i);
    for (const TSNode& step : chain) path_.push_back(PathStep{step, {}});
    return path_.size();
  }
  path_.clear();
  const TSNode root = node.tree().root_node().raw();
  if (root.id == target.id) return 0;
  path_.push_back(PathStep{root, {}});
  descend_to(root, target, chain);
  for (const TSNode& step : chain) path_.push_back(PathStep{step, {}});
  return path_.size();
}

bool MatchScope::searches(const Rule& rule) {
  if (auto it = searches_.find(&rule); it != searches_.end()) return it->second;
  bool found = false;
  std::vector<const Rule*> pending{&rule};
  while (!pending.empty() && !found) {
    const Rule& current = *pending.back();
    pending.pop_back();
    switch (current.tag()) {
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows:
      case RuleTag::Matches: found = true; break;
      case RuleTag::NthChild: found = current.get<RuleTag::NthChild>().of_rule != nullptr; break;
      default: for_each_nested_rule(current, [&](const Rule& nested) { pending.push_back(&nested); });
    }
  }
  searches_.emplace(&rule, found);
  return found;
}

}  // namespace syntria::rule_match
