#include "rule/outcome_memo.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <unordered_set>

namespace syntria::rule_match {

namespace {

// Contexts holding more node identities or text than this are not
// remembered by: comparing them would cost more than evaluating again.
constexpr std::size_t kContextWords = 64;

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
  const bool fits = for_each_binding(env, [&](const std::string& name, const auto& value) {
    if (skip && std::binary_search(skip->begin(), skip->end(), name)) return true;
    using Value = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<Value, SyntaxNode>) {
      add(name, reinterpret_cast<std::uintptr_t>(value.id()));
      ++words;
    } else if constexpr (std::is_same_v<Value, std::vector<SyntaxNode>>) {
      words += value.size() + 1;
      if (words > kContextWords) return false;
      std::uint64_t h = value.size() * 0xC2B2AE3D27D4EB4Full + 1;
      for (const SyntaxNode& n : value) h = (h ^ reinterpret_cast<std::uintptr_t>(n.id())) * 0x100000001B3ull;
      add(name, h);
    } else {
      words += 1 + value.size() / 8;
      add(name, std::hash<std::string>{}(value) * 31 + 7);
    }
    return true;
  });
  if (!fits || words > kContextWords) return std::nullopt;
  if (words_out) *words_out = words;
  return words == 0 ? 0 : digest | 1;
}

std::shared_ptr<const CaptureEnv> context_copy(const CaptureEnv& env, const NameList* skip) {
  return std::make_shared<const CaptureEnv>(copy_bindings_except(env, skip));
}

// The key digest of an outcome under bound values digested as `values`,
// started with the other captures digested as `context`.
std::uint64_t with_context(std::uint64_t values, std::uint64_t context) {
  return (values * 0xD6E8FEB86659FD93ull ^ context) | 1;
}

}  // namespace

const EvaluationOutcome* OutcomeMemo::replay_remembered(const MemoKey& key, CaptureEnvHandle& env, const OutcomeKeyBasis* keying) {
  // Searches up the ancestors that hold for the scan are kept on the
  // ancestor path: they are not looked for here.
  const bool on_path = key.bound == 0 && (key.what == MemoWhat::Ancestors || key.what == MemoWhat::AncestorsInField);
  const EvaluationOutcome* known = on_path ? nullptr : recall(key, keying ? keying->values.get() : nullptr);
  // Utility answers that cut loops short stay in the match's table of
  // utility evaluations, never among the cut outcomes.
  if (!known && key.what != MemoWhat::Utility && !cut_memo_.empty()) known = recall_cut(key, env.read(), keying);
  if (known) replay(*known, env);
  return known;
}

void OutcomeMemo::remember(const MemoKey& key, EvaluationOutcome outcome) {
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

const EvaluationOutcome* OutcomeMemo::recall_cut(const MemoKey& key, const CaptureEnv& env, const OutcomeKeyBasis* keying) {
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
  const EvaluationOutcome& outcome = it->second.outcome;
  if (bound) {
    if (!outcome.bound || !(*outcome.bound == *keying->values)) return nullptr;
    const CaptureEnv& context = it->second.context ? *it->second.context : unbound_env();
    if (!same_bindings_except(context, env, *keying->names)) return nullptr;
  } else {
    if (outcome.bound) return nullptr;
    if (at.bound != 0 && !(it->second.context && same_bindings(*it->second.context, env))) return nullptr;
  }
  if (!stack_.recalled_still_holds(it->second.on)) {
    cut_memo_.erase(it);
    return nullptr;
  }
  return &it->second.outcome;
}

std::optional<std::shared_ptr<const CaptureEnv>> OutcomeMemo::cut_context(const CaptureEnv& env,
                                                                         const NameList* names) {
  const std::optional<std::uint64_t> digest = context_digest(env, names);
  if (!digest) return std::nullopt;
  if (*digest == 0) return std::shared_ptr<const CaptureEnv>();
  return context_copy(env, names);
}

bool OutcomeMemo::in_cut_context(const CaptureEnv* context, const CaptureEnv& env, const NameList* names) {
  static const NameList kNoNames;
  return same_bindings_except(context ? *context : unbound_env(), env, names ? *names : kNoNames);
}

void OutcomeMemo::remember_since(const MemoKey& key, EvaluationOutcome outcome, std::uint64_t cuts_before) {
  if (stack_.cuts() == cuts_before) {
    remember(key, std::move(outcome));
  } else {
    remember_cut(key, std::move(outcome), stack_.dependence_since(cuts_before));
  }
}

void OutcomeMemo::remember_since(const MemoKey& key, EvaluationOutcome outcome, std::uint64_t cuts_before,
                                 const OutcomeKeyBasis& keying, const CaptureEnv& end) {
  if (stack_.cuts() == cuts_before) {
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
    remember_cut(at, std::move(outcome), stack_.dependence_since(cuts_before),
                 *digest == 0 ? nullptr : context_copy(end, keying.names), words + keying.values->words.size());
    return;
  }
  if (keying.unbound) {
    remember_cut(key, std::move(outcome), stack_.dependence_since(cuts_before));
    return;
  }
  // The rule's names were unbound, and it wrote no others: the captures
  // bound when it started are those it left but its own names.
  std::size_t words = 0;
  const std::optional<std::uint64_t> digest = context_digest(end, keying.names, &words);
  if (!digest) return;
  MemoKey at = key;
  at.bound = *digest;
  remember_cut(at, std::move(outcome), stack_.dependence_since(cuts_before),
               *digest == 0 ? nullptr : context_copy(end, keying.names), words);
}

void OutcomeMemo::remember_cut(const MemoKey& key, EvaluationOutcome outcome, const DependsOn& on,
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

void OutcomeMemo::end_match() {
  if (!cut_memo_.empty()) cut_memo_.clear();
  cut_weight_ = 0;
  if (!bound_memo_.empty()) bound_memo_.clear();
  bound_weight_ = 0;
  if (!bound_utilities_.empty()) bound_utilities_.clear();
  if (!bound_values_.empty()) bound_values_.clear();
}

std::size_t OutcomeMemo::footprint_bytes() const {
  std::unordered_set<const void*> counted;
  std::size_t bytes = misses_.size() * sizeof(MemoKey);
  auto count_outcome = [&](const EvaluationOutcome& outcome) {
    bytes += sizeof(MemoKey) + sizeof(EvaluationOutcome);
    if (outcome.bindings && counted.insert(outcome.bindings.get()).second) bytes += bindings_bytes(*outcome.bindings);
    if (outcome.writes && counted.insert(outcome.writes.get()).second) {
      bytes += sizeof(NameWrites) + outcome.writes->states.size() * sizeof(NameBinding);
    }
    if (outcome.bound && counted.insert(outcome.bound.get()).second) {
      bytes += sizeof(BoundValues) + outcome.bound->words.size() * sizeof(std::uintptr_t);
      for (const std::string& text : outcome.bound->texts) bytes += sizeof(std::string) + text.size();
    }
  };
  for (const EvaluationOutcomes* kept : {&memo_, &bound_memo_, &bound_utilities_}) {
    for (const auto& [key, outcome] : *kept) count_outcome(outcome);
  }
  for (const auto& [key, cut] : cut_memo_) {
    count_outcome(cut.outcome);
    bytes += sizeof(CutOutcome) - sizeof(EvaluationOutcome);
    if (cut.context && counted.insert(cut.context.get()).second) bytes += bindings_bytes(*cut.context);
  }
  return bytes;
}

}  // namespace syntria::rule_match
