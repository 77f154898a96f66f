// UTF-8: validation, decoding and encoding of code points, and character
// counts, for every package that handles text as bytes.
//
// "Well-formed" means what Unicode means: no overlong forms, no surrogates
// (U+D800..U+DFFF) and no values beyond U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace syntria {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
// `text[offset]`, or 0 when none starts there (also when `offset` is at or
// past the end of `text`).
std::size_t utf8_sequence_length(std::string_view text, std::size_t offset);

// Whether all of `text` is well-formed UTF-8 (true for the empty text).
bool is_valid_utf8(std::string_view text);

// One decoded character: its code point and the bytes it took.
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// The character whose well-formed sequence starts at `text[offset]`;
// nothing when no well-formed sequence starts there.
std::optional<Utf8Char> decode_utf8(std::string_view text, std::size_t offset);

// Appends `code_point` to `out` as UTF-8 (one to four bytes). A value that
// is not a Unicode scalar value (a surrogate, or beyond U+10FFFF) is written
// as U+FFFD.
void append_utf8(char32_t code_point, std::string& out);

// `code_point` as UTF-8, as append_utf8 writes it.
std::string utf8_encode(char32_t code_point);

// The number of characters in `text`: the bytes that are not continuation
// bytes (10xxxxxx). For well-formed text this is the number of code points;
// for other text every stray continuation byte belongs to the character
// before it.
std::size_t count_utf8_chars(std::string_view text);

}  // namespace syntria
