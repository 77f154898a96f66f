// The match's table of utility evaluations: per utility and node, every
// evaluation of the current match with the captures it started from and,
// once finished, what it answered and left. An evaluation re-entered while
// active is a loop to cut short; one re-entered once finished is replayed.
//
// Kept for one match: end_match() drops it all. Changed by the evaluation
// of `matches` alone, which adds an answer when it begins an evaluation and
// fills it in when the evaluation ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "syntria-core/capture_env.h"
#include "syntria-core/shared_node_list.h"

namespace syntria {
struct Rule;
}

namespace syntria::rule_match {

// One finished or running evaluation of a utility at a node, with the
// captures it started from (null: none) and what it left.
struct UtilityAnswer {
  std::shared_ptr<const CaptureEnv> before;
  bool active = true;
  // Its place on the stack of evaluations in progress while active.
  std::uint32_t level = 0;
  // Something inside was cut short by a loop (or replayed such an answer):
  // the answer holds within this match only.
  bool cut = false;
  // It matched (the node it was evaluated at).
  bool matched = false;
  // The captures left ("secondary" aside; null: none) and the "secondary"
  // nodes appended.
  std::shared_ptr<const CaptureEnv> after;
  SharedNodeList appended;
};

struct UtilityKey {
  const Rule* utility;
  const void* node;
  bool operator==(const UtilityKey&) const = default;
};

class UtilityAnswerTable {
 public:
  // The evaluations of `key` in the current match, made on first use.
  // References stay valid until end_match().
  std::vector<UtilityAnswer>& answers(const UtilityKey& key) {
    if (!table_) table_ = std::make_unique<Table>();
    return (*table_)[key];
  }
  // A copy of the captures of `env` ("secondary" aside; null when it binds
  // nothing) for the answers of the table, shared with `like` or with the
  // copy made last when they hold the same. The utilities a search asks at
  // every node are asked under the same captures, which may hold a long
  // list: a copy per answer would keep the list once per evaluation.
  std::shared_ptr<const CaptureEnv> shared_bindings(const CaptureEnv& env,
                                                    const std::shared_ptr<const CaptureEnv>& like = nullptr);
  // Drops every answer of the match that ended.
  void end_match() {
    last_bindings_.reset();
    if (table_ && !table_->empty()) table_->clear();
  }

  // The bytes the table holds: its answers, and the copies of captures they
  // started from and left, each copy counted once.
  std::size_t footprint_bytes() const;

 private:
  struct KeyHash {
    std::size_t operator()(const UtilityKey& key) const {
      return std::hash<const void*>{}(key.utility) * 31u ^ std::hash<const void*>{}(key.node);
    }
  };
  using Table = std::unordered_map<UtilityKey, std::vector<UtilityAnswer>, KeyHash>;
  std::unique_ptr<Table> table_;
  std::shared_ptr<const CaptureEnv> last_bindings_;
};

}  // namespace syntria::rule_match
