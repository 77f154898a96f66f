// Line starts by binary search, columns through per-block character totals.
#include "syntria-core/position_index.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/utf8.h"

namespace syntria {

// Cutting the text at 2^32−1 bytes keeps every offset and line start within uint32.
PositionIndex::PositionIndex(std::string_view text)
    : text_(text.substr(0, std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max()))) {
  const auto size = static_cast<std::uint32_t>(text_.size());
  line_starts_.push_back(0);
  std::uint32_t longest = 0;
  const char* begin = text_.data();
  for (std::uint32_t from = 0;;) {
    // Each newline begins a new line start, even one at the very end: "a\n" gives starts {0, 2}.
    const void* found = size > from ? std::memchr(begin + from, '\n', size - from) : nullptr;
    std::uint32_t end = found ? static_cast<std::uint32_t>(static_cast<const char*>(found) - begin) : size;
    // Tracks the longest line in bytes, newline excluded; "ab\ncdef" gives 4.
    longest = std::max(longest, end - from);
    if (!found) break;
    from = end + 1;
    line_starts_.push_back(from);
  }
  // Block totals are built only when some line exceeds kBlock bytes, since column() counts shorter
  // spans directly.
  if (longest <= kBlock) return;
  block_characters_.reserve(size / kBlock + 1);
  block_characters_.push_back(0);
  // Entry i holds the characters in bytes [0, i·kBlock); a trailing partial block gets no entry.
  for (std::uint32_t from = 0; size - from >= kBlock; from += kBlock) {
    block_characters_.push_back(block_characters_.back() + count(from, from + kBlock));
  }
}

NodePosition PositionIndex::position(std::uint32_t offset) const {
  return NodePosition{line(offset), column(offset), offset};
}

std::uint32_t PositionIndex::line(std::uint32_t offset) const {
  auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), clamp(offset));
  return static_cast<std::uint32_t>(after - line_starts_.begin() - 1);
}

std::uint32_t PositionIndex::column(std::uint32_t offset) const {
  std::uint32_t end = clamp(offset);
  std::uint32_t start = line_start(end);
  // Long spans subtract two prefix totals, so each count covers at most one partial block.
  if (end - start <= kBlock) return count(start, end);
  return characters_before(end) - characters_before(start);
}

std::uint32_t PositionIndex::clamp(std::uint32_t offset) const {
  return std::min(offset, static_cast<std::uint32_t>(text_.size()));
}

std::uint32_t PositionIndex::line_start(std::uint32_t offset) const {
  return *(std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) - 1);
}

// Only called for offsets on lines longer than a block, so the block totals
// exist; the offset's own block is counted up to the offset.
std::uint32_t PositionIndex::characters_before(std::uint32_t offset) const {
  std::uint32_t block = offset / kBlock;
  return block_characters_[block] + count(block * kBlock, offset);
}

// Counts characters in bytes [from, to); callers pass from ≤ to.
std::uint32_t PositionIndex::count(std::uint32_t from, std::uint32_t to) const {
  return static_cast<std::uint32_t>(count_utf8_chars(text_.substr(from, to - from)));
}

}  // namespace syntria
