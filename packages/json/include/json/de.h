// Typed reading of JSON values: the error texts every reader of the system
// shares, and a few small readers built on them.
//
// A reader that turns a Value into a record reports the first problem it
// meets as one of the texts below, in one house style:
//
//   invalid type: integer `5`, expected a string
//   invalid value: integer `7`, expected variant index 0 <= i < 7
//   invalid length 14, expected fewer elements in array
//   unknown variant `nope`, expected one of `a`, `b`, `c`
//   unknown field `Pattern`, expected one of `pattern`, `kind`, ...
//   missing field `command`
//   duplicate field `id`
//
// Free texts (for example "Maybe field cannot be null.") are plain strings.
// Errors are plain std::string values, so every reader can return
// syntria::Expected<T> (whose error type is std::string). Texts read from a
// Value carry no line or column; the text reader (reader.h) adds positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "json/value.h"

namespace syntria::json {

// ---- Descriptions of a value found where another was expected ----

// "null", "boolean `true`", "integer `5`", "integer `-3`",
// "floating point `2.5`" (the shortest form that reads back, as
// format_float writes it), "string \"x\"" (double quotes and backslashes
// inside escaped by a backslash), "sequence" or "map".
std::string describe_value(const Value& value);
std::string describe_bool(bool b);
std::string describe_int(std::int64_t i);
std::string describe_uint(std::uint64_t u);
std::string describe_float(double d);
std::string describe_string(std::string_view s);
inline constexpr std::string_view kNullDescription = "null";
inline constexpr std::string_view kSequenceDescription = "sequence";
inline constexpr std::string_view kMapDescription = "map";

// ---- Expecting texts of the reader's own types ----

inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectBool = "a boolean";

// ---- Error texts ----

// "invalid type: {found}, expected {expected}". The _described form takes
// a description made by one of the describe_ functions.
std::string invalid_type_described(std::string_view found_description, std::string_view expected);
std::string invalid_type(const Value& found, std::string_view expected);

// "invalid value: {found}, expected {expected}"; the same two forms.
std::string invalid_value_described(std::string_view found_description, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);

// "invalid length {length}, expected {expected}".
std::string invalid_length(std::size_t length, std::string_view expected);

// A list of names for an expecting text: "`a`" for one name, "`a` or `b`"
// for two, "one of `a`, `b`, `c`" for more; empty for none.
std::string one_of(std::span<const std::string_view> names);
std::string one_of(std::initializer_list<std::string_view> names);

// "unknown variant `{variant}`, expected {one_of(names)}", or
// "unknown variant `{variant}`, there are no variants" for an empty list.
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> names);
std::string unknown_variant(std::string_view variant, std::initializer_list<std::string_view> names);
// "unknown variant `{variant}`, expected {expected}" with a ready expecting
// text, e.g. "`neighbor`, `end` or a rule object".
std::string unknown_variant_expecting(std::string_view variant, std::string_view expected);

// "unknown field `{field}`, expected {one_of(names)}", or
// "unknown field `{field}`, there are no fields" for an empty list.
std::string unknown_field(std::string_view field, std::span<const std::string_view> names);
std::string unknown_field(std::string_view field, std::initializer_list<std::string_view> names);

// "missing field `{field}`".
std::string missing_field(std::string_view field);

// "duplicate field `{field}`".
std::string duplicate_field(std::string_view field);

// ---- Small readers ----

// A JSON string's text; any other value fails with
// invalid_type(value, "a string").
Expected<std::string> string_from(const Value& value);

// A JSON boolean; any other value fails with invalid_type(value,
// "a boolean").
Expected<bool> bool_from(const Value& value);

// A JSON array of strings, in order. A non-array (null included) fails with
// invalid_type(value, "a sequence"); the first element that is not a string
// fails with invalid_type(element, "a string").
Expected<std::vector<std::string>> string_list_from(const Value& value);

// A non-negative integer. A negative integer fails with
// invalid_value(value, expected); any other kind of value (floats included)
// with invalid_type(value, expected). `expected` names the target type, such
// as "usize" or "u32".
Expected<std::uint64_t> unsigned_from(const Value& value, std::string_view expected);

}  // namespace syntria::json
