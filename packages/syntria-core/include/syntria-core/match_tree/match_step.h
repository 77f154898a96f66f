// The result of comparing one pattern element with one node of the code:
// which of the two sequences of a child-sequence walk moves on.
#pragma once

#include <cstdint>

namespace syntria {

// The result of comparing one pattern element with one node.
enum class MatchStep : std::uint8_t {
  Matched = 0,      // both advance
  SkipBoth = 1,     // neither is used; both advance
  SkipPattern = 2,  // the element is skipped; the node stays
  SkipNode = 3,     // the node is skipped; the element stays
  NoMatch = 4,      // the whole comparison fails
};

// Whether the element is used up by `step` (matched or passed over), so that
// the walk goes on with the elements after it.
constexpr bool step_uses_element(MatchStep step) {
  return step == MatchStep::Matched || step == MatchStep::SkipBoth || step == MatchStep::SkipPattern;
}

}  // namespace syntria
