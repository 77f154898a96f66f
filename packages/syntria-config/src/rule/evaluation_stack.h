// The evaluations in progress of one match: the stack of utility
// evaluations (level 1 the outermost), the loops cut short when one of them
// is re-entered, and what an outcome computed meanwhile depends on; with the
// depth of the relational searches being made.
//
// Kept for one match: end_match() drops the records of the evaluations that
// ended and counts the match; the count of cuts only grows, for the whole
// scan. Changed by the matcher alone, through begin_evaluation /
// end_evaluation around every utility evaluation it keeps an answer of,
// note_hit / note_cut where a loop is cut short or a cut answer replayed,
// and SearchLevel around every search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace syntria::rule_match {

// Per level of the stack of evaluations in progress, the count of cuts when
// it was last hit (0: not hit), with the deepest level hit after a given
// count found in logarithmic time.
class LevelHits {
 public:
  void set(std::uint32_t level, std::uint64_t value);
  std::uint64_t at(std::uint32_t level) const {
    return level <= leaves_ ? tree_[leaves_ + level - 1] : 0;
  }
  // The deepest level at most `limit` set to more than `after`; 0 for none.
  std::uint32_t deepest_after(std::uint32_t limit, std::uint64_t after) const;

 private:
  // Levels 1..leaves_ are the leaves; every inner node holds the largest
  // value below it.
  std::vector<std::uint64_t> tree_;
  std::uint32_t leaves_ = 0;
};

// The evaluation in progress an outcome depends on (level 0: none, the
// outcome holds for the rest of the match).
struct DependsOn {
  std::uint32_t level = 0;
  std::uint64_t instance = 0;
};

class EvaluationStack {
 public:
  // Counts the evaluations cut short (or answered from one that was): an
  // evaluation during which the count did not move depends on its rule,
  // node and captures alone.
  std::uint64_t cuts() const { return cuts_; }
  void note_cut() { ++cuts_; }

  // A loop cut short hits one of the evaluations in progress; an outcome
  // computed meanwhile depends on the deepest of those it hit that began
  // before it, and holds while that one is in progress: it would be
  // computed again the same way, since what began inside it has finished
  // and is answered from the match's table. It also holds once that one
  // has finished with no match, leaving the captures as it found them and
  // labelling nothing, the very answer a cut gives: it then depends on the
  // evaluations below it on the stack in the same way.
  //
  // Begins an evaluation and returns its level.
  std::uint32_t begin_evaluation();
  // Ends the innermost evaluation. `like_a_cut`: it answered no match, left
  // the captures as it found them and labelled nothing.
  void end_evaluation(bool like_a_cut);
  // The evaluation in progress at `level` was re-entered: cut short.
  void note_hit(std::uint32_t level);
  // What an outcome computed since cuts() was `cuts_before`, with the
  // evaluations in progress now in progress when it began, depends on.
  DependsOn dependence_since(std::uint64_t cuts_before) const;
  // True when an outcome that depends on `on` holds now; `on` becomes the
  // evaluation in progress it depends on now.
  bool still_holds(DependsOn& on);
  // At a recall of an outcome that depends on `on`: whether it still
  // holds; when it does, the recall counts as a cut and as a hit of what it
  // depends on (its answer belongs to this match).
  bool recalled_still_holds(DependsOn& on);

  // The number of the current match among those of the scan.
  std::uint64_t match_number() const { return matches_; }
  // Drops the records of the match that ended.
  void end_match() {
    ++matches_;
    if (instances_.size() > 1) instances_.resize(1);
  }

  // The relational searches (and nthChild lists) being made around the
  // current evaluation. Utility answers are remembered for the scan only
  // inside searches: the scan never tries the same node twice at the top.
  std::uint32_t search_depth() const { return search_depth_; }
  void enter_search() { ++search_depth_; }
  void leave_search() { --search_depth_; }

  // The bytes of the records kept of evaluations that ended, which the
  // outcomes kept for the match may depend on. A match of evaluations in
  // which no loop was cut short keeps none.
  std::size_t footprint_bytes() const { return (instances_.size() - 1) * sizeof(Instance); }

 private:
  std::uint64_t cuts_ = 0;
  std::uint64_t matches_ = 0;
  std::uint32_t search_depth_ = 0;
  // The instances of the evaluations in progress, outermost first.
  std::vector<std::uint64_t> evaluations_;
  // The evaluations of the current match that an outcome may depend on, by
  // instance (0: none, below the outermost): its level, the one below it on
  // the stack (for one that ended like a cut, some evaluation further down
  // that had not when last looked at), how it ended, and whether it was hit.
  // One never hit is one no outcome depends on: it is dropped when it ends
  // after all that began inside it, so that a match of many evaluations
  // without loops keeps none of them.
  enum class Ended : std::uint8_t { No, LikeACut, Otherwise };
  struct Instance {
    std::uint32_t level;
    std::uint64_t below;
    Ended ended;
    bool hit = false;
  };
  std::vector<Instance> instances_{Instance{0, 0, Ended::No}};
  LevelHits hits_;
};

// One search level of `stack`, left when destroyed.
class SearchLevel {
 public:
  explicit SearchLevel(EvaluationStack& stack) : stack_(stack) { stack_.enter_search(); }
  ~SearchLevel() { stack_.leave_search(); }
  SearchLevel(const SearchLevel&) = delete;
  SearchLevel& operator=(const SearchLevel&) = delete;

 private:
  EvaluationStack& stack_;
};

}  // namespace syntria::rule_match
