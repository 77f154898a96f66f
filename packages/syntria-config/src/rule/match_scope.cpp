// The ancestor path of a match scope: the ancestors of the node last asked
// for, root first, found from the deepest one the path already holds.
#include "rule/match_scope.h"

#include <algorithm>
#include <unordered_set>

#include "syntria-config/rule/prepared_rule.h"

namespace syntria::rule_match {

namespace {

// Follows the children that hold `target` down from `from`, appending each
// to `chain`; true when the descent reached `target` (`from` is then one of
// its ancestors and `chain` the ancestors below it).
bool descend_to(TSNode from, TSNode target, std::vector<TSNode>& chain) {
  chain.clear();
  TSNode at = from;
  for (;;) {
    const TSNode next = ts_node_child_with_descendant(at, target);
    if (ts_node_is_null(next)) return false;
    if (next.id == target.id) return true;
    chain.push_back(next);
    at = next;
  }
}

// The path entries passed on the way up that count as a unit of work: one
// is a byte comparison, far cheaper than a rule evaluation.
constexpr std::size_t kPathEntriesPerUnit = 64;

bool contains(TSNode at, std::uint32_t start, std::uint32_t end) {
  return ts_node_start_byte(at) <= start && end <= ts_node_end_byte(at);
}

}  // namespace

// Moves the cursor forward in pre-order to `target`, a non-empty node that
// the path entry holder - 1 holds, passing over the subtrees that cannot
// hold it and keeping the path the ancestors of the cursor's node; false
// when `target` is not ahead of the cursor within that entry.
bool MatchScope::advance_cursor_to(TSNode target, std::size_t holder) {
  const std::uint32_t start = ts_node_start_byte(target);
  const std::uint32_t end = ts_node_end_byte(target);
  TSNode at = cursor_.current();
  for (;;) {
    if (at.id == target.id) return true;
    if (ts_node_start_byte(at) > start) return false;
    // The jump by byte gives up inside some hidden nodes; the first child
    // is then a start as good.
    if (contains(at, start, end) && (cursor_.goto_first_child_for_byte(start) || cursor_.goto_first_child())) {
      path_.push_back(PathStep{at, {}, {}});
      at = cursor_.current();
      continue;
    }
    while (!cursor_.goto_next_sibling()) {
      if (path_.size() <= holder || !cursor_.goto_parent()) return false;
      path_.pop_back();
    }
    at = cursor_.current();
  }
}

// Puts the cursor on `target`, whose ancestors the path holds, from the
// path entry `from` down.
void MatchScope::place_cursor(std::size_t from, TSNode target) {
  cursor_.reset(path_[from].node);
  cursor_live_ = true;
  for (std::size_t i = from + 1; i <= path_.size(); ++i) {
    const TSNode step = i < path_.size() ? path_[i].node : target;
    const std::uint32_t start = ts_node_start_byte(step);
    bool moved =
        (start < ts_node_end_byte(step) && cursor_.goto_first_child_for_byte(start)) || cursor_.goto_first_child();
    while (moved && cursor_.current().id != step.id) moved = cursor_.goto_next_sibling();
    if (!moved) {
      cursor_live_ = false;
      return;
    }
  }
}

std::size_t MatchScope::ancestors_of(const SyntaxNode& node) {
  const TSNode target = node.raw();
  if (path_tree_ != node.tree_ptr()) {
    path_.clear();
    path_tree_ = node.tree_ptr();
    cursor_live_ = false;
  }
  const std::uint32_t start = ts_node_start_byte(target);
  const std::uint32_t end = ts_node_end_byte(target);
  std::vector<TSNode>& chain = chain_;
  // An empty node may sit at the edge of several nodes' ranges: its
  // ancestors are followed from the root, as the tree itself defines them.
  const std::size_t known = start == end ? 0 : path_.size();
  std::size_t holder = known;
  for (; holder > 0; --holder) {
    const TSNode& at = path_[holder - 1].node;
    if (at.id == target.id) {
      spend_work((known - holder) / kPathEntriesPerUnit);
      return holder - 1;
    }
    if (contains(at, start, end)) break;
  }
  spend_work((known - holder) / kPathEntriesPerUnit);
  // Successive nodes of a walk in pre-order are a step apart.
  if (holder > 0 && cursor_live_ && advance_cursor_to(target, holder)) return path_.size();
  for (std::size_t i = holder; i > 0; --i) {
    const TSNode& at = path_[i - 1].node;
    if (at.id == target.id) return i - 1;
    if (!contains(at, start, end)) continue;
    if (!descend_to(at, target, chain)) continue;
    spend_work(chain.size());
    path_.resize(i);
    for (const TSNode& step : chain) path_.push_back(PathStep{step, {}, {}});
    place_cursor(i - 1, target);
    return path_.size();
  }
  path_.clear();
  const TSNode root = node.tree().root_node().raw();
  if (root.id == target.id) {
    cursor_.reset(root);
    cursor_live_ = true;
    return 0;
  }
  path_.push_back(PathStep{root, {}, {}});
  descend_to(root, target, chain);
  spend_work(chain.size());
  for (const TSNode& step : chain) path_.push_back(PathStep{step, {}, {}});
  place_cursor(0, target);
  return path_.size();
}

void LevelHits::set(std::uint32_t level, std::uint64_t value) {
  if (level > leaves_) {
    if (value == 0) return;
    std::uint32_t leaves = leaves_ == 0 ? 64 : leaves_;
    while (leaves < level) leaves *= 2;
    std::vector<std::uint64_t> tree(2 * static_cast<std::size_t>(leaves), 0);
    for (std::uint32_t i = 0; i < leaves_; ++i) tree[leaves + i] = tree_[leaves_ + i];
    for (std::size_t i = leaves - 1; i > 0; --i) tree[i] = std::max(tree[2 * i], tree[2 * i + 1]);
    tree_ = std::move(tree);
    leaves_ = leaves;
  }
  std::size_t at = leaves_ + level - 1;
  tree_[at] = value;
  for (at /= 2; at > 0; at /= 2) tree_[at] = std::max(tree_[2 * at], tree_[2 * at + 1]);
}

std::uint32_t LevelHits::deepest_after(std::uint32_t limit, std::uint64_t after) const {
  limit = std::min(limit, leaves_);
  if (limit == 0) return 0;
  // The nodes that cover levels 1..limit, met from the right: the first
  // one holding a value above `after` holds the answer in its rightmost
  // such leaf.
  std::size_t lo = leaves_;
  std::size_t hi = leaves_ + limit;
  std::size_t found = 0;
  std::size_t left[64];
  std::size_t lefts = 0;
  while (lo < hi && found == 0) {
    if (hi & 1) {
      --hi;
      if (tree_[hi] > after) found = hi;
    }
    if (lo & 1) left[lefts++] = lo++;
    lo /= 2;
    hi /= 2;
  }
  while (found == 0 && lefts > 0) {
    const std::size_t node = left[--lefts];
    if (tree_[node] > after) found = node;
  }
  if (found == 0) return 0;
  while (found < leaves_) found = tree_[2 * found + 1] > after ? 2 * found + 1 : 2 * found;
  return static_cast<std::uint32_t>(found - leaves_ + 1);
}

std::uint32_t MatchScope::begin_evaluation() {
  const auto level = static_cast<std::uint32_t>(evaluations_.size() + 1);
  instances_.push_back(Instance{level, evaluations_.empty() ? 0 : evaluations_.back(), Ended::No, false});
  evaluations_.push_back(instances_.size() - 1);
  return level;
}

void MatchScope::end_evaluation(bool like_a_cut) {
  const auto level = static_cast<std::uint32_t>(evaluations_.size());
  // Nothing outside this evaluation depends on hits of it.
  if (hits_.at(level) != 0) hits_.set(level, 0);
  Instance& ending = instances_[evaluations_.back()];
  ending.ended = like_a_cut ? Ended::LikeACut : Ended::Otherwise;
  if (!ending.hit && evaluations_.back() + 1 == instances_.size()) instances_.pop_back();
  evaluations_.pop_back();
}

bool MatchScope::holds(Dependence& on) {
  // Past the evaluations that ended like a cut, down to one that is in
  // progress (or to none: the outcome holds for the rest of the match) or
  // that ended otherwise; those passed are skipped from then on.
  std::uint64_t at = on.instance;
  while (at != 0 && instances_[at].ended == Ended::LikeACut) at = instances_[at].below;
  for (std::uint64_t step = on.instance; step != at;) {
    const std::uint64_t next = instances_[step].below;
    instances_[step].below = at;
    step = next;
  }
  if (at != 0 && instances_[at].ended != Ended::No) return false;
  on = Dependence{instances_[at].level, at};
  return true;
}

void MatchScope::note_hit(std::uint32_t level) {
  note_cut();
  instances_[evaluations_[level - 1]].hit = true;
  hits_.set(level, cuts_);
}

Dependence MatchScope::dependence_since(std::uint64_t cuts_before) const {
  // Levels above the current stack have ended, and their hits were
  // cleared: the deepest level hit since is one in progress now.
  const std::uint32_t level = hits_.deepest_after(static_cast<std::uint32_t>(evaluations_.size()), cuts_before);
  if (level == 0) return {};
  return Dependence{level, evaluations_[level - 1]};
}

namespace {

// Contexts holding more node identities or text than this are not
// remembered by: comparing them would cost more than evaluating again.
constexpr std::size_t kContextWords = 64;

bool skipped(const NameList* skip, const std::string& name) {
  return skip && std::binary_search(skip->begin(), skip->end(), name);
}

// A digest of the captures `env` binds, those named in `skip` aside
// ("secondary" is not one): 0 when there are none, nothing when they hold
// more than kContextWords words. `words_out`, when given, receives how
// many they hold.
std::optional<std::uint64_t> context_digest(const CaptureEnv& env, const NameList* skip,
                                            std::size_t* words_out = nullptr) {
  std::uint64_t digest = 0;
  std::size_t words = 0;
  auto add = [&](const std::string& name, std::uint64_t value) {
    std::uint64_t h = (std::hash<std::string>{}(name) ^ value) * 0x9E3779B97F4A7C15ull;
    digest += h ^ (h >> 31);
  };
  for (const auto& [name, node] : env.single_captures) {
    if (skipped(skip, name)) continue;
    add(name, reinterpret_cast<std::uintptr_t>(node.id()));
    ++words;
  }
  for (const auto& [name, nodes] : env.list_captures) {
    if (skipped(skip, name)) continue;
    words += nodes.size() + 1;
    if (words > kContextWords) return std::nullopt;
    std::uint64_t h = nodes.size() * 0xC2B2AE3D27D4EB4Full + 1;
    for (const SyntaxNode& n : nodes) h = (h ^ reinterpret_cast<std::uintptr_t>(n.id())) * 0x100000001B3ull;
    add(name, h);
  }
  for (const auto& [name, text] : env.transformed_values) {
    if (skipped(skip, name)) continue;
    words += 1 + text.size() / 8;
    add(name, std::hash<std::string>{}(text) * 31 + 7);
  }
  if (words > kContextWords) return std::nullopt;
  if (words_out) *words_out = words;
  return words == 0 ? 0 : digest | 1;
}

// A copy of the captures `env` binds, those named in `skip` aside.
std::shared_ptr<const CaptureEnv> context_copy(const CaptureEnv& env, const NameList* skip) {
  auto copy = std::make_shared<CaptureEnv>();
  for (const auto& [name, node] : env.single_captures) {
    if (!skipped(skip, name)) copy->single_captures.emplace(name, node);
  }
  for (const auto& [name, nodes] : env.list_captures) {
    if (!skipped(skip, name)) copy->list_captures.emplace(name, nodes);
  }
  for (const auto& [name, text] : env.transformed_values) {
    if (!skipped(skip, name)) copy->transformed_values.emplace(name, text);
  }
  return copy;
}

// True when `env` binds, its names in `skip` aside, the captures of
// `context` (a copy made without them).
bool same_captures_but(const CaptureEnv& context, const CaptureEnv& env, const NameList& skip) {
  auto same = [&](const auto& kept, const auto& found) {
    std::size_t matched = 0;
    for (const auto& [name, value] : found) {
      if (skipped(&skip, name)) continue;
      auto it = kept.find(name);
      if (it == kept.end() || !(it->second == value)) return false;
      ++matched;
    }
    return matched == kept.size();
  };
  return same(context.single_captures, env.single_captures) && same(context.list_captures, env.list_captures) &&
         same(context.transformed_values, env.transformed_values);
}

// The key digest of an outcome under bound values digested as `values`,
// started with the other captures digested as `context`.
std::uint64_t with_context(std::uint64_t values, std::uint64_t context) {
  return (values * 0xD6E8FEB86659FD93ull ^ context) | 1;
}

}  // namespace

const Outcome* MatchScope::recall_cut(const MemoKey& key, const CaptureEnv& env, const Keying* keying) {
  const bool bound = keying && keying->hash != 0;
  MemoKey at = key;
  if (bound) {
    if (!keying->names || !keying->values) return nullptr;
    const std::optional<std::uint64_t> digest = context_digest(env, keying->names);
    if (!digest) return nullptr;
    at.bound = with_context(keying->hash, *digest);
  } else if (!binds_nothing(env)) {
    const std::optional<std::uint64_t> digest = context_digest(env, nullptr);
    if (!digest) return nullptr;
    at.bound = *digest;
  }
  auto it = cut_memo_.find(at);
  if (it == cut_memo_.end()) return nullptr;
  // Digests that meet for other values or captures: not this outcome.
  const Outcome& outcome = it->second.outcome;
  if (bound) {
    if (!outcome.bound || !(*outcome.bound == *keying->values)) return nullptr;
    const CaptureEnv& context = it->second.context ? *it->second.context : unbound_env();
    if (!same_captures_but(context, env, *keying->names)) return nullptr;
  } else {
    if (outcome.bound) return nullptr;
    if (at.bound != 0 && !(it->second.context && same_bindings(*it->second.context, env))) return nullptr;
  }
  if (!recall_dependent(it->second.on)) {
    cut_memo_.erase(it);
    return nullptr;
  }
  return &it->second.outcome;
}

std::optional<std::shared_ptr<const CaptureEnv>> MatchScope::cut_context(const CaptureEnv& env,
                                                                         const NameList* names) {
  const std::optional<std::uint64_t> digest = context_digest(env, names);
  if (!digest) return std::nullopt;
  if (*digest == 0) return std::shared_ptr<const CaptureEnv>();
  return context_copy(env, names);
}

bool MatchScope::in_cut_context(const CaptureEnv* context, const CaptureEnv& env, const NameList* names) {
  static const NameList kNoNames;
  return same_captures_but(context ? *context : unbound_env(), env, names ? *names : kNoNames);
}

bool MatchScope::recall_dependent(Dependence& on) {
  if (on.level != 0 && !holds(on)) return false;
  // What recalls it depends on what it depended on.
  if (on.level != 0) {
    note_hit(on.level);
  } else {
    note_cut();
  }
  return true;
}

void MatchScope::remember_since(const MemoKey& key, Outcome outcome, std::uint64_t cuts_before) {
  if (cuts_ == cuts_before) {
    remember(key, std::move(outcome));
  } else {
    remember_cut(key, std::move(outcome), dependence_since(cuts_before));
  }
}

void MatchScope::remember_since(const MemoKey& key, Outcome outcome, std::uint64_t cuts_before,
                                const Keying& keying, const CaptureEnv& end) {
  if (cuts_ == cuts_before) {
    remember(key, std::move(outcome));
    return;
  }
  if (!keying.usable) return;
  if (keying.hash != 0) {
    // The rule's names held these values, and it wrote no others: the
    // captures bound when it started are the values and the other captures
    // it left, the same the match's table keys the utilities it met by.
    if (!keying.names || !keying.values) return;
    std::size_t words = 0;
    const std::optional<std::uint64_t> digest = context_digest(end, keying.names, &words);
    if (!digest) return;
    MemoKey at = key;
    at.bound = with_context(keying.hash, *digest);
    outcome.bound = keying.values;
    remember_cut(at, std::move(outcome), dependence_since(cuts_before),
                 *digest == 0 ? nullptr : context_copy(end, keying.names), words + keying.values->words.size());
    return;
  }
  if (keying.unbound) {
    remember_cut(key, std::move(outcome), dependence_since(cuts_before));
    return;
  }
  // The rule's names were unbound, and it wrote no others: the captures
  // bound when it started are those it left but its own names.
  std::size_t words = 0;
  const std::optional<std::uint64_t> digest = context_digest(end, keying.names, &words);
  if (!digest) return;
  MemoKey at = key;
  at.bound = *digest;
  remember_cut(at, std::move(outcome), dependence_since(cuts_before),
               *digest == 0 ? nullptr : context_copy(end, keying.names), words);
}

void MatchScope::remember_cut(const MemoKey& key, Outcome outcome, const Dependence& on,
                              std::shared_ptr<const CaptureEnv> context, std::size_t context_words) {
  // A copy of the context weighs as its maps, and the nodes and texts they
  // hold.
  const std::size_t weight = 1 + outcome.appended.size() + (context ? kContextWords / 8 + context_words : 0);
  if (cut_weight_ + weight > kCutMemoWeight) {
    cut_memo_.clear();
    cut_weight_ = 0;
  }
  cut_weight_ += weight;
  cut_memo_.insert_or_assign(key, CutOutcome{on, std::move(outcome), std::move(context)});
}

BoundValues values_of(const NameList& names, const CaptureEnv& env) {
  BoundValues out;
  out.words.reserve(names.size() * 3);
  for (const std::string& name : names) {
    auto single = env.single_captures.find(name);
    out.words.push_back(single == env.single_captures.end()
                            ? 0
                            : reinterpret_cast<std::uintptr_t>(single->second.id()));
    auto list = env.list_captures.find(name);
    if (list == env.list_captures.end()) {
      out.words.push_back(0);
    } else {
      out.words.push_back(list->second.size() + 1);
      for (const SyntaxNode& node : list->second) out.words.push_back(reinterpret_cast<std::uintptr_t>(node.id()));
    }
    auto text = env.transformed_values.find(name);
    if (text == env.transformed_values.end()) {
      out.words.push_back(0);
    } else {
      out.texts.push_back(text->second);
      out.words.push_back(out.texts.size());
    }
  }
  return out;
}

bool all_unbound(const BoundValues& values) {
  if (!values.texts.empty()) return false;
  for (std::uintptr_t word : values.words) {
    if (word != 0) return false;
  }
  return true;
}

Keying MatchScope::keying_with(const NameList* names, const CaptureEnv& env) {
  Keying out;
  out.names = names;
  if (binds_nothing(env)) {
    out.usable = true;
    out.unbound = true;
    return out;
  }
  if (!names) return out;
  out.usable = true;
  if (names->empty()) return out;
  BoundValues values = values_of(*names, env);
  if (all_unbound(values)) return out;
  std::uint64_t h = 0x84222325CBF29CE4ull;
  for (std::uintptr_t word : values.words) h = (h ^ word) * 0x100000001B3ull;
  for (const std::string& text : values.texts) h = (h ^ std::hash<std::string>{}(text)) * 0x100000001B3ull;
  out.hash = h | 1;
  out.values = std::make_shared<const BoundValues>(std::move(values));
  return out;
}

}  // namespace syntria::rule_match
