// Building prepared rules: the stages of build_prepared_rule, the names a
// rule defines, and the texts of a failed build.
#include "syntria-config/rule/prepare_rule.h"

#include <array>
#include <string_view>
#include <utility>

#include "rule/analysis.h"
#include "syntria-config/rule/kind_set.h"
#include "syntria-config/rule/referent_rule.h"

namespace syntria {

namespace {

// The texts of PreparedRuleError, indexed by its kind (the last is a format
// filled with the name and the place).
constexpr std::array<std::string_view, 5> kPreparedRuleErrorTexts = {
    "`utils` is not configured correctly.",
    "`rule` is not configured correctly.",
    "`constraints` is not configured correctly.",
    "`transform` is not configured correctly.",
    "`fix` pattern is invalid.",
};
// The place names of an UndefinedMetaVar error, which prepared_rule_error_text writes between
// backticks after "used in".
constexpr std::string_view kPlaceConstraints = "constraints";
constexpr std::string_view kPlaceTransform = "transform";
constexpr std::string_view kPlaceFix = "fix";

// Wraps a rule build error under `kind`; the other fields of the error keep their defaults.
PreparedRuleError rule_failure(PreparedRuleError::Kind kind, RuleBuildError cause) {
  PreparedRuleError error;
  error.kind = kind;
  error.rule_error = std::move(cause);
  return error;
}

PreparedRuleError transform_failure(TransformError cause) {
  PreparedRuleError error;
  error.kind = PreparedRuleError::Kind::Transform;
  error.transform_error = std::move(cause);
  return error;
}

// The name and place are copied into owned strings because the views passed in by check_names
// point into a PreparedRule that is destroyed as soon as the error is returned.
PreparedRuleError undefined_var(std::string_view name, std::string_view place) {
  PreparedRuleError error;
  error.kind = PreparedRuleError::Kind::UndefinedMetaVar;
  error.name = std::string(name);
  error.place = std::string(place);
  return error;
}

std::string_view source_name(const TransformStep& step) { return step.source.name; }

// Stage 3: the constraint rules by name.
Expected<std::unordered_map<std::string, Rule>, PreparedRuleError> build_constraints(
    const std::optional<RuleMap>& constraints, const RuleBuildEnv& env) {
  std::unordered_map<std::string, Rule> built;
  // A document without constraints gives an empty map, not an error.
  if (!constraints) return built;
  for (const auto& [name, rule] : *constraints) {
    auto one = build_rule(rule, env);
    // The first constraint that fails to build ends the stage, reported under the Constraints
    // kind.
    if (!one) return unexpected(rule_failure(PreparedRuleError::Kind::Constraints, std::move(one).error()));
    built.emplace(name, std::move(*one));
  }
  return built;
}

// Stage 8: every `matches` of the rule and of the constraint rules resolves.
Expected<void, PreparedRuleError> check_references(const PreparedRule& prepared) {
  // A failure in the rule or in any constraint rule is reported under the Rule kind.
  if (auto ok = check_rule_references(prepared.rule); !ok) {
    return unexpected(rule_failure(PreparedRuleError::Kind::Rule, std::move(ok).error()));
  }
  for (const auto& [name, rule] : prepared.constraints) {
    if (auto ok = check_rule_references(rule); !ok) {
      return unexpected(rule_failure(PreparedRuleError::Kind::Rule, std::move(ok).error()));
    }
  }
  return {};
}

void add_rule_vars(const Rule& rule, NameSet& defined) {
  for (std::string_view name : collect_rule_vars(rule)) name_set_insert(defined, name);
}

// Stages 9 to 12: every name the constraints, transforms and fixes use is
// defined by the rule, a utility, a constraint rule or a transform.
Expected<void, PreparedRuleError> check_names(const PreparedRule& prepared) {
  // Names bound by the rule, by every local utility and by every constraint rule are all defined
  // before any use is checked.
  NameSet defined = collect_rule_vars(prepared.rule);
  for (const auto& [id, utility] : *prepared.registration.local_utilities) add_rule_vars(utility, defined);
  for (const auto& [name, rule] : prepared.constraints) add_rule_vars(rule, defined);
  for (const auto& [name, rule] : prepared.constraints) {
    // A constraint keyed by a name that nothing binds fails with place "constraints".
    if (!defined.contains(name)) return unexpected(undefined_var(name, kPlaceConstraints));
  }
  if (prepared.transforms) {
    // All transform names are added before any source is checked, so a transform may read the
    // output of a transform listed after it. A name already defined, by a rule or by an earlier
    // transform, is a NameConflict.
    for (const TransformStep& step : *prepared.transforms) {
      if (!defined.insert(step.name).second) {
        return unexpected(transform_failure(TransformError{TransformError::Kind::NameConflict, step.name}));
      }
    }
    for (const TransformStep& step : *prepared.transforms) {
      if (!defined.contains(source_name(step))) return unexpected(undefined_var(source_name(step), kPlaceTransform));
    }
  }
  // Fix templates are checked last, so they may use rule, utility, constraint and transform names
  // alike.
  for (const RuleFixer& fixer : prepared.fixers) {
    for (std::string_view name : name_set_from_list(fixer.fix_template)) {
      if (!defined.contains(name)) return unexpected(undefined_var(name, kPlaceFix));
    }
  }
  return {};
}

// The names of the document's transform map, for the fix templates.
std::vector<std::string> transform_names(const std::optional<TransformMap>& transform) {
  std::vector<std::string> names;
  if (!transform) return names;
  names.reserve(transform->size());
  for (const auto& [name, entry] : *transform) names.push_back(name);
  return names;
}

}  // namespace

std::string prepared_rule_error_text(const PreparedRuleError& error) {
  // The kind's enum value indexes the table directly, so the first five kinds must stay in the
  // table's order.
  if (error.kind != PreparedRuleError::Kind::UndefinedMetaVar) {
    return std::string(kPreparedRuleErrorTexts[static_cast<std::size_t>(error.kind)]);
  }
  // This builds "Undefined meta var `N` used in `P`.", with N and P written by display_str_field.
  std::string text = "Undefined meta var `";
  display_str_field(error.name, text);
  text += "` used in `";
  display_str_field(error.place, text);
  text += "`.";
  return text;
}

Expected<PreparedRule, PreparedRuleError> build_prepared_rule(const PreparedRuleSpec& spec, RuleBuildEnv env) {
  // Utilities are registered into env.registration before anything is built, so that `matches`
  // inside the rule and constraints can find them. Every stage below returns its first error at
  // once.
  if (auto ok = register_utility_rules(spec.utils ? &*spec.utils : nullptr, env); !ok) {
    return unexpected(rule_failure(PreparedRuleError::Kind::Utils, std::move(ok).error()));
  }
  auto rule = build_rule(spec.rule, env);
  if (!rule) return unexpected(rule_failure(PreparedRuleError::Kind::Rule, std::move(rule).error()));
  auto constraints = build_constraints(spec.constraints, env);
  if (!constraints) return unexpected(std::move(constraints).error());
  std::optional<std::vector<TransformStep>> transforms;
  if (spec.transform) {
    // Transforms are compiled against the language of the environment.
    auto steps = compile_transforms(*spec.transform, env.language);
    if (!steps) return unexpected(transform_failure(std::move(steps).error()));
    transforms = std::move(*steps);
  }
  // The fixers get the names from the raw transform map, not the compiled steps.
  const std::vector<std::string> names = transform_names(spec.transform);
  auto fixers = build_fixers(spec.fix, names, env);
  if (!fixers) {
    PreparedRuleError error;
    error.kind = PreparedRuleError::Kind::Fix;
    error.fix_error = std::move(fixers).error();
    return unexpected(std::move(error));
  }
  // The kind set is taken while the rule is still in place, before it is moved into the prepared
  // rule.
  std::optional<KindSet> kinds = rule_kind_set(*rule);
  PreparedRule prepared{std::move(*rule), std::move(kinds), std::move(*constraints), std::move(transforms),
                        std::move(*fixers), env.registration, nullptr};
  // References are checked only after everything is built, against the utility maps reachable from
  // each reference; they are checked before names, so an unresolved `matches` is reported first.
  if (auto ok = check_references(prepared); !ok) return unexpected(std::move(ok).error());
  if (auto ok = check_names(prepared); !ok) return unexpected(std::move(ok).error());
  prepared.analysis = rule_match::RuleAnalysis::of_prepared(prepared);
  return prepared;
}

NameSet collect_rule_vars(const Rule& rule) {
  NameSet names;
  // An explicit stack means a deeply nested rule cannot overflow the call stack; nested rules are
  // visited depth-first.
  std::vector<const Rule*> pending{&rule};
  while (!pending.empty()) {
    const Rule& current = *pending.back();
    pending.pop_back();
    // Only pattern rules add names; every other rule contributes only through the rules nested in
    // it.
    if (current.tag() == RuleTag::Pattern) collect_pattern_vars(current.get<RuleTag::Pattern>(), names);
    for_each_nested_rule(current, [&](const Rule& nested) { pending.push_back(&nested); });
  }
  return names;
}

}  // namespace syntria
