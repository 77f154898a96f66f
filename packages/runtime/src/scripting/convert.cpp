// Argument and result conversions of script operations.
#include "runtime/scripting/convert.h"

#include <cmath>
#include <limits>

namespace syntria::scripting {
namespace {

constexpr std::string_view kExpectedU32 = "expected u32";
constexpr std::string_view kStringTooLong =
    "failed to allocate string; buffer exceeds maximum length";

// The largest double below 2^64; anything above it is 2^64 or more.
constexpr double kLargestBelow2To64 = 18446744073709549568.0;

}  // namespace

OpError string_too_long_error() { return op_type_error(std::string(kStringTooLong)); }

OpError op_error(std::string message) { return OpError{ErrorClass::kError, std::move(message)}; }

OpError op_type_error(std::string message) {
  return OpError{ErrorClass::kTypeError, std::move(message)};
}

std::string_view error_class_name(ErrorClass error_class) {
  return error_class == ErrorClass::kTypeError ? "TypeError" : "Error";
}

v8::Local<v8::Value> op_error_to_v8(v8::Isolate* isolate, const OpError& error) {
  // A message too long for a string (a script can hand in a path of any
  // length) is cut to its first MiB rather than lost.
  auto message = make_string(isolate, error.message);
  // When the full message cannot become an engine string, only its first 1048576 bytes (1 << 20)
  // are tried again; the cut may fall inside a multi-byte UTF-8 sequence.
  if (!message) message = make_string(isolate, std::string_view(error.message).substr(0, 1u << 20));
  // If even the shortened message fails, the exception is still raised, with an empty text.
  v8::Local<v8::String> text = message ? *message : v8::String::Empty(isolate);
  return error.error_class == ErrorClass::kTypeError ? v8::Exception::TypeError(text)
                                                     : v8::Exception::Error(text);
}

// Truncates toward zero and saturates: 3.9 gives 3; NaN and negatives give 0 (-0.5 truncates to
// -0.0, which is not below 0 and casts to 0); +Infinity gives UINT64_MAX.
uint64_t u64_from_number(double value) {
  double t = std::trunc(value);
  if (std::isnan(t) || t < 0) return 0;
  // Any double above this bound is at least 2^64, and casting it would be undefined, so it
  // saturates instead.
  if (t > kLargestBelow2To64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(t);
}

// A negative whole number from -2^31 to -1 wraps modulo 2^32, so -1 gives 4294967295. Other values
// saturate through u64_from_number and keep their low 32 bits: 1.5 gives 1, 5e9 gives 705032704,
// -3e9 gives 0.
uint32_t u32_from_number(double value) {
  // A whole number from 0 to 2^32-1 passes through unchanged.
  if (value >= 0 && value <= 4294967295.0 && std::trunc(value) == value) {
    return static_cast<uint32_t>(value);
  }
  if (value >= -2147483648.0 && value <= -1 && std::trunc(value) == value) {
    return static_cast<uint32_t>(static_cast<int64_t>(value) + 4294967296LL);
  }
  return static_cast<uint32_t>(u64_from_number(value));
}

// Keeps the low 32 bits of the BigInt already reduced modulo 2^64, so 2^32 + 7 gives 7.
uint32_t u32_from_bigint(uint64_t value_mod_2_64) { return static_cast<uint32_t>(value_mod_2_64); }

Expected<uint32_t, OpError> read_u32_arg(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  (void)isolate;
  // Only Numbers and BigInts are accepted; a numeric string such as "5" is a TypeError.
  if (value->IsNumber()) return u32_from_number(value.As<v8::Number>()->Value());
  if (value->IsBigInt()) return u32_from_bigint(value.As<v8::BigInt>()->Uint64Value());
  return unexpected(op_type_error(std::string(kExpectedU32)));
}

std::string read_string_arg(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  std::string out;
  // An empty handle or a value that is not a string yields an empty string, not an error.
  if (!value.IsEmpty() && value->IsString()) append_utf8(isolate, value.As<v8::String>(), out);
  return out;
}

size_t utf8_length(v8::Isolate* isolate, v8::Local<v8::String> text) {
  // Utf8Length counts an unpaired surrogate as three bytes, the size of the
  // U+FFFD that replaces it.
  return static_cast<size_t>(std::max(text->Utf8Length(isolate), 0));
}

void append_utf8(v8::Isolate* isolate, v8::Local<v8::String> text, std::string& out) {
  const size_t at = out.size();
  // Grows the buffer by the measured length so the UTF-8 bytes are written in place after the
  // existing content.
  out.resize(at + utf8_length(isolate, text));
  int written =
      text->WriteUtf8(isolate, out.data() + at, static_cast<int>(out.size() - at), nullptr,
                      v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
  // Shrinks the buffer back to the bytes actually written, so text already in `out` is kept.
  out.resize(at + static_cast<size_t>(std::max(written, 0)));
}

Expected<v8::Local<v8::String>, OpError> make_string(v8::Isolate* isolate, std::string_view text) {
  v8::Local<v8::String> out;
  // The size is checked against kMaxStringBytes before the narrowing int cast. Both this limit and
  // an allocation failure report the same TypeError.
  if (text.size() > kMaxStringBytes ||
      !v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                               static_cast<int>(text.size()))
           .ToLocal(&out)) {
    return unexpected(string_too_long_error());
  }
  return out;
}

namespace {

// Turns each alternative of an OpValue into an engine value. Only strings, including record keys,
// can fail to convert.
struct ToV8 {
  v8::Isolate* isolate;

  Expected<v8::Local<v8::Value>, OpError> operator()(OpNull) const {
    return v8::Local<v8::Value>(v8::Null(isolate));
  }
  Expected<v8::Local<v8::Value>, OpError> operator()(bool b) const {
    return v8::Local<v8::Value>(v8::Boolean::New(isolate, b));
  }
  Expected<v8::Local<v8::Value>, OpError> operator()(uint32_t id) const {
    return v8::Local<v8::Value>(v8::Integer::NewFromUnsigned(isolate, id));
  }
  Expected<v8::Local<v8::Value>, OpError> operator()(const std::vector<uint32_t>& ids) const {
    std::vector<v8::Local<v8::Value>> items;
    items.reserve(ids.size());
    for (uint32_t id : ids) items.push_back(v8::Integer::NewFromUnsigned(isolate, id));
    return v8::Local<v8::Value>(v8::Array::New(isolate, items.data(), items.size()));
  }
  Expected<v8::Local<v8::Value>, OpError> operator()(const std::string& text) const {
    auto s = make_string(isolate, text);
    if (!s) return unexpected(std::move(s).error());
    return v8::Local<v8::Value>(*s);
  }
  // Records are our own fixed shapes (a range holds two positions), so the
  // recursion is as deep as the record type, never as deep as input.
  Expected<v8::Local<v8::Value>, OpError> operator()(const OpRecord& record) const {
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    for (const OpField& field : record) {
      auto key = make_string(isolate, field.key);
      if (!key) return unexpected(std::move(key).error());
      auto value = std::visit(*this, field.value.variant());
      // The first nested value that fails stops the record, and its error is returned unchanged.
      if (!value) return value;
      // Defines an own property without calling setters. A repeated key leaves the later field's
      // value.
      if (object->CreateDataProperty(context, *key, *value).IsNothing()) {
        return unexpected(op_type_error("failed to build a result object"));
      }
    }
    return v8::Local<v8::Value>(object);
  }
};

}  // namespace

OpValue::OpValue(uint32_t id) : value_(id) {}
OpValue::OpValue(std::vector<uint32_t> ids) : value_(std::move(ids)) {}
OpValue::OpValue(std::string text) : value_(std::move(text)) {}
OpValue::OpValue(const char* text) : value_(std::string(text)) {}
OpValue::OpValue(OpRecord record) : value_(std::move(record)) {}

// An empty optional leaves value_ at its default.
OpValue::OpValue(std::optional<uint32_t> id) {
  if (id) value_ = *id;
}

Expected<v8::Local<v8::Value>, OpError> op_value_to_v8(v8::Isolate* isolate, const OpValue& value) {
  return std::visit(ToV8{isolate}, value.variant());
}

std::string value_to_utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  // The TryCatch absorbs an exception from ToString, such as one raised for a Symbol, so the
  // result is an empty string.
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::String> text;
  if (value.IsEmpty() || !value->ToString(isolate->GetCurrentContext()).ToLocal(&text)) return {};
  return read_string_arg(isolate, text);
}

}  // namespace syntria::scripting
