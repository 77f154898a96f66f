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
