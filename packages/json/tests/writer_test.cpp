// Compact writing: string escapes, float forms, member order, deep values.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/reader.h"

namespace syntria::json {
namespace {

// Only the quote, the backslash and bytes below 0x20 are escaped; '/', 0x7f and multi-byte UTF-8
// pass through unchanged.
TEST(Writer, StringEscapes) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x0b\x1f", 4), "\"\\u0000\\u0001\\u000b\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\""},
      {"a\nb\"c", "\"a\\nb\\\"c\""},
  };
  for (const Row& row : rows) {
    std::string out;
    write_string(row.in, out);
    EXPECT_EQ(out, row.out);
  }
}

// The rows pin the switch points: whole values up to 16 digits are written out in full (1e15),
// while 1e16 takes an exponent. Small values stay positional down to 1e-5, and 1e-6 takes an
// exponent.
TEST(Writer, FloatsInShortestReadableForm) {
  struct Row {
    double value;
    std::string text;
  };
  const std::vector<Row> rows = {
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e300, "1.5e300"},
      {123456.789, "123456.789"},
      {0.001234, "0.001234"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(format_float(row.value), row.text);
    // Every written float reads back as the same number.
    auto back = parse(format_float(row.value));
    ASSERT_TRUE(back.has_value()) << row.text;
    // Every form contains '.' or 'e', so it reads back as a Float, and to_f64 compares the exact
    // double.
    EXPECT_EQ(back->to_f64(), row.value) << row.text;
  }
}

TEST(Writer, NonFiniteFloatsWriteAsNull) {
  EXPECT_EQ(to_string(Value(std::nan(""))), "null");
  EXPECT_EQ(to_string(Value(std::numeric_limits<double>::infinity())), "null");
}

TEST(Writer, CompactWithMembersInOrder) {
  Value v = Value::object();
  v.add("z", Value(Array{Value(1), Value(-2), Value(true), Value(), Value("s")}));
  v.add("a", Value::object());
  v.add("z", Value::array());
  v.add("n", Value(std::numeric_limits<std::uint64_t>::max()));
  // Members are written in stored order, with the repeated "z" kept twice.
  EXPECT_EQ(to_string(v),
            "{\"z\":[1,-2,true,null,\"s\"],\"a\":{},\"z\":[],\"n\":18446744073709551615}");
}

// The innermost "[]" takes 2 bytes, each of the 50000 array levels adds "[]" (2 bytes), and each
// of the 50000 object levels adds {"k":} (6 bytes). The outermost level, i = 99999, is odd and so
// an object, which is why the text starts with {"k":[{.
TEST(Writer, DeepValuesBuiltByCode) {
  constexpr int kDepth = 100000;
  Value v = Value::array();
  for (int i = 0; i < kDepth; ++i) {
    Value outer = (i % 2 == 0) ? Value::array() : Value::object();
    if (outer.is_array()) {
      outer.push_back(std::move(v));
    } else {
      outer.add("k", std::move(v));
    }
    v = std::move(outer);
  }
  const std::string text = to_string(v);
  EXPECT_EQ(text.size(), 2u + kDepth / 2 * 2 + kDepth / 2 * 6);
  EXPECT_EQ(text.substr(0, 7), "{\"k\":[{");
}

}  // namespace
}  // namespace syntria::json
