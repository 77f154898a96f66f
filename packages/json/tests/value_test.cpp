// Value semantics: deep copies, equality and release without recursion.
#include "json/value.h"

#include <gtest/gtest.h>

#include <limits>

namespace syntria::json {
namespace {

Value nested_arrays(int depth) {
  Value v = Value(7);
  for (int i = 0; i < depth; ++i) {
    Array pair;
    pair.push_back(std::move(v));
    pair.push_back(Value("x"));
    v = Value(std::move(pair));
  }
  return v;
}

TEST(Value, DeepValuesCopyCompareAndRelease) {
  constexpr int kDepth = 200000;
  Value a = nested_arrays(kDepth);
  Value b = a;  // deep copy
  EXPECT_TRUE(a == b);
  // Change the innermost value of the copy only.
  Value* inner = &b;
  while (inner->is_array()) inner = &inner->as_array()[0];
  *inner = Value(8);
  EXPECT_FALSE(a == b);
  a = b;
  EXPECT_TRUE(a == b);
  // Both are released at scope end without overflowing the stack.
}

TEST(Value, MoveAssignFromOwnChild) {
  Value v(Array{Value(Array{Value(1), Value(2)}), Value(3)});  // small: copies are cheap
  v = std::move(v.as_array()[0]);
  EXPECT_EQ(v, Value(Array{Value(1), Value(2)}));
  Value o = Value::object();
  o.add("k", Value(Object{{"inner", Value("s")}}));
  o = std::move(*o.find("k"));
  EXPECT_EQ(o.find("inner")->as_string(), "s");
}

TEST(Value, IntegerViews) {
  struct Row {
    Value v;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
  };
  const std::vector<Row> rows = {
      {Value(5u), 5, 5u},
      {Value(-5), -5, std::nullopt},
      {Value(std::numeric_limits<std::uint64_t>::max()), std::nullopt,
       std::numeric_limits<std::uint64_t>::max()},
      {Value(2.0), std::nullopt, std::nullopt},
      {Value("5"), std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.v.to_i64(), row.i64);
    EXPECT_EQ(row.v.to_u64(), row.u64);
  }
  EXPECT_EQ(Value(3), Value(3u));  // Int and UInt of the same number
  EXPECT_NE(Value(3), Value(3.0));
}

TEST(Value, FindTakesTheFirstOfRepeatedKeys) {
  Value o = Value::object();
  o.add("a", 1);
  o.add("a", 2);
  EXPECT_EQ(o.find("a")->as_int(), 1);
  EXPECT_EQ(o.find("b"), nullptr);
  EXPECT_EQ(Value(1).find("a"), nullptr);
}

}  // namespace
}  // namespace syntria::json
