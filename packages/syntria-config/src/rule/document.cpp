// Reading rule objects, rule lists and rule maps, the `pattern`, `range`
// and `nthChild` values of a rule object, and relation objects.
#include "syntria-config/rule/document.h"

#include "json/de.h"
#include "rule/reader.h"

namespace syntria {

SerializableRule::SerializableRule() = default;
SerializableRule::SerializableRule(const SerializableRule&) = default;
SerializableRule::SerializableRule(SerializableRule&&) noexcept = default;
SerializableRule& SerializableRule::operator=(const SerializableRule&) = default;
SerializableRule& SerializableRule::operator=(SerializableRule&&) noexcept = default;
SerializableRule::~SerializableRule() = default;
// Written out rather than defaulted: clang 14 crashes on a defaulted
// comparison of a type that holds vectors of itself.
bool SerializableRule::operator==(const SerializableRule& other) const {
  // Every key of a rule object is compared. A key added to SerializableRule must be added here
  // too, or two rules that differ only in that key compare equal.
  return pattern == other.pattern && kind == other.kind && regex == other.regex &&
         nth_child == other.nth_child && range == other.range && inside == other.inside &&
         has == other.has && precedes == other.precedes && follows == other.follows &&
         all == other.all && any == other.any && not_rule == other.not_rule &&
         matches == other.matches;
}

namespace rule_reader {
namespace {


// Places a fresh record in `slot` and fills it with `reader`.
template <class T, class Reader>
Expected<void> read_owned(Owned<T>& slot, Reader reader, const json::Value& v, std::size_t depth) {
  // The record is filled before it is stored. On a failed read, `slot` keeps what it held and the
  // partial record is dropped.
  auto fresh = Owned<T>::make();
  if (auto read = reader(v, *fresh, depth); !read) return read;
  slot = std::move(fresh);
  return {};
}

// Keys whose values hold no rule ignore the depth. Those that hold rules pass depth + 1, so each
// nested rule or relation counts one level toward kMaxRuleNesting.
Expected<void> read_pattern(const json::Value& v, SerializableRule& r, std::size_t) {
  return store(r.pattern, pattern_style_from_content(v));
}
Expected<void> read_kind(const json::Value& v, SerializableRule& r, std::size_t) {
  return store(r.kind, json::string_from(v));
}
Expected<void> read_regex(const json::Value& v, SerializableRule& r, std::size_t) {
  return store(r.regex, json::string_from(v));
}
// nthChild keeps the depth as it is, because read_complex adds the level itself when it reads an
// ofRule.
Expected<void> read_nth(const json::Value& v, SerializableRule& r, std::size_t depth) {
  return read_nth_child_into(v, r.nth_child.emplace(), depth);
}
Expected<void> read_range(const json::Value& v, SerializableRule& r, std::size_t) {
  return store(r.range, range_from_content(v));
}
Expected<void> read_inside(const json::Value& v, SerializableRule& r, std::size_t depth) {
  return read_owned(r.inside, read_relation_into, v, depth + 1);
}
Expected<void> read_has(const json::Value& v, SerializableRule& r, std::size_t depth) {
  return read_owned(r.has, read_relation_into, v, depth + 1);
}
Expected<void> read_precedes(const json::Value& v, SerializableRule& r, std::size_t depth) {
  return read_owned(r.precedes, read_relation_into, v, depth + 1);
}
Expected<void> read_follows(const json::Value& v, SerializableRule& r, std::size_t depth) {
  return read_owned(r.follows, read_relation_into, v, depth + 1);
}
Expected<void> read_list(const json::Value& v, std::optional<std::vector<SerializableRule>>& slot,
                         std::size_t depth) {
  // `all` and `any` need an array, and each of its items is read as a rule one level deeper.
  if (!v.is_array()) return fail(json::invalid_type(v, json::kExpectSequence));
  return read_rule_list_into(v.as_array(), slot.emplace(), depth + 1);
}
Expected<void> read_all(const json::Value& v, SerializableRule& r, std::size_t depth) {
  return read_list(v, r.all, depth);
}
Expected<void> read_any(const json::Value& v, SerializableRule& r, std::size_t depth) {
  return read_list(v, r.any, depth);
}
Expected<void> read_not(const json::Value& v, SerializableRule& r, std::size_t depth) {
  return read_owned(r.not_rule, read_rule_into, v, depth + 1);
}
Expected<void> read_matches(const json::Value& v, SerializableRule& r, std::size_t) {
  return store(r.matches, json::string_from(v));
}

using FieldReader = Expected<void> (*)(const json::Value&, SerializableRule&, std::size_t);

// The reader of each rule key, indexed by RuleField.
constexpr std::array<FieldReader, kRuleFieldNames.size()> kFieldReaders = {
    read_pattern, read_kind, read_regex, read_nth, read_range, read_inside, read_has,
    read_precedes, read_follows, read_all, read_any, read_not, read_matches};

// One half of a two-part record (a range's start and end, a position's line
// and column): its keys in the object form and its expecting texts.
struct PairShape {
  std::string_view first;
  std::string_view second;
  // `expect` is reported when the value is neither an object nor an array; `expect_array` is
  // reported when an array is too short.
  std::string_view expect;
  std::string_view expect_array;
};
// A range is {start, end} or [start, end], and each position inside it is {line, column} or [line,
// column].
constexpr PairShape kRangeShape = {"start", "end", kExpectRange, kExpectRangeArray};
constexpr PairShape kPositionShape = {"line", "column", kExpectPosition, kExpectPositionArray};

// Reads a record of two required parts from an object (by the two keys,
// other keys ignored, missing parts reported in record order) or from an
// array of exactly two values.
template <class T, class ReadPart>
Expected<std::pair<T, T>> read_pair(const json::Value& value, const PairShape& shape,
                                    ReadPart read_part) {
  // In the object form, parts are read in document order, but missing parts are reported in record
  // order. An object holding only the second key fails by naming the first.
  std::optional<T> first, second;
  if (value.is_object()) {
    for (const auto& [key, v] : distinct_members(value.as_object())) {
      std::optional<T>* slot = key == shape.first ? &first : key == shape.second ? &second : nullptr;
      if (slot == nullptr) continue;
      auto part = read_part(*v);
      if (!part) return unexpected(std::move(part).error());
      *slot = std::move(*part);
    }
    if (!first) return fail(json::missing_field(shape.first));
    if (!second) return fail(json::missing_field(shape.second));
    return std::pair<T, T>{std::move(*first), std::move(*second)};
  }
  if (!value.is_array()) return fail(json::invalid_type(value, shape.expect));
  const json::Array& items = value.as_array();
  std::optional<T>* slots[2] = {&first, &second};
  // Elements are read one at a time. `[p]` fails with invalid_length(1, expect_array) after p is
  // read, and `[p, q, r]` reads p and q and then fails on length 3 as too many elements.
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= items.size()) return fail(json::invalid_length(i, shape.expect_array));
    auto part = read_part(items[i]);
    if (!part) return unexpected(std::move(part).error());
    *slots[i] = std::move(*part);
  }
  if (items.size() > 2) return fail(json::invalid_length(items.size(), kExpectFewerElements));
  return std::pair<T, T>{std::move(*first), std::move(*second)};
}

Expected<SerializablePosition> read_position(const json::Value& value) {
  // Both parts of a position are read as unsigned 64-bit integers.
  auto part = [](const json::Value& v) { return json::unsigned_from(v, kExpectU64); };
  auto pair = read_pair<std::uint64_t>(value, kPositionShape, part);
  if (!pair) return unexpected(std::move(pair).error());
  return SerializablePosition{pair->first, pair->second};
}

// A strictness name, or the general form of a named value: an object whose
// single key is the name and whose value is null.
std::optional<Strictness> read_strictness(const json::Value& value) {
  // A string is looked up by name, and `{name: null}` is read the same way. An object with more
  // than one key or a non-null value gives nothing, as does any other shape.
  if (value.is_string()) return strictness_from_name(value.as_string());
  if (!value.is_object()) return std::nullopt;
  auto members = distinct_members(value.as_object());
  if (members.size() != 1 || !members[0].second->is_null()) return std::nullopt;
  return strictness_from_name(members[0].first);
}

// The Contextual form; nothing when the object does not fit it.
std::optional<PatternStyle> read_contextual(const json::Object& object) {
  // Keys other than context, selector and strictness are ignored, and a null selector or
  // strictness counts as absent. A wrongly typed value or an unknown strictness makes the whole
  // object not fit, and the caller then reports only that no pattern form matched.
  std::optional<std::string> context, selector;
  std::optional<Strictness> strictness;
  for (const auto& [key, v] : distinct_members(object)) {
    if (key == "context") {
      if (!v->is_string()) return std::nullopt;
      context = v->as_string();
    } else if (key == "selector") {
      if (v->is_null()) continue;
      if (!v->is_string()) return std::nullopt;
      selector = v->as_string();
    } else if (key == "strictness") {
      if (v->is_null()) continue;
      strictness = read_strictness(*v);
      if (!strictness) return std::nullopt;
    }
  }
  // `context` is the one required key, so `{"selector": "x"}` on its own does not fit.
  if (!context) return std::nullopt;
  return PatternStyle::of_context(std::move(*context), std::move(selector), strictness);
}

}  // namespace

Expected<void> read_rule_field(RuleField field, const json::Value& value, SerializableRule& rule,
                               std::size_t depth) {
  // A null value is refused for every key before its reader runs, so no key can be set to null in
  // order to leave it out.
  if (value.is_null()) return fail(kMaybeNull);
  // The RuleField value indexes kFieldReaders, whose order must match kRuleFieldNames.
  return kFieldReaders[static_cast<std::size_t>(field)](value, rule, depth);
}

Expected<void> read_rule_into(const json::Value& value, SerializableRule& rule, std::size_t depth) {
  // depth counts the enclosing rules and relations. Reaching kMaxRuleNesting fails before anything
  // at this level is read.
  if (depth >= kMaxRuleNesting) return fail(kTooDeep);
  if (value.is_object()) {
    // Keys are read in document order, and an unknown key fails at once. Keys read before it may
    // already be stored in `rule`.
    for (const auto& [key, v] : distinct_members(value.as_object())) {
      auto field = rule_field_id(key);
      if (!field) return unexpected(std::move(field).error());
      if (auto read = read_rule_field(*field, *v, rule, depth); !read) return read;
    }
    return {};
  }
  if (!value.is_array()) return fail(json::invalid_type(value, kExpectRule));
  const json::Array& items = value.as_array();
  // The array form is positional: element i is the value of key i in kRuleFieldNames order, so
  // `["x"]` sets only `pattern`. A null element fails just as a null value does, so only a leading
  // run of keys can be given. Surplus elements fail after the first ones have been read.
  for (std::size_t i = 0; i < items.size() && i < kRuleFieldNames.size(); ++i) {
    if (auto read = read_rule_field(static_cast<RuleField>(i), items[i], rule, depth); !read) return read;
  }
  if (items.size() > kRuleFieldNames.size()) {
    return fail(json::invalid_length(items.size(), kExpectFewerElements));
  }
  return {};
}

Expected<void> read_rule_list_into(std::span<const json::Value> elements,
                                   std::vector<SerializableRule>& rules, std::size_t depth) {
  // Each element is appended before it is read, so on failure `rules` ends with the partly read
  // element and the error is returned.
  rules.reserve(elements.size());
  for (const json::Value& element : elements) {
    if (auto read = read_rule_into(element, rules.emplace_back(), depth); !read) return read;
  }
  return {};
}

}  // namespace rule_reader

Expected<SerializableRule> rule_from_json(const json::Value& value) {
  return rule_reader::read_whole<SerializableRule>(rule_reader::read_rule_into, value, 0);
}

Expected<std::vector<SerializableRule>> rule_list_from_json(std::span<const json::Value> elements) {
  std::vector<SerializableRule> rules;
  if (auto read = rule_reader::read_rule_list_into(elements, rules, 0); !read) {
    return unexpected(std::move(read).error());
  }
  return rules;
}

Expected<RuleMap> rule_map_from_json(const json::Value& value) {
  if (!value.is_object()) return rule_reader::fail(json::invalid_type(value, json::kExpectMap));
  RuleMap rules;
  for (const auto& [key, v] : rule_reader::distinct_members(value.as_object())) {
    auto rule = rule_from_json(*v);
    if (!rule) return unexpected(std::move(rule).error());
    // insert_or_assign means that if a key arrives more than once, the last rule read for it is
    // kept.
    rules.insert_or_assign(std::string(key), std::move(*rule));
  }
  return rules;
}

Expected<PatternStyle> pattern_style_from_content(const json::Value& value) {
  // A string is the plain text form, and an object must fit the Contextual form. Anything else,
  // including an object that does not fit, fails with kNoPatternVariant.
  if (value.is_string()) return PatternStyle::of_text(value.as_string());
  if (value.is_object()) {
    if (auto contextual = rule_reader::read_contextual(value.as_object())) return std::move(*contextual);
  }
  return rule_reader::fail(rule_reader::kNoPatternVariant);
}

Expected<SerializableRange> range_from_content(const json::Value& value) {
  // Each half of the range goes through read_position, so the same object-or-array rules apply at
  // both levels.
  auto pair = rule_reader::read_pair<SerializablePosition>(value, rule_reader::kRangeShape,
                                                           rule_reader::read_position);
  if (!pair) return unexpected(std::move(pair).error());
  return SerializableRange{pair->first, pair->second};
}

Expected<RuleField> rule_field_id(std::string_view key) {
  // This is a linear search over the key names. The index found is the RuleField value, which is
  // the same index kFieldReaders and the positional rule form use.
  for (std::size_t i = 0; i < kRuleFieldNames.size(); ++i) {
    if (kRuleFieldNames[i] == key) return static_cast<RuleField>(i);
  }
  return unexpected(unknown_rule_field_error(key));
}

std::string unknown_rule_field_error(std::string_view key) {
  return json::unknown_field(key, std::span<const std::string_view>(kRuleFieldNames));
}

SerializableNthChild::SerializableNthChild() = default;
SerializableNthChild::SerializableNthChild(const SerializableNthChild&) = default;
SerializableNthChild::SerializableNthChild(SerializableNthChild&&) noexcept = default;
SerializableNthChild& SerializableNthChild::operator=(const SerializableNthChild&) = default;
SerializableNthChild& SerializableNthChild::operator=(SerializableNthChild&&) noexcept = default;
SerializableNthChild::~SerializableNthChild() = default;
bool SerializableNthChild::operator==(const SerializableNthChild&) const = default;

namespace rule_reader {
namespace {

// A number (a JSON integer >= 0) or a formula text; nothing otherwise.
std::optional<NthChildSimple> read_simple(const json::Value& value) {
  // An integer becomes a number only when to_u64 yields a value, and gives nothing otherwise. A
  // string is kept as formula text and is parsed only when the rule is built, by parse_nth_formula
  // in build_nth_child.
  if (value.is_integer()) {
    if (auto n = value.to_u64()) return NthChildSimple::of_number(*n);
    return std::nullopt;
  }
  if (value.is_string()) return NthChildSimple::of_formula(value.as_string());
  return std::nullopt;
}

// Reads the object form into `nth`; false when the object does not fit it.
// The failure of an `ofRule` is dropped like every other misfit.
bool read_complex(const json::Object& object, SerializableNthChild& nth, std::size_t depth) {
  // The form is set to Complex before any key is checked. When the object does not fit, the caller
  // fails regardless.
  nth.form = SerializableNthChild::Form::Complex;
  bool has_position = false;
  // Unknown keys are ignored, and `position` is the only required key.
  for (const auto& [key, v] : distinct_members(object)) {
    if (key == "position") {
      auto position = read_simple(*v);
      if (!position) return false;
      nth.position = std::move(*position);
      has_position = true;
    } else if (key == "ofRule") {
      // A null ofRule is skipped as if it were absent; any other value is read as a rule one level
      // deeper.
      if (v->is_null()) continue;
      auto rule = Owned<SerializableRule>::make();
      if (!read_rule_into(*v, *rule, depth + 1)) return false;
      nth.of_rule = std::move(rule);
    } else if (key == "reverse") {
      if (!v->is_bool()) return false;
      nth.reverse = v->as_bool();
    }
  }
  return has_position;
}

}  // namespace

Expected<void> read_nth_child_into(const json::Value& value, SerializableNthChild& nth,
                                   std::size_t depth) {
  // The simple form is tried first, so a number or a string never reaches the object form. Every
  // other misfit fails with kNoNthChildVariant.
  if (auto simple = read_simple(value)) {
    nth.position = std::move(*simple);
    return {};
  }
  if (value.is_object() && read_complex(value.as_object(), nth, depth)) return {};
  return fail(kNoNthChildVariant);
}

}  // namespace rule_reader

Expected<SerializableNthChild> nth_child_from_content(const json::Value& value) {
  return rule_reader::read_whole<SerializableNthChild>(rule_reader::read_nth_child_into, value, 0);
}

}  // namespace syntria

namespace syntria {

// Any key other than stopBy and field is taken as a rule key; the caller checks whether it names
// one.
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
  // A null field means no field, the same as leaving the key out.
  if (value.is_null()) return std::optional<std::string>();
  auto name = json::string_from(value);
  if (!name) return unexpected(std::move(name).error());
  return std::optional<std::string>(std::move(*name));
}

}  // namespace

Expected<void> read_stop_by_into(const json::Value& value, StopByValue& stop_by, std::size_t depth) {
  // stopBy is `"neighbor"`, `"end"` or a rule object. Other strings fail as unknown variants. An
  // array fails as the wrong type, even though a rule may otherwise be written as an array.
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
  // The rule is read at the depth passed in, which read_relation_into has already raised by one.
  if (auto read = read_rule_into(value, *rule, depth); !read) return read;
  stop_by = StopByValue{StopByValue::Kind::Rule, std::move(rule)};
  return {};
}

Expected<void> read_relation_into(const json::Value& value, Relation& relation, std::size_t depth) {
  // The depth limit is the same as for rule objects. The relation's own rule keys are read at this
  // same depth and not one deeper.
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
        // A key that names no rule key is skipped without an error, unlike in a rule object, where
        // it fails.
        if (auto field = rule_field_id(key)) rule_keys.emplace_back(*field, v);
        break;
    }
  }
  // Rule keys are applied to relation.rule in document order, only after every stopBy and field
  // problem has had its chance to fail.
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
