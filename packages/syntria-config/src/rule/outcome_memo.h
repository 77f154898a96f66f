// The memo of a scan: outcomes of searches, stop rules and utilities at
// nodes, each under a typed key, so that no search is repeated at the same
// node under the same captures. Three lifetimes, by what an outcome
// depends on:
//
// - on its rule and node alone (reached with nothing bound that the rule
//   reads, and nothing inside it cut short by a loop): kept for the whole
//   scan;
// - on the values of bound captures the rule reads (a digest in the key):
//   kept for the match, within a bound on the words those values hold;
// - on evaluations in progress (a loop was cut short inside it): kept for
//   the match while what it depends on holds, for the other captures bound
//   when it started, within a bound of its own.
//
// Changed by the matcher alone, through remember / remember_since; read
// through recall and replay_remembered. end_match() drops what holds only
// within the match that ended. The memo refers to the evaluation stack of
// its scope, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rule/evaluation_stack.h"
#include "rule/evaluation_outcome.h"

namespace syntria::rule_match {

// What the memo remembers an outcome of: a utility or a stop rule at the
// node, or the search of a relation from the node (below it, along its
// siblings, up its ancestors, or up from it through a field). Searches up
// the ancestors that hold for the scan are kept on the ancestor path
// instead; the memo keeps those under bound values or among the cut
// outcomes only.
enum class MemoWhat : std::uint8_t { Utility, Stop, Subtree, Siblings, Ancestors, AncestorsInField };

struct MemoKey {
  const void* rule;
  const void* node;
  MemoWhat what;
  // The digest of the bound values read (OutcomeKeyBasis::hash).
  std::uint64_t bound = 0;
  bool operator==(const MemoKey&) const = default;
};
struct MemoKeyHash {
  std::size_t operator()(const MemoKey& key) const {
    const auto a = reinterpret_cast<std::uintptr_t>(key.rule);
    const auto b = reinterpret_cast<std::uintptr_t>(key.node);
    return std::hash<std::uintptr_t>{}(a * 0x9E3779B97F4A7C15ull ^ b ^ static_cast<std::uintptr_t>(key.what) ^
                                       key.bound * 0xC2B2AE3D27D4EB4Full);
  }
};

// A set of memo keys in one array, probed linearly: the keys of searches
// that found nothing and left nothing, which are most of what a scan
// remembers.
class MemoKeySet {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  bool contains(const MemoKey& key) const {
    if (size_ == 0) return false;
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      if (!slots_[i].rule) return false;
      if (slots_[i] == key) return true;
    }
  }
  void insert(const MemoKey& key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask_) {
      if (!slots_[i].rule) {
        slots_[i] = key;
        ++size_;
        return;
      }
      if (slots_[i] == key) return;
    }
  }

 private:
  std::size_t slot_of(const MemoKey& key) const {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(key.node) * 0x9E3779B97F4A7C15ull;
    h ^= (reinterpret_cast<std::uintptr_t>(key.rule) + static_cast<std::uint64_t>(key.what) + key.bound) *
         0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & mask_;
  }
  void grow() {
    std::vector<MemoKey> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, MemoKey{nullptr, nullptr, MemoWhat::Utility});
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (const MemoKey& key : old) {
      if (key.rule) insert(key);
    }
  }

  std::vector<MemoKey> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

class OutcomeMemo {
 public:
  explicit OutcomeMemo(EvaluationStack& stack) : stack_(stack) {}
  OutcomeMemo(const OutcomeMemo&) = delete;
  OutcomeMemo& operator=(const OutcomeMemo&) = delete;

  // The outcome kept for the scan or the match under `key` (whose bound
  // values are `values`, null when none is bound); null when none is.
  const EvaluationOutcome* recall(const MemoKey& key, const BoundValues* values = nullptr) const {
    if (key.bound != 0) {
      const auto& kept = key.what == MemoWhat::Utility ? bound_utilities_ : bound_memo_;
      if (kept.empty()) return nullptr;
      auto it = kept.find(key);
      if (it == kept.end()) return nullptr;
      // Digests that meet for other values: not this key's outcome.
      if (!values || !it->second.bound || !(*it->second.bound == *values)) return nullptr;
      return &it->second;
    }
    if (misses_.contains(key)) return &kMiss;
    if (memo_.empty()) return nullptr;
    auto it = memo_.find(key);
    return it == memo_.end() ? nullptr : &it->second;
  }

  // The outcome remembered under `key` for an evaluation that starts from
  // the captures of `env` (keyed by `keying`; null: a key that holds no
  // bound values), replayed into `env`: one kept for the scan or the
  // match, else one of an evaluation that cut a loop short and still holds
  // (recalling it counts as a cut and as a hit of what it depends on).
  // Null, leaving `env` as it was, when none is.
  const EvaluationOutcome* replay_remembered(const MemoKey& key, CaptureEnvHandle& env, const OutcomeKeyBasis* keying = nullptr);

  // Remembers `outcome` of `key`: for the scan when its key holds no bound
  // values, else for the match.
  void remember(const MemoKey& key, EvaluationOutcome outcome);
  // Remembers `outcome` of `key`, computed since the stack's cuts() was
  // `cuts_before` from captures keyed by `keying`, that left the captures
  // `end`: as remember() does when no loop was cut short, else for the
  // match among the cut outcomes.
  void remember_since(const MemoKey& key, EvaluationOutcome outcome, std::uint64_t cuts_before, const OutcomeKeyBasis& keying,
                      const CaptureEnv& end);
  // The same for an evaluation that started with nothing bound.
  void remember_since(const MemoKey& key, EvaluationOutcome outcome, std::uint64_t cuts_before);

  // For outcomes of evaluations that cut loops short kept elsewhere (the
  // nthChild lists of the path), as the cut outcomes here are kept: the
  // other captures bound, those of `names` (null: none) aside, as a copy
  // to compare with (null: none bound), or nothing when they hold too much
  // to compare; and whether `env` binds those captures alike.
  static std::optional<std::shared_ptr<const CaptureEnv>> cut_context(const CaptureEnv& env, const NameList* names);
  static bool in_cut_context(const CaptureEnv* context, const CaptureEnv& env, const NameList* names);

  // Drops what holds only within the match that ended.
  void end_match();

  // The bytes the memo holds: its entries, and the values and captures
  // they keep, each shared copy counted once. Plain rules, whose searches
  // depend on the node alone and find nothing, keep none.
  std::size_t footprint_bytes() const;

 private:
  struct CutOutcome {
    DependsOn on;
    EvaluationOutcome outcome;
    // The other captures bound when it started (null: none).
    std::shared_ptr<const CaptureEnv> context;
  };
  using EvaluationOutcomes = std::unordered_map<MemoKey, EvaluationOutcome, MemoKeyHash>;

  // Outcomes of evaluations that cut loops short, started with none of the
  // names their rule reads bound: kept for the match while what they depend
  // on holds, for the other captures bound when they started (few enough to
  // compare), which `env` must bind alike where one is recalled: those
  // decide which utility evaluations of the match's table the evaluation
  // met. Those keyed by bound values (`keying`, whose digest `key` holds)
  // are kept in the same way, for the values and the other captures.
  const EvaluationOutcome* recall_cut(const MemoKey& key, const CaptureEnv& env, const OutcomeKeyBasis* keying);
  void remember_cut(const MemoKey& key, EvaluationOutcome outcome, const DependsOn& on,
                    std::shared_ptr<const CaptureEnv> context = nullptr, std::size_t context_words = 0);
  // The copy of `values` (digested as `digest`) kept for the match; `values`
  // itself when another set of values with that digest was kept first.
  std::shared_ptr<const BoundValues> shared_values(std::uint64_t digest, std::shared_ptr<const BoundValues> values) {
    auto [it, added] = bound_values_.try_emplace(digest, values);
    if (!added && !(*it->second == *values)) return values;
    return it->second;
  }

  EvaluationStack& stack_;
  static inline const EvaluationOutcome kMiss{};
  EvaluationOutcomes memo_;
  MemoKeySet misses_;
  EvaluationOutcomes bound_memo_;
  // The outcomes of bound_memo_ and the words of their values, counted.
  static constexpr std::size_t kBoundMemoWeight = std::size_t{1} << 18;
  std::size_t bound_weight_ = 0;
  // The outcomes of utilities keyed by bound values, for the match, and
  // the values they are keyed by, one copy per digest.
  EvaluationOutcomes bound_utilities_;
  std::unordered_map<std::uint64_t, std::shared_ptr<const BoundValues>> bound_values_;
  std::unordered_map<MemoKey, CutOutcome, MemoKeyHash> cut_memo_;
  // Outcomes of cut_memo_, the related nodes they append and the captures
  // of the contexts they keep, counted.
  static constexpr std::size_t kCutMemoWeight = std::size_t{1} << 18;
  std::size_t cut_weight_ = 0;
};

}  // namespace syntria::rule_match
