// Reader descriptions and positions, and the values it builds.
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"

namespace syntria::json {
namespace {

struct FailureRow {
  std::string text;
  std::string expected;  // description and position
};

// Columns count bytes on the line. At an offending byte the column is that byte's 1-based position
// ("[1,]" fails at the `]`, column 4). At end of input it is the number of bytes on the last line
// ("" gives column 0). In "\"h\xc3\xa9\" x" the x is byte 7. The 128th open bracket exceeds the
// recursion limit, while 127 levels only fail at the missing close. A non-breaking space is not
// whitespace.
TEST(Reader, FailureDescriptionsAndPositions) {
  const std::vector<FailureRow> rows = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"\n", "EOF while parsing a value at line 2 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru e", "expected ident at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e999]", "number out of range at line 1 column 7"},
      // An exponent too large for 32 bits is out of range at the digit
      // that makes it so, not at the end of the number.
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"[-1.5E+21474836480]", "number out of range at line 1 column 17"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"\"h\xc3\xa9\" x", "trailing characters at line 1 column 7"},
      {std::string(127, '[') + "]", "EOF while parsing a list at line 1 column 128"},
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {std::string(100000, '['), "recursion limit exceeded at line 1 column 128"},
      {"\xc2\xa0{}", "expected value at line 1 column 1"},
  };
  for (const FailureRow& row : rows) {
    auto v = parse(row.text);
    ASSERT_FALSE(v.has_value()) << row.text;
    // text() is the description followed by " at line L column C".
    EXPECT_EQ(v.error().text(), row.expected) << row.text;
  }
}

// Repeated keys stay as separate members in read order, and find returns the first. A non-negative
// integer reads as UInt and a negative one as Int. A surrogate-pair escape becomes one 4-byte
// UTF-8 sequence, and \/ becomes /.
TEST(Reader, ValuesKeepKindsOrderAndRepeatedKeys) {
  auto v = parse(" {\"b\":1,\"a\":[true,false,null],\"b\":-2,\"f\":2.50,\"s\":\"\\u00e9\\ud83d\\ude00\\/\"} ");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 5u);
  EXPECT_EQ(o[0].first, "b");
  EXPECT_TRUE(o[0].second.is_uint());
  EXPECT_EQ(o[2].first, "b");
  EXPECT_EQ(o[2].second.as_int(), -2);
  EXPECT_EQ(o[3].second.as_float(), 2.5);
  EXPECT_EQ(o[4].second.as_string(), "\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_EQ(v->find("b")->as_uint(), 1u);
}

// Integers outside the uint64 or int64 range fall back to Float. "-0" reads as Float, keeping its
// sign. Any exponent makes a Float even when the value is whole (1E2). Underflow reads as zero,
// while overflow such as 1e400 fails.
TEST(Reader, NumberKinds) {
  struct Row {
    std::string text;
    Kind kind;
    std::string written;
  };
  const std::vector<Row> rows = {
      {"0", Kind::UInt, "0"},
      {"18446744073709551615", Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Kind::Float, "1.8446744073709552e19"},
      {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Float, "-9.223372036854776e18"},
      {"-0", Kind::Float, "-0.0"},
      {"1E2", Kind::Float, "100.0"},
      {"1e-400", Kind::Float, "0.0"},
      {"0.0e777777777777777777777777777", Kind::Float, "0.0"},
      {"-5e-777777777777777777777777777", Kind::Float, "-0.0"},
      {"0.1", Kind::Float, "0.1"},
  };
  for (const Row& row : rows) {
    auto v = parse(row.text);
    ASSERT_TRUE(v.has_value()) << row.text;
    EXPECT_EQ(v->kind(), row.kind) << row.text;
    EXPECT_EQ(to_string(*v), row.written) << row.text;
  }
}

// 127 levels is the deepest accepted nesting, and it writes back byte for byte.
TEST(Reader, NestingUpToTheLimitReads) {
  std::string text = std::string(127, '[') + std::string(127, ']');
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_string(*v), text);
}

}  // namespace
}  // namespace syntria::json
