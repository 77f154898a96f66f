// Copy, compare and release of JSON values with explicit stacks, so that
// nesting depth never turns into call-stack depth.
#include "json/value.h"

#include <limits>
#include <unordered_map>

namespace syntria::json {
namespace {

// Only a non-empty array or object counts, so scalars and empty containers are never queued by
// take_children; destroying them cannot nest any further.
bool has_children(const Value& v) {
  return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

// Moves the children of v onto pending and leaves v's container empty.
void take_children(Value& v, std::vector<Value>& pending) {
  if (v.is_array()) {
    for (Value& e : v.as_array()) {
      // A child is queued only if it has children of its own; leaf children stay in place and are
      // destroyed by the clear below, which cannot recurse because they hold nothing nested.
      if (has_children(e)) pending.push_back(std::move(e));
    }
    // What remains here is leaves and moved-from slots, so clearing destroys no nested structure
    // and v ends up an empty container.
    v.as_array().clear();
  } else if (v.is_object()) {
    for (Member& m : v.as_object()) {
      if (has_children(m.second)) pending.push_back(std::move(m.second));
    }
    v.as_object().clear();
  }
}

// Copies the scalar part of src into dst; containers get the right number
// of null slots, to be filled by the caller's loop.
void copy_shallow(const Value& src, Value& dst) {
  switch (src.kind()) {
    case Kind::Array:
      // Array(n) holds n default-constructed Values, which are the null slots that deep_copy then
      // overwrites one by one.
      dst = Value(Array(src.as_array().size()));
      break;
    case Kind::Object: {
      Object members;
      members.reserve(src.as_object().size());
      // Keys are copied now, in their stored order and with repeats kept; only the member values
      // start as null placeholders.
      for (const Member& m : src.as_object()) members.emplace_back(m.first, Value());
      dst = Value(std::move(members));
      break;
    }
    case Kind::Null: dst = Value(); break;
    case Kind::Bool: dst = Value(src.as_bool()); break;
    case Kind::Int: dst = Value(src.as_int()); break;
    case Kind::UInt: dst = Value(src.as_uint()); break;
    case Kind::Float: dst = Value(src.as_float()); break;
    case Kind::String: dst = Value(src.as_string()); break;
  }
}

// Iterative copy: work holds (source, destination) pairs, and each popped pair gets its scalar or
// sized container written, then queues its children. Children are filled last index first, which
// is harmless because every slot is independent.
void deep_copy(const Value& src, Value& dst) {
  std::vector<std::pair<const Value*, Value*>> work{{&src, &dst}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    // For the root pair this assigns to dst itself, so dst's previous contents are released
    // through move assignment.
    copy_shallow(*from, *to);
    // The destination containers are sized above and never resized again,
    // so pointers into them stay valid.
    if (from->is_array()) {
      const Array& a = from->as_array();
      Array& b = to->as_array();
      for (std::size_t i = 0; i < a.size(); ++i) work.emplace_back(&a[i], &b[i]);
    } else if (from->is_object()) {
      const Object& a = from->as_object();
      Object& b = to->as_object();
      for (std::size_t i = 0; i < a.size(); ++i) work.emplace_back(&a[i].second, &b[i].second);
    }
  }
}

// Compares one level only: scalars fully, arrays by size, objects by size and keys in order. The
// children are left to the caller. Int and UInt compare by numeric value: Int 3 equals UInt 3,
// while UInt 2^63 has no int64 view and so differs from every Int. Int against Float differs
// because the kinds differ.
bool equal_shallow(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) {
    if (a.kind() == b.kind()) return a.is_int() ? a.as_int() == b.as_int() : a.as_uint() == b.as_uint();
    auto sa = a.to_i64();
    auto sb = b.to_i64();
    return sa && sb && *sa == *sb;
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    // Plain double comparison, so NaN is unequal to itself and 0.0 equals -0.0.
    case Kind::Float: return a.as_float() == b.as_float();
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Array: return a.as_array().size() == b.as_array().size();
    case Kind::Object: {
      const Object& x = a.as_object();
      const Object& y = b.as_object();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Keys are matched position by position, so objects with the same members in a different
        // order are unequal.
        if (x[i].first != y[i].first) return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

Value::Value(const Value& other) { deep_copy(other, *this); }

// The full copy is built before *this is touched, so a copy of a descendant of *this works, and a
// bad_alloc during copying leaves *this as it was.
Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // other may live inside this value: take it over before the old
    // contents are released (without recursion).
    Data taken = std::move(other.data_);
    release_children();
    // The taken data is installed only after the old children are gone, so the new contents are
    // not released along with the old ones.
    data_ = std::move(taken);
  }
  return *this;
}

// Strips all descendants iteratively first, so the destructor of data_ itself only ever meets an
// empty container or a scalar.
Value::~Value() { release_children(); }

// Each popped v has its nested children moved onto pending before v is destroyed at the end of the
// iteration, so every destructor sees leaves at most. The stack grows with the number of pending
// containers, not with depth: a chain of 200000 single-nested arrays keeps pending at one element
// throughout.
void Value::release_children() noexcept {
  if (!has_children(*this)) return;
  std::vector<Value> pending;
  take_children(*this, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    take_children(v, pending);
  }
}

std::optional<std::int64_t> Value::to_i64() const {
  if (is_int()) return as_int();
  // UInt converts only up to INT64_MAX; for example 9223372036854775808 (2^63) gives nullopt.
  if (is_uint() && as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(as_uint());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::to_u64() const {
  if (is_uint()) return as_uint();
  // A negative Int has no uint64 view and gives nullopt.
  if (is_int() && as_int() >= 0) return static_cast<std::uint64_t>(as_int());
  return std::nullopt;
}

std::optional<double> Value::to_f64() const {
  if (is_float()) return as_float();
  // Integers above 2^53 in magnitude may round to the nearest double here.
  if (is_int()) return static_cast<double>(as_int());
  if (is_uint()) return static_cast<double>(as_uint());
  return std::nullopt;
}

// Linear scan that returns the first member with the key, so the earliest of repeated keys wins; a
// non-object gives nullptr.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& m : as_object()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // Casting away const is valid here because *this is not const in this overload.
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

// Same explicit-stack walk as deep_copy, stopping at the first mismatch. Because equal_shallow has
// already checked the kinds and sizes, indexing y with x's indices always stays in range.
bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (!equal_shallow(*x, *y)) return false;
    if (x->is_array()) {
      for (std::size_t i = 0; i < x->as_array().size(); ++i) {
        work.emplace_back(&x->as_array()[i], &y->as_array()[i]);
      }
    } else if (x->is_object()) {
      for (std::size_t i = 0; i < x->as_object().size(); ++i) {
        work.emplace_back(&x->as_object()[i].second, &y->as_object()[i].second);
      }
    }
  }
  return true;
}

// Objects up to this size find repeated keys by a linear scan; larger ones
// use a hash index, so that a huge object stays linear.
constexpr std::size_t kLinearScanMembers = 16;

// Returns one entry per distinct key, in the order of first appearance, pointing at the value of
// the last occurrence. For {"b":1,"a":2,"b":3} the result is [("b",&3),("a",&2)]. The views point
// into object and live only as long as it does.
std::vector<MemberView> distinct_members(const Object& object) {
  std::vector<MemberView> out;
  out.reserve(object.size());
  std::unordered_map<std::string_view, std::size_t> index;
  // Objects of 17 or more members use the hash index.
  const bool use_index = object.size() > kLinearScanMembers;
  for (const auto& [key, value] : object) {
    std::size_t at = out.size();
    if (use_index) {
      // try_emplace inserts key→out.size() only for an unseen key, so a new key yields at ==
      // out.size() and is appended below. A seen key yields its earlier slot.
      at = index.try_emplace(key, out.size()).first->second;
    } else {
      for (std::size_t i = 0; i < out.size(); ++i) {
        // Keys in out are already distinct, so at most one entry can match.
        if (out[i].first == key) at = i;
      }
    }
    if (at == out.size()) {
      out.emplace_back(key, &value);
    } else {
      out[at].second = &value;
    }
  }
  return out;
}

// Scans from the end, so it returns the last occurrence of a repeated key, unlike Value::find.
const Value* find_last(const Object& object, std::string_view key) {
  for (auto it = object.rbegin(); it != object.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

}  // namespace syntria::json
