/*
 * Shifts the indentation of multi-line replacement text and measures how far a position's line is
 * indented. reindent_text leaves plain text, or text already at the wanted depth, unchanged.
 * Otherwise it adds spaces after every newline or strips a fixed count of leading spaces from each
 * line. line_indent_at scans backwards from an offset to find the leading spaces of its line.
 */
#include "syntria-core/replacer/indent.h"

#include <algorithm>

namespace syntria {
namespace {

constexpr std::size_t kIndentLookBack = 512;

std::string indent_more(const std::string& text, std::size_t add) {
  const std::string spaces(add, ' ');
  std::string out;
  out.reserve(text.size() + add * 4);
  std::size_t line_start = 0;
  // Spaces go after each newline, so the first line is left alone: "a\nb" with add 2 becomes "a\n
  // b".
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', line_start)) {
    out.append(text, line_start, nl + 1 - line_start);
    out.append(spaces);
    line_start = nl + 1;
  }
  out.append(text, line_start, std::string::npos);
  return out;
}

std::string indent_less(const std::string& text, std::size_t cut) {
  std::string out;
  out.reserve(text.size());
  std::size_t line_start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', line_start);
    const std::size_t line_end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + line_start, line_end - line_start);
    // A line loses cut characters only when they are all spaces. With cut 4, "  x" and "  xyzw"
    // are kept whole, and "      " loses four.
    if (line.size() >= cut && line.find_first_not_of(' ') >= cut) line.remove_prefix(cut);
    out.append(line);
    if (nl == std::string::npos) break;
    out.push_back('\n');
    line_start = nl + 1;
  }
  return out;
}

}  // namespace

std::string reindent_text(IndentedText text, std::size_t new_indent) {
  if (text.kind == IndentedText::Kind::Plain || text.indent == new_indent) {
    return std::move(text.text);
  }
  if (new_indent > text.indent) return indent_more(text.text, new_indent - text.indent);
  return indent_less(text.text, text.indent - new_indent);
}

std::size_t line_indent_at(std::string_view source, std::size_t offset) {
  offset = std::min(offset, source.size());
  // Looks back at most kIndentLookBack bytes. Every non-space resets the count, so at the newline
  // it holds the line's leading spaces: "\n  ab" gives 2.
  const std::size_t limit = std::min(offset, kIndentLookBack);
  std::size_t count = 0;
  for (std::size_t i = 0; i < limit; ++i) {
    const char c = source[offset - 1 - i];
    if (c == '\n') return count;
    count = c == ' ' ? count + 1 : 0;
  }
  // Reaching the text start means the first line. Running out of look-back without a newline
  // yields 0.
  return offset <= kIndentLookBack ? count : 0;
}

}  // namespace syntria
