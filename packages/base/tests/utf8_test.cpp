#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace syntria {
namespace {

TEST(Utf8, Validation) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
      {"\xEF\xBB\xBF"
       "bom",
       true},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},  // stray continuation
      {"a\xE2\x82", false},
  };
  for (const auto& [bytes, valid] : rows) EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes;
}

// Every scalar value at the edges of each encoded length survives encoding
// and decoding; values that are not scalar values are written as U+FFFD.
TEST(Utf8, EncodeAndDecodeRoundTrip) {
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u,
                     0x10FFFFu}) {
    std::string bytes = utf8_encode(c);
    auto decoded = decode_utf8(bytes, 0);
    ASSERT_TRUE(decoded) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(decoded->code_point, c);
    EXPECT_EQ(decoded->length, bytes.size());
  }
  EXPECT_EQ(utf8_encode(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_encode(0x110000), "\xEF\xBF\xBD");
  EXPECT_FALSE(decode_utf8("a", 1));  // at the end
  EXPECT_FALSE(decode_utf8("\xE2\x82", 0));
}

TEST(Utf8, CountsCharacters) {
  EXPECT_EQ(count_utf8_chars(""), 0u);
  EXPECT_EQ(count_utf8_chars("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(count_utf8_chars("a\x80\x80"), 1u);  // stray continuations join the character before
}

TEST(Unicode, WhiteSpace) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"", true},
      {" \t\n\v\f\r", true},
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", true},
      {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", true},
      {"\xE2\x80\x8B", false},  // zero width space is not White_Space
      {"\xEF\xBB\xBF", false},  // nor is the byte-order mark
      {" x ", false},
      {" \xE2\x80", false},  // cut short
  };
  for (const auto& [text, blank] : rows) EXPECT_EQ(is_all_white_space(text), blank) << text;
}

TEST(Unicode, TrimmingRemovesWhiteSpaceOnlyAtTheEnds) {
  const std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {"", ""},
      {" \t\n", ""},
      {"\xE3\x80\x80" "a b\xC2\xA0", "a b"},  // ideographic space, no-break space
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // zero width space stays
      {" \xFF" "a\xFF ", "\xFF" "a\xFF"},          // broken bytes are kept
  };
  for (const auto& [text, trimmed] : rows) EXPECT_EQ(trim_white_space(text), trimmed) << text;
  EXPECT_EQ(trim_white_space_start(" \u2003x "), "x ");
}

}  // namespace
}  // namespace syntria
