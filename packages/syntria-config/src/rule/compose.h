// Making the composite and relational rules that rule building and kind
// selectors put together.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "syntria-config/rule/built_rule.h"
#include "syntria-config/rule/kind_set.h"

namespace syntria::rule_compose {

// All of `rules`, with the intersection of their kind sets.
inline Rule all_of(std::vector<Rule> rules) {
  std::optional<KindSet> kinds = intersect_kind_sets(rules);
  return Rule::make<RuleTag::All>(CompositeRule{std::move(rules), std::move(kinds)});
}

// Any of `rules`, with the union of their kind sets.
inline Rule any_of(std::vector<Rule> rules) {
  std::optional<KindSet> kinds = union_kind_sets(rules);
  return Rule::make<RuleTag::Any>(CompositeRule{std::move(rules), std::move(kinds)});
}

// A relational rule of variant T (Inside, Has, Precedes or Follows).
template <RuleTag T>
Rule relation(Rule inner, StopBy stop_by, std::optional<std::uint16_t> field = std::nullopt) {
  return Rule::make<T>(RelationalRule{std::make_unique<Rule>(std::move(inner)), std::move(stop_by), field});
}

inline StopBy stop_at(StopBy::Kind kind) { return StopBy{kind, nullptr}; }

}  // namespace syntria::rule_compose
