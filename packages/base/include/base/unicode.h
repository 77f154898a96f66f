// Unicode character properties, answered by ICU so that every package
// agrees with the Unicode version the service ships with.
#pragma once

#include <string_view>

namespace syntria {

// Whether `code_point` has the Unicode White_Space property (tab through
// carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t code_point);

// Whether `text` consists only of White_Space characters (true for the
// empty text). A byte that does not start a well-formed UTF-8 sequence makes
// the answer false.
bool is_all_white_space(std::string_view text);

// `text` without the White_Space characters at its start; a byte that starts
// no well-formed sequence ends the run.
std::string_view trim_white_space_start(std::string_view text);

// `text` without the White_Space characters at both ends; bytes that start
// no well-formed sequence are kept.
std::string_view trim_white_space(std::string_view text);

}  // namespace syntria
