// Registering the utility rules of one document in dependency order, and
// checking that the `matches` references of a built rule resolve.
//
// Both walks use explicit stacks: a chain of thousands of utilities, each
// naming the next, is a short document.
#include "syntria-config/rule/referent_rule.h"

#include <utility>

#include "syntria-config/rule/prepared_rule.h"
#include "syntria-config/rule/nth_child.h"

namespace syntria {

namespace {

RuleBuildError utility_error(UtilityError::Kind kind, std::string id) {
  RuleBuildError error;
  error.kind = RuleBuildError::Kind::Utility;
  error.utility = UtilityError{kind, std::move(id)};
  return error;
}

// A pending step of the ordering walk: visit a rule, or mark the utility
// whose rule was visited as done.
struct OrderStep {
  const SerializableRule* rule = nullptr;
  const std::string* finished = nullptr;
};

// Pushes the members of `all`, `any` and `not` so that they are taken in
// that order.
void push_members(const SerializableRule& rule, std::vector<OrderStep>& steps) {
  if (rule.not_rule) steps.push_back({rule.not_rule.get(), nullptr});
  if (rule.any) {
    for (auto it = rule.any->rbegin(); it != rule.any->rend(); ++it) steps.push_back({&*it, nullptr});
  }
  if (rule.all) {
    for (auto it = rule.all->rbegin(); it != rule.all->rend(); ++it) steps.push_back({&*it, nullptr});
  }
}

}  // namespace

std::optional<std::string> visit_utility_dependencies(const SerializableRule& rule, const RuleMap& utils,
                                                      UtilityOrder& state) {
  std::vector<OrderStep> steps{{&rule, nullptr}};
  while (!steps.empty()) {
    const OrderStep step = steps.back();
    steps.pop_back();
    if (step.finished) {
      state.seen[*step.finished] = true;
      state.order.push_back(*step.finished);
      continue;
    }
    const SerializableRule& current = *step.rule;
    push_members(current, steps);
    if (!current.matches) continue;
    const std::string& id = *current.matches;
    if (auto seen = state.seen.find(id); seen != state.seen.end()) {
      if (!seen->second) return id;
      continue;
    }
    auto target = utils.find(id);
    if (target == utils.end()) continue;
    state.seen.emplace(id, false);
    steps.push_back({nullptr, &target->first});
    steps.push_back({&target->second, nullptr});
  }
  return std::nullopt;
}

Expected<void, RuleBuildError> register_utility_rules(const RuleMap* utils, const RuleBuildEnv& env) {
  if (!utils || utils->empty()) return {};
  UtilityOrder state;
  for (const auto& [id, rule] : *utils) {
    if (auto seen = state.seen.find(id); seen != state.seen.end()) {
      if (seen->second) continue;
      return unexpected(utility_error(UtilityError::Kind::CyclicUtility, id));
    }
    state.seen.emplace(id, false);
    if (auto cycle = visit_utility_dependencies(rule, *utils, state)) {
      return unexpected(utility_error(UtilityError::Kind::CyclicUtility, std::move(*cycle)));
    }
    state.seen[id] = true;
    state.order.push_back(id);
  }
  UtilityMap& local = *env.registration.local_utilities;
  for (const std::string& id : state.order) {
    auto built = build_rule(utils->at(id), env);
    if (!built) return unexpected(std::move(built).error());
    if (local.contains(id)) return unexpected(utility_error(UtilityError::Kind::DuplicateUtility, id));
    local.emplace(id, std::move(*built));
  }
  return {};
}

namespace {

// True when a utility map reachable from `reference` holds its id.
bool reference_resolves(const UtilityReference& reference) {
  if (resolve_local_utilities(reference)->contains(reference.id)) return true;
  return resolve_global_utilities(reference)->contains(reference.id);
}

}  // namespace

Expected<void, RuleBuildError> check_rule_references(const Rule& rule) {
  std::vector<const Rule*> pending{&rule};
  std::vector<const Rule*> nested;
  while (!pending.empty()) {
    const Rule& current = *pending.back();
    pending.pop_back();
    if (current.tag() == RuleTag::Matches) {
      const UtilityReference& reference = current.get<RuleTag::Matches>();
      if (!reference_resolves(reference)) {
        return unexpected(utility_error(UtilityError::Kind::UndefinedUtility, reference.id));
      }
      continue;
    }
    nested.clear();
    for_each_nested_rule(current, [&](const Rule& r) { nested.push_back(&r); });
    pending.insert(pending.end(), nested.rbegin(), nested.rend());
  }
  return {};
}

}  // namespace syntria
