// Moving a tree cursor forward in pre-order to a node ahead of it, passing
// over the subtrees that cannot hold the node by their bytes. The cursor
// belongs to the caller; nothing is kept between calls.
#pragma once

#include <cstdint>

#include "syntria-core/tree_sitter.h"

namespace syntria::rule_match {

// True when the bytes of `at` hold the range start..end.
inline bool holds_range(TSNode at, std::uint32_t start, std::uint32_t end) {
  return ts_node_start_byte(at) <= start && end <= ts_node_end_byte(at);
}

// Moves `cursor` forward in pre-order to `target`, a non-empty node; false
// when it is not ahead of the cursor. `descending(node)` is told of every
// node the cursor moves down from; `climb(cursor)` moves the cursor to the
// parent of its node, or answers false to end the move there (false too).
template <class Descending, class Climb>
bool advance_in_preorder(TreeCursor& cursor, TSNode target, Descending&& descending, Climb&& climb) {
  const std::uint32_t start = ts_node_start_byte(target);
  const std::uint32_t end = ts_node_end_byte(target);
  TSNode at = cursor.current();
  for (;;) {
    if (at.id == target.id) return true;
    if (ts_node_start_byte(at) > start) return false;
    // The jump by byte gives up inside some hidden nodes; the first child
    // is then a start as good.
    if (holds_range(at, start, end) && (cursor.goto_first_child_for_byte(start) || cursor.goto_first_child())) {
      descending(at);
      at = cursor.current();
      continue;
    }
    while (!cursor.goto_next_sibling()) {
      if (!climb(cursor)) return false;
    }
    at = cursor.current();
  }
}

// The same with nothing told and no end to the climb but the root.
inline bool advance_in_preorder(TreeCursor& cursor, TSNode target) {
  return advance_in_preorder(cursor, target, [](TSNode) {}, [](TreeCursor& c) { return c.goto_parent(); });
}

}  // namespace syntria::rule_match
