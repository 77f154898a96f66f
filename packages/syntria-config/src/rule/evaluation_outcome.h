// What one evaluation of a rule at a node did, in a form that can be kept
// and replayed later: the node it found, the captures it left and the
// related nodes it labelled; and the key under which such an outcome may be
// kept, given the captures the evaluation started from.
//
// An EvaluationOutcome is a value: it shares its copies of captures and of
// related nodes with every copy of it, and none of them is changed once
// made. It refers to nodes of the trees it was computed over, which must
// outlive it; the NameList an OutcomeKeyBasis or NameWrites points to
// belongs to the rule analyses and lives as long as the rule.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rule/analysis.h"
#include "syntria-config/rule/built_rule.h"
#include "syntria-core/capture_bindings.h"

namespace syntria::rule_match {

// What the names of a NameList hold in an environment: per name its
// single capture, its list capture and its transformed text, each as node
// identities (or the text).
struct BoundValues {
  std::vector<std::uintptr_t> words;
  std::vector<std::string> texts;
  bool operator==(const BoundValues&) const = default;
};

// The values `names` hold in `env`, and whether they are all unbound.
BoundValues values_of(const NameList& names, const CaptureEnv& env);
bool all_unbound(const BoundValues& values);

// The bindings an evaluation left the names of a NameList with, in the
// order of the list.
struct NameWrites {
  const NameList* names;
  std::vector<NameBinding> states;
};

// How the outcome of a rule's evaluation at a node may be remembered, given
// the captures it starts from:
// - the rule's names are known: the outcome depends on the values of those
//   names alone (`hash` 0 when none of them is bound, else a digest of
//   `values`), and it leaves every other capture as it was;
// - they are not (constraints or transforms are reached): only an
//   evaluation that starts with nothing bound is remembered.
struct OutcomeKeyBasis {
  bool usable = false;
  // Nothing is bound ("secondary" aside).
  bool unbound = false;
  const NameList* names = nullptr;
  std::uint64_t hash = 0;
  std::shared_ptr<const BoundValues> values;
};

// How an evaluation of a rule whose names are `names` (null: not known)
// from `env` may be remembered.
OutcomeKeyBasis key_basis_with(const NameList* names, const CaptureEnv& env);

// What an evaluation did: the node it found (none for no match: for a
// relational search the related node, for a utility or a stop rule the
// node it was tried at), the captures it left (`bindings`: all of them, for
// an evaluation that started with none bound; `writes`: the states of the
// rule's names; null for none; the "secondary" nodes aside) and the
// "secondary" nodes it appended (shared with the list they were appended
// to, however many). `bound` holds the values the evaluation was keyed by
// when they were not all unbound, to tell apart keys whose digests meet.
struct EvaluationOutcome {
  std::optional<SyntaxNode> reported;
  std::shared_ptr<const CaptureEnv> bindings;
  std::shared_ptr<const NameWrites> writes;
  std::shared_ptr<const BoundValues> bound;
  SharedNodeList appended;
};

// The outcome of an evaluation that started with no bindings and the
// "secondary" list `secondary_from` (a copy of the list of `env` then), and
// ended with `reported`. An evaluation of a rule that reads and writes no
// capture keeps no bindings (`with_bindings` false): it leaves those it
// found, whatever they are.
EvaluationOutcome outcome_since(const CaptureEnv& env, const SharedNodeList& secondary_from,
                      const std::optional<SyntaxNode>& reported, bool with_bindings = true);
// The outcome of an evaluation keyed by `keying` that started with the
// "secondary" list `secondary_from` and ended with `reported`.
EvaluationOutcome keyed_outcome(const OutcomeKeyBasis& keying, const CaptureEnv& env, const SharedNodeList& secondary_from,
                      const std::optional<SyntaxNode>& reported);

// Leaves in `env` the captures `bindings` (none when null) and appends
// `appended` to its "secondary" nodes; copies nothing when that changes
// nothing.
void replay_captures(const CaptureEnv* bindings, const SharedNodeList& appended, CaptureEnvHandle& env);
// Leaves in `env` what `outcome` left: its bindings (when it kept any;
// `env` then binds nothing) and its "secondary" nodes, shared. Copies
// nothing when it left nothing.
void replay(const EvaluationOutcome& outcome, CaptureEnvHandle& env);

}  // namespace syntria::rule_match
