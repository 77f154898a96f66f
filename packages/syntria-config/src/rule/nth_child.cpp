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

// The object form; nothing when the object does not fit it. The failure of
// an `ofRule` is dropped like every other misfit.
std::optional<SerializableNthChild> read_complex(const json::Object& object, std::size_t depth) {
  SerializableNthChild nth;
  nth.form = SerializableNthChild::Form::Complex;
  bool has_position = false;
  for (const auto& [key, v] : distinct_members(object)) {
    if (key == "position") {
      auto position = read_simple(*v);
      if (!position) return std::nullopt;
      nth.position = std::move(*position);
      has_position = true;
    } else if (key == "ofRule") {
      if (v->is_null()) continue;
      auto rule = read_rule(*v, depth + 1);
      if (!rule) return std::nullopt;
      nth.of_rule = Owned<SerializableRule>(std::move(*rule));
    } else if (key == "reverse") {
      if (!v->is_bool()) return std::nullopt;
      nth.reverse = v->as_bool();
    }
  }
  if (!has_position) return std::nullopt;
  return nth;
}

}  // namespace

Expected<SerializableNthChild> read_nth_child(const json::Value& value, std::size_t depth) {
  if (auto simple = read_simple(value)) {
    SerializableNthChild nth;
    nth.position = std::move(*simple);
    return nth;
  }
  if (value.is_object()) {
    if (auto complex = read_complex(value.as_object(), depth)) return std::move(*complex);
  }
  return fail(kNoNthChildVariant);
}

}  // namespace rule_reader

Expected<SerializableNthChild> nth_child_from_content(const json::Value& value) {
  return rule_reader::read_nth_child(value, 0);
}

}  // namespace syntria
