// Reading relation objects and their `stopBy` values.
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

Expected<StopByValue> read_stop_by(const json::Value& value, std::size_t depth) {
  if (value.is_string()) {
    const std::string& text = value.as_string();
    if (text == kNeighbor) return StopByValue::neighbor();
    if (text == kEnd) return StopByValue::end();
    return fail(json::unknown_variant_expecting(text, kExpectStopBy));
  }
  if (!value.is_object()) return fail(json::invalid_type(value, kExpectStopBy));
  auto rule = read_rule(value, depth);
  if (!rule) return unexpected(std::move(rule).error());
  return StopByValue::of_rule(std::move(*rule));
}

Expected<Relation> read_relation(const json::Value& value, std::size_t depth) {
  if (depth >= kMaxRuleNesting) return fail(kTooDeep);
  if (!value.is_object()) return fail(json::invalid_type(value, kExpectRelation));
  Relation relation;
  // The rule keys are read only after stopBy and field, so that their
  // problems are reported first whatever the key order.
  std::vector<std::pair<RuleField, const json::Value*>> rule_keys;
  for (const auto& [key, v] : distinct_members(value.as_object())) {
    switch (relation_field_key(key)) {
      case RelationKey::StopBy: {
        auto stop_by = read_stop_by(*v, depth + 1);
        if (!stop_by) return unexpected(std::move(stop_by).error());
        relation.stop_by = std::move(*stop_by);
        break;
      }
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
    auto read = read_rule_field(field, *v, relation.rule, depth);
    if (!read) return unexpected(std::move(read).error());
  }
  return relation;
}

}  // namespace rule_reader

Expected<Relation> relation_from_json(const json::Value& value) {
  return rule_reader::read_relation(value, 0);
}

Expected<StopByValue> stop_by_from_content(const json::Value& value) {
  return rule_reader::read_stop_by(value, 0);
}

}  // namespace syntria
