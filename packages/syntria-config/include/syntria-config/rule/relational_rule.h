// How the relation objects of a rule object build into relational rules
// (their reading is in document.h).
#pragma once

#include <vector>

#include "base/expected.h"
#include "syntria-config/rule/build_rule.h"

namespace syntria {

// Appends one relational rule to `parts` for each relation of `rule` that is
// present, in the order inside, has, precedes, follows. For one relation:
// precedes and follows refuse any `field` (FieldNotAllowed) before building
// anything; the stop condition is built first (a stop rule with build_rule),
// then, for inside, the field (UnknownField when the grammar lacks it) and
// the inner rule, for has the inner rule and the field, for precedes and
// follows the inner rule. A relation without rule keys fails with EmptyRule.
// Errors of the nested rules are returned unchanged.
Expected<void, RuleBuildError> build_relational_rules(const SerializableRule& rule, std::vector<Rule>& parts,
                                                      const RuleBuildEnv& env);

}  // namespace syntria
