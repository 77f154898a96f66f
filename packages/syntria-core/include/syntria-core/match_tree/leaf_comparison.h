// How a leaf of a pattern compares with a node of the code, by strictness,
// and the two facts that follow from it for a search that reads texts before
// it parses them: which leaves are used up only by a node whose text is
// their own, and which only by a node of their own kind.
//
// The matcher (match_node.h) compares every named leaf through these rows.
// It passes over some unnamed leaves without comparing them (those written
// right after an ellipsis, and, at the levels that allow it, those left over
// when a child sequence runs out of nodes); no unnamed leaf's text is ever
// required. The file filter of rule searches asks leaf_compares_text
// and leaf_compares_kind of the same rows, so a text the filter requires is
// always one the matcher compares. Everything here is constant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "syntria-core/match_tree/match_step.h"
#include "syntria-core/match_tree/strictness.h"

namespace syntria {

// A leaf P of the pattern is compared with a node N of the code in three
// steps, at every level:
//   1. when P has N's kind (an ERROR leaf has every kind), P matches N if
//      leaf_matches_by_kind_alone(P) or the two texts are equal;
//   2. at the levels that skip comments, a comment node N is skipped
//      (SkipNode);
//   3. otherwise the cell of kLeafTable for the level and the namedness of
//      P and N decides, through leaf_cell_step.

// Whether a leaf matches a node of its own kind whatever the two texts: an
// unnamed leaf (a keyword, an operator, a punctuation mark) stands for its
// kind.
constexpr bool leaf_matches_by_kind_alone(bool leaf_named) { return !leaf_named; }

// What a cell gives once step 1 did not match and step 2 did not skip.
enum class LeafCell : std::uint8_t {
  NoMatch,
  SkipNode,
  SkipPattern,
  SkipBoth,
  KindElseNoMatch,   // Matched if the kinds agree, else NoMatch
  KindElseSkipNode,  // Matched if the kinds agree, else SkipNode
  TextElseNoMatch,   // Matched if the texts are equal, else NoMatch
  TextElseSkipNode,  // Matched if the texts are equal, else SkipNode
};

// The column of kLeafTable for a leaf and a node of the given namedness.
constexpr std::size_t leaf_column(bool leaf_named, bool node_named) {
  return (leaf_named ? 0 : 2) + (node_named ? 0 : 1);
}

// One row per strictness level. Columns: (P named, N named), (P named, N
// unnamed), (P unnamed, N named), (P unnamed, N unnamed).
inline constexpr std::array<std::array<LeafCell, 4>, 6> kLeafTable = {{
    /* cst       */ {LeafCell::NoMatch, LeafCell::NoMatch, LeafCell::NoMatch, LeafCell::NoMatch},
    /* smart     */ {LeafCell::NoMatch, LeafCell::SkipNode, LeafCell::NoMatch, LeafCell::SkipNode},
    /* ast       */ {LeafCell::NoMatch, LeafCell::SkipNode, LeafCell::SkipPattern, LeafCell::SkipBoth},
    /* relaxed   */ {LeafCell::NoMatch, LeafCell::SkipNode, LeafCell::SkipPattern, LeafCell::SkipBoth},
    /* signature */
    {LeafCell::KindElseNoMatch, LeafCell::KindElseSkipNode, LeafCell::SkipPattern, LeafCell::SkipBoth},
    /* template  */
    {LeafCell::TextElseNoMatch, LeafCell::TextElseSkipNode, LeafCell::TextElseNoMatch,
     LeafCell::TextElseSkipNode},
}};

// The cell of the table for level `s` and the namedness of the leaf and
// the node.
constexpr LeafCell leaf_cell(Strictness s, bool leaf_named, bool node_named) {
  return kLeafTable[static_cast<std::size_t>(s)][leaf_column(leaf_named, node_named)];
}

// The step `cell` gives for a leaf and a node whose kinds agree or not and
// whose texts are equal or not.
constexpr MatchStep leaf_cell_step(LeafCell cell, bool kinds_agree, bool texts_equal) {
  switch (cell) {
    case LeafCell::NoMatch: return MatchStep::NoMatch;
    case LeafCell::SkipNode: return MatchStep::SkipNode;
    case LeafCell::SkipPattern: return MatchStep::SkipPattern;
    case LeafCell::SkipBoth: return MatchStep::SkipBoth;
    case LeafCell::KindElseNoMatch: return kinds_agree ? MatchStep::Matched : MatchStep::NoMatch;
    case LeafCell::KindElseSkipNode: return kinds_agree ? MatchStep::Matched : MatchStep::SkipNode;
    case LeafCell::TextElseNoMatch: return texts_equal ? MatchStep::Matched : MatchStep::NoMatch;
    case LeafCell::TextElseSkipNode: return texts_equal ? MatchStep::Matched : MatchStep::SkipNode;
  }
  return MatchStep::NoMatch;
}

// Whether, at level `s`, a leaf of this namedness is used up (matched, or
// passed over) only by a node whose text equals its own: then a text holds a
// match of a pattern only where it holds the texts of all such leaves.
// Follows from the three steps: step 1 without equal texts, and every cell
// of the leaf's columns with unequal texts, whether the kinds agree or not.
constexpr bool leaf_compares_text(Strictness s, bool leaf_named) {
  if (leaf_matches_by_kind_alone(leaf_named)) return false;
  for (const bool node_named : {true, false}) {
    for (const bool kinds_agree : {true, false}) {
      const LeafCell cell = leaf_cell(s, leaf_named, node_named);
      if (step_uses_element(leaf_cell_step(cell, kinds_agree, false))) return false;
    }
  }
  return true;
}

// Whether, at level `s`, a leaf of this namedness is used up only by a node
// of its own kind (an ERROR leaf's own kind being every kind). Step 1 needs
// the kinds to agree; so the question is whether a cell of the leaf's
// columns uses it up when they do not.
constexpr bool leaf_compares_kind(Strictness s, bool leaf_named) {
  for (const bool node_named : {true, false}) {
    for (const bool texts_equal : {true, false}) {
      const LeafCell cell = leaf_cell(s, leaf_named, node_named);
      if (step_uses_element(leaf_cell_step(cell, false, texts_equal))) return false;
    }
  }
  return true;
}

}  // namespace syntria
