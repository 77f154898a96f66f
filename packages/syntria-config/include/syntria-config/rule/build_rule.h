// How a rule is built from a rule object: the errors of building and the
// builders of rules and regular expressions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "syntria-config/rule/built_rule.h"
#include "syntria-config/rule/document.h"
#include "syntria-config/rule/nth_child.h"
#include "syntria-config/rule/selector.h"
#include "syntria-core/matcher/pattern.h"

namespace re2 {
class RE2;
}

namespace syntria {

// ---- Errors of building ----
//
// None of these has a text shown to users: a prepared-rule build reports
// them through its own fixed texts. rule_build_error_debug_text() describes
// one for tests and debugging.

// A failed utility registration or reference check, with the utility id.
struct UtilityError {
  enum class Kind : std::uint8_t {
    // A `matches` id that no utility map holds.
    UndefinedUtility,
    // A utility id registered twice in one registration.
    DuplicateUtility,
    // A utility that reaches itself through `matches`, `all`, `any`, `not`.
    CyclicUtility,
  };
  Kind kind = Kind::UndefinedUtility;
  std::string id;
  bool operator==(const UtilityError&) const = default;
};

// Why a rule did not build. Only the payload named by `kind` is meaningful.
struct RuleBuildError {
  enum class Kind : std::uint8_t {
    // A rule object (or a relation's rule) with no key that builds anything.
    EmptyRule,
    KindSelector,
    Pattern,
    NthChild,
    // `text`: the regular-expression engine's message.
    Regex,
    Utility,
    // The range's start lies after its end.
    InvalidRange,
    // `precedes` or `follows` with a `field`.
    FieldNotAllowed,
    // `text`: a field name the grammar lacks.
    UnknownField,
  };
  Kind kind = Kind::EmptyRule;
  KindSelectorError selector;
  std::optional<PatternError> pattern;
  NthChildError nth_child;
  UtilityError utility;
  std::string text;
};

// A one-line description of `error` (its kind and payload), for tests and
// debugging; never shown to users.
std::string rule_build_error_debug_text(const RuleBuildError& error);

// ---- Building ----

// Builds `rule` for `env.language`. The parts of a rule object are built in
// this fixed order, the first failure ending the build: pattern, kind (a
// kind selector), regex, nthChild, range, all, any, not, matches, then the
// relations inside, has, precedes, follows. No part gives EmptyRule; one
// part gives that part itself; several give All of them, in that order,
// with the intersection of their kind sets. Errors of nested rule objects
// are returned unchanged; only an nthChild's ofRule is wrapped (NthChild,
// InvalidRule). A `matches` id is not looked up here (see
// check_rule_references). `rule` is only read.
Expected<Rule, RuleBuildError> build_rule(const SerializableRule& rule, const RuleBuildEnv& env);

// Builds each rule in order; the first failure is returned unchanged.
Expected<std::vector<Rule>, RuleBuildError> build_rule_list(const std::vector<SerializableRule>& rules,
                                                           const RuleBuildEnv& env);

// Compiles `text` unchanged with the engine's default options (RE2 syntax;
// no look-around or back-references) and without logging; the engine's
// message on failure.
Expected<std::shared_ptr<const re2::RE2>, std::string> build_regex_matcher(std::string_view text);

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
