// The registration whose maps the `matches` references of the rules reach,
// and the members of NthChildRule, which owns a built rule.
#include "syntria-config/rule/built_rule.h"

#include <cstdio>
#include <cstdlib>

namespace syntria {

RuleRegistration new_rule_registration() {
  return RuleRegistration{std::make_shared<UtilityMap>(), std::make_shared<PreparedRuleMap>(),
                          std::make_shared<PreparedRuleMap>()};
}

namespace {

[[noreturn]] void registration_gone() {
  std::fputs("Rule Registration must be kept alive\n", stderr);
  std::abort();
}

}  // namespace

std::shared_ptr<const UtilityMap> resolve_local_utilities(const UtilityReference& reference) {
  std::shared_ptr<const UtilityMap> map = reference.local.lock();
  if (!map) registration_gone();
  return map;
}

std::shared_ptr<const PreparedRuleMap> resolve_global_utilities(const UtilityReference& reference) {
  std::shared_ptr<const PreparedRuleMap> map = reference.global.lock();
  if (!map) registration_gone();
  return map;
}

NthChildRule::NthChildRule() = default;
NthChildRule::NthChildRule(NthChildRule&&) noexcept = default;
NthChildRule& NthChildRule::operator=(NthChildRule&&) noexcept = default;
NthChildRule::~NthChildRule() = default;

}  // namespace syntria
