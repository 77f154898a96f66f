// The state shared by every rule evaluation of one match, or of one scan
// that matches a prepared rule at many nodes of a tree:
//
// - the utilities being evaluated and those evaluated in the current match,
//   so that documents whose utilities loop through relations end (a
//   utility re-entered at a node with the captures it is already being
//   evaluated with there answers no match);
// - answers that hold whatever else is being evaluated: the outcome of a
//   relational search, a stop rule or a utility at a node, reached with no
//   captures bound (or by a rule that reads and writes no capture,
//   whatever is bound), when nothing inside it was cut short by a loop.
//   These depend on nothing but the rule and the node, so they are kept
//   for the whole scan, and no search is repeated at the same node; those
//   keyed by the values of bound captures a rule reads are kept for the
//   match;
// - the ancestor path last computed, which successive searches share, with
//   a cursor on its last node and the nthChild lists of its nodes;
// - the forward searches of `has` rules over a scan's nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rule/analysis.h"
#include "syntria-config/rule.h"
#include "syntria-core/work_budget.h"

namespace syntria::rule_match {

// What the names of a NameList hold in an environment: per name its
// single capture, its list capture and its transformed text, each as node
// identities (or the text).
struct BoundValues {
  std::vector<std::uintptr_t> words;
  std::vector<std::string> texts;
  bool operator==(const BoundValues&) const = default;
};

// The state an evaluation left the names of a NameList in.
struct NameState {
  std::optional<SyntaxNode> single;
  std::optional<std::vector<SyntaxNode>> list;
  std::optional<std::string> text;
};
struct NameWrites {
  const NameList* names;
  std::vector<NameState> states;
};

// How the outcome of a rule's evaluation at a node may be remembered, given
// the captures it starts from:
// - the rule's names are known: the outcome depends on the values of those
//   names alone (`hash` 0 when none of them is bound, else a digest of
//   `values`), and it leaves every other capture as it was;
// - they are not (constraints or transforms are reached): only an
//   evaluation that starts with nothing bound is remembered.
struct Keying {
  bool usable = false;
  // Nothing is bound ("secondary" aside).
  bool unbound = false;
  const NameList* names = nullptr;
  std::uint64_t hash = 0;
  std::shared_ptr<const BoundValues> values;
};

// What an evaluation did: the node it found (none for no match: for a
// relational search the related node, for a utility or a stop rule the
// node it was tried at), the
// captures it left (`bindings`: all of them, for an evaluation that started
// with none bound; `writes`: the states of the rule's names; null for
// none; the "secondary" nodes aside) and the "secondary" nodes it appended
// (shared with the list they were appended to, however many).
// `bound` holds the values the evaluation was keyed by when they were not
// all unbound, to tell apart keys whose digests meet.
struct Outcome {
  std::optional<SyntaxNode> reported;
  std::shared_ptr<const CaptureEnv> bindings;
  std::shared_ptr<const NameWrites> writes;
  std::shared_ptr<const BoundValues> bound;
  SharedNodeList appended;
};

// The values `names` hold in `env`, and whether they are all unbound.
BoundValues values_of(const NameList& names, const CaptureEnv& env);
bool all_unbound(const BoundValues& values);

// True when `env` binds nothing ("secondary" aside, which no rule reads).
bool binds_nothing(const CaptureEnv& env);
// True when `a` and `b` hold the same captures apart from "secondary": a
// rule then answers the same in both.
bool same_bindings(const CaptureEnv& a, const CaptureEnv& b);
// An environment that binds nothing.
const CaptureEnv& unbound_env();
// The outcome of an evaluation that started with no bindings and the
// "secondary" list `secondary_from` (a copy of the list of `env` then), and
// ended with `reported`. An evaluation of a rule that reads and writes no
// capture keeps no bindings (`with_bindings` false): it leaves those it
// found, whatever they are.
Outcome outcome_since(const CaptureEnv& env, const SharedNodeList& secondary_from,
                      const std::optional<SyntaxNode>& reported, bool with_bindings = true);
// The outcome of an evaluation keyed by `keying` that started with the
// "secondary" list `secondary_from` and ended with `reported`.
Outcome keyed_outcome(const Keying& keying, const CaptureEnv& env, const SharedNodeList& secondary_from,
                      const std::optional<SyntaxNode>& reported);
// Leaves in `env` what `outcome` left: its bindings (when it kept any;
// `env` then binds nothing) and its "secondary" nodes, shared. Copies
// nothing when it left nothing.
void replay(const Outcome& outcome, CaptureEnvHandle& env);

// What the memo remembers an outcome of.
enum class MemoWhat : std::uint8_t { Utility, Stop, Subtree, Siblings, Ancestors, AncestorsInField };

struct MemoKey {
  const void* rule;
  const void* node;
  MemoWhat what;
  // The digest of the bound values read (Keying::hash).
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
struct UtilityKeyHash {
  std::size_t operator()(const UtilityKey& key) const {
    return std::hash<const void*>{}(key.utility) * 31u ^ std::hash<const void*>{}(key.node);
  }
};

// The list of an nthChild rule at one parent (its named children, or
// those its ofRule matches, in order) as the place of each node in it,
// sorted by node.
struct SiblingPlaces {
  struct Place {
    const void* node;
    std::uint32_t index;
  };
  std::vector<Place> places;
  std::uint32_t size = 0;
};

// The evaluation in progress an outcome depends on (level 0: none, the
// outcome holds for the rest of the match).
struct Dependence {
  std::uint32_t level = 0;
  std::uint64_t instance = 0;
};

// A remembered `inside` search: the search whose first candidate is the
// path node holding it (with a field, reached from the child `below`).
struct PathMemo {
  const RelationalRule* relation;
  const void* below;
  Outcome outcome;
};
// The list of an nthChild rule at the path node holding it, built from
// captures whose values for the names of its ofRule digest to `bound` (0:
// none bound), with what building it left in the captures (the names'
// final states and the "secondary" nodes appended).
// A list whose building cut a loop short holds within the match it was
// built in (`match`), while what it depends on holds, for the captures
// other than the names of its ofRule it was built under (`context`, null:
// none), as the searches of the memo's cut outcomes do.
struct SiblingsMemo {
  const void* rule = nullptr;
  SiblingPlaces places;
  std::uint64_t bound = 0;
  Outcome outcome;
  bool cut = false;
  std::uint64_t match = 0;
  Dependence on;
  std::shared_ptr<const CaptureEnv> context;
};
struct PathStep {
  TSNode node;
  std::vector<PathMemo> memos;
  std::vector<SiblingsMemo> siblings;
};

// The forward search of a `has` rule with stopBy end whose inner rule
// depends on the node alone, shared by the searches of a scan in pre-order:
// the inner rule matches no node after `from` (in pre-order) and before
// `next`; `next` is the first it matches (`matches`), or the first node
// after the subtree of `from` (not tried), or, at_end, there is none. The
// cursor is on `next`.
struct HitScan {
  const SyntaxTree* tree = nullptr;
  TreeCursor cursor;
  TSNode from{};
  TSNode next{};
  bool matches = false;
  bool at_end = false;
};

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

class MatchScope {
 public:
  // A scope that reads the facts of the rules it evaluates from
  // `analysis`, which must outlive it.
  explicit MatchScope(const RuleAnalysis& analysis) : analysis_(&analysis) {}
  // Not copyable or movable: it refers to its own members.
  MatchScope(const MatchScope&) = delete;
  MatchScope& operator=(const MatchScope&) = delete;

  // ---- utilities ----

  // The evaluations of `key` in the current match, made on first use.
  // References stay valid until end_match().
  std::vector<UtilityAnswer>& utility_answers(const UtilityKey& key) {
    if (!utilities_) utilities_ = std::make_unique<std::unordered_map<UtilityKey, std::vector<UtilityAnswer>, UtilityKeyHash>>();
    return (*utilities_)[key];
  }
  // A copy of the captures of `env` ("secondary" aside; null when it binds
  // nothing) for the answers of the match's table, shared with `like` or
  // with the copy made last when they hold the same. The utilities a
  // search asks at every node are asked under the same captures, which may
  // hold a long list: a copy per answer would keep the list once per
  // evaluation.
  std::shared_ptr<const CaptureEnv> shared_bindings(const CaptureEnv& env,
                                                    const std::shared_ptr<const CaptureEnv>& like = nullptr);
  // Drops what holds only within the match that ended.
  void end_match() {
    ++matches_;
    last_bindings_.reset();
    if (utilities_ && !utilities_->empty()) utilities_->clear();
    if (!cut_memo_.empty()) cut_memo_.clear();
    cut_weight_ = 0;
    if (instances_.size() > 1) instances_.resize(1);
    if (!bound_memo_.empty()) bound_memo_.clear();
    bound_weight_ = 0;
    if (!bound_utilities_.empty()) bound_utilities_.clear();
    if (!bound_values_.empty()) bound_values_.clear();
  }

  // ---- the work budget ----

  // The budget every evaluation, search step and list entry of the scope
  // spends; one that never runs out unless another is given. Once it is
  // spent every evaluation answers no match and every search and list
  // gives up, so what the scope answers and remembers from then on means
  // nothing: the caller drops every result of the scope's work.
  void use_work_budget(WorkBudget& budget) { work_ = &budget; }
  WorkBudget& work_budget() { return *work_; }
  // Spends `units`; false once the budget is spent.
  bool spend_work(std::uint64_t units = 1) { return work_->spend(units); }
  bool out_of_work() const { return work_->spent(); }

  // ---- "secondary" ----

  // False for matches whose "secondary" list nobody reads: scans that hand
  // out only the reported nodes and drop every environment, and matches
  // whose captures are read only by meta-variable name (upper case, which
  // the label is not). No rule reads "secondary" either, so their
  // relations need not label their related nodes. The answers such a
  // scope remembers hold none, so it never labels again once it stopped.
  bool labels_related() const { return labels_related_; }
  void stop_labelling_related() { labels_related_ = false; }

  // ---- loops cut short ----

  // Counts the evaluations cut short (or answered from one that was): an
  // evaluation during which the count did not move depends on its rule,
  // node and captures alone.
  std::uint64_t cuts() const { return cuts_; }
  void note_cut() { ++cuts_; }

  // The utility evaluations in progress in the current match form a stack
  // (level 1 the outermost). A loop cut short hits one of them; an outcome
  // computed meanwhile depends on the deepest of those it hit that began
  // before it, and holds while that one is in progress: it would be
  // computed again the same way, since what began inside it has finished
  // and is answered from the match's table. It also holds once that one
  // has finished with no match, leaving the captures as it found them and
  // labelling nothing, the very answer a cut gives: it then depends on the
  // evaluations below it on the stack in the same way.
  std::uint32_t begin_evaluation();
  // `like_a_cut`: the evaluation answered no match, left the captures as it
  // found them and labelled nothing.
  void end_evaluation(bool like_a_cut);
  // An evaluation in progress at `level` re-entered: cut short.
  void note_hit(std::uint32_t level);
  // What an outcome computed since cuts() was `cuts_before`, with the
  // evaluations in progress now in progress when it began, depends on.
  Dependence dependence_since(std::uint64_t cuts_before) const;
  // True when an outcome that depends on `on` holds now; `on` becomes the
  // evaluation in progress it depends on now.
  bool holds(Dependence& on);

  // Outcomes of evaluations that cut loops short, started with none of the
  // names their rule reads bound: kept for the match while what they depend
  // on holds, for the other captures bound when they started (few enough to
  // compare), which `env` must bind alike where one is recalled: those
  // decide which utility evaluations of the match's table the evaluation
  // met. Recalling one counts as a cut (its answer belongs to this match)
  // and as a hit of what it depends on.
  // Those keyed by bound values (`keying`, whose digest `key` holds) are
  // kept in the same way, for the values and the other captures.
  const Outcome* recall_cut(const MemoKey& key, const CaptureEnv& env, const Keying* keying = nullptr);
  bool holds_cut_outcomes() const { return !cut_memo_.empty(); }
  // The same for outcomes kept elsewhere (the nthChild lists of the path):
  // the number of the current match among those the scope made; the other
  // captures bound, those of `names` (null: none) aside, as a copy to
  // compare with (null: none bound), or nothing when they hold too much to
  // compare; whether `env` binds those captures alike; and, at a recall of
  // an outcome that depends on `on`, whether it still holds, counted as a
  // cut and a hit of what it depends on when it does.
  std::uint64_t match_number() const { return matches_; }
  static std::optional<std::shared_ptr<const CaptureEnv>> cut_context(const CaptureEnv& env, const NameList* names);
  static bool in_cut_context(const CaptureEnv* context, const CaptureEnv& env, const NameList* names);
  bool recall_dependent(Dependence& on);
  // Remembers `outcome` of `key`, computed since cuts() was `cuts_before`
  // from captures keyed by `keying`, that left the captures `end`: for the
  // scan when no loop was cut short, else for the match.
  void remember_since(const MemoKey& key, Outcome outcome, std::uint64_t cuts_before, const Keying& keying,
                      const CaptureEnv& end);
  // The same for an evaluation that started with nothing bound.
  void remember_since(const MemoKey& key, Outcome outcome, std::uint64_t cuts_before);

  // ---- the memo ----

  // The remembered outcome of `key` (whose bound values are `values`, null
  // when none is bound).
  const Outcome* recall(const MemoKey& key, const BoundValues* values = nullptr) const {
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
  void remember(const MemoKey& key, Outcome outcome) {
    // Outcomes keyed by bound values are kept for the match alone: the
    // values are those of one match's captures, which later matches of a
    // scan seldom meet again, and a scan would otherwise keep some for
    // every node it tries. One match may still meet many values (a search
    // under every node that binds it): past a bound on the words they hold,
    // what is kept is dropped and remembering starts over, so memory stays
    // flat while the searches repeated are those of the values met last.
    //
    // Utility outcomes are kept for the whole match, as the match's table
    // keeps every other utility evaluation: one outcome per evaluation
    // made. A utility asks others, so one dropped would be evaluated again
    // with everything beneath it, and a document that asks a utility twice
    // per level, with searches between that fill the bound, would double
    // the work at every level.
    // The values they are keyed by are kept once for all the outcomes
    // keyed by them: a search asks utilities at every node under the same
    // values, which may hold a long list.
    if (key.bound != 0 && key.what == MemoWhat::Utility) {
      if (outcome.bound) outcome.bound = shared_values(key.bound, std::move(outcome.bound));
      bound_utilities_.insert_or_assign(key, std::move(outcome));
      return;
    }
    if (key.bound != 0) {
      const std::size_t weight = 1 + (outcome.bound ? outcome.bound->words.size() : 0);
      if (bound_weight_ + weight > kBoundMemoWeight) {
        bound_memo_.clear();
        bound_weight_ = 0;
      }
      bound_weight_ += weight;
      bound_memo_.insert_or_assign(key, std::move(outcome));
      return;
    }
    // Most searches find nothing and leave nothing: those cost a key alone.
    if (!outcome.reported && !outcome.bindings && !outcome.writes && outcome.appended.empty()) {
      misses_.insert(key);
      return;
    }
    memo_.insert_or_assign(key, std::move(outcome));
  }

  // The number of outcomes the memo holds now, those of misses included.
  std::size_t kept_outcomes() const {
    return memo_.size() + misses_.size() + bound_memo_.size() + bound_utilities_.size();
  }
  // The utility evaluations of the current match kept for the outcomes
  // that may depend on them.
  std::size_t kept_evaluations() const { return instances_.size() - 1; }
  // The answers the match's table of utility evaluations holds.
  std::size_t kept_answers() const {
    std::size_t count = 0;
    if (utilities_) {
      for (const auto& [key, answers] : *utilities_) count += answers.size();
    }
    return count;
  }
  // The nodes and texts of the captures that the answers of the match's
  // table started from and left, each copy counted once.
  std::size_t kept_answer_words() const {
    std::unordered_map<const CaptureEnv*, std::size_t> copies;
    auto count = [&](const std::shared_ptr<const CaptureEnv>& env) {
      if (!env) return;
      std::size_t words = env->single_captures.size() + env->transformed_values.size();
      for (const auto& [name, nodes] : env->list_captures) words += nodes.size();
      copies.emplace(env.get(), words);
    };
    if (utilities_) {
      for (const auto& [key, answers] : *utilities_) {
        for (const UtilityAnswer& answer : answers) {
          count(answer.before);
          count(answer.after);
        }
      }
    }
    std::size_t words = 0;
    for (const auto& [copy, size] : copies) words += size;
    return words;
  }
  // The words of the bound values that the utility outcomes kept for the
  // match are keyed by, each copy counted once.
  std::size_t kept_bound_words() const {
    std::unordered_map<const BoundValues*, std::size_t> copies;
    for (const auto& [key, outcome] : bound_utilities_) {
      if (outcome.bound) copies.emplace(outcome.bound.get(), outcome.bound->words.size());
    }
    std::size_t words = 0;
    for (const auto& [copy, size] : copies) words += size;
    return words;
  }

  // The facts of the rules the scope evaluates.
  const RuleAnalysis& analysis() const { return *analysis_; }

  // How an evaluation of `rule` from `env` may be remembered; `opaque`:
  // the rule is evaluated with constraints or transforms.
  Keying keying(const Rule& rule, const CaptureEnv& env, bool opaque = false) const {
    return keying_with(opaque ? nullptr : analysis_->names_of(rule), env);
  }
  // The same, for a rule whose names are `names`.
  static Keying keying_with(const NameList* names, const CaptureEnv& env);

  // Utility answers are remembered for the scan only inside searches: the
  // scan never tries the same node twice at the top.
  std::uint32_t search_depth() const { return search_depth_; }
  void enter_search() { ++search_depth_; }
  void leave_search() { --search_depth_; }

  // ---- the ancestor path ----

  // Makes the path hold the ancestors of `node`, root first, and returns
  // their number: the ancestors are path_node(0) .. path_node(n - 1).
  // Nodes of the path stay valid until a later call changes them, which
  // keeps every node above the deepest common ancestor.
  std::size_t ancestors_of(const SyntaxNode& node);
  std::size_t path_size() const { return path_.size(); }
  const TSNode& path_node(std::size_t index) const { return path_[index].node; }
  std::vector<PathMemo>& path_memos(std::size_t index) { return path_[index].memos; }
  std::vector<SiblingsMemo>& path_siblings(std::size_t index) { return path_[index].siblings; }

  // ---- forward searches ----

  // The forward search of the `has` rule `relation`, made on first use.
  HitScan& hit_scan(const void* relation) { return hit_scans_[relation]; }

 private:
  bool advance_cursor_to(TSNode target, std::size_t holder);
  void place_cursor(std::size_t from, TSNode target);

  std::unique_ptr<std::unordered_map<UtilityKey, std::vector<UtilityAnswer>, UtilityKeyHash>> utilities_;
  std::shared_ptr<const CaptureEnv> last_bindings_;
  static inline const Outcome kMiss{};
  std::unordered_map<MemoKey, Outcome, MemoKeyHash> memo_;
  std::unordered_map<const void*, HitScan> hit_scans_;
  MemoKeySet misses_;
  std::unordered_map<MemoKey, Outcome, MemoKeyHash> bound_memo_;
  // The outcomes of bound_memo_ and the words of their values, counted.
  static constexpr std::size_t kBoundMemoWeight = std::size_t{1} << 18;
  std::size_t bound_weight_ = 0;
  // The outcomes of utilities keyed by bound values, for the match, and
  // the values they are keyed by, one copy per digest.
  std::unordered_map<MemoKey, Outcome, MemoKeyHash> bound_utilities_;
  std::unordered_map<std::uint64_t, std::shared_ptr<const BoundValues>> bound_values_;
  // The copy of `values` (digested as `digest`) kept for the match; `values`
  // itself when another set of values with that digest was kept first.
  std::shared_ptr<const BoundValues> shared_values(std::uint64_t digest, std::shared_ptr<const BoundValues> values) {
    auto [it, added] = bound_values_.try_emplace(digest, values);
    if (!added && !(*it->second == *values)) return values;
    return it->second;
  }
  std::uint64_t cuts_ = 0;
  std::uint64_t matches_ = 0;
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
  struct CutOutcome {
    Dependence on;
    Outcome outcome;
    // The other captures bound when it started (null: none).
    std::shared_ptr<const CaptureEnv> context;
  };
  void remember_cut(const MemoKey& key, Outcome outcome, const Dependence& on,
                    std::shared_ptr<const CaptureEnv> context = nullptr, std::size_t context_words = 0);
  std::unordered_map<MemoKey, CutOutcome, MemoKeyHash> cut_memo_;
  // Outcomes of cut_memo_, the related nodes they append and the captures
  // of the contexts they keep, counted.
  static constexpr std::size_t kCutMemoWeight = std::size_t{1} << 18;
  std::size_t cut_weight_ = 0;
  const RuleAnalysis* analysis_;
  WorkBudget unlimited_work_;
  WorkBudget* work_ = &unlimited_work_;
  bool labels_related_ = true;
  std::uint32_t search_depth_ = 0;
  const SyntaxTree* path_tree_ = nullptr;
  std::vector<PathStep> path_;
  // When live, on the node whose ancestors path_ holds (the last node the
  // path was extended to), so that the next node in pre-order is reached
  // in a step or two.
  TreeCursor cursor_;
  bool cursor_live_ = false;
  std::vector<TSNode> chain_;  // scratch of ancestors_of
};

// One search level (see MatchScope::search_depth), left when destroyed.
class SearchLevel {
 public:
  explicit SearchLevel(MatchScope& scope) : scope_(scope) { scope_.enter_search(); }
  ~SearchLevel() { scope_.leave_search(); }
  SearchLevel(const SearchLevel&) = delete;
  SearchLevel& operator=(const SearchLevel&) = delete;

 private:
  MatchScope& scope_;
};

// match_rule_with_env within `scope`. Evaluations nest as deeply as the
// rule and the tree ask; when the thread's stack runs short the evaluation
// goes on on a thread of its own with a large stack.
std::optional<SyntaxNode> match_rule_in(const Rule& rule, const SyntaxNode& node, CaptureEnvHandle& env,
                                        MatchScope& scope);

// match_rule_at within `scope`: a fresh environment, dropped on no match.
std::optional<MatchedNode> match_rule_at_in(const Rule& rule, const SyntaxNode& node, MatchScope& scope);

// True when `stop` matches `node` in an environment of its own.
bool stop_rule_matches(const Rule& stop, const SyntaxNode& node, MatchScope& scope);

// match_prepared_rule_with_env within `scope`.
std::optional<SyntaxNode> match_prepared_in(const PreparedRule& rule, const SyntaxNode& node,
                                            CaptureEnvHandle& env, const CaptureEnv* enclosing,
                                            MatchScope& scope);

// The search of a relational rule (relational_match.cpp): the first
// candidate of the relation at `node` that the inner rule matches (the
// related node), labelled nowhere; nothing when there is none.
std::optional<SyntaxNode> find_related(RuleTag tag, const RelationalRule& relation, const SyntaxNode& node,
                                       CaptureEnvHandle& env, MatchScope& scope);

// A relational rule: `node` when find_related finds a related node, which
// is labelled "secondary" in `env`.
std::optional<SyntaxNode> match_relation(RuleTag tag, const RelationalRule& relation, const SyntaxNode& node,
                                         CaptureEnvHandle& env, MatchScope& scope);

// The nthChild rule (nth_child.cpp).
std::optional<SyntaxNode> match_nth_child(const NthChildRule& rule, const SyntaxNode& node,
                                          CaptureEnvHandle& env, MatchScope& scope);

}  // namespace syntria::rule_match
