// What a prepared rule is: a rule document's rule with its utility rules,
// constraints, transforms, fixes and analysis, built into one immutable
// PreparedRule (how: prepare_rule.h).
//
// A PreparedRule is the unit that searches share: once built it never
// changes and holds no cache, so any number of threads may match it at once
// (see the matching and scan functions of syntria-config/rule.h). Share it
// through SharedPreparedRule.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "syntria-config/rule/built_rule.h"
#include "syntria-config/rule/fixer.h"
#include "syntria-config/transform/mod.h"

namespace syntria {

namespace rule_match {
class RuleAnalysis;
}

// A built prepared rule. Immutable; owns everything it holds.
struct PreparedRule {
  Rule rule;
  // rule_kind_set(rule), computed once: the kinds a match can start at.
  std::optional<KindSet> kinds;
  // Meta-variable name to built rule; empty when none were given.
  std::unordered_map<std::string, Rule> constraints;
  // Absent when the document had no `transform`; otherwise the steps in
  // dependency order (possibly none).
  std::optional<std::vector<TransformStep>> transforms;
  // Empty without a fix.
  std::vector<RuleFixer> fixers;
  // Keeps the maps that the `matches` references inside the rules reach.
  RuleRegistration registration;
  // The facts about the rule that matching reads (rule/analysis.h), made
  // once when the rule is built; never null for a built rule.
  std::shared_ptr<const rule_match::RuleAnalysis> analysis;
};

using SharedPreparedRule = std::shared_ptr<const PreparedRule>;

}  // namespace syntria
