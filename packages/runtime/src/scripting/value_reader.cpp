// Structured argument reading: kind names, guarded property reads and the
// script value to JSON conversion.
#include "runtime/scripting/value_reader.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace syntria::scripting {
namespace {

// Error texts are built from these pieces, for example "invalid type: number, expected string" or
// "failed to read field `name`: …".
constexpr std::string_view kInvalidType = "invalid type: ";
constexpr std::string_view kExpected = ", expected ";
constexpr std::string_view kReadFieldFailed = "failed to read field `";
constexpr std::string_view kReadElementFailed = "failed to read element ";
constexpr std::string_view kNonFinite = "cannot convert a non-finite number to JSON";
constexpr std::string_view kBigIntTooWide = "cannot convert a BigInt beyond 64 bits to JSON";
constexpr std::string_view kCyclic = "cannot convert a cyclic value to JSON";
constexpr std::string_view kTooDeep = "recursion limit exceeded";
constexpr std::string_view kTooLarge = "value too large to convert to JSON";

// 2^63 and 2^64 as doubles: integral numbers below them fit the JSON
// integer forms.
constexpr double kTwoTo63 = 9223372036854775808.0;
// 2^64 is exactly representable as a double, so the test number < kTwoTo64 admits every integral
// double below it, and all of those fit in unsigned long long.
constexpr double kTwoTo64 = 18446744073709551616.0;

// The failure of a read that threw (or was terminated): `what` and the
// exception's text.
OpError read_failure(v8::Isolate* isolate, const v8::TryCatch& try_catch, std::string what) {
  // A terminated run, or one with nothing caught, has no exception text, so only `what` is used.
  if (try_catch.HasCaught() && !try_catch.HasTerminated())
    what += ": " + value_to_utf8(isolate, try_catch.Exception());
  return op_type_error(std::move(what));
}

Expected<json::Value, OpError> number_to_json(double number) {
  if (!std::isfinite(number)) return unexpected(op_type_error(std::string(kNonFinite)));
  if (std::trunc(number) == number && number >= -kTwoTo63 && number < kTwoTo64) {
    if (number < 0) return json::Value(static_cast<long long>(number));
    return json::Value(static_cast<unsigned long long>(number));
  }
  return json::Value(number);
}

// The signed read comes first so that negative values fit. A positive value above INT64_MAX, such
// as 2n**63n, fails that read and succeeds as unsigned. A value below -2^63 or at least 2^64 fails
// both reads.
Expected<json::Value, OpError> bigint_to_json(v8::Local<v8::BigInt> big) {
  bool lossless = false;
  int64_t signed_value = big->Int64Value(&lossless);
  if (lossless) {
    if (signed_value < 0) return json::Value(static_cast<long long>(signed_value));
    return json::Value(static_cast<unsigned long long>(signed_value));
  }
  uint64_t unsigned_value = big->Uint64Value(&lossless);
  if (lossless) return json::Value(static_cast<unsigned long long>(unsigned_value));
  return unexpected(op_type_error(std::string(kBigIntTooWide)));
}

// One conversion: the objects on the way from the top value down to the
// current one (for cycles) and the count of values made so far.
class JsonConverter {
 public:
  // Captures the context that is current at construction, so the caller must have one entered.
  explicit JsonConverter(v8::Isolate* isolate)
      : isolate_(isolate), context_(isolate->GetCurrentContext()) {}

  // Each value passed in counts against kMaxJsonValues, including array elements that are
  // undefined, which become null. Object members that are undefined are skipped before this point
  // and are not counted. String wrapper objects are unwrapped, functions and symbols are refused,
  // and every other object is converted through its property names.
  Expected<json::Value, OpError> convert(v8::Local<v8::Value> value) {
    if (++values_ > kMaxJsonValues) return unexpected(op_type_error(std::string(kTooLarge)));
    if (value->IsUndefined() || value->IsNull()) return json::Value();
    if (value->IsBoolean()) return json::Value(value->IsTrue());
    if (value->IsNumber()) return number_to_json(value.As<v8::Number>()->Value());
    if (value->IsBigInt()) return bigint_to_json(value.As<v8::BigInt>());
    if (value->IsString()) return string_to_json(value.As<v8::String>());
    if (value->IsStringObject()) return string_to_json(value.As<v8::StringObject>()->ValueOf());
    if (value->IsFunction() || value->IsSymbol())
      return unexpected(
          op_type_error("cannot convert a " + std::string(value_kind_name(value)) + " to JSON"));
    return convert_container(value.As<v8::Object>());
  }

 private:
  // The UTF-8 form of `text`, counted against the conversion's text budget
  // before it is copied: one large string named many times fails here
  // instead of being copied each time.
  Expected<std::string, OpError> text_of(v8::Local<v8::String> text) {
    const size_t length = utf8_length(isolate_, text);
    // Written as a subtraction so the check cannot overflow, because text_bytes_ never exceeds
    // kMaxJsonTextBytes.
    if (length > kMaxJsonTextBytes - text_bytes_)
      return unexpected(op_type_error(std::string(kTooLarge)));
    text_bytes_ += length;
    std::string out;
    append_utf8(isolate_, text, out);
    return out;
  }

  Expected<json::Value, OpError> string_to_json(v8::Local<v8::String> text) {
    auto out = text_of(text);
    if (!out) return unexpected(std::move(out).error());
    return json::Value(std::move(*out));
  }

  // The cycle test looks only at the objects open along the current path. An object shared by two
  // siblings is therefore converted twice without error, while an object that contains itself
  // fails. The depth limit also bounds the length of this linear scan.
  Expected<json::Value, OpError> convert_container(v8::Local<v8::Object> object) {
    for (v8::Local<v8::Object> open : open_)
      if (open->StrictEquals(object)) return unexpected(op_type_error(std::string(kCyclic)));
    if (open_.size() >= static_cast<size_t>(kMaxJsonDepth))
      return unexpected(op_type_error(std::string(kTooDeep)));
    open_.push_back(object);
    auto out = object->IsArray() ? convert_array(object.As<v8::Array>()) : convert_object(object);
    // The pop runs on success and failure alike, so open_ always matches the current path.
    open_.pop_back();
    return out;
  }

  Expected<json::Value, OpError> convert_array(v8::Local<v8::Array> array) {
    json::Value out = json::Value::array();
    // The length is read once before the loop. Elements are read one by one through read_element,
    // so a hole or a getter that gives undefined becomes null.
    const uint32_t length = array->Length();
    for (uint32_t i = 0; i < length; ++i) {
      auto element = read_element(isolate_, array, i);
      if (!element) return unexpected(std::move(element).error());
      auto converted = convert(*element);
      if (!converted) return converted;
      out.push_back(std::move(*converted));
    }
    return out;
  }

  Expected<json::Value, OpError> convert_object(v8::Local<v8::Object> object) {
    v8::Local<v8::Array> keys;
    {
      // The TryCatch covers only the key read; member reads use read_property's own TryCatch.
      v8::TryCatch try_catch(isolate_);
      if (!object->GetOwnPropertyNames(context_).ToLocal(&keys))
        return unexpected(
            read_failure(isolate_, try_catch, "failed to read the keys of an object"));
    }
    json::Value out = json::Value::object();
    for (uint32_t i = 0; i < keys->Length(); ++i) {
      auto key = read_element(isolate_, keys, i);
      if (!key) return unexpected(std::move(key).error());
      std::string name;
      if ((*key)->IsString()) {
        auto text = text_of(key->As<v8::String>());
        if (!text) return unexpected(std::move(text).error());
        name = std::move(*text);
      } else {
        // A key that is not a string is turned into text by value_to_utf8 and is not counted
        // against the text budget.
        name = value_to_utf8(isolate_, *key);
      }
      // Each member is read again by its name, so getters run here. A thrown getter fails the
      // whole conversion with the field's name.
      auto member = read_property(isolate_, object, name);
      if (!member) return unexpected(std::move(member).error());
      // Members whose value is undefined are left out of the object instead of being written as
      // null.
      if ((*member)->IsUndefined()) continue;
      auto converted = convert(*member);
      if (!converted) return converted;
      out.add(std::move(name), std::move(*converted));
    }
    return out;
  }

  v8::Isolate* isolate_;
  v8::Local<v8::Context> context_;
  std::vector<v8::Local<v8::Object>> open_;
  size_t values_ = 0;
  size_t text_bytes_ = 0;
};

}  // namespace

// The order of checks matters. Arrays and functions are tested before the object fallback, so
// String wrapper objects, dates and plain objects all report "object".
std::string_view value_kind_name(v8::Local<v8::Value> value) {
  if (value->IsUndefined()) return "undefined";
  if (value->IsNull()) return "null";
  if (value->IsBoolean()) return "boolean";
  if (value->IsNumber()) return "number";
  if (value->IsBigInt()) return "bigint";
  if (value->IsString()) return "string";
  if (value->IsSymbol()) return "symbol";
  if (value->IsArray()) return "array";
  if (value->IsFunction()) return "function";
  return "object";
}

OpError invalid_type_error(v8::Local<v8::Value> found, std::string_view expected) {
  std::string text(kInvalidType);
  text += value_kind_name(found);
  text += kExpected;
  text += expected;
  return op_type_error(std::move(text));
}

Expected<v8::Local<v8::Value>, OpError> read_property(v8::Isolate* isolate,
                                                      v8::Local<v8::Object> object,
                                                      std::string_view key) {
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> value;
  // A key that cannot be made into an engine string fails with the same "failed to read field"
  // text as a read that throws.
  auto name = make_string(isolate, key);
  if (!name || !object->Get(isolate->GetCurrentContext(), *name).ToLocal(&value))
    return unexpected(
        read_failure(isolate, try_catch, std::string(kReadFieldFailed) + std::string(key) + "`"));
  return value;
}

Expected<v8::Local<v8::Value>, OpError> read_element(v8::Isolate* isolate,
                                                     v8::Local<v8::Object> array, uint32_t index) {
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> value;
  if (!array->Get(isolate->GetCurrentContext(), index).ToLocal(&value))
    return unexpected(
        read_failure(isolate, try_catch, std::string(kReadElementFailed) + std::to_string(index)));
  return value;
}

Expected<json::Value, OpError> value_to_json(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  // Each call uses a new converter, so the value, text and depth limits apply to each top-level
  // value separately.
  return JsonConverter(isolate).convert(value);
}

}  // namespace syntria::scripting
