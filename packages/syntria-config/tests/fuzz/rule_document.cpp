// The rule document readers on arbitrary JSON texts (texts the JSON reader
// refuses are skipped). Beyond not crashing:
//  - a rule object that reads writes back (object form) to a document that
//    reads to an equal record;
//  - a RuleConfig that reads writes back in the positional array form to a
//    document that reads to an equal record;
//  - a rule map reads exactly when the last value of every key is a rule
//    object, and holds the record of that value.
#include <string>

#include "fuzz_check.h"
#include "json/reader.h"
#include "json/writer.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/nth_child.h"
#include "syntria-config/rule/build_rule.h"
#include "syntria-config/rule_config.h"

namespace {

using namespace syntria;
using json::Value;

// Declared ahead because nth_child_to_json and relation_to_json call back into it for nested
// rules.
Value rule_to_json(const SerializableRule& rule);

Value position_to_json(const SerializablePosition& p) {
  Value out = Value::object();
  out.add("line", p.line);
  out.add("column", p.column);
  return out;
}

// The text form is written as a bare string. The object form always writes context, and writes
// selector and strictness only when set, with strictness written by its name.
Value pattern_to_json(const PatternStyle& pattern) {
  if (pattern.form == PatternStyle::Form::Text) return Value(pattern.text);
  Value out = Value::object();
  out.add("context", pattern.context);
  if (pattern.selector) out.add("selector", *pattern.selector);
  if (pattern.strictness) out.add("strictness", std::string(strictness_name(*pattern.strictness)));
  return out;
}

// The position is a number or a formula string, chosen by its form. The simple form is that value
// alone; the object form always writes reverse, even when it is false.
Value nth_child_to_json(const SerializableNthChild& nth) {
  const Value position = nth.position.form == NthChildSimple::Form::Number
                             ? Value(nth.position.number)
                             : Value(nth.position.formula);
  if (nth.form == SerializableNthChild::Form::Simple) return position;
  Value out = Value::object();
  out.add("position", position);
  if (nth.of_rule) out.add("ofRule", rule_to_json(*nth.of_rule));
  out.add("reverse", nth.reverse);
  return out;
}

// A relation's own rule keys go at the top level of the same object, and stopBy and field are
// added beside them. Neighbor is written out explicitly rather than left absent.
Value relation_to_json(const Relation& relation) {
  Value out = rule_to_json(relation.rule);
  switch (relation.stop_by.kind) {
    case StopByValue::Kind::Neighbor: out.add("stopBy", "neighbor"); break;
    case StopByValue::Kind::End: out.add("stopBy", "end"); break;
    case StopByValue::Kind::Rule: out.add("stopBy", rule_to_json(*relation.stop_by.rule)); break;
  }
  if (relation.field) out.add("field", *relation.field);
  return out;
}

// Keeps the order of the rules, which the record comparison after reading again depends on.
Value rules_to_json(const std::vector<SerializableRule>& rules) {
  Value out = Value::array();
  for (const SerializableRule& rule : rules) out.push_back(rule_to_json(rule));
  return out;
}

// Writes only the fields that are set, in a fixed key order, so a record with nothing set becomes
// {}.
Value rule_to_json(const SerializableRule& rule) {
  Value out = Value::object();
  if (rule.pattern) out.add("pattern", pattern_to_json(*rule.pattern));
  if (rule.kind) out.add("kind", *rule.kind);
  if (rule.regex) out.add("regex", *rule.regex);
  if (rule.nth_child) out.add("nthChild", nth_child_to_json(*rule.nth_child));
  if (rule.range) {
    Value range = Value::object();
    range.add("start", position_to_json(rule.range->start));
    range.add("end", position_to_json(rule.range->end));
    out.add("range", std::move(range));
  }
  if (rule.inside) out.add("inside", relation_to_json(*rule.inside));
  if (rule.has) out.add("has", relation_to_json(*rule.has));
  if (rule.precedes) out.add("precedes", relation_to_json(*rule.precedes));
  if (rule.follows) out.add("follows", relation_to_json(*rule.follows));
  if (rule.all) out.add("all", rules_to_json(*rule.all));
  if (rule.any) out.add("any", rules_to_json(*rule.any));
  if (rule.not_rule) out.add("not", rule_to_json(*rule.not_rule));
  if (rule.matches) out.add("matches", *rule.matches);
  return out;
}

// The positional form: 11 values, null for an absent field.
Value config_to_array(const RuleConfig& config) {
  // Absent texts and nested configs become JSON null, and nested configs are written in the same
  // array form.
  auto text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
  auto one = [](const Owned<RuleConfig>& c) { return c ? config_to_array(*c) : Value(); };
  auto list = [](const std::optional<std::vector<RuleConfig>>& configs) {
    if (!configs) return Value();
    Value out = Value::array();
    for (const RuleConfig& c : *configs) out.push_back(config_to_array(c));
    return out;
  };
  // Positions in order: pattern, kind, regex, all, any, not, inside, has, follows, precedes,
  // matches. The round trip below holds only if this matches the order rule_config_from_json
  // reads.
  return Value(json::Array{text(config.pattern), text(config.kind), text(config.regex),
                           list(config.all), list(config.any), one(config.not_rule),
                           one(config.inside), one(config.has), one(config.follows),
                           one(config.precedes), text(config.matches)});
}

void check_rule_round_trip(const Value& document) {
  auto rule = rule_from_json(document);
  // Only documents that read as a rule are checked.
  if (!rule) return;
  const Value written = rule_to_json(*rule);
  auto again = rule_from_json(written);
  fuzz::check(again.has_value(), "a written rule reads again",
              again ? std::string() : again.error() + ": " + json::to_string(written));
  // Records are compared rather than texts, so the written JSON may differ from the input in
  // spelling and key order.
  fuzz::check(*again == *rule, "a written rule reads to an equal record", json::to_string(written));
}

void check_config_round_trip(const Value& document) {
  auto config = rule_config_from_json(document);
  if (!config) return;
  const Value written = config_to_array(*config);
  auto again = rule_config_from_json(written);
  fuzz::check(again.has_value(), "a written config reads again",
              again ? std::string() : again.error() + ": " + json::to_string(written));
  fuzz::check(*again == *config, "a written config reads to an equal record",
              json::to_string(written));
}

// The value a rule map keeps for `key`: the last one given.
const Value& last_value(const json::Object& members, const std::string& key) {
  // Scans every member and keeps the last match. It is called only with keys taken from the same
  // members, so a match always exists.
  const Value* last = nullptr;
  for (const json::Member& member : members) {
    if (member.first == key) last = &member.second;
  }
  return *last;
}

void check_rule_map(const Value& document) {
  auto map = rule_map_from_json(document);
  // Anything other than an object, such as an array or a number, must be refused.
  if (!document.is_object()) {
    fuzz::check(!map, "only an object is a rule map");
    return;
  }
  const json::Object& members = document.as_object();
  bool every_value_reads = true;
  for (const json::Member& member : members) {
    // For each key only the last value is read, so an earlier value that is not a rule, under a
    // repeated key, does not stop the map from reading.
    every_value_reads = every_value_reads && rule_from_json(last_value(members, member.first));
  }
  fuzz::check(map.has_value() == every_value_reads, "a map reads when each key's value reads");
  if (!map) return;
  for (const json::Member& member : members) {
    const auto found = map->find(member.first);
    // The map read, so every last value reads as well, and the dereference here holds a value.
    fuzz::check(found != map->end() && found->second == *rule_from_json(last_value(members, member.first)),
                "a map holds each key's last value", member.first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = json::parse(fuzz::input_text(data, size));
  if (!document) return 0;
  check_rule_round_trip(*document);
  check_config_round_trip(*document);
  // last_value scans all members for each member, so the work grows with the square of the member
  // count. This check runs only for inputs under 4096 bytes; the two round trips run on every
  // document that parses.
  if (size < 4096) check_rule_map(*document);
  return 0;
}
