// The forward searches of a scan: for each `has` rule with stopBy end whose
// inner rule answers by the node alone, one search in pre-order that the
// searches below the scan's nodes share, so that a scan in pre-order tries
// each node of the tree once with the inner rule.
//
// Kept for the scan; each search follows one tree at a time and starts
// afresh in another. Changed by the `has` matcher alone.
#pragma once

#include <unordered_map>

#include "syntria-core/tree_sitter.h"

namespace syntria::rule_match {

// One forward search: the inner rule matches no node after `from` (in
// pre-order) and before `next`; `next` is the first it matches
// (`matches`), or the first node after the subtree of `from` (not tried),
// or, at_end, there is none. The cursor is on `next`.
struct ForwardSearch {
  const SyntaxTree* tree = nullptr;
  TreeCursor cursor;
  TSNode from{};
  TSNode next{};
  bool matches = false;
  bool at_end = false;
};

class ForwardSearches {
 public:
  // The forward search of the `has` rule `relation`, made on first use.
  ForwardSearch& of(const void* relation) { return searches_[relation]; }

 private:
  std::unordered_map<const void*, ForwardSearch> searches_;
};

}  // namespace syntria::rule_match
