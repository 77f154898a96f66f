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

}  // namespace syntria
