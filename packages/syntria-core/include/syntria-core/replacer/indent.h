// Indentation of multi-line texts that replace or transform captured code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace syntria {

// The argument of reindent_text(): a text that is not to be re-indented
// (Plain), or a multi-line text whose lines after the first carry `indent`
// spaces (Multiline).
struct IndentedText {
  enum class Kind : unsigned char { Plain, Multiline };
  Kind kind = Kind::Plain;
  std::string text;
  std::size_t indent = 0;

  static IndentedText plain(std::string text) { return {Kind::Plain, std::move(text), 0}; }
  static IndentedText multiline(std::string text, std::size_t indent) {
    return {Kind::Multiline, std::move(text), indent};
  }
};

// Re-indents `text` to `new_indent` spaces:
//   Plain, or Multiline with indent == new_indent: the text unchanged (moved
//     out, not copied);
//   new_indent greater: every line after the first gets the missing spaces
//     prepended (empty lines and a final empty line after a trailing "\n"
//     included);
//   new_indent smaller: every line, the first included, that begins with at
//     least (indent - new_indent) spaces loses that many; other lines (fewer
//     spaces, tabs, too short) stay as they are.
std::string reindent_text(IndentedText text, std::size_t new_indent);

// The number of spaces with which the line holding byte `offset` of
// `source` begins. Looks back at most 512 bytes: when no line feed lies
// within them and `offset` is 513 or more, the result is 0. A tab (or any
// other byte) resets the count, so a tab-indented line has indentation 0.
// An offset beyond the source is treated as the source's end.
std::size_t line_indent_at(std::string_view source, std::size_t offset);

}  // namespace syntria
