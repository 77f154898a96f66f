// The position index of a text: the line and character column of any byte
// offset in logarithmic time, also on lines of megabytes (minified code),
// where counting back to the line's start for every offset would make the
// positions of a line's n nodes cost n times its length.
//
// Lines end at "\n" only: a "\r" is an ordinary character of its line, so
// "\r\n" ends a line at the "\n" and a lone "\r" ends none. Characters are the
// bytes that are not UTF-8 continuation bytes (10xxxxxx), so a stray
// continuation byte belongs to the character before it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace syntria {

// One end of a node's range: 0-based row (the "\n" bytes before the
// position), 0-based character column (the characters between the previous
// "\n" and the position, "\r" included) and the byte offset into the whole
// source text.
struct NodePosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t index = 0;
};

// Line starts and character totals of one text. The text is borrowed and
// must outlive the index, unchanged. Immutable once built, so one index may
// be read from several threads at once. Memory: four bytes per line, and for
// texts with a line longer than a block four bytes per block of the text.
class PositionIndex {
 public:
  // Indexes `text` in one pass over it. Texts of 4 GiB or more are indexed
  // up to their first 4 GiB - 1 bytes, the offsets a syntax tree can have.
  explicit PositionIndex(std::string_view text);

  PositionIndex(PositionIndex&&) noexcept = default;
  PositionIndex& operator=(PositionIndex&&) noexcept = default;
  PositionIndex(const PositionIndex&) = delete;
  PositionIndex& operator=(const PositionIndex&) = delete;

  // The position of byte `offset`: its line, its column and `offset` itself
  // as the index. An offset past the end of the text is counted as the end.
  NodePosition position(std::uint32_t offset) const;

  // The number of "\n" bytes before `offset` (clamped to the text).
  std::uint32_t line(std::uint32_t offset) const;

  // The characters between the start of the offset's line and `offset`
  // (clamped to the text); equal to char_column_of(text, offset).
  std::uint32_t column(std::uint32_t offset) const;

 private:
  // Texts are counted in blocks of this many bytes; a column never counts
  // more than two partial blocks.
  static constexpr std::uint32_t kBlock = 256;

  std::uint32_t clamp(std::uint32_t offset) const;
  std::uint32_t line_start(std::uint32_t offset) const;
  std::uint32_t characters_before(std::uint32_t offset) const;
  std::uint32_t count(std::uint32_t from, std::uint32_t to) const;

  std::string_view text_;
  // The offset of each line's first byte: 0, then the byte after each "\n".
  std::vector<std::uint32_t> line_starts_;
  // block_characters_[k]: the characters in the first k blocks. Empty when
  // no line is longer than a block (each column is then counted directly).
  std::vector<std::uint32_t> block_characters_;
};

}  // namespace syntria
