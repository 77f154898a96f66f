// Building rule objects into rules: each key of a rule object becomes one
// part, in a fixed order, and several parts are joined by All.
//
// Building recurses once per nesting level of the document, so each key is
// built out of line and only small frames stand between two levels.
#include <re2/re2.h>

#include <utility>

#include "rule/compose.h"
#include "syntria-config/rule/build_rule.h"
#include "syntria-config/rule/kind_set.h"
#include "syntria-config/rule/nth_child.h"
#include "syntria-config/rule/build_rule.h"
#include "syntria-config/rule/selector.h"
#include "syntria-core/meta_var.h"

namespace syntria {

namespace {

RuleBuildError build_error(RuleBuildError::Kind kind) {
  RuleBuildError error;
  error.kind = kind;
  return error;
}

// A Contextual pattern compiles its `context` text, with `selector` naming the node inside it that
// is matched; the plain form compiles `text` with no selector. Both pass through
// preprocess_pattern for the language first. A strictness is applied only when the contextual form
// sets one, so otherwise the compiled pattern keeps the strictness compile_pattern gave it.
[[gnu::noinline]] Expected<Rule, RuleBuildError> build_pattern(const PatternStyle& style, Language language) {
  const bool contextual = style.form == PatternStyle::Form::Contextual;
  const PreprocessedPattern text = preprocess_pattern(language, contextual ? style.context : style.text);
  std::optional<std::string_view> selector;
  if (contextual && style.selector) selector = *style.selector;
  auto pattern = compile_pattern(PatternSource{text.view(), selector}, language);
  if (!pattern) {
    RuleBuildError error = build_error(RuleBuildError::Kind::Pattern);
    error.pattern = std::move(pattern).error();
    return unexpected(std::move(error));
  }
  if (contextual && style.strictness) pattern->strictness = *style.strictness;
  return Rule::make<RuleTag::Pattern>(std::move(*pattern));
}

// parse_kind_selector already yields a rule, so success passes it through unchanged, and failure
// is wrapped with the selector error that rule_build_error_debug_text prints.
[[gnu::noinline]] Expected<Rule, RuleBuildError> build_kind(const std::string& text, Language language) {
  auto rule = parse_kind_selector(text, language);
  if (!rule) {
    RuleBuildError error = build_error(RuleBuildError::Kind::KindSelector);
    error.selector = std::move(rule).error();
    return unexpected(std::move(error));
  }
  return std::move(*rule);
}

[[gnu::noinline]] Expected<Rule, RuleBuildError> build_regex(const std::string& text) {
  auto regex = build_regex_matcher(text);
  if (!regex) {
    RuleBuildError error = build_error(RuleBuildError::Kind::Regex);
    error.text = std::move(regex).error();
    return unexpected(std::move(error));
  }
  return Rule::make<RuleTag::Regex>(std::move(*regex));
}

RuleBuildError nth_build_error(NthChildError nth) {
  RuleBuildError error = build_error(RuleBuildError::Kind::NthChild);
  error.nth_child = std::move(nth);
  return error;
}

// The position is parsed as a formula in every form, a plain number included. Only the Complex
// form carries `reverse` and `ofRule`, so the simple form keeps NthChildRule's defaults for them.
// A failing ofRule becomes an NthChild error of kind InvalidRule that holds the inner error: the
// outer kind tells where building failed and the inner one tells why.
[[gnu::noinline]] Expected<Rule, RuleBuildError> build_nth_child(const SerializableNthChild& value, const RuleBuildEnv& env) {
  auto formula = parse_nth_formula(value.position);
  if (!formula) return unexpected(nth_build_error(std::move(formula).error()));
  NthChildRule nth;
  nth.formula = *formula;
  if (value.form == SerializableNthChild::Form::Complex) {
    nth.reverse = value.reverse;
    if (value.of_rule) {
      auto of_rule = build_rule(*value.of_rule, env);
      if (!of_rule) {
        NthChildError wrapped;
        wrapped.kind = NthChildError::Kind::InvalidRule;
        wrapped.rule_error = std::make_shared<const RuleBuildError>(std::move(of_rule).error());
        return unexpected(nth_build_error(std::move(wrapped)));
      }
      nth.of_rule = std::make_unique<Rule>(std::move(*of_rule));
    }
  }
  return Rule::make<RuleTag::NthChild>(std::move(nth));
}

[[gnu::noinline]] Expected<Rule, RuleBuildError> build_range(const SerializableRange& range) {
  // Positions compare by line, then by column. Start 3:5 with end 3:2 is inverted and fails, while
  // 2:9 to 3:0 is kept, and so is a range whose start equals its end.
  const bool inverted = range.start.line > range.end.line ||
                        (range.start.line == range.end.line && range.start.column > range.end.column);
  if (inverted) return unexpected(build_error(RuleBuildError::Kind::InvalidRange));
  return Rule::make<RuleTag::Range>(
      RangeRule{range.start.line, range.start.column, range.end.line, range.end.column});
}

// All joins the members with the intersection of their kind sets, and Any joins them with the
// union (see compose.h). An error in any member fails the whole list.
template <RuleTag T>
[[gnu::noinline]] Expected<Rule, RuleBuildError> build_composite(const std::vector<SerializableRule>& members,
                                               const RuleBuildEnv& env) {
  auto rules = build_rule_list(members, env);
  if (!rules) return unexpected(std::move(rules).error());
  if constexpr (T == RuleTag::All) return rule_compose::all_of(std::move(*rules));
  else return rule_compose::any_of(std::move(*rules));
}

[[gnu::noinline]] Expected<Rule, RuleBuildError> build_not(const SerializableRule& inner, const RuleBuildEnv& env) {
  auto rule = build_rule(inner, env);
  // The failed Expected already has the return type, so it is passed back as it is.
  if (!rule) return rule;
  return Rule::make<RuleTag::Not>(std::make_unique<Rule>(std::move(*rule)));
}

// This never fails. The id is not looked up here: the reference keeps only the registration's
// local and global utility maps, and these are resolved when the rule is matched.
Rule build_matches(const std::string& id, const RuleBuildEnv& env) {
  return Rule::make<RuleTag::Matches>(
      UtilityReference{id, env.registration.local_utilities, env.registration.global_utilities});
}

// Appends the part that `built` holds, or passes its error on.
Expected<void, RuleBuildError> append(std::vector<Rule>& parts, Expected<Rule, RuleBuildError> built) {
  if (!built) return unexpected(std::move(built).error());
  parts.push_back(std::move(*built));
  return {};
}

// The parts of the keys before the relations, in their fixed order.
[[gnu::noinline]] Expected<void, RuleBuildError> build_atomic_and_composite_parts(const SerializableRule& rule,
                                                                std::vector<Rule>& parts,
                                                                const RuleBuildEnv& env) {
  // `ok` starts as success and takes the first failure, after which no later key is built. The
  // order of these lines fixes the order of the parts in the resulting All.
  Expected<void, RuleBuildError> ok;
  if (rule.pattern && !(ok = append(parts, build_pattern(*rule.pattern, env.language)))) return ok;
  if (rule.kind && !(ok = append(parts, build_kind(*rule.kind, env.language)))) return ok;
  if (rule.regex && !(ok = append(parts, build_regex(*rule.regex)))) return ok;
  if (rule.nth_child && !(ok = append(parts, build_nth_child(*rule.nth_child, env)))) return ok;
  if (rule.range && !(ok = append(parts, build_range(*rule.range)))) return ok;
  if (rule.all && !(ok = append(parts, build_composite<RuleTag::All>(*rule.all, env)))) return ok;
  if (rule.any && !(ok = append(parts, build_composite<RuleTag::Any>(*rule.any, env)))) return ok;
  if (rule.not_rule && !(ok = append(parts, build_not(*rule.not_rule, env)))) return ok;
  if (rule.matches) parts.push_back(build_matches(*rule.matches, env));
  return ok;
}

}  // namespace

Expected<Rule, RuleBuildError> build_rule(const SerializableRule& rule, const RuleBuildEnv& env) {
  std::vector<Rule> parts;
  // This leaves room for one part, which is all that a rule object with a single key needs; more
  // keys grow the vector.
  parts.reserve(1);
  if (auto ok = build_atomic_and_composite_parts(rule, parts, env); !ok) return unexpected(std::move(ok).error());
  // build_relational_rules works on the same `parts`, after every atomic and composite part is
  // already in it.
  if (auto ok = build_relational_rules(rule, parts, env); !ok) return unexpected(std::move(ok).error());
  // A rule object with no keys, such as `{}`, leaves no parts and is an EmptyRule error.
  if (parts.empty()) return unexpected(build_error(RuleBuildError::Kind::EmptyRule));
  // The part of a single key is the rule itself, with no All around it.
  if (parts.size() == 1) return std::move(parts.front());
  return rule_compose::all_of(std::move(parts));
}

Expected<std::vector<Rule>, RuleBuildError> build_rule_list(const std::vector<SerializableRule>& rules,
                                                           const RuleBuildEnv& env) {
  std::vector<Rule> built;
  built.reserve(rules.size());
  for (const SerializableRule& rule : rules) {
    auto one = build_rule(rule, env);
    if (!one) return unexpected(std::move(one).error());
    built.push_back(std::move(*one));
  }
  return built;
}

Expected<std::shared_ptr<const re2::RE2>, std::string> build_regex_matcher(std::string_view text) {
  // RE2 does not log errors here; its message is returned instead. The compiled matcher is shared
  // by every holder of the result.
  RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_shared<const re2::RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!regex->ok()) return unexpected(regex->error());
  return regex;
}

}  // namespace syntria

namespace syntria {

namespace {

// Each table is indexed by the numeric value of its error kind, so its names must stay in that
// enum's order.
constexpr std::string_view kBuildErrorNames[] = {"EmptyRule", "KindSelector", "Pattern",         "NthChild",    "Regex",
                                                 "Utility",   "InvalidRange", "FieldNotAllowed", "UnknownField"};
constexpr std::string_view kSelectorErrorNames[] = {"IllegalCharacter", "UnexpectedToken", "MissingKind",
                                                    "UnknownKind",      "Unsupported",     "TooManyCompounds"};
constexpr std::string_view kNthErrorNames[] = {"IllegalCharacter", "InvalidSyntax", "InvalidRule"};
constexpr std::string_view kUtilityErrorNames[] = {"UndefinedUtility", "DuplicateUtility", "CyclicUtility"};

}  // namespace

// The text is the kind's name followed by its detail. A kind selector error adds its own kind and
// text, and a pattern error adds its message when one is set. An nthChild error adds its kind and,
// in parentheses, the nested rule error, built recursively: for example `NthChild InvalidRule
// (Regex <message>)`.
std::string rule_build_error_debug_text(const RuleBuildError& error) {
  std::string text(kBuildErrorNames[static_cast<std::size_t>(error.kind)]);
  switch (error.kind) {
    case RuleBuildError::Kind::KindSelector:
      text += " " + std::string(kSelectorErrorNames[static_cast<std::size_t>(error.selector.kind)]) + " " +
              error.selector.text;
      break;
    case RuleBuildError::Kind::Pattern:
      if (error.pattern) text += " " + pattern_error_string(*error.pattern);
      break;
    case RuleBuildError::Kind::NthChild:
      text += " " + std::string(kNthErrorNames[static_cast<std::size_t>(error.nth_child.kind)]);
      if (error.nth_child.rule_error) text += " (" + rule_build_error_debug_text(*error.nth_child.rule_error) + ")";
      break;
    case RuleBuildError::Kind::Utility:
      text += " " + std::string(kUtilityErrorNames[static_cast<std::size_t>(error.utility.kind)]) + " " +
              error.utility.id;
      break;
    case RuleBuildError::Kind::Regex:
    // Both of these kinds keep their detail in `text`. The other kinds, such as EmptyRule or
    // InvalidRange, print only their name.
    case RuleBuildError::Kind::UnknownField: text += " " + error.text; break;
    default: break;
  }
  return text;
}

}  // namespace syntria
