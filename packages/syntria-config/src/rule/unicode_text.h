// Reading UTF-8 texts one character at a time for the small grammars of rule
// values (nthChild formulas, kind selectors).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/unicode.h"
#include "base/utf8.h"

namespace syntria::rule_text {

// The character starting at `at` in `text` and the offset after it. A byte
// that starts no well-formed sequence reads as U+FFFD and advances one byte.
struct Decoded {
  char32_t character;
  std::size_t next;
};
inline Decoded decode_at(std::string_view text, std::size_t at) {
  std::optional<Utf8Char> c = decode_utf8(text, at);
  if (!c) return {U'\uFFFD', at + 1};
  return {c->code_point, at + c->length};
}

}  // namespace syntria::rule_text
