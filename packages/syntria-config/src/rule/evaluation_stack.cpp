#include "rule/evaluation_stack.h"

#include <algorithm>

namespace syntria::rule_match {

void LevelHits::set(std::uint32_t level, std::uint64_t value) {
  if (level > leaves_) {
    if (value == 0) return;
    std::uint32_t leaves = leaves_ == 0 ? 64 : leaves_;
    while (leaves < level) leaves *= 2;
    std::vector<std::uint64_t> tree(2 * static_cast<std::size_t>(leaves), 0);
    for (std::uint32_t i = 0; i < leaves_; ++i) tree[leaves + i] = tree_[leaves_ + i];
    for (std::size_t i = leaves - 1; i > 0; --i) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
    tree_ = std::move(tree);
    leaves_ = leaves;
  }
  std::size_t at = leaves_ + level - 1;
  tree_[at] = value;
  for (at /= 2; at > 0; at /= 2) tree_[at] = std::max(tree_[2 * at], tree_[2 * at + 1]);
}

std::uint32_t LevelHits::deepest_after(std::uint32_t limit, std::uint64_t after) const {
  limit = std::min(limit, leaves_);
  if (limit == 0) return 0;
  // The nodes that cover levels 1..limit, met from the right: the first
  // one holding a value above `after` holds the answer in its rightmost
  // such leaf.
  std::size_t lo = leaves_;
  std::size_t hi = leaves_ + limit;
  std::size_t found = 0;
  std::size_t left[64];
  std::size_t lefts = 0;
  while (lo < hi && found == 0) {
    if (hi & 1) {
      --hi;
      if (tree_[hi] > after) found = hi;
    }
    if (lo & 1) left[lefts++] = lo++;
    lo /= 2;
    hi /= 2;
  }
  while (found == 0 && lefts > 0) {
    const std::size_t node = left[--lefts];
    if (tree_[node] > after) found = node;
  }
  if (found == 0) return 0;
  while (found < leaves_) found = tree_[2 * found + 1] > after ? 2 * found + 1 : 2 * found;
  return static_cast<std::uint32_t>(found - leaves_ + 1);
}

std::uint32_t EvaluationStack::begin_evaluation() {
  const auto level = static_cast<std::uint32_t>(evaluations_.size() + 1);
  instances_.push_back(Instance{level, evaluations_.empty() ? 0 : evaluations_.back(), Ended::No, false});
  evaluations_.push_back(instances_.size() - 1);
  return level;
}

void EvaluationStack::end_evaluation(bool like_a_cut) {
  const auto level = static_cast<std::uint32_t>(evaluations_.size());
  // Nothing outside this evaluation depends on hits of it.
  if (hits_.at(level) != 0) hits_.set(level, 0);
  Instance& ending = instances_[evaluations_.back()];
  ending.ended = like_a_cut ? Ended::LikeACut : Ended::Otherwise;
  if (!ending.hit && evaluations_.back() + 1 == instances_.size()) instances_.pop_back();
  evaluations_.pop_back();
}

bool EvaluationStack::still_holds(DependsOn& on) {
  // Past the evaluations that ended like a cut, down to one that is in
  // progress (or to none: the outcome holds for the rest of the match) or
  // that ended otherwise; those passed are skipped from then on.
  std::uint64_t at = on.instance;
  while (at != 0 && instances_[at].ended == Ended::LikeACut) at = instances_[at].below;
  for (std::uint64_t step = on.instance; step != at;) {
    const std::uint64_t next = instances_[step].below;
    instances_[step].below = at;
    step = next;
  }
  if (at != 0 && instances_[at].ended != Ended::No) return false;
  on = DependsOn{instances_[at].level, at};
  return true;
}

void EvaluationStack::note_hit(std::uint32_t level) {
  note_cut();
  instances_[evaluations_[level - 1]].hit = true;
  hits_.set(level, cuts_);
}

DependsOn EvaluationStack::dependence_since(std::uint64_t cuts_before) const {
  // Levels above the current stack have ended, and their hits were
  // cleared: the deepest level hit since is one in progress now.
  const std::uint32_t level = hits_.deepest_after(static_cast<std::uint32_t>(evaluations_.size()), cuts_before);
  if (level == 0) return {};
  return DependsOn{level, evaluations_[level - 1]};
}

bool EvaluationStack::recalled_still_holds(DependsOn& on) {
  if (on.level != 0 && !still_holds(on)) return false;
  // What recalls it depends on what it depended on.
  if (on.level != 0) {
    note_hit(on.level);
  } else {
    note_cut();
  }
  return true;
}

}  // namespace syntria::rule_match
