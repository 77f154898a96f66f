// A deterministic budget of work: the searches over one text (matching a
// rule at its nodes, the transforms of the matches, a script's searches)
// count what they do in units, and stop once the budget is spent.
//
// A unit stands for a step of repeated work: one rule evaluation, one
// candidate a search or an nthChild list passes, one step of a pattern's
// walk over a node's children, one piece and kTransformBytesPerUnit bytes
// a transform produces (and, far cheaper each, a few dozen entries passed
// on a match's ancestor path or answers of a utility compared). The count
// depends on the text and the request alone, never on the machine or its
// load, so a search cut on one run is cut on every run.
//
// The size of a budget follows the parse budget (ParseBudget, 10 s plus
// 5 s per MiB of text): that time at kWorkUnitsPerSecond, the rate at
// which the slowest rule document measured spends units on a loaded
// machine (a utility that reaches itself through stop rules, whose memos
// grow with the text: about a million a second over a few kilobytes), so
// that none runs much past the parse budget's time; most costly documents
// (nested nthChild lists, nested relations, smaller texts of that utility)
// spend 3 to 9 million a second and are cut sooner. Ordinary searches
// spend a small part of it: a unit per candidate node tried and per rule
// evaluated there; the heaviest scan of bench/rule_scan (`inside` alone at
// every node of 9 MB) spends a tenth.
//
// A WorkBudget is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace syntria {

// Units the slowest searches spend per second of processor time.
inline constexpr std::uint64_t kWorkUnitsPerSecond = 1'000'000;

// Bytes of transform output counted as one unit.
inline constexpr std::uint64_t kTransformBytesPerUnit = 4;

class WorkBudget {
 public:
  // A budget that never runs out.
  WorkBudget() = default;
  // A budget of `units`.
  explicit WorkBudget(std::uint64_t units) : left_(units) {}

  // Takes `units` from what is left. False when fewer were left: the
  // budget is then spent, and every later call answers false too.
  bool spend(std::uint64_t units = 1) {
    if (units > left_) {
      left_ = 0;
      spent_ = true;
      return false;
    }
    left_ -= units;
    return !spent_;
  }
  // True once a call of spend() has answered false: whatever the work
  // computed since then is not to be used.
  bool spent() const { return spent_; }
  // Spends what is left: the work is to stop (a limit of its own passed).
  void exhaust() {
    left_ = 0;
    spent_ = true;
  }
  std::uint64_t left() const { return left_; }

 private:
  std::uint64_t left_ = std::numeric_limits<std::uint64_t>::max();
  bool spent_ = false;
};

// The units of a budget: `base_units` plus `per_mib_units` for every MiB of
// text (in proportion for a part of one).
struct WorkBudgetSize {
  std::uint64_t base_units = 10 * kWorkUnitsPerSecond;
  std::uint64_t per_mib_units = 5 * kWorkUnitsPerSecond;
};

// Replaces the size of every budget made later in the process (tests use
// a small one); safe from any thread.
void set_work_budget_size(WorkBudgetSize size);
WorkBudgetSize work_budget_size();

// A fresh budget for the work over a text of `text_bytes` bytes.
WorkBudget work_budget_for_text(std::size_t text_bytes);

}  // namespace syntria
