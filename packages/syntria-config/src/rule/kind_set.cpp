// The kinds a built rule can match.
#include "syntria-config/rule/kind_set.h"

#include <unordered_set>

#include "syntria-config/rule/prepared_rule.h"

namespace syntria {

namespace {

std::optional<KindSet> single_kind(std::uint16_t id) {
  KindSet set;
  kind_set_insert(set, id);
  return set;
}

// The rule whose set a `matches` stands for: the local utility, else the
// global prepared rule's rule, else none.
const Rule* utility_target(const UtilityReference& reference) {
  {
    const std::shared_ptr<const UtilityMap> local = resolve_local_utilities(reference);
    if (auto it = local->find(reference.id); it != local->end()) return &it->second;
  }
  const std::shared_ptr<const PreparedRuleMap> global = resolve_global_utilities(reference);
  if (auto it = global->find(reference.id); it != global->end() && it->second) return &it->second->rule;
  return nullptr;
}

}  // namespace

// A `matches` and an nthChild's ofRule stand for another rule's set, so the
// lookup follows them in a loop. The maps stay alive while the rule is read
// (the prepared rule that owns it holds the registration). A utility that
// reaches itself through ofRule (which the registration does not refuse)
// would be followed without end; on such a loop the set is none (any kind),
// which only widens it.
std::optional<KindSet> rule_kind_set(const Rule& rule) {
  std::unordered_set<const Rule*> followed;
  const Rule* current = &rule;
  for (;;) {
    switch (current->tag()) {
      case RuleTag::Pattern: return pattern_kind_set(current->get<RuleTag::Pattern>());
      case RuleTag::Kind: return single_kind(current->get<RuleTag::Kind>());
      case RuleTag::All: return current->get<RuleTag::All>().kinds;
      case RuleTag::Any: return current->get<RuleTag::Any>().kinds;
      case RuleTag::NthChild: current = current->get<RuleTag::NthChild>().of_rule.get(); break;
      case RuleTag::Matches: {
        current = utility_target(current->get<RuleTag::Matches>());
        if (current && !followed.insert(current).second) return std::nullopt;
        break;
      }
      case RuleTag::Regex:
      case RuleTag::Range:
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows:
      case RuleTag::Not: return std::nullopt;
    }
    if (!current) return std::nullopt;
  }
}

std::optional<KindSet> intersect_kind_sets(const std::vector<Rule>& rules) {
  std::optional<KindSet> result;
  for (const Rule& rule : rules) {
    std::optional<KindSet> set = rule_kind_set(rule);
    if (!set) continue;
    result = result ? KindSet::intersection_of(*result, *set) : std::move(set);
  }
  return result;
}

std::optional<KindSet> union_kind_sets(const std::vector<Rule>& rules) {
  KindSet result;
  for (const Rule& rule : rules) {
    std::optional<KindSet> set = rule_kind_set(rule);
    if (!set) return std::nullopt;
    result = KindSet::union_of(result, *set);
  }
  return result;
}

}  // namespace syntria
