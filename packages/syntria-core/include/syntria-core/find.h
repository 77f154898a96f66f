// Find traversals: the pre-order walk below a node, the searches built on it
// (first match; all matches one at a time) and KindSet, the set of node kinds
// that lets a search skip nodes before any matcher is asked.
//
// Every search walks the subtree of its start node with one tree cursor in
// pre-order: the node itself, then its children in order with their
// subtrees, named and unnamed nodes alike, never leaving the subtree. The
// walk does not depend on what the matcher answers, so the descendants of a
// matching node are searched too (outer matches before inner ones).
//
// Lifetimes: walks and iterators borrow the SyntaxTree of their start node,
// which must outlive them; a FindAllIter owns its cursor, kind set and
// pattern. A walk is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <tree_sitter/api.h>

#include "syntria-core/capture_env.h"
#include "syntria-core/matcher/pattern.h"
#include "syntria-core/tree_sitter.h"
#include "syntria-core/work_budget.h"

namespace syntria {

// A set of node kind ids of one grammar, stored as bits in 32-bit blocks
// with a bit length. It starts empty and only grows; an id at or beyond the
// bit length is not a member. Membership is one bit test.
class KindSet {
 public:
  KindSet() = default;

  // Adds `id`, growing the bit length to at least id + 1.
  void insert(std::uint16_t id);
  bool contains(std::uint16_t id) const {
    return id < bit_len_ && ((blocks_[id >> 5] >> (id & 31)) & 1u) != 0;
  }
  // True when no id is a member.
  bool empty() const;
  std::uint32_t bit_len() const { return bit_len_; }

  // The ids in either set (bit length: the larger one).
  static KindSet union_of(const KindSet& a, const KindSet& b);
  // The ids in both sets (bit length: the larger one; bits beyond the end of
  // the shorter set count as cleared).
  static KindSet intersection_of(const KindSet& a, const KindSet& b);

  bool operator==(const KindSet&) const = default;

 private:
  std::vector<std::uint32_t> blocks_;
  std::uint32_t bit_len_ = 0;
};

// Adds `id` to `set`. Never fails.
inline void kind_set_insert(KindSet& set, std::uint16_t id) { set.insert(id); }
// True when `id` is a member of `set`.
inline bool kind_set_contains(const KindSet& set, std::uint16_t id) { return set.contains(id); }

// One pre-order traversal of the subtree of a start node with a tree cursor.
// Allocates nothing per node. Movable (the moved-from walk has ended), not
// copyable.
class PreOrderWalk {
 public:
  explicit PreOrderWalk(const SyntaxNode& start);
  PreOrderWalk(PreOrderWalk&& other) noexcept;
  PreOrderWalk& operator=(PreOrderWalk&& other) noexcept;
  PreOrderWalk(const PreOrderWalk&) = delete;
  PreOrderWalk& operator=(const PreOrderWalk&) = delete;

  // The next node in pre-order, or nothing once the walk has ended (and on
  // every later call).
  std::optional<SyntaxNode> next();
  // The depth below the start node (0 for the start node itself) of the
  // node the last call of next() returned; counted as the walk moves, so
  // it costs nothing in deep trees.
  std::uint32_t depth() const { return node_depth_; }
  bool has_more() const { return has_more_; }
  const SyntaxTree* tree() const { return tree_; }

 private:
  bool has_more_ = false;
  TreeCursor cursor_;
  std::uint32_t cursor_depth_ = 0;  // of the node the cursor is on
  std::uint32_t node_depth_ = 0;    // of the node next() returned last
  const SyntaxTree* tree_ = nullptr;
};

// The state of a find-all search: a pre-order walk, an optional kind set
// (absent: nodes of every kind are tried) and a matcher: a Pattern (owned),
// a kind id, or none (callers that bring their own matcher, such as the rule
// scans, call next_candidate() and match the nodes themselves).
class FindAllIter {
 public:
  FindAllIter(const SyntaxNode& start, std::optional<KindSet> kinds, Pattern pattern);
  FindAllIter(const SyntaxNode& start, std::optional<KindSet> kinds, std::uint16_t kind_id);
  FindAllIter(const SyntaxNode& start, std::optional<KindSet> kinds);

  // The next node of the walk that passes the kind set, or nothing once the
  // walk has ended.
  std::optional<SyntaxNode> next_candidate();

  const Pattern* pattern() const { return pattern_ ? &*pattern_ : nullptr; }
  std::optional<std::uint16_t> kind_id() const { return kind_id_; }
  const std::optional<KindSet>& kinds() const { return kinds_; }

 private:
  PreOrderWalk walk_;
  std::optional<KindSet> kinds_;
  std::optional<Pattern> pattern_;
  std::optional<std::uint16_t> kind_id_;
};

// The kind set with which a find-all tries `pattern`: absent for strictness
// Template; for a meta-variable root {root_kind} when present, else absent;
// for a leaf root {its kind id} (also 65535); for an inner root {its kind
// id}, or absent when that is 65535.
std::optional<KindSet> pattern_kind_set(const Pattern& pattern);

// The first node in the walk from `start` whose kind id is `kind`, with an
// empty environment.
std::optional<MatchedNode> find_by_kind_id(const SyntaxNode& start, std::uint16_t kind);

// The first node in the walk from `start` at which match_pattern_at()
// matches, with that match's captures. No kind set is used. With `work`,
// every node tried and every step of its match spend it (see
// match_pattern_with_env); once it is spent the search answers nothing,
// and `work->spent()` tells that it stopped short.
std::optional<MatchedNode> find_by_pattern(const SyntaxNode& start, const Pattern& pattern,
                                           WorkBudget* work = nullptr);

// A find-all search of `pattern` from `start` with pattern_kind_set(). Does
// no matching itself.
FindAllIter find_all_by_pattern(const SyntaxNode& start, Pattern pattern);

// The next match of the iterator's pattern in walk order, or nothing when
// the walk has ended or the iterator has no pattern. Continues from the node
// after the previous match. `work` as for find_by_pattern.
std::optional<MatchedNode> next_pattern_match_id(FindAllIter& iter, WorkBudget* work = nullptr);

// The next node in walk order (after the kind-set test) whose kind id is the
// iterator's kind id, with an empty environment; nothing when the walk has
// ended or the iterator has no kind id.
std::optional<MatchedNode> next_node_of_kind(FindAllIter& iter);

}  // namespace syntria
