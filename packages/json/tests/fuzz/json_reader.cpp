// The JSON reader on arbitrary bytes. Beyond not crashing:
//  - the UTF-8 check it relies on agrees with ICU's strict conversion;
//  - an accepted text is valid UTF-8, and what it reads writes back to a text
//    that reads again to an equal value and writes again to the same bytes;
//  - the Reader cursor reads the same value, or fails with the same text;
//  - a failure names one of the documented descriptions, at a position
//    inside the text.
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using namespace syntria;

constexpr std::array<std::string_view, 20> kDescriptions = {
    "EOF while parsing a value", "EOF while parsing a list", "EOF while parsing an object",
    "EOF while parsing a string", "expected value", "expected ident", "expected `:`",
    "expected `,` or `]`", "expected `,` or `}`", "key must be a string", "trailing comma",
    "trailing characters", "invalid escape", "invalid number", "number out of range",
    "invalid unicode code point", "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "recursion limit exceeded"};

bool icu_accepts_utf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_CHAR_FOUND;
}

Expected<json::Value, json::ReadError> read_with_cursor(std::string_view text) {
  json::Reader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return unexpected(std::move(end).error());
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz::check;
  const std::string_view text = fuzz::input_text(data, size);
  const bool utf8 = is_valid_utf8(text);
  check(utf8 == icu_accepts_utf8(text), "is_valid_utf8 agrees with ICU");

  auto value = json::parse(text);
  auto cursor = read_with_cursor(text);
  check(value.has_value() == cursor.has_value(), "parse and the Reader cursor agree on success");
  if (!value) {
    const json::ReadError& error = value.error();
    check(cursor.error().text() == error.text(), "parse and the Reader cursor fail alike",
          cursor.error().text() + " / " + error.text());
    check(std::find(kDescriptions.begin(), kDescriptions.end(), error.description) !=
              kDescriptions.end(),
          "a documented description", error.description);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    check(error.line >= 1 && error.line <= lines + 1 && error.column <= text.size(),
          "the position lies inside the text", error.text());
    return 0;
  }
  check(utf8, "an accepted text is valid UTF-8");
  check(*cursor == *value, "the Reader cursor reads the same value");
  const std::string written = json::to_string(*value);
  auto again = json::parse(written);
  check(again.has_value(), "the written text reads again",
        again ? std::string() : again.error().text() + ": " + written);
  check(*again == *value, "the written text reads to an equal value", written);
  check(json::to_string(*again) == written, "writing is stable", written);
  return 0;
}
