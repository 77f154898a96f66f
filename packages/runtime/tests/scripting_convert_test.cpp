// Argument and result conversions of script operations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scripting_support.h"

namespace syntria::scripting {
namespace {

// Evaluates the expression of each row in `runtime` and hands the row and
// the value to `check`, inside the scopes that reading a value needs.
template <class Row, class Check>
void for_each_script_value(ScriptRuntime& runtime, const std::vector<Row>& rows, Check check) {
  // Reading a value from a script needs the isolate entered, a handle scope to own the local
  // handles and the context entered; they stay open for every row, so each value stays valid while
  // `check` runs.
  v8::Isolate* isolate = runtime.isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handle_scope(isolate);
  v8::Context::Scope context_scope(runtime.context());
  for (const Row& row : rows) {
    auto value = runtime.execute_script("<test>", row.expression);
    // A failing ASSERT here returns from this helper only, so the rows after it go unchecked, but
    // the calling test keeps running.
    ASSERT_TRUE(value) << value.error();
    check(row, isolate, value->get(isolate));
  }
}

// The table pins the u32 rule: truncate toward zero, wrap values in [-2^31, 0) modulo 2^32 (-1
// gives 4294967295), send lower values and NaN to 0, reduce values from 2^32 below 2^64 modulo
// 2^32, and saturate at 2^64 and above.
TEST(ScriptingConvert, U32FromNumberTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double value;
    uint32_t expected;
  };
  const std::vector<Row> rows = {
      {0, 0},
      {-0.0, 0},
      {3, 3},
      {3.7, 3},
      {4294967295.0, 4294967295u},
      {-1, 4294967295u},
      {-2147483648.0, 2147483648u},
      {-2147483649.0, 0},  // beyond the negative range: truncated, negative gives 0
      {-0.5, 0},
      {-3e9, 0},
      {4294967296.0, 0},
      {4294967297.0, 1},
      {4294967296.5, 0},
      {1e20, 4294967295u},                    // beyond 2^64: 2^64 - 1
      {18446744073709549568.0, 4294965248u},  // largest double below 2^64, mod 2^32
      {18446744073709551616.0, 4294967295u},  // 2^64
      {inf, 4294967295u},
      {-inf, 0},
      {std::nan(""), 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(u32_from_number(row.value), row.expected) << "value " << row.value;
  }
}

// Unlike the u32 table, nothing wraps here: truncation, 0 for negatives and NaN, the maximum past
// the top, and the largest double below 2^64 comes through exactly.
TEST(ScriptingConvert, U64FromNumberSaturates) {
  EXPECT_EQ(u64_from_number(3.9), 3u);
  EXPECT_EQ(u64_from_number(-7), 0u);
  EXPECT_EQ(u64_from_number(std::nan("")), 0u);
  EXPECT_EQ(u64_from_number(1e20), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(u64_from_number(18446744073709549568.0), 18446744073709549568ull);
}

// The same table through real script values, BigInts and non-numbers
// included, as an operation reads them.
TEST(ScriptingConvert, ReadU32ArgFromScriptValues) {
  auto runtime = testing::make_runtime();
  ASSERT_TRUE(runtime);
  struct Row {
    const char* expression;
    std::optional<uint32_t> expected;  // nullopt: TypeError "expected u32"
  };
  // BigInts wrap modulo 2^32 (2n**64n + 5n gives 5). Strings, booleans, null, undefined, plain
  // objects and even a boxed Number are rejected rather than coerced.
  const std::vector<Row> rows = {
      {"3.7", 3u},
      {"-1", 4294967295u},
      {"-0.5", 0u},
      {"-3e9", 0u},
      {"2**32", 0u},
      {"2**32 + 1", 1u},
      {"1e20", 4294967295u},
      {"Infinity", 4294967295u},
      {"-Infinity", 0u},
      {"NaN", 0u},
      {"3n", 3u},
      {"-1n", 4294967295u},
      {"2n**64n + 5n", 5u},
      {"2n**32n + 7n", 7u},
      {"'3'", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"undefined", std::nullopt},
      {"({})", std::nullopt},
      {"new Number(3)", std::nullopt},
  };
  for_each_script_value(*runtime, rows, [](const Row& row, v8::Isolate* isolate,
                                           v8::Local<v8::Value> value) {
    auto read = read_u32_arg(isolate, value);
    if (row.expected) {
      // Inside the lambda a failing ASSERT ends only this row's check; later rows are still read.
      ASSERT_TRUE(read) << row.expression;
      EXPECT_EQ(*read, *row.expected) << row.expression;
    } else {
      ASSERT_FALSE(read) << row.expression;
      EXPECT_EQ(read.error().error_class, ErrorClass::kTypeError);
      EXPECT_EQ(read.error().message, "expected u32");
    }
  });
}

TEST(ScriptingConvert, ReadStringArg) {
  auto runtime = testing::make_runtime();
  ASSERT_TRUE(runtime);
  struct Row {
    const char* expression;
    std::string expected;
  };
  // Lone surrogates of either kind become U+FFFD, bytes EF BF BD, while a proper pair becomes one
  // four-byte character. The embedded NUL row needs the length-3 constructor or the string would
  // stop at "a". Any non-string, a String object or one with toString included, reads as an empty
  // string.
  const std::vector<Row> rows = {
      {"'abc'", "abc"},
      {"'\\u00e9\\u{1F600}'", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"'a\\ud800b'",
       "a\xEF\xBF\xBD"
       "b"},                                     // lone high surrogate
      {"'\\udc00'", "\xEF\xBF\xBD"},             // lone low surrogate
      {"'\\ud83d\\ude00'", "\xF0\x9F\x98\x80"},  // a proper pair
      {"'a\\0b'", std::string("a\0b", 3)},
      {"42", ""},
      {"undefined", ""},
      {"new String('boxed')", ""},
      {"({toString() { return 'x'; }})", ""},
  };
  for_each_script_value(*runtime, rows, [](const Row& row, v8::Isolate* isolate,
                                           v8::Local<v8::Value> value) {
    EXPECT_EQ(read_string_arg(isolate, value), row.expected) << row.expression;
  });
}

TEST(ScriptingConvert, ResultsAndTheStringLimit) {
  auto runtime = testing::make_runtime();
  ASSERT_TRUE(runtime);
  v8::Isolate* isolate = runtime->isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Context> context = runtime->context();
  v8::Context::Scope context_scope(context);
  // Each OpValue is converted and then printed as JSON, so a failed conversion shows as "failed: "
  // plus its message and can be compared like any other result.
  auto json = [&](const OpValue& value) -> std::string {
    auto converted = op_value_to_v8(isolate, value);
    if (!converted) return "failed: " + converted.error().message;
    if ((*converted)->IsNull()) return "null";
    // Stringify's result is read back through read_string_arg, so the expected texts are UTF-8.
    return read_string_arg(isolate, v8::JSON::Stringify(context, *converted).ToLocalChecked());
  };
  EXPECT_EQ(json(OpValue(uint32_t{4294967295u})), "4294967295");
  EXPECT_EQ(json(OpValue(false)), "false");
  // An empty optional converts to null and is caught by the IsNull branch above.
  EXPECT_EQ(json(OpValue(std::optional<uint32_t>())), "null");
  EXPECT_EQ(json(OpValue(std::vector<uint32_t>{})), "[]");
  EXPECT_EQ(json(OpValue(std::vector<uint32_t>{3, 1, 2})), "[3,1,2]");
  EXPECT_EQ(json(OpValue("")), "\"\"");
  // Keys keep their declared order ("start" before "end", "line" before
  // "column"), not an alphabetical one.
  EXPECT_EQ(json(OpValue(OpRecord{
                {"start", OpValue(OpRecord{{"line", OpValue(1u)}, {"column", OpValue(3u)}})},
                {"end", OpValue(2u)}})),
            R"({"start":{"line":1,"column":3},"end":2})");
  // One byte past V8's maximum string length, so the conversion must report an allocation failure
  // as an error that the json lambda returns.
  std::string huge(static_cast<size_t>(v8::String::kMaxLength) + 1, 'a');
  EXPECT_EQ(json(OpValue(std::move(huge))),
            "failed: failed to allocate string; buffer exceeds maximum length");
}

}  // namespace
}  // namespace syntria::scripting
