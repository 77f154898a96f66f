// How a prepared rule is built from the parts of a rule document, the
// errors of building and their texts, and the names a rule defines. The
// build only reads its spec; what it makes is a PreparedRule
// (prepared_rule.h), immutable from then on.
#pragma once

#include <optional>
#include <string>

#include "base/expected.h"
#include "syntria-config/rule/build_fixer.h"
#include "syntria-config/rule/build_rule.h"
#include "syntria-config/rule/prepared_rule.h"
#include "syntria-config/transform/mod.h"
#include "syntria-core/name_set.h"

namespace syntria {

// The parts of a document to build. Only read by the build; each rule is
// built from its own copy.
struct PreparedRuleSpec {
  SerializableRule rule;
  // Meta-variable name to the rule its captured node must match.
  std::optional<RuleMap> constraints;
  // Utility id to rule.
  std::optional<RuleMap> utils;
  std::optional<TransformMap> transform;
  FixSpec fix;
};

// Why a prepared rule did not build. Only the payload of `kind` is set.
struct PreparedRuleError {
  enum class Kind : std::uint8_t { Utils, Rule, Constraints, Transform, Fix, UndefinedMetaVar };
  Kind kind = Kind::Rule;
  // Utils, Rule, Constraints (utility errors included).
  RuleBuildError rule_error;
  TransformError transform_error;
  FixError fix_error;
  // UndefinedMetaVar: the meta-variable and where it is used ("constraints",
  // "transform" or "fix").
  std::string name;
  std::string place;
};

// The text shown for `error`:
//   Utils             "`utils` is not configured correctly."
//   Rule              "`rule` is not configured correctly."
//   Constraints       "`constraints` is not configured correctly."
//   Transform         "`transform` is not configured correctly."
//   Fix               "`fix` pattern is invalid."
//   UndefinedMetaVar  "Undefined meta var `{name}` used in `{place}`."
// The payloads are never shown.
std::string prepared_rule_error_text(const PreparedRuleError& error);

// Builds `spec` in `env` (taken over: callers make a fresh registration and
// pass the request's language). Stages, in order; the first failure ends
// the build and everything built is dropped:
//   1. the utility rules (register_utility_rules)            -> Utils
//   2. the rule                                              -> Rule
//   3. each constraint rule, in map order                    -> Constraints
//   4. the transforms (compile_transforms)                   -> Transform
//   5. the fixers (build_fixers, with the transform names)   -> Fix
//   6. the kind set of the rule
//   7. the prepared rule is assembled with the registration
//   8. references of the rule, then of each constraint rule  -> Rule
//   9. the defined names: collect_rule_vars of the rule, of every local
//      utility (referenced or not) and of every constraint rule
//  10. each constraint name must be defined                  -> UndefinedMetaVar "constraints"
//  11. each transform name is added (one already defined is
//      Transform NameConflict); then each step's source must
//      be defined                                            -> UndefinedMetaVar "transform"
//  12. every name each fixer's template uses must be defined -> UndefinedMetaVar "fix"
//  13. the analysis of the rule (rule/analysis.h)
// When several names fail one check, which is reported depends on map order.
Expected<PreparedRule, PreparedRuleError> build_prepared_rule(const PreparedRuleSpec& spec, RuleBuildEnv env);

// The meta-variable names `rule` defines: those its patterns capture
// (Capture and EllipsisCapture), through ofRule, the inner and stop rules of
// relations, the members of all and any, and the rule under not. Kind,
// regex, range and matches define none. The views point into `rule`, which
// must outlive the set.
NameSet collect_rule_vars(const Rule& rule);

}  // namespace syntria
