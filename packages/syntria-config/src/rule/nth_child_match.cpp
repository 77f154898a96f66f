// Matching a built nthChild rule: the list of siblings it counts in (all
// named children, or those its ofRule matches), kept at the parent's node of
// the ancestor path, and the node's place in it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "rule/match_state.h"
#include "syntria-config/rule/nth_child.h"

namespace syntria::rule_match {

namespace {

// The named children of `parent` in order; with `of_rule`, only those at
// which it matches (tried at every named child with the caller's
// environment).
[[gnu::noinline]] std::vector<SyntaxNode> collect_matching_siblings(const SyntaxNode& parent, const Rule* of_rule,
                                                  CaptureEnvHandle& env, MatchState& scope) {
  std::vector<SyntaxNode> siblings;
  const SearchLevel level(scope.stack());
  ChildrenIter children = parent.children();
  while (std::optional<SyntaxNode> child = children.next()) {
    if (!scope.spend_work()) break;
    if (!child->is_named()) continue;
    if (!of_rule || match_rule_in(*of_rule, *child, env, scope)) siblings.push_back(*child);
  }
  return siblings;
}

// Children of one parent are distinct nodes: each has one place.
SiblingPlaces places_of(const std::vector<SyntaxNode>& list) {
  SiblingPlaces out;
  out.size = static_cast<std::uint32_t>(list.size());
  out.places.reserve(list.size());
  for (std::uint32_t i = 0; i < list.size(); ++i) out.places.push_back({list[i].id(), i});
  std::sort(out.places.begin(), out.places.end(), [](const SiblingPlaces::Place& a, const SiblingPlaces::Place& b) {
    return std::less<const void*>{}(a.node, b.node);
  });
  return out;
}

// The place of `node` in the list, counted from its end with `reverse`.
std::optional<std::uint32_t> place_in(const SiblingPlaces& list, const SyntaxNode& node, bool reverse) {
  auto it = std::lower_bound(list.places.begin(), list.places.end(), node.id(),
                             [](const SiblingPlaces::Place& place, const void* id) {
                               return std::less<const void*>{}(place.node, id);
                             });
  if (it == list.places.end() || it->node != node.id()) return std::nullopt;
  return reverse ? list.size - 1 - it->index : it->index;
}

std::optional<SyntaxNode> nth_answer(const NthChildRule& rule, std::optional<std::uint32_t> index,
                                     const SyntaxNode& node) {
  if (!index || !nth_position_matches(rule.formula.step, rule.formula.offset, static_cast<std::int32_t>(*index))) {
    return std::nullopt;
  }
  return node;
}

// The lists kept for one rule at one path node, each for other bound
// values: enough for the few sets of captures a scan meets there, while
// captures that differ at every try keep no more than this.
constexpr std::size_t kListsPerParent = 8;

// True when `memo` is the list of `rule` built from captures keyed as
// `keying`.
bool same_list(const SiblingsMemo& memo, const NthChildRule& rule, const OutcomeKeyBasis& keying) {
  if (memo.rule != &rule || memo.bound != keying.hash) return false;
  return keying.hash == 0 || (keying.values && memo.outcome.bound && *memo.outcome.bound == *keying.values);
}

}  // namespace

std::optional<SyntaxNode> match_nth_child(const NthChildRule& rule, const SyntaxNode& node,
                                          CaptureEnvHandle& env, MatchState& scope) {
  // The parent from the scope's ancestor path: asking the tree walks down
  // from the root past every earlier sibling.
  const std::size_t ancestors = scope.path().ancestors_of(node, scope.work_budget());
  if (ancestors == 0) return std::nullopt;
  const SyntaxNode parent(node.tree_ptr(), scope.path().node(ancestors - 1));
  // The list at a parent depends on the parent and on the values the
  // captures hold for the names ofRule reads, and building it leaves those
  // names and the "secondary" nodes as a replay of what it left would. It
  // is kept with the parent on the ancestor path while the path holds it,
  // so that the siblings of a wide list are walked once rather than once
  // for each of them.
  OutcomeKeyBasis keying;
  keying.usable = true;
  if (rule.of_rule) keying = scope.key_basis(*rule.of_rule, env.read());
  if (!keying.usable) {
    std::vector<SyntaxNode> siblings = collect_matching_siblings(parent, rule.of_rule.get(), env, scope);
    if (rule.reverse) std::reverse(siblings.begin(), siblings.end());
    std::optional<std::uint32_t> index;
    for (std::uint32_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i] == node) {
        index = i;
        break;
      }
    }
    return nth_answer(rule, index, node);
  }
  const std::size_t at = ancestors - 1;
  {
    std::vector<SiblingsMemo>& lists = scope.path().lists_at(at);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      SiblingsMemo& memo = lists[i];
      if (memo.rule != &rule) continue;
      if (memo.cut && memo.match != scope.stack().match_number()) {
        lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(i--));
        continue;
      }
      if (!same_list(memo, rule, keying)) continue;
      if (memo.cut) {
        if (!OutcomeMemo::in_cut_context(memo.context.get(), env.read(), keying.names)) continue;
        if (!scope.stack().recalled_still_holds(memo.on)) {
          lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(i--));
          continue;
        }
      }
      replay(memo.outcome, env);
      return nth_answer(rule, place_in(memo.places, node, rule.reverse), node);
    }
  }
  const std::uint64_t cuts = scope.stack().cuts();
  const SharedNodeList secondary_from = env.read().secondary;
  std::vector<SyntaxNode> siblings = collect_matching_siblings(parent, rule.of_rule.get(), env, scope);
  SiblingPlaces places = places_of(siblings);
  const std::optional<std::uint32_t> index = place_in(places, node, rule.reverse);
  // A list whose building cut a loop short holds within this match only,
  // while what the cuts hit holds. The related nodes its tries labelled
  // (matched or not, their nested searches labelling their own) are kept
  // shared, however many. Past kListsPerParent lists of the rule at the
  // parent, the first kept gives way: a list asked under other captures
  // is mostly asked again under the same (nested lists of one parent are
  // built under the captures of the list around them, and each rebuilt
  // at every try of that list would multiply the work per level). The
  // tries of ofRule may have moved the path.
  const bool cut = scope.stack().cuts() != cuts;
  // Such a list is kept under the captures bound besides ofRule's names
  // (the tries wrote none of those): they decide which utility evaluations
  // of the match's table the tries met. Too many to compare, it is not.
  std::optional<std::shared_ptr<const CaptureEnv>> context;
  if (cut) context = OutcomeMemo::cut_context(env.read(), keying.names);
  if (!cut || context) {
    if (scope.path().still_holds(at, parent.id())) {
      // Counted again: the tries may have kept lists of this rule here.
      std::vector<SiblingsMemo>& lists = scope.path().lists_at(at);
      std::size_t first = lists.size();
      std::size_t count = 0;
      for (std::size_t i = 0; i < lists.size(); ++i) {
        if (lists[i].rule != &rule) continue;
        if (same_list(lists[i], rule, keying)) {
          lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(i--));
          continue;
        }
        if (count++ == 0) first = i;
      }
      if (count >= kListsPerParent) lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(first));
      EvaluationOutcome outcome = rule.of_rule ? keyed_outcome(keying, env.read(), secondary_from, std::nullopt) : EvaluationOutcome{};
      SiblingsMemo memo;
      memo.rule = &rule;
      memo.places = std::move(places);
      memo.bound = keying.hash;
      memo.outcome = std::move(outcome);
      if (cut) {
        memo.cut = true;
        memo.match = scope.stack().match_number();
        memo.on = scope.stack().dependence_since(cuts);
        memo.context = std::move(*context);
      }
      lists.push_back(std::move(memo));
    }
  }
  return nth_answer(rule, index, node);
}

}  // namespace syntria::rule_match
