// Conversions between script values and the values of script operations:
// reading operation arguments, building operation results and the failure
// value that an operation throws.
#pragma once

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"

namespace syntria::scripting {

// The JavaScript error class of an operation failure.
enum class ErrorClass {
  kError,      // every failure an operation reports itself
  kTypeError,  // argument and result conversion failures
};

// The failure of a script operation: thrown to the script as a JavaScript
// error of `error_class` whose `message` is `message`.
struct OpError {
  ErrorClass error_class = ErrorClass::kError;
  std::string message;
};

// An OpError of class Error with `message`.
OpError op_error(std::string message);
// An OpError of class TypeError with `message`.
OpError op_type_error(std::string message);

// "Error" or "TypeError".
std::string_view error_class_name(ErrorClass error_class);

// Builds the JavaScript error object of `error` in the isolate's current
// context.
v8::Local<v8::Value> op_error_to_v8(v8::Isolate* isolate, const OpError& error);

// ---------------------------------------------------------------------------
// Numeric conversions of id arguments.

// The unsigned 32-bit id that a Number stands for: an integer 0..2^32-1 as it
// is; an integer -2^31..-1 plus 2^32; anything else truncated toward zero
// (NaN and negative values give 0, values of 2^64 and above give 2^64 - 1)
// and taken modulo 2^32. Defined for every double, infinities and NaN
// included.
uint32_t u32_from_number(double value);

// The unsigned 32-bit id that a BigInt stands for, given the BigInt's value
// modulo 2^64 (two's complement for negative values): its low 32 bits.
uint32_t u32_from_bigint(uint64_t value_mod_2_64);

// The unsigned 64-bit offset that a Number stands for: truncated toward zero,
// NaN and negative values give 0, values of 2^64 and above give 2^64 - 1.
uint64_t u64_from_number(double value);

// Reads an id argument: a Number through u32_from_number, a BigInt through
// u32_from_bigint; anything else (strings, booleans, null, undefined,
// objects) fails with TypeError "expected u32".
Expected<uint32_t, OpError> read_u32_arg(v8::Isolate* isolate, v8::Local<v8::Value> value);

// Reads a text argument: a string as UTF-8 with every unpaired surrogate
// replaced by U+FFFD; any other value as the empty text. Never fails.
std::string read_string_arg(v8::Isolate* isolate, v8::Local<v8::Value> value);

// The length in bytes of the UTF-8 form that read_string_arg gives `text`,
// found without copying it.
size_t utf8_length(v8::Isolate* isolate, v8::Local<v8::String> text);

// Appends the UTF-8 form that read_string_arg gives `text` to `out`.
void append_utf8(v8::Isolate* isolate, v8::Local<v8::String> text, std::string& out);

// ---------------------------------------------------------------------------
// Operation results.

struct OpField;

// A record result: keys and values in the order they are declared.
using OpRecord = std::vector<OpField>;

// The null result of an id-or-null operation.
struct OpNull {};

// The result of a synchronous operation before it is converted for the
// script: null, a boolean, an id, a list of ids, a text or a record.
class OpValue {
 public:
  using Variant =
      std::variant<OpNull, bool, uint32_t, std::vector<uint32_t>, std::string, OpRecord>;

  OpValue() = default;  // null
  // Only a real bool becomes a boolean; integers go to the id constructor.
  template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
  OpValue(B value) : value_(value) {}
  // The other constructors are defined where OpField is complete: building
  // the variant needs its destructor, which clang instantiates at once.
  OpValue(uint32_t id);
  // An id, or null for std::nullopt.
  OpValue(std::optional<uint32_t> id);
  OpValue(std::vector<uint32_t> ids);
  OpValue(std::string text);
  OpValue(const char* text);
  OpValue(OpRecord record);

  const Variant& variant() const { return value_; }

 private:
  Variant value_;
};

struct OpField {
  std::string key;
  OpValue value;
};

// Converts a result for the script: ids as Numbers, booleans, null, a new
// Array of Numbers per id list, a String per text, a new plain object per
// record with its keys in declared order. A text that V8 cannot hold as a
// string fails with TypeError
// "failed to allocate string; buffer exceeds maximum length".
Expected<v8::Local<v8::Value>, OpError> op_value_to_v8(v8::Isolate* isolate, const OpValue& value);

// The longest UTF-8 text make_string takes, in bytes.
inline constexpr size_t kMaxStringBytes = 2147483647;

// The TypeError of a text result too long for an engine string.
OpError string_too_long_error();

// A String from UTF-8 `text`, failing like op_value_to_v8 when the text is
// longer than kMaxStringBytes or V8 cannot allocate it.
Expected<v8::Local<v8::String>, OpError> make_string(v8::Isolate* isolate, std::string_view text);

// The UTF-8 form of any value through String(value); "" when that throws.
// Used for error reports, never for operation arguments.
std::string value_to_utf8(v8::Isolate* isolate, v8::Local<v8::Value> value);

}  // namespace syntria::scripting
