// Relation objects: the values of the four relational keys of a rule object
// (`inside`, `has`, `precedes`, `follows`), and how they build into
// relational rules.
//
// A relation object holds the related node's rule keys directly, beside two
// keys of its own, `stopBy` and `field`:
//   {"kind": "call_expression", "stopBy": "end", "field": "body"}
// Unlike a rule object, a relation object ignores keys it does not know.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "json/value.h"
#include "syntria-config/rule/build_rule.h"
#include "syntria-config/rule/owned.h"

namespace syntria {

// Where a relational search stops.
struct StopByValue {
  enum class Kind : std::uint8_t {
    // "neighbor": only the nearest candidate is tried (the default).
    Neighbor,
    // "end": the search runs to the end (the root, the last sibling, ...).
    End,
    // A rule object: the search stops at the first node matching `rule`.
    Rule,
  };

  Kind kind = Kind::Neighbor;
  // Held only for Kind::Rule.
  Owned<SerializableRule> rule;

  static StopByValue neighbor() { return {}; }
  static StopByValue end() { return {Kind::End, {}}; }
  static StopByValue of_rule(SerializableRule r) { return {Kind::Rule, Owned<SerializableRule>(std::move(r))}; }
  bool operator==(const StopByValue&) const = default;
};

// One relation: the rule the related node must match, where the search
// stops, and the grammar field the related node must sit in.
struct Relation {
  SerializableRule rule;
  StopByValue stop_by;
  // A field name of the language's grammar; none when not given or null.
  std::optional<std::string> field;
  bool operator==(const Relation&) const = default;
};

// How a key of a relation object is read.
enum class RelationKey : std::uint8_t {
  StopBy,
  Field,
  // Any other key: one of the relation's rule keys, or ignored.
  Rule,
};

// Classifies a key of a relation object: "stopBy", "field" (exact,
// case-sensitive) or any other key.
RelationKey relation_field_key(std::string_view key);

// Reads a relation object. The value must be a JSON object ("invalid type:
// ..., expected struct Relation" otherwise, arrays included). `stopBy`
// (stop_by_from_content; Neighbor when not given) and `field` (null gives
// none, a string its name, anything else "invalid type: ..., expected a
// string") are read as their keys are met; the rule keys among the other
// keys are read afterwards, in document order, exactly as in a rule object;
// every other key is ignored. A problem in `stopBy` or `field` is therefore
// reported before any problem in the rule keys, wherever they stand.
Expected<Relation> relation_from_json(const json::Value& value);

// Reads a `stopBy` value: "neighbor" or "end" (exact), or a rule object read
// as by rule_from_json (unknown keys refused). Another text fails with
// "unknown variant `{text}`, expected `neighbor`, `end` or a rule object";
// null, a boolean, a number or an array with "invalid type: ..., expected
// `neighbor`, `end` or a rule object".
Expected<StopByValue> stop_by_from_content(const json::Value& value);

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
