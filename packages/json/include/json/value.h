// An ordered JSON value.
//
// A Value is one of null, boolean, signed 64-bit integer, unsigned 64-bit
// integer, 64-bit float, string, array or object. Objects are kept as a list
// of members in insertion order; repeated keys are kept as they were added
// (the reader hands on every member it reads), so the consumer decides what a
// repeated key means.
//
// Values own their contents. Copying, comparing and destroying a Value never
// recurse on the call stack, so values nested arbitrarily deep by code are
// safe to handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace syntria::json {

class Value;

// The elements of an array, in order.
using Array = std::vector<Value>;

// One member of an object: its key and its value.
using Member = std::pair<std::string, Value>;

// The members of an object, in insertion order, repeated keys included.
using Object = std::vector<Member>;

// Which of the eight forms a Value holds. Non-negative integers read from
// text are UInt, negative ones Int; code may build either.
enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

class Value {
 public:
  // A null value.
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  // Integers: signed types become Int, unsigned types UInt.
  Value(int i) : data_(static_cast<std::int64_t>(i)) {}
  Value(long i) : data_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : data_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : data_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long u) : data_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long long u) : data_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  // An empty array or object.
  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  // Deep copy without recursion.
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(Value&& other) noexcept;
  // Releases nested contents without recursion.
  ~Value();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_uint() const { return kind() == Kind::UInt; }
  // Int or UInt.
  bool is_integer() const { return is_int() || is_uint(); }
  bool is_float() const { return kind() == Kind::Float; }
  // Int, UInt or Float.
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors of the held form. Each must only be called on a Value of the
  // matching kind (checked by std::get: a mismatch throws
  // std::bad_variant_access, a programming error).
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The integer as a signed 64-bit value: Int as is, UInt when it is at most
  // INT64_MAX; none for every other case (floats included).
  std::optional<std::int64_t> to_i64() const;
  // The integer as an unsigned 64-bit value: UInt as is, Int when it is not
  // negative; none otherwise.
  std::optional<std::uint64_t> to_u64() const;
  // Any number as a double (integers converted, possibly rounding); none for
  // non-numbers.
  std::optional<double> to_f64() const;

  // The value of the first member with this key in an object; nullptr when
  // this is not an object or has no such member.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Appends an element to an array. The Value must be an array.
  void push_back(Value element) { as_array().push_back(std::move(element)); }
  // Appends a member to an object (a repeated key is appended too). The
  // Value must be an object.
  void add(std::string key, Value value) {
    as_object().emplace_back(std::move(key), std::move(value));
  }

  // Structural equality, without recursion: same kind and same contents;
  // object members compare in order. Int and UInt holding the same number
  // are equal; floats compare by ==.
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  using Data = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                            Array, Object>;
  // Moves every nested value out and frees them from an explicit stack.
  void release_children() noexcept;

  Data data_;
};

// ---- Objects read as keyed maps ----
//
// A Value keeps repeated keys; readers that treat an object as a map (the
// rule documents, the request configuration) settle them the same way: a
// repeated key counts once, at the place of its first occurrence, with the
// value of its last.

// One member as a keyed map holds it.
using MemberView = std::pair<std::string_view, const Value*>;

// The members of `object`, each repeated key settled as above; without
// repeated keys this is the members in order. Linear in the object's size
// (a hash index is used for large objects).
std::vector<MemberView> distinct_members(const Object& object);

// The value a keyed map holds for `key`: that of the last member with this
// key; nullptr when no member has it.
const Value* find_last(const Object& object, std::string_view key);

}  // namespace syntria::json
