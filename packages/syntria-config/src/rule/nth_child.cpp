// Reading the `nthChild` value of a rule object.
#include "syntria-config/rule/nth_child.h"

#include "rule/reader.h"
#include "syntria-config/rule.h"

namespace syntria {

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
  nth.form = SerializableNthChild::Form::Complex;
  bool has_position = false;
  for (const auto& [key, v] : distinct_members(object)) {
    if (key == "position") {
      auto position = read_simple(*v);
      if (!position) return false;
      nth.position = std::move(*position);
      has_position = true;
    } else if (key == "ofRule") {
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
