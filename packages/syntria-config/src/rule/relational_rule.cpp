// Reading relation objects and their stopBy values, and building relations
// into relational rules.
#include "syntria-config/rule/relational_rule.h"

#include "json/de.h"
#include "rule/reader.h"

namespace syntria {

RelationKey relation_field_key(std::string_view key) {
  if (key == "stopBy") return RelationKey::StopBy;
  if (key == "field") return RelationKey::Field;
  return RelationKey::Rule;
}

namespace rule_reader {
namespace {

constexpr std::string_view kNeighbor = "neighbor";
constexpr std::string_view kEnd = "end";

Expected<std::optional<std::string>> read_field_name(const json::Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto name = json::string_from(value);
  if (!name) return unexpected(std::move(name).error());
  return std::optional<std::string>(std::move(*name));
}

}  // namespace

Expected<void> read_stop_by_into(const json::Value& value, StopByValue& stop_by, std::size_t depth) {
  if (value.is_string()) {
    const std::string& text = value.as_string();
    if (text == kNeighbor) {
      stop_by = StopByValue::neighbor();
    } else if (text == kEnd) {
      stop_by = StopByValue::end();
    } else {
      return fail(json::unknown_variant_expecting(text, kExpectStopBy));
    }
    return {};
  }
  if (!value.is_object()) return fail(json::invalid_type(value, kExpectStopBy));
  auto rule = Owned<SerializableRule>::make();
  if (auto read = read_rule_into(value, *rule, depth); !read) return read;
  stop_by = StopByValue{StopByValue::Kind::Rule, std::move(rule)};
  return {};
}

Expected<void> read_relation_into(const json::Value& value, Relation& relation, std::size_t depth) {
  if (depth >= kMaxRuleNesting) return fail(kTooDeep);
  if (!value.is_object()) return fail(json::invalid_type(value, kExpectRelation));
  // The rule keys are read only after stopBy and field, so that their
  // problems are reported first whatever the key order.
  std::vector<std::pair<RuleField, const json::Value*>> rule_keys;
  for (const auto& [key, v] : distinct_members(value.as_object())) {
    switch (relation_field_key(key)) {
      case RelationKey::StopBy:
        if (auto read = read_stop_by_into(*v, relation.stop_by, depth + 1); !read) return read;
        break;
      case RelationKey::Field: {
        auto field = read_field_name(*v);
        if (!field) return unexpected(std::move(field).error());
        relation.field = std::move(*field);
        break;
      }
      case RelationKey::Rule:
        if (auto field = rule_field_id(key)) rule_keys.emplace_back(*field, v);
        break;
    }
  }
  for (const auto& [field, v] : rule_keys) {
    if (auto read = read_rule_field(field, *v, relation.rule, depth); !read) return read;
  }
  return {};
}

}  // namespace rule_reader

Expected<Relation> relation_from_json(const json::Value& value) {
  return rule_reader::read_whole<Relation>(rule_reader::read_relation_into, value, 0);
}

Expected<StopByValue> stop_by_from_content(const json::Value& value) {
  return rule_reader::read_whole<StopByValue>(rule_reader::read_stop_by_into, value, 0);
}

}  // namespace syntria

// ---- Building relations into relational rules ----

namespace syntria {

namespace {

RuleBuildError relation_error(RuleBuildError::Kind kind, std::string text = {}) {
  RuleBuildError error;
  error.kind = kind;
  error.text = std::move(text);
  return error;
}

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
  if constexpr (T == RuleTag::Has) {
    auto id = build_field(relation, env);
    if (!id) return unexpected(std::move(id).error());
    field = *id;
  }
  parts.push_back(Rule::make<T>(
      RelationalRule{std::make_unique<Rule>(std::move(*inner)), std::move(*stop_by), field}));
  return {};
}

}  // namespace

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
