// The shared typed-reading texts and the small readers.
#include "json/de.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace syntria::json {
namespace {

// Floats are shown in the same shapes the writer's float tests expect (1.0, 1e20, -0.0). Strings
// are quoted with JSON escapes.
TEST(De, ValueDescriptions) {
  struct Row {
    Value v;
    std::string description;
  };
  const std::vector<Row> rows = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(5u), "integer `5`"},
      {Value(-3), "integer `-3`"},
      {Value(2.5), "floating point `2.5`"},
      {Value(1.0), "floating point `1.0`"},
      {Value(1e20), "floating point `1e20`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value("x"), "string \"x\""},
      {Value("a\"b\\c"), "string \"a\\\"b\\\\c\""},
      {Value::array(), "sequence"},
      {Value::object(), "map"},
  };
  for (const Row& row : rows) EXPECT_EQ(describe_value(row.v), row.description);
}

TEST(De, ErrorTexts) {
  // The unknown_variant and unknown_field wording depends on the count: one name gives "expected
  // `a`", two give "`a` or `b`", three or more give "one of …", and none gives "there are no …".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {invalid_type(Value(5u), kExpectString), "invalid type: integer `5`, expected a string"},
      {invalid_type(Value(), kExpectSequence), "invalid type: null, expected a sequence"},
      {invalid_type_described("map", "struct Relation"), "invalid type: map, expected struct Relation"},
      {invalid_value(Value(7u), "variant index 0 <= i < 7"),
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {invalid_length(14, "fewer elements in array"),
       "invalid length 14, expected fewer elements in array"},
      {unknown_variant("End", {"neighbor", "end"}), "unknown variant `End`, expected `neighbor` or `end`"},
      {unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`"},
      {unknown_variant("x", {"a", "b", "c"}), "unknown variant `x`, expected one of `a`, `b`, `c`"},
      {unknown_variant("x", std::span<const std::string_view>()),
       "unknown variant `x`, there are no variants"},
      {unknown_variant_expecting("End", "`neighbor`, `end` or a rule object"),
       "unknown variant `End`, expected `neighbor`, `end` or a rule object"},
      {unknown_field("Pattern", {"pattern", "kind", "regex"}),
       "unknown field `Pattern`, expected one of `pattern`, `kind`, `regex`"},
      {unknown_field("b", {"a"}), "unknown field `b`, expected `a`"},
      {unknown_field("b", std::span<const std::string_view>()), "unknown field `b`, there are no fields"},
      {missing_field("command"), "missing field `command`"},
      {duplicate_field("id"), "duplicate field `id`"},
  };
  for (const auto& [got, want] : rows) EXPECT_EQ(got, want);
}

TEST(De, SmallReaders) {
  // The readers return an Expected: * yields the value, and error() yields the message text.
  EXPECT_EQ(*string_from(Value("s")), "s");
  EXPECT_EQ(string_from(Value(true)).error(), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(*bool_from(Value(false)), false);
  EXPECT_EQ(bool_from(Value("t")).error(), "invalid type: string \"t\", expected a boolean");

  auto list = string_list_from(Value(Array{Value("a"), Value("b")}));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(string_list_from(Value("a")).error(), "invalid type: string \"a\", expected a sequence");
  // A bad element reports its own type against "a string", not the sequence.
  EXPECT_EQ(string_list_from(Value(Array{Value("a"), Value(1.5)})).error(),
            "invalid type: floating point `1.5`, expected a string");

  EXPECT_EQ(*unsigned_from(Value(3u), "usize"), 3u);
  // A negative integer is the right type but the wrong range, so it is an invalid value. The float
  // 1.0 is an invalid type even though it is whole.
  EXPECT_EQ(unsigned_from(Value(-1), "usize").error(), "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(unsigned_from(Value(1.0), "usize").error(),
            "invalid type: floating point `1.0`, expected usize");
}

}  // namespace
}  // namespace syntria::json
