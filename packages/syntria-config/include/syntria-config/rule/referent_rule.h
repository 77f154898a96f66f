// Utility rules: registering the utility rules of one document in the order
// their `matches` references need, and checking that every reference of a
// rule resolves.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "syntria-config/rule/build_rule.h"

namespace syntria {

// The ordering state of register_utility_rules: the ids in build order, and
// for every id met, whether its dependencies are done (true) or still being
// visited (false).
struct UtilityOrder {
  std::vector<std::string> order;
  std::unordered_map<std::string, bool> seen;
};

// Builds every rule of `utils` (nothing to do when null or empty) and
// inserts it under its id into `env`'s local utilities, each after the
// utilities it reaches through `matches`, `all`, `any` and `not` (references
// under relations and ofRule do not order). Errors: CyclicUtility (a utility
// that reaches itself through those keys; the id where the loop closed),
// the build error of a utility, DuplicateUtility (an id the map already
// holds). Utilities inserted before a failure stay in the map.
Expected<void, RuleBuildError> register_utility_rules(const RuleMap* utils, const RuleBuildEnv& env);

// One step of the ordering: walks `rule`'s `matches`, then the members of
// `all` and of `any` in order, then `not`, visiting each utility of `utils`
// it names before appending it to `state.order`. Returns the id at which a
// cycle closed, or nothing.
std::optional<std::string> visit_utility_dependencies(const SerializableRule& rule, const RuleMap& utils,
                                                      UtilityOrder& state);

// Checks that every `matches` in `rule` (depth first: ofRule, inner and stop
// rules of relations, members, `not`) names a utility of its registration,
// local or global. The referenced rules are not entered. Fails with
// UndefinedUtility and the first unresolved id.
Expected<void, RuleBuildError> check_rule_references(const Rule& rule);

}  // namespace syntria
