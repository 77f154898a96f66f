/*
 * Finds nodes in a syntax tree by walking it in pre-order from a start node. It either takes the
 * first node that has a kind or matches a pattern, or resumes match by match through a
 * FindAllIter. KindSet is a growable bitset of kind ids, and pattern_kind_set derives one from a
 * pattern's root so the iterator can skip nodes of other kinds before trying the pattern.
 * PreOrderWalk keeps a tree cursor and a depth counted from the start node, which confines the
 * walk to that node's subtree. Pattern searches take an optional WorkBudget and stop once it is
 * spent.
 */
#include "syntria-core/find.h"

#include <algorithm>
#include <utility>

#include "syntria-core/match_tree/match_node.h"

namespace syntria {

// ---- KindSet ---------------------------------------------------------------

void KindSet::insert(std::uint16_t id) {
  // Bits grow in 32-bit blocks: id 40 needs 41 bits, so two blocks, and the id sets bit 8 of block
  // 1.
  const std::uint32_t needed = static_cast<std::uint32_t>(id) + 1;
  if (needed > bit_len_) {
    blocks_.resize((needed + 31) / 32, 0u);
    bit_len_ = needed;
  }
  blocks_[id >> 5] |= 1u << (id & 31);
}

// Checks the bits rather than the length, so a set whose bits an intersection cleared counts as
// empty.
bool KindSet::empty() const {
  return std::all_of(blocks_.begin(), blocks_.end(), [](std::uint32_t b) { return b == 0; });
}

// The result keeps the longer set's length and all of its bits, with the shorter set's blocks
// OR-ed into its first blocks.
KindSet KindSet::union_of(const KindSet& a, const KindSet& b) {
  const KindSet& longer = a.bit_len_ >= b.bit_len_ ? a : b;
  const KindSet& shorter = a.bit_len_ >= b.bit_len_ ? b : a;
  KindSet out = longer;
  for (std::size_t i = 0; i < shorter.blocks_.size(); ++i) out.blocks_[i] |= shorter.blocks_[i];
  return out;
}

// The result keeps the longer set's length, and blocks past the end of the shorter set are cleared
// to 0.
KindSet KindSet::intersection_of(const KindSet& a, const KindSet& b) {
  const KindSet& longer = a.bit_len_ >= b.bit_len_ ? a : b;
  const KindSet& shorter = a.bit_len_ >= b.bit_len_ ? b : a;
  KindSet out = longer;
  for (std::size_t i = 0; i < out.blocks_.size(); ++i) {
    out.blocks_[i] &= i < shorter.blocks_.size() ? shorter.blocks_[i] : 0u;
  }
  return out;
}

// ---- PreOrderWalk ----------------------------------------------------------

PreOrderWalk::PreOrderWalk(const SyntaxNode& start)
    : has_more_(!start.is_null()), cursor_(start.raw()), tree_(start.tree_ptr()) {}

// The moved-from walk is left with nothing more to give, so its next() answers nullopt.
PreOrderWalk::PreOrderWalk(PreOrderWalk&& other) noexcept
    : has_more_(std::exchange(other.has_more_, false)),
      cursor_(std::move(other.cursor_)),
      cursor_depth_(other.cursor_depth_),
      node_depth_(other.node_depth_),
      tree_(other.tree_) {}

PreOrderWalk& PreOrderWalk::operator=(PreOrderWalk&& other) noexcept {
  if (this != &other) {
    has_more_ = std::exchange(other.has_more_, false);
    cursor_ = std::move(other.cursor_);
    cursor_depth_ = other.cursor_depth_;
    node_depth_ = other.node_depth_;
    tree_ = other.tree_;
  }
  return *this;
}

// Returns the cursor's node and moves the cursor on to the node after it:
// its first child, else the next sibling of it or of its nearest ancestor
// that has one. Climbing back to the start node ends the walk.
std::optional<SyntaxNode> PreOrderWalk::next() {
  // A walk started on a null node stops here on its first call.
  if (!has_more_) return std::nullopt;
  const TSNode current = cursor_.current();
  // node_depth_ keeps the depth of the node being returned, taken before the cursor moves on.
  node_depth_ = cursor_depth_;
  if (cursor_.goto_first_child()) {
    ++cursor_depth_;
    return SyntaxNode(tree_, current);
  }
  for (;;) {
    // Depth 0 is the start node, so reaching it again means its subtree is done, and the start
    // node's own siblings are never visited.
    if (cursor_depth_ == 0) {
      has_more_ = false;
      break;
    }
    if (cursor_.goto_next_sibling()) break;
    cursor_.goto_parent();
    --cursor_depth_;
  }
  return SyntaxNode(tree_, current);
}

// ---- FindAllIter -----------------------------------------------------------

FindAllIter::FindAllIter(const SyntaxNode& start, std::optional<KindSet> kinds, Pattern pattern)
    : walk_(start), kinds_(std::move(kinds)), pattern_(std::move(pattern)) {}

FindAllIter::FindAllIter(const SyntaxNode& start, std::optional<KindSet> kinds,
                         std::uint16_t kind_id)
    : walk_(start), kinds_(std::move(kinds)), kind_id_(kind_id) {}

FindAllIter::FindAllIter(const SyntaxNode& start, std::optional<KindSet> kinds)
    : walk_(start), kinds_(std::move(kinds)) {}

std::optional<SyntaxNode> FindAllIter::next_candidate() {
  while (auto node = walk_.next()) {
    // With no kind set, every node is a candidate.
    if (kinds_ && !kinds_->contains(node->kind_id())) continue;
    return node;
  }
  return std::nullopt;
}

// ---- Searches --------------------------------------------------------------

std::optional<KindSet> pattern_kind_set(const Pattern& pattern) {
  // nullopt means no kind filter, so every node is tried. A template-strictness pattern, an empty
  // pattern, a metavariable root with no known root kind, and a root of the error kind all give
  // nullopt.
  if (pattern.strictness == Strictness::Template || pattern.elements.empty()) return std::nullopt;
  const PatternElement& root = pattern.root();
  KindSet set;
  switch (root.kind) {
    case PatternElement::Kind::MetaVar:
      if (!pattern.root_kind) return std::nullopt;
      set.insert(*pattern.root_kind);
      return set;
    case PatternElement::Kind::Leaf:
      set.insert(root.kind_id);
      return set;
    case PatternElement::Kind::Inner:
      if (root.kind_id == kErrorKindId) return std::nullopt;
      set.insert(root.kind_id);
      return set;
  }
  return std::nullopt;
}

// Gives the first node of `kind` in pre-order, with empty captures; no budget is counted.
std::optional<MatchedNode> find_by_kind_id(const SyntaxNode& start, std::uint16_t kind) {
  PreOrderWalk walk(start);
  while (auto node = walk.next()) {
    if (node->kind_id() == kind) return MatchedNode{*node, CaptureEnv{}};
  }
  return std::nullopt;
}

std::optional<MatchedNode> find_by_pattern(const SyntaxNode& start, const Pattern& pattern, WorkBudget* work) {
  PreOrderWalk walk(start);
  while (auto node = walk.next()) {
    // A match is checked before the budget, so once the budget is spent the search ends and no
    // further node is tried.
    if (auto matched = match_pattern_at(pattern, *node, work)) return matched;
    if (work && work->spent()) break;
  }
  return std::nullopt;
}

FindAllIter find_all_by_pattern(const SyntaxNode& start, Pattern pattern) {
  // The kind set is computed before `pattern` is moved into the iterator.
  std::optional<KindSet> kinds = pattern_kind_set(pattern);
  return FindAllIter(start, std::move(kinds), std::move(pattern));
}

// Resumes where the last call stopped; an iterator made without a pattern yields nothing.
std::optional<MatchedNode> next_pattern_match_id(FindAllIter& iter, WorkBudget* work) {
  const Pattern* pattern = iter.pattern();
  if (pattern == nullptr) return std::nullopt;
  while (auto node = iter.next_candidate()) {
    if (auto matched = match_pattern_at(*pattern, *node, work)) return matched;
    if (work && work->spent()) break;
  }
  return std::nullopt;
}

// Works only for an iterator made with a kind id; each candidate that passes the kind set is still
// compared with that id.
std::optional<MatchedNode> next_node_of_kind(FindAllIter& iter) {
  const std::optional<std::uint16_t> kind = iter.kind_id();
  if (!kind) return std::nullopt;
  while (auto node = iter.next_candidate()) {
    if (node->kind_id() == *kind) return MatchedNode{*node, CaptureEnv{}};
  }
  return std::nullopt;
}

}  // namespace syntria
