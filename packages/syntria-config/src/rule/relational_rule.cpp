// Building the relations of a rule object into relational rules.
#include "syntria-config/rule/build_rule.h"

namespace syntria {

namespace {

RuleBuildError relation_error(RuleBuildError::Kind kind, std::string text = {}) {
  RuleBuildError error;
  error.kind = kind;
  error.text = std::move(text);
  return error;
}

// Neighbor and End carry no rule; only the Rule kind builds its nested rule with the same env, and
// that build's error is passed up unchanged.
[[gnu::noinline]] Expected<StopBy, RuleBuildError> build_stop_by(const StopByValue& value, const RuleBuildEnv& env) {
  switch (value.kind) {
    case StopByValue::Kind::Neighbor: return StopBy{StopBy::Kind::Neighbor, nullptr};
    case StopByValue::Kind::End: return StopBy{StopBy::Kind::End, nullptr};
    case StopByValue::Kind::Rule: break;
  }
  auto rule = build_rule(*value.rule, env);
  if (!rule) return unexpected(std::move(rule).error());
  return StopBy{StopBy::Kind::Rule, std::make_unique<Rule>(std::move(*rule))};
}

// A relation without a field succeeds with an empty optional; a named field is looked up for
// env.language, and an unknown name fails with UnknownField carrying that name.
[[gnu::noinline]] Expected<std::optional<std::uint16_t>, RuleBuildError> build_field(const Relation& relation,
                                                                   const RuleBuildEnv& env) {
  if (!relation.field) return std::optional<std::uint16_t>();
  auto id = field_id_for_name(env.language, *relation.field);
  if (!id) return unexpected(relation_error(RuleBuildError::Kind::UnknownField, *relation.field));
  return std::optional<std::uint16_t>(*id);
}

// The three builds of one relation, in the order its kind fixes: the stop
// condition first, then the field and the inner rule (inside), the inner
// rule and the field (has), or the inner rule alone (precedes, follows).
template <RuleTag T>
[[gnu::noinline]] Expected<void, RuleBuildError> build_relation(const Relation& relation, std::vector<Rule>& parts,
                                              const RuleBuildEnv& env) {
  constexpr bool kHasField = T == RuleTag::Inside || T == RuleTag::Has;
  // Precedes and Follows reject any field before anything is built, so their stop condition and
  // inner rule are never checked when a field is present.
  if (!kHasField && relation.field) return unexpected(relation_error(RuleBuildError::Kind::FieldNotAllowed));
  auto stop_by = build_stop_by(relation.stop_by, env);
  if (!stop_by) return unexpected(std::move(stop_by).error());
  std::optional<std::uint16_t> field;
  if constexpr (T == RuleTag::Inside) {
    auto id = build_field(relation, env);
    if (!id) return unexpected(std::move(id).error());
    field = *id;
  }
  auto inner = build_rule(relation.rule, env);
  if (!inner) return unexpected(std::move(inner).error());
  // The field is looked up only after the inner rule builds, so a broken inner rule is reported
  // ahead of an unknown field name.
  if constexpr (T == RuleTag::Has) {
    auto id = build_field(relation, env);
    if (!id) return unexpected(std::move(id).error());
    field = *id;
  }
  // A part is appended only once every build of this relation has succeeded; a failing relation
  // leaves parts as it found it.
  parts.push_back(Rule::make<T>(
      RelationalRule{std::make_unique<Rule>(std::move(*inner)), std::move(*stop_by), field}));
  return {};
}

}  // namespace

// Each relation that is present is built in a fixed order, and the first failure returns at once.
// Parts built before it stay in parts: if inside builds and has then fails, parts has gained one
// rule.
Expected<void, RuleBuildError> build_relational_rules(const SerializableRule& rule, std::vector<Rule>& parts,
                                                      const RuleBuildEnv& env) {
  if (rule.inside) {
    if (auto ok = build_relation<RuleTag::Inside>(*rule.inside, parts, env); !ok) return ok;
  }
  if (rule.has) {
    if (auto ok = build_relation<RuleTag::Has>(*rule.has, parts, env); !ok) return ok;
  }
  if (rule.precedes) {
    if (auto ok = build_relation<RuleTag::Precedes>(*rule.precedes, parts, env); !ok) return ok;
  }
  if (rule.follows) {
    if (auto ok = build_relation<RuleTag::Follows>(*rule.follows, parts, env); !ok) return ok;
  }
  return {};
}

}  // namespace syntria
