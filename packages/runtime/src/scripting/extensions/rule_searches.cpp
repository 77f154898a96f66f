// The rule searches: a rule document's rule with its constraints, utility
// rules and transforms, read from a script's object, built into a prepared
// rule for the root's main language and matched below one node.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/scripting/value_reader.h"
#include "scripting/extensions/node_ops.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-config/transform/mod.h"
#include "syntria-core/find.h"

namespace syntria::scripting {
namespace {

constexpr std::string_view kMissingRule = "missing field `rule`";
constexpr std::string_view kInvalidRule = "Invalid rule: ";
constexpr std::string_view kInvalidConstraints = "Invalid constraints: ";
constexpr std::string_view kInvalidTransform = "Invalid transform: ";
constexpr std::string_view kInvalidUtils = "Invalid utils: ";
constexpr std::string_view kFailedMatcher = "Failed to create matcher: ";

// The properties of the rule argument, in the order they are read, and
// whether a null value counts as absent.
struct ConfigField {
  const char* key;
  bool null_is_absent;
};
constexpr ConfigField kRuleField = {"rule", false};
constexpr ConfigField kOptionalFields[] = {
    {"constraints", true},
    {"transform", true},
    {"utils", true},
};

// The JSON value of one property, or nothing when it counts as absent.
Expected<std::optional<json::Value>, OpError> read_config_field(v8::Isolate* isolate,
                                                                v8::Local<v8::Object> object,
                                                                const ConfigField& field) {
  auto value = read_property(isolate, object, field.key);
  if (!value) return unexpected(std::move(value).error());
  if ((*value)->IsUndefined() || (field.null_is_absent && (*value)->IsNull()))
    return std::optional<json::Value>();
  auto json = value_to_json(isolate, *value);
  if (!json) return unexpected(std::move(json).error());
  return std::optional<json::Value>(std::move(*json));
}

// Reads an optional part with `reader`, prefixing its failure with `prefix`.
template <class T, class Reader>
Expected<std::optional<T>, OpError> read_part(const std::optional<json::Value>& value,
                                              Reader reader, std::string_view prefix) {
  if (!value) return std::optional<T>();
  auto part = reader(*value);
  if (!part) return unexpected(op_error(std::string(prefix) + part.error()));
  return std::optional<T>(std::move(*part));
}

// The prepared rule of `arg` for the root's main language: the rule, the
// constraints, the transforms and the utility rules are read in this order,
// then built with a fresh registration.
Expected<PreparedRule, OpError> prepare_rule(const RuleConfigArg& arg, Language language) {
  auto rule = rule_from_json(arg.rule);
  if (!rule) return unexpected(op_error(std::string(kInvalidRule) + rule.error()));
  PreparedRuleSpec spec;
  spec.rule = std::move(*rule);
  auto constraints = read_part<RuleMap>(arg.constraints, &rule_map_from_json, kInvalidConstraints);
  if (!constraints) return unexpected(std::move(constraints).error());
  auto transform = read_part<TransformMap>(arg.transform, &transforms_from_json, kInvalidTransform);
  if (!transform) return unexpected(std::move(transform).error());
  auto utils = read_part<RuleMap>(arg.utils, &rule_map_from_json, kInvalidUtils);
  if (!utils) return unexpected(std::move(utils).error());
  spec.constraints = std::move(*constraints);
  spec.transform = std::move(*transform);
  spec.utils = std::move(*utils);
  auto prepared = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), language});
  if (!prepared)
    return unexpected(
        op_error(std::string(kFailedMatcher) + prepared_rule_error_text(prepared.error())));
  return std::move(*prepared);
}

}  // namespace

Expected<RuleConfigArg, OpError> read_rule_config_arg(v8::Isolate* isolate,
                                                      v8::Local<v8::Value> value) {
  if (!value->IsObject()) return unexpected(invalid_type_error(value, "object"));
  v8::Local<v8::Object> object = value.As<v8::Object>();
  auto rule = read_config_field(isolate, object, kRuleField);
  if (!rule) return unexpected(std::move(rule).error());
  RuleConfigArg arg;
  std::optional<json::Value>* optional_parts[] = {&arg.constraints, &arg.transform, &arg.utils};
  for (size_t i = 0; i < std::size(kOptionalFields); ++i) {
    auto part = read_config_field(isolate, object, kOptionalFields[i]);
    if (!part) return unexpected(std::move(part).error());
    *optional_parts[i] = std::move(*part);
  }
  if (!*rule) return unexpected(op_type_error(std::string(kMissingRule)));
  arg.rule = std::move(**rule);
  return arg;
}

OpResult node_find_by_rule_work(const ParsedRoot& root, uint32_t node, RuleConfigArg arg) {
  auto start = node_ops::resolve(root, node);
  if (!start) return unexpected(std::move(start).error());
  auto rule = prepare_rule(arg, root.language());
  if (!rule) return unexpected(std::move(rule).error());
  WorkBudget& budget = root.search_budget();
  if (budget.spent()) return unexpected(past_work_budget());
  // The first match in walk order, as findAllByRule's scan finds it: only
  // the reported node is handed out, so the scan, which drops every match's
  // captures and labels no related nodes, answers it.
  RuleMatchIter iter(*start, *rule, root, &budget);
  std::optional<std::uint32_t> id = next_match_node_id(iter);
  if (iter.out_of_work()) return unexpected(past_work_budget());
  if (id) return OpValue(*id);
  return OpValue();
}

OpResult node_find_all_by_rule_work(const ParsedRoot& root, uint32_t node, RuleConfigArg arg) {
  auto start = node_ops::resolve(root, node);
  if (!start) return unexpected(std::move(start).error());
  auto rule = prepare_rule(arg, root.language());
  if (!rule) return unexpected(std::move(rule).error());
  WorkBudget& budget = root.search_budget();
  if (budget.spent()) return unexpected(past_work_budget());
  RuleMatchIter iter(*start, *rule, root, &budget);
  std::vector<uint32_t> ids;
  while (auto id = next_match_node_id(iter)) ids.push_back(*id);
  if (iter.out_of_work()) return unexpected(past_work_budget());
  return OpValue(std::move(ids));
}

}  // namespace syntria::scripting
