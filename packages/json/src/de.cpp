// The shared error texts of typed reading and the small readers built on
// them. Every text of this module is composed here and nowhere else.
#include "json/de.h"

#include "json/writer.h"

namespace syntria::json {

std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string describe_int(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }

std::string describe_uint(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }

std::string describe_float(double d) { return "floating point `" + format_float(d) + "`"; }

// Only the double quote and the backslash get a backslash in front; control bytes and non-ASCII
// bytes are copied as they are, so a"b becomes string "a\"b".
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Scalars are described with their value, but arrays and objects only by their kind, so a message
// never grows with the size of a container.
std::string describe_value(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return std::string(kNullDescription);
    case Kind::Bool: return describe_bool(value.as_bool());
    case Kind::Int: return describe_int(value.as_int());
    case Kind::UInt: return describe_uint(value.as_uint());
    case Kind::Float: return describe_float(value.as_float());
    case Kind::String: return describe_string(value.as_string());
    case Kind::Array: return std::string(kSequenceDescription);
    case Kind::Object: return std::string(kMapDescription);
  }
  // The switch covers all eight kinds, so this return is reached only for a value outside them.
  return std::string(kNullDescription);
}

// The shared shape of a wrong-kind message: invalid_type_described("integer `3`", "a string")
// gives "invalid type: integer `3`, expected a string".
std::string invalid_type_described(std::string_view found_description, std::string_view expected) {
  return "invalid type: " + std::string(found_description) + ", expected " + std::string(expected);
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return invalid_type_described(describe_value(found), expected);
}

// Same shape as invalid_type_described, for a value of the right kind whose content is not
// accepted; unsigned_from uses it for negative integers.
std::string invalid_value_described(std::string_view found_description, std::string_view expected) {
  return "invalid value: " + std::string(found_description) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return invalid_value_described(describe_value(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// The wording depends on the count: none gives "", one gives `a`, two give `a` or `b`, and three
// or more give one of `a`, `b`, `c`.
std::string one_of(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

std::string one_of(std::initializer_list<std::string_view> names) {
  return one_of(std::span<const std::string_view>(names.begin(), names.size()));
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> names) {
  // An empty list gets its own text, because one_of would give "" and leave "expected" with
  // nothing after it.
  if (names.empty()) return "unknown variant `" + std::string(variant) + "`, there are no variants";
  return unknown_variant_expecting(variant, one_of(names));
}

std::string unknown_variant(std::string_view variant, std::initializer_list<std::string_view> names) {
  return unknown_variant(variant, std::span<const std::string_view>(names.begin(), names.size()));
}

std::string unknown_variant_expecting(std::string_view variant, std::string_view expected) {
  return "unknown variant `" + std::string(variant) + "`, expected " + std::string(expected);
}

std::string unknown_field(std::string_view field, std::span<const std::string_view> names) {
  // Same rule as unknown_variant: with no names the message says there are no fields instead of
  // ending in an empty "expected".
  if (names.empty()) return "unknown field `" + std::string(field) + "`, there are no fields";
  return "unknown field `" + std::string(field) + "`, expected " + one_of(names);
}

std::string unknown_field(std::string_view field, std::initializer_list<std::string_view> names) {
  return unknown_field(field, std::span<const std::string_view>(names.begin(), names.size()));
}

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string duplicate_field(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

Expected<std::string> string_from(const Value& value) {
  if (!value.is_string()) return unexpected(invalid_type(value, kExpectString));
  return value.as_string();
}

Expected<bool> bool_from(const Value& value) {
  if (!value.is_bool()) return unexpected(invalid_type(value, kExpectBool));
  return value.as_bool();
}

// Reading stops at the first element that is not a string, and that element alone is described;
// the message does not say its index.
Expected<std::vector<std::string>> string_list_from(const Value& value) {
  if (!value.is_array()) return unexpected(invalid_type(value, kExpectSequence));
  std::vector<std::string> out;
  out.reserve(value.as_array().size());
  for (const Value& element : value.as_array()) {
    if (!element.is_string()) return unexpected(invalid_type(element, kExpectString));
    out.push_back(element.as_string());
  }
  return out;
}

// to_u64 already accepts UInt and non-negative Int. A negative Int has the right kind but the
// wrong value, so -3 gives "invalid value: integer `-3`, expected …", while 2.5 or a string gives
// "invalid type: …".
Expected<std::uint64_t> unsigned_from(const Value& value, std::string_view expected) {
  if (auto u = value.to_u64()) return *u;
  if (value.is_int()) return unexpected(invalid_value(value, expected));
  return unexpected(invalid_type(value, expected));
}

}  // namespace syntria::json
