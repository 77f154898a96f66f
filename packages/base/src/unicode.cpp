/*
 * Answers White_Space questions for UTF-8 text by decoding one well-formed sequence at a time with
 * decode_utf8 and asking ICU about each code point. The trimmers return views into the caller's
 * text rather than copies, so the text must outlive them.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace syntria {

bool is_white_space(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

bool is_all_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = decode_utf8(text, i);
    if (!decoded || !is_white_space(decoded->code_point)) return false;
    i += decoded->length;
  }
  return true;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto decoded = decode_utf8(text, i);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    i += decoded->length;
  }
  return text.substr(i);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = decode_utf8(text, i);
    // A byte that starts no well-formed sequence is stepped over as one byte and counts as kept,
    // so end moves past it: for "\xFF " end becomes 1 and only the space is dropped.
    const std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || !is_white_space(decoded->code_point)) end = i + length;
    i += length;
  }
  return text.substr(0, end);
}

}  // namespace syntria
