// The text transforms: substring by characters, replace with its own group
// references, and convert with its word splitter and Unicode case mappings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntria-config/transform/string_case.h"
#include "syntria-config/transform/trans.h"

namespace syntria {
namespace {

// One substring row. An absent bound sets no limit on that side, and a negative bound counts back
// from the end of the text.
struct SubstringCase {
  std::string text;
  std::optional<std::int32_t> start;
  std::optional<std::int32_t> end;
  std::string expected;
};

TEST(SubstringText, CountsCharactersAndNormalisesBounds) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Bounds count characters and are clamped, never wrapped. For "hello", -3 starts at index 2
  // giving "llo" and -10 clamps to 0. A start at or past the end, or past the end bound, gives "".
  // The int32 extremes clamp without overflow, and "a😀b" from 1 to 2 returns the four-byte emoji
  // whole.
  const std::vector<SubstringCase> cases = {
      {"hello", 1, -1, "ell"},
      {"hello", -3, {}, "llo"},
      {"hello", -10, {}, "hello"},
      {"hello", 3, 1, ""},
      {"hello", 5, {}, ""},
      {"hello", {}, 0, ""},
      {"hello", 0, 99, "hello"},
      {"hello", {}, {}, "hello"},
      {"hello", kMin, kMax, "hello"},
      {"hello", kMax, {}, ""},
      {"hello", {}, kMin, ""},
      {"héllo", 1, {}, "éllo"},
      {"héllo", {}, 2, "hé"},
      {"a😀b", 1, 2, "😀"},
      {"", 0, {}, ""},
      {"", -1, 1, ""},
      // An ill-formed byte counts as one character and is kept as it is.
      {"a\xff" "b", 1, 2, "\xff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(substring_text(c.text, {c.start, c.end}), c.expected) << c.text << " " << c.start.value_or(-99);
}

struct ReplaceCase {
  std::string text;
  std::string replace;
  std::string by;
  std::optional<std::string> expected;
};

TEST(ReplaceText, ExpandsItsOwnGroupReferences) {
  // Every match is replaced, left to right. "baaac" with "a*" gives an empty match before b, then
  // "aaa", then no empty match where "aaa" ended, then an empty match at the end, so "XbXcX". "$$"
  // is a literal dollar and "$0" is the whole match.
  const std::vector<ReplaceCase> cases = {
      {"a1b22", "[0-9]+", "#", "a#b#"},
      {"a1", "([0-9])", "$1$1", "a11"},
      {"a1", "[0-9]", "$$", "a$"},
      {"a1", "([0-9])", "${1}x", "a1x"},
      // $1x names the group "1x", which does not exist.
      {"a1", "([0-9])", "$1x", "a"},
      {"a1", "(?P<d>[0-9])", "<$d|${d}>", "a<1|1>"},
      {"a1", "(?P<d>[0-9])", "$0-$2-$nope", "a1--"},
      // A group that took no part adds nothing.
      {"ab", "(x)?b", "[$1]", "a[]"},
      // "$" without a name, and "${" without "}", stay literal.
      {"ab", "b", "$-$", "a$-$"},
      {"ab", "b", "${1", "a${1"},
      {"ab", "(b)", "$", "a$"},
      {"ab", "(b)", "${}", "a"},
      {"ab", "(b)", "$9999999999999", "a"},
      // Replace-all, left to right, no empty match where a match ended.
      {"baaac", "a*", "X", "XbXcX"},
      {"héé", "", "-", "-h-é-é-"},
      {"abc", "z", "X", "abc"},
      {"", "^$", "E", "E"},
      {"x.y", ".", "$0$0", "xx..yy"},
      // An expression that does not compile gives nothing (and prints nothing).
      {"abc", "(", "X", std::nullopt},
      {"abc", "a(?=b)", "X", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replace_text(c.text, {c.replace, c.by}), c.expected) << c.text << " /" << c.replace << "/ " << c.by;
}

// Both expressions fail to compile. Capturing standard error checks that returning std::nullopt is
// the only sign of that failure.
TEST(ReplaceText, ABadExpressionWritesNothingToStandardError) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(replace_text("abc", {"(((", "x"}), std::nullopt);
  EXPECT_EQ(replace_text("abc", {"\\", "x"}), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Joins words with "|", so an empty word list compares equal to "".
std::string joined(const std::vector<std::string_view>& words) {
  std::string out;
  for (auto w : words) out += (out.empty() ? "" : "|") + std::string(w);
  return out;
}

TEST(CaseWordSplitter, SplitsAtSeparatorsAndCaseChanges) {
  // Words break where an upper-case run meets a capitalised word ("JSONParser" gives JSON|Parser),
  // at lower-to-upper changes, and at each default separator. Tab is not a separator. Runs of
  // separators yield no empty words, and "v2API" stays whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fooBar", "foo|Bar"},
      {"JSONParser", "JSON|Parser"},
      {"getJSONResponseCode", "get|JSON|Response|Code"},
      {"XMLNodeList", "XML|Node|List"},
      {"user2Name", "user2|Name"},
      {"A1b", "A|1b"},
      {"v2API", "v2API"},
      {"foo__bar", "foo|bar"},
      {"_foo_", "foo"},
      {"iOS", "i|OS"},
      {"foo.bar/baz qux-x", "foo|bar|baz|qux|x"},
      {"tab\there", "tab\there"},
      {"ÄpfelÜber", "Äpfel|Über"},
      {"straßeGroß", "straße|Groß"},
      {"", ""},
      {"-._/ ", ""},
  };
  const SplitterSettings defaults = separator_chars(std::nullopt);
  for (const auto& [text, words] : cases) EXPECT_EQ(joined(case_word_splitter(text, defaults)), words) << text;

  // With an explicit list only the listed separators split. Underscore alone keeps "fooBar" whole,
  // an empty list leaves the text as one word, and CaseChange alone splits "fooBar" but keeps
  // "_baz" attached.
  EXPECT_EQ(joined(case_word_splitter("fooBar_baz", separator_chars(std::vector{Separator::Underscore}))),
            "fooBar|baz");
  EXPECT_EQ(joined(case_word_splitter("fooBar_baz-q", separator_chars(std::vector<Separator>{}))), "fooBar_baz-q");
  EXPECT_EQ(joined(case_word_splitter("fooBar_baz", separator_chars(std::vector{Separator::CaseChange}))),
            "foo|Bar_baz");
}

struct ConvertCase {
  std::string text;
  StringCase to_case;
  std::optional<std::vector<Separator>> separators;
  std::string expected;
};

TEST(ConvertText, ConvertsCaseWithFullUnicodeMappings) {
  using S = StringCase;
  // Words are cased with full Unicode mappings that may change length, so "straße" upper-cases to
  // "STRASSE" and Capitalize turns a leading "ß" into "SS". CamelCase lower-cases the first word
  // whole and raises only the first letter of later ones. So "JSONParser" gives "jsonParser",
  // while PascalCase keeps "JSONParser".
  const std::vector<ConvertCase> cases = {
      {"JSONParser", S::LowerCase, {}, "jsonparser"},
      {"JSONParser", S::UpperCase, {}, "JSONPARSER"},
      {"JSONParser", S::CamelCase, {}, "jsonParser"},
      {"JSONParser", S::SnakeCase, {}, "json_parser"},
      {"JSONParser", S::KebabCase, {}, "json-parser"},
      {"JSONParser", S::PascalCase, {}, "JSONParser"},
      {"foo_BAR", S::CamelCase, {}, "fooBAR"},
      {"foo.bar/baz qux", S::KebabCase, {}, "foo-bar-baz-qux"},
      {"fooBar_baz", S::KebabCase, std::vector{Separator::Underscore}, "foobar-baz"},
      {"fooBar_baz", S::KebabCase, std::vector{Separator::Dash, Separator::CaseChange}, "foo-bar_baz"},
      {"fooBar_baz", S::SnakeCase, std::vector<Separator>{}, "foobar_baz"},
      {"ßtraße", S::Capitalize, {}, "SStraße"},
      {"", S::Capitalize, {}, ""},
      {"hello world", S::Capitalize, {}, "Hello world"},
      {"straße", S::UpperCase, {}, "STRASSE"},
      {"İ", S::LowerCase, {}, "i\u0307"},
      // The final sigma depends on its context.
      {"ΟΔΟΣ", S::LowerCase, {}, "οδος"},
      {"ΟΔΟΣ ΟΔΟΣ", S::SnakeCase, {}, "οδος_οδος"},
      {"ǆemal", S::Capitalize, {}, "Ǆemal"},
      {"_-.", S::CamelCase, {}, ""},
      {"_-.", S::PascalCase, {}, ""},
      {"_-.", S::SnakeCase, {}, ""},
      {"_-.", S::KebabCase, {}, ""},
      {"user_id", S::PascalCase, {}, "UserId"},
      // Ill-formed bytes pass through.
      {"a\xff" "B", S::LowerCase, {}, "a\xff" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_text(c.text, {c.to_case, c.separators}), c.expected) << c.text;
}

}  // namespace
}  // namespace syntria
