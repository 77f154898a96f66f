// The rule document: the rule object of the rule format as read from a
// document (SerializableRule, with its `pattern` and `range` values) and the
// readers that turn a JSON value tree into these records.
//
// Reading documents checks the JSON shape only: which keys exist, whether each value
// has the right JSON type, null versus absent. Whether a pattern compiles, a
// kind exists, a regex or formula is valid or a utility id is defined is
// decided when the rule is built.
//
// Errors are the texts of json/de.h ("invalid type: ..., expected ...",
// "unknown field ...", "invalid length ...", "missing field ...") around the
// names of this format, or one of the free texts below. They never carry a
// line or column: the input is a value tree, not text. Reading stops at the
// first problem, in document order, and returns nothing partly read. Every
// reader is pure: it only reads its argument, so any thread may call it.
//
// Nesting is bounded: a document whose rule and relation objects nest deeper
// than kMaxRuleNesting fails with "recursion limit exceeded", so that reading,
// building, matching and destroying a rule never exhaust the stack, however
// deep a value tree built by code is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.h"
#include "json/value.h"
#include "syntria-config/rule/nth_child.h"
#include "syntria-config/rule/owned.h"
#include "syntria-core/match_tree/strictness.h"

namespace syntria {

struct Relation;

// How many rule and relation objects may enclose one another in a document
// (the top-level rule counts as the first). Deeper documents are refused.
inline constexpr std::size_t kMaxRuleNesting = 1000;

// The `pattern` value: a pattern text, or a pattern text with the code it
// stands in.
struct PatternStyle {
  enum class Form : std::uint8_t {
    // `text` holds the pattern text.
    Text,
    // `context` holds the code; `selector` and `strictness` are optional.
    Contextual,
  };

  Form form = Form::Text;
  std::string text;
  std::string context;
  // The node kind inside the context to take as the pattern.
  std::optional<std::string> selector;
  // Replaces the compiled pattern's strictness when given.
  std::optional<Strictness> strictness;

  static PatternStyle of_text(std::string t) {
    PatternStyle p;
    p.text = std::move(t);
    return p;
  }
  static PatternStyle of_context(std::string context, std::optional<std::string> selector,
                                 std::optional<Strictness> strictness) {
    PatternStyle p;
    p.form = Form::Contextual;
    p.context = std::move(context);
    p.selector = std::move(selector);
    p.strictness = strictness;
    return p;
  }
  bool operator==(const PatternStyle&) const = default;
};

// A 0-based position: `line` of the syntax tree (lines end at "\n") and
// `column` in characters (Unicode scalar values) from the start of the line.
struct SerializablePosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  bool operator==(const SerializablePosition&) const = default;
};

// The `range` value: the exact span a node must cover, from the position of
// its first character to the position just after its last. The order of the
// two is not checked while reading.
struct SerializableRange {
  SerializablePosition start;
  SerializablePosition end;
  bool operator==(const SerializableRange&) const = default;
};

// The 13 keys of a rule object, in the order of the format: the order of the
// array form and of the unknown-key error's list.
enum class RuleField : std::uint8_t {
  Pattern, Kind, Regex, NthChild, Range, Inside, Has, Precedes, Follows, All, Any, Not, Matches,
};
inline constexpr std::array<std::string_view, 13> kRuleFieldNames = {
    "pattern", "kind", "regex", "nthChild", "range", "inside", "has",
    "precedes", "follows", "all", "any", "not", "matches"};

// A rule object. Every key is optional; an absent key sets no condition of
// its kind. Nested rules and relations live in their own allocations and
// are owned by this record; copies are deep.
struct SerializableRule {
  std::optional<PatternStyle> pattern;
  // A node kind name or a kind selector.
  std::optional<std::string> kind;
  // A regular expression searched in the node's text.
  std::optional<std::string> regex;
  std::optional<SerializableNthChild> nth_child;
  std::optional<SerializableRange> range;
  Owned<Relation> inside;
  Owned<Relation> has;
  Owned<Relation> precedes;
  Owned<Relation> follows;
  std::optional<std::vector<SerializableRule>> all;
  std::optional<std::vector<SerializableRule>> any;
  // The `not` key.
  Owned<SerializableRule> not_rule;
  // The id of a utility rule.
  std::optional<std::string> matches;

  SerializableRule();
  SerializableRule(const SerializableRule&);
  SerializableRule(SerializableRule&&) noexcept;
  SerializableRule& operator=(const SerializableRule&);
  SerializableRule& operator=(SerializableRule&&) noexcept;
  ~SerializableRule();
  bool operator==(const SerializableRule&) const;
};

// Rule objects by free-text name: the `constraints` (meta-variable name to
// rule) and `utils` (utility id to rule) of a rule document. Iteration order
// is unspecified.
using RuleMap = std::unordered_map<std::string, SerializableRule>;

// Relation objects: the values of the four relational keys of a rule object
// (`inside`, `has`, `precedes`, `follows`). A relation object holds the
// related node's rule keys directly, beside two keys of its own, `stopBy`
// and `field`:
//   {"kind": "call_expression", "stopBy": "end", "field": "body"}
// Unlike a rule object, a relation object ignores keys it does not know.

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

// Reads a rule object.
//  - A JSON object is read by keys in document order. A key that is not one
//    of kRuleFieldNames (compared exactly) fails with the unknown-field
//    error listing the 13 keys in order; a null value fails with "Maybe
//    field cannot be null."; `kind`, `regex` and `matches` must be strings,
//    `all` and `any` arrays of rule objects, `not` a rule object, the four
//    relational keys relation objects (relation_from_json), and `pattern`,
//    `nthChild`, `range` are read by pattern_style_from_content,
//    nth_child_from_content and range_from_content.
//  - A JSON array of at most 13 values gives the keys by position (value i
//    for key i, read as above, null refused); missing trailing keys are
//    absent. A longer array fails, after its first 13 values were read, with
//    "invalid length N, expected fewer elements in array".
//  - Any other value fails with "invalid type: ..., expected struct
//    SerializableRule".
// An object that repeats a key is read as if it held the key once, at its
// first place, with the last value given for it.
Expected<SerializableRule> rule_from_json(const json::Value& value);

// Reads the elements of an `all` or `any` array in order with
// rule_from_json; the first failing element's error is returned unchanged.
Expected<std::vector<SerializableRule>> rule_list_from_json(std::span<const json::Value> elements);

// Reads a map of rule objects (`constraints`, `utils`). The value must be a
// JSON object ("invalid type: ..., expected a map" otherwise); keys are kept
// as given, values are read by rule_from_json in document order and the
// first failure is returned without naming its key. A repeated key keeps
// the last value.
Expected<RuleMap> rule_map_from_json(const json::Value& value);

// Reads a `pattern` value: a JSON string (Text), or a JSON object (Contextual;
// arrays are not accepted) with "context" (a string, required), "selector"
// (null or a string) and "strictness" (null, one of "cst", "smart", "ast",
// "relaxed", "signature", "template", or an object whose single key is such
// a name and whose value is null); other keys are ignored. Anything else
// fails with "data did not match any variant of untagged enum PatternStyle".
Expected<PatternStyle> pattern_style_from_content(const json::Value& value);

// Reads a `range` value: a JSON object with "start" and "end" (other keys
// ignored) or a JSON array [start, end]; each position is an object with
// "line" and "column" (other keys ignored) or an array [line, column] of
// integers >= 0. Errors: "invalid type: ..., expected struct SerializableRange"
// (or "struct SerializablePosition"), "missing field `start`" (and `end`,
// `line`, `column`), "invalid length N, expected struct SerializableRange
// with 2 elements" (or "struct SerializablePosition with 2 elements") for a
// short array, "invalid length N, expected fewer elements in array" for a
// long one, and the unsigned-integer errors of json/de.h with "u64".
Expected<SerializableRange> range_from_content(const json::Value& value);

// Reads an `nthChild` value. The forms are tried in this order and the first
// that reads wins:
//   1. a JSON integer >= 0 (Simple, Number; floats such as 2.0 do not count);
//   2. a JSON string (Simple, Formula);
//   3. a JSON object (Complex; arrays are not accepted): "position" (required,
//      read as 1 or 2), "ofRule" (null means none, otherwise a rule object
//      with every check of rule_from_json), "reverse" (a boolean; null is an
//      error); other keys are ignored.
// When none reads, the error is always "data did not match any variant of
// untagged enum SerializableNthChild"; why each form failed is not kept.
// A null directly under the `nthChild` key never reaches this reader: the
// rule-object reader rejects it first.
Expected<SerializableNthChild> nth_child_from_content(const json::Value& value);

// The field named `key` (exact, case-sensitive), or the unknown-field error
// made by unknown_rule_field_error.
Expected<RuleField> rule_field_id(std::string_view key);

// "unknown field `{key}`, expected one of `pattern`, `kind`, `regex`,
// `nthChild`, `range`, `inside`, `has`, `precedes`, `follows`, `all`, `any`,
// `not`, `matches`".
std::string unknown_rule_field_error(std::string_view key);

}  // namespace syntria
