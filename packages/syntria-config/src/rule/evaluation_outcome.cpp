/*
 * Turns the captures a rule evaluation starts and ends with into a key and a replayable outcome.
 * key_basis_with flattens the rule's names into BoundValues through values_of and digests them.
 * keyed_outcome or outcome_since then records what the evaluation left, and replay writes that
 * back into a CaptureEnvHandle, taking an owned copy only when something changes.
 */
#include "rule/evaluation_outcome.h"

namespace syntria::rule_match {

BoundValues values_of(const NameList& names, const CaptureEnv& env) {
  BoundValues out;
  // Each name adds at least three words (single identity, list marker, text index), plus one word
  // per list node.
  out.words.reserve(names.size() * 3);
  for (const std::string& name : names) {
    const NameBindingView bound = view_binding(env, name);
    out.words.push_back(bound.single ? reinterpret_cast<std::uintptr_t>(bound.single->id()) : 0);
    if (!bound.list) {
      out.words.push_back(0);
    } else {
      // The marker is size + 1, so an empty list (1) differs from no list (0); a two-node list
      // writes 3 and then both identities.
      out.words.push_back(bound.list->size() + 1);
      for (const SyntaxNode& node : *bound.list) out.words.push_back(reinterpret_cast<std::uintptr_t>(node.id()));
    }
    if (!bound.text) {
      out.words.push_back(0);
    } else {
      out.texts.push_back(*bound.text);
      // Text indices start at 1, so 0 still means no text.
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

// An environment binding nothing is always usable with hash 0; otherwise unknown names leave the
// basis unusable.
OutcomeKeyBasis key_basis_with(const NameList* names, const CaptureEnv& env) {
  OutcomeKeyBasis out;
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
  // With every name unbound, hash stays 0 and values stays null.
  if (all_unbound(values)) return out;
  std::uint64_t h = 0x84222325CBF29CE4ull;
  for (std::uintptr_t word : values.words) h = (h ^ word) * 0x100000001B3ull;
  for (const std::string& text : values.texts) h = (h ^ std::hash<std::string>{}(text)) * 0x100000001B3ull;
  // Setting the low bit keeps a bound digest from ever equalling the unbound hash 0.
  out.hash = h | 1;
  out.values = std::make_shared<const BoundValues>(std::move(values));
  return out;
}

EvaluationOutcome outcome_since(const CaptureEnv& env, const SharedNodeList& secondary_from,
                      const std::optional<SyntaxNode>& reported, bool with_bindings) {
  EvaluationOutcome outcome;
  outcome.reported = reported;
  if (with_bindings) outcome.bindings = copy_bindings(env);
  outcome.appended = env.secondary.since(secondary_from);
  return outcome;
}

EvaluationOutcome keyed_outcome(const OutcomeKeyBasis& keying, const CaptureEnv& env, const SharedNodeList& secondary_from,
                      const std::optional<SyntaxNode>& reported) {
  // Unknown names mean the whole environment is kept instead of per-name writes.
  if (!keying.names) return outcome_since(env, secondary_from, reported, true);
  EvaluationOutcome outcome;
  outcome.reported = reported;
  outcome.bound = keying.values;
  outcome.appended = env.secondary.since(secondary_from);
  const NameList& names = *keying.names;
  if (names.empty()) return outcome;
  // Names left as they were found need no writing back.
  const BoundValues now = values_of(names, env);
  // Without start values, the names started unbound, so "unchanged" means still all unbound.
  if (keying.values ? now == *keying.values : all_unbound(now)) return outcome;
  auto writes = std::make_shared<NameWrites>();
  writes->names = &names;
  writes->states.reserve(names.size());
  for (const std::string& name : names) writes->states.push_back(copy_binding(env, name));
  outcome.writes = std::move(writes);
  return outcome;
}

void replay_captures(const CaptureEnv* bindings, const SharedNodeList& appended, CaptureEnvHandle& env) {
  // A null `bindings` is compared as the unbound environment, so an outcome that changes nothing
  // never forces a copy.
  if (appended.empty() && same_bindings(bindings ? *bindings : unbound_env(), env.read())) return;
  CaptureEnv& out = env.make_owned();
  replace_bindings(out, bindings);
  out.secondary.append(appended);
}

void replay(const EvaluationOutcome& outcome, CaptureEnvHandle& env) {
  // keyed_outcome sets only writes and outcome_since only bindings, so one branch applies.
  if (outcome.writes) {
    CaptureEnv& out = env.make_owned();
    const NameWrites& writes = *outcome.writes;
    for (std::size_t i = 0; i < writes.names->size(); ++i) restore_binding(out, (*writes.names)[i], writes.states[i]);
  }
  if (outcome.bindings) {
    replay_captures(outcome.bindings.get(), outcome.appended, env);
    return;
  }
  // Nothing bound by the evaluation: the captures found stay as they are.
  if (outcome.appended.empty()) return;
  env.make_owned().secondary.append(outcome.appended);
}

}  // namespace syntria::rule_match
