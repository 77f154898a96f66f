// Shared internals of the rule-document readers (rule/document.cpp,
// rule/relational_rule.cpp, rule_config.cpp): the texts
// they fail with, storing a read value, the depth-aware readers that call
// one another, and the view of an object's members that settles repeated
// keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "json/value.h"

namespace syntria {
struct SerializableRule;
struct SerializableNthChild;
struct Relation;
struct StopByValue;
enum class RuleField : std::uint8_t;
}  // namespace syntria

namespace syntria::rule_reader {

// ---- Texts of the rule-document format (the only place they are written) ----

inline constexpr std::string_view kExpectRule = "struct SerializableRule";
inline constexpr std::string_view kExpectRelation = "struct Relation";
inline constexpr std::string_view kExpectStopBy = "`neighbor`, `end` or a rule object";
inline constexpr std::string_view kExpectRange = "struct SerializableRange";
inline constexpr std::string_view kExpectRangeArray = "struct SerializableRange with 2 elements";
inline constexpr std::string_view kExpectPosition = "struct SerializablePosition";
inline constexpr std::string_view kExpectPositionArray = "struct SerializablePosition with 2 elements";
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kMaybeNull = "Maybe field cannot be null.";
inline constexpr std::string_view kNoNthChildVariant =
    "data did not match any variant of untagged enum SerializableNthChild";
inline constexpr std::string_view kNoPatternVariant =
    "data did not match any variant of untagged enum PatternStyle";
inline constexpr std::string_view kTooDeep = "recursion limit exceeded";

// An error result carrying `text`.
inline Unexpected<std::string> fail(std::string_view text) { return unexpected(std::string(text)); }

// Stores a successful read into `slot`, or passes the error on.
template <class Slot, class T>
Expected<void> store(Slot& slot, Expected<T> read) {
  if (!read) return unexpected(std::move(read).error());
  slot = Slot(std::move(*read));
  return {};
}

// ---- Members of an object ----

// Objects are read as keyed maps: repeated keys settled by
// json::distinct_members.
using json::distinct_members;
using json::MemberView;

// ---- Readers that carry the nesting depth ----
//
// `depth` is the number of rule and relation objects that enclose the value
// being read (0 at the top). Each reader refuses to start when depth reaches
// kMaxRuleNesting. The nested readers fill a fresh record the caller has
// already placed (on the heap, for nested records) instead of returning one, so
// that each level of nesting costs only a few small stack frames.

Expected<void> read_rule_into(const json::Value& value, SerializableRule& rule, std::size_t depth);
Expected<void> read_rule_list_into(std::span<const json::Value> elements,
                                   std::vector<SerializableRule>& rules, std::size_t depth);
Expected<void> read_relation_into(const json::Value& value, Relation& relation, std::size_t depth);
Expected<void> read_stop_by_into(const json::Value& value, StopByValue& stop_by, std::size_t depth);
Expected<void> read_nth_child_into(const json::Value& value, SerializableNthChild& nth,
                                   std::size_t depth);

// Reads the value of one rule key into `rule`, exactly as a rule object
// does (null refused). Used for the keys of rule objects, of the array form
// and of relation objects.
Expected<void> read_rule_field(RuleField field, const json::Value& value, SerializableRule& rule,
                               std::size_t depth);

// Runs one of the *_into readers on a fresh T and returns it.
template <class T, class Reader>
Expected<T> read_whole(Reader reader, const json::Value& value, std::size_t depth) {
  T record;
  if (auto read = reader(value, record, depth); !read) return unexpected(std::move(read).error());
  return record;
}

}  // namespace syntria::rule_reader
