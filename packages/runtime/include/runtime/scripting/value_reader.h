// Reading structured operation arguments from script values: the kind names
// that type failures use, property reads that survive throwing getters and
// proxies, and the conversion of a script value into a JSON value.
//
// Every function here runs script code only through the reads it makes
// (getters, proxy traps); an exception that code throws is caught and
// becomes the failure, so the caller's operation goes on.
#pragma once

#include <v8.h>

#include <cstddef>
#include <string_view>

#include "base/expected.h"
#include "json/value.h"
#include "runtime/scripting/convert.h"

namespace syntria::scripting {

// The kind of `value` as failures name it: "undefined", "null", "boolean",
// "number", "bigint", "string", "symbol", "array", "function" or "object".
std::string_view value_kind_name(v8::Local<v8::Value> value);

// TypeError "invalid type: {kind of found}, expected {expected}".
OpError invalid_type_error(v8::Local<v8::Value> found, std::string_view expected);

// Property `key` of `object` in the isolate's current context. A read that
// throws fails with TypeError "failed to read field `{key}`: {String(the
// exception)}" (without the part after the key when the script was
// terminated).
Expected<v8::Local<v8::Value>, OpError> read_property(v8::Isolate* isolate,
                                                      v8::Local<v8::Object> object,
                                                      std::string_view key);

// Element `index` of `array`, failing like read_property with "failed to
// read element {index}".
Expected<v8::Local<v8::Value>, OpError> read_element(v8::Isolate* isolate,
                                                     v8::Local<v8::Object> array, uint32_t index);

// How deeply arrays and objects may nest in a converted value (the JSON
// reader's own limit), how many values one conversion may produce, and how
// many bytes of text (strings and member names together) it may copy: no
// more than the longest engine string, so no more than JSON.stringify could
// write of the value.
inline constexpr int kMaxJsonDepth = 127;
inline constexpr size_t kMaxJsonValues = size_t{1} << 20;
inline constexpr size_t kMaxJsonTextBytes = v8::String::kMaxLength;

// Converts `value` into JSON the way JSON.stringify reads it, with errors
// where it would lose information:
//   undefined and null: null (an object member whose value is undefined is
//     left out; an array element that is undefined or a hole is null);
//   booleans; strings and String objects;
//   numbers: integers from -2^63 to 2^64 - 1 as integers, other finite
//     numbers as floats; NaN and the infinities fail with "cannot convert a
//     non-finite number to JSON";
//   BigInts: integers when they fit in 64 bits (signed or unsigned), else
//     "cannot convert a BigInt beyond 64 bits to JSON";
//   arrays: their elements by index up to the length;
//   other objects: their own enumerable string-keyed properties in the
//     engine's order;
//   functions and symbols: "cannot convert a {kind} to JSON".
// An object met again inside itself fails with "cannot convert a cyclic
// value to JSON"; nesting beyond kMaxJsonDepth with "recursion limit
// exceeded"; more than kMaxJsonValues values or kMaxJsonTextBytes bytes of
// text with "value too large to convert to JSON", each text measured before
// it is copied. Every failure is a TypeError.
Expected<json::Value, OpError> value_to_json(v8::Isolate* isolate, v8::Local<v8::Value> value);

}  // namespace syntria::scripting
