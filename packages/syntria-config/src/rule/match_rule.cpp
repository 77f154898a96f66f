// Matching a built rule at one node: the dispatch over the variants, the
// atomic and composite rules, and `matches` with its guard against utilities
// that loop.
//
// Rule evaluations nest as deeply as rules and utilities do, so the
// dispatcher keeps a small frame: every variant with locals of its own is
// matched out of line.
#include "syntria-config/rule/match_rule.h"

#include <re2/re2.h>

#include "rule/deep_stack.h"
#include "rule/match_state.h"
#include "syntria-config/rule/prepared_rule.h"
#include "syntria-core/capture_bindings.h"
#include "syntria-core/match_tree/match_node.h"
#include "syntria-core/position_index.h"

namespace syntria {

namespace rule_match {

namespace {

[[gnu::noinline]] bool regex_matches(const re2::RE2& regex, const SyntaxNode& node) {
  const std::string_view text = node.text();
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
}

// Rows first: they are the tree's own; columns come from the tree's
// position index, so that the candidates of a long line do not each count
// the line back to its start.
[[gnu::noinline]] bool range_matches(const RangeRule& range, const SyntaxNode& node) {
  if (node.start_point().row != range.start_line || node.end_point().row != range.end_line) return false;
  const PositionIndex& positions = node.tree().positions();
  return positions.column(node.start_byte()) == range.start_column &&
         positions.column(node.end_byte()) == range.end_column;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_all(const CompositeRule& all, const SyntaxNode& node, CaptureEnvHandle& env,
                                    MatchState& scope) {
  if (all.kinds && !kind_set_contains(*all.kinds, node.kind_id())) return std::nullopt;
  CaptureEnvHandle working = CaptureEnvHandle::borrowing(env.read());
  for (const Rule& member : all.rules) {
    if (!match_rule_in(member, node, working, scope)) return std::nullopt;
  }
  // A working handle that was never written holds env's captures unchanged.
  if (working.is_owned()) env.replace(working.take());
  return node;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_any(const CompositeRule& any, const SyntaxNode& node, CaptureEnvHandle& env,
                                    MatchState& scope) {
  if (any.kinds && !kind_set_contains(*any.kinds, node.kind_id())) return std::nullopt;
  for (const Rule& member : any.rules) {
    CaptureEnvHandle working = CaptureEnvHandle::borrowing(env.read());
    if (!match_rule_in(member, node, working, scope)) continue;
    if (working.is_owned()) env.replace(working.take());
    return node;
  }
  return std::nullopt;
}

// The answers of a utility at a node compared with the captures that count
// as a unit of work.
constexpr std::size_t kAnswersPerUnit = 8;

// Evaluates `utility` (a local utility rule, or the rule of a global
// prepared rule when `prepared` is given) at `node`, once per match for
// each set of captures it meets there: re-entering an evaluation still in
// progress with the captures it started from answers no match (a loop cut
// short), re-entering a finished one with them replays its answer. An
// answer reached inside a search with no captures bound, in which no loop
// was cut short, holds for the rest of the scan.
std::optional<SyntaxNode> match_utility_once(const Rule& utility, const PreparedRule* prepared,
                                             const SyntaxNode& node, CaptureEnvHandle& env,
                                             MatchState& scope) {
  const RuleFacts& facts = scope.analysis().facts(utility);
  if (facts.never_matches) return std::nullopt;
  // Remembered for the scan, keyed by the node and the values of the names
  // the utility reads (when they are known).
  const bool opaque = prepared && (!prepared->constraints.empty() || prepared->transforms);
  const bool worth_remembering = facts.worth_remembering;
  // A utility that makes no search and asks no other utility cannot be
  // re-entered while it runs, and answers again as fast as its answer is
  // looked up: its evaluations are not kept, each of which would hold two
  // copies of the captures (a search under a large list capture asks it at
  // every node).
  if (!worth_remembering && !opaque) {
    return prepared ? match_prepared_in(*prepared, node, env, nullptr, scope) : match_rule_in(utility, node, env, scope);
  }
  const OutcomeKeyBasis keying = worth_remembering ? key_basis_with(opaque ? nullptr : facts.names, env.read()) : OutcomeKeyBasis{};
  const MemoKey memo_key{&utility, node.id(), MemoWhat::Utility, keying.hash};
  std::vector<UtilityAnswer>& answers = scope.utility_answers().answers(UtilityKey{&utility, node.id()});
  // Answers under captures that differ at every try make a long list, each
  // compared in turn.
  if (!scope.spend_work(answers.size() / kAnswersPerUnit)) return std::nullopt;
  for (const UtilityAnswer& answer : answers) {
    if (!same_bindings(answer.before ? *answer.before : unbound_env(), env.read())) continue;
    if (answer.active) {
      scope.stack().note_hit(answer.level);
      return std::nullopt;
    }
    if (answer.cut) scope.stack().note_cut();
    replay_captures(answer.after.get(), answer.appended, env);
    if (!answer.matched) return std::nullopt;
    return node;
  }
  if (keying.usable) {
    if (const EvaluationOutcome* known = scope.memo().replay_remembered(memo_key, env, &keying)) return known->reported;
  }
  // The answer is filled in place, off this frame: evaluations nest deeply.
  // Answers added while this one runs belong to nested evaluations, which
  // end first, so the slot stays where it is.
  const std::size_t slot = answers.size();
  {
    UtilityAnswer& answer = answers.emplace_back();
    answer.before = scope.utility_answers().shared_bindings(env.read());
    answer.level = scope.stack().begin_evaluation();
  }
  const std::uint64_t cuts = scope.stack().cuts();
  const SharedNodeList secondary_from = env.read().secondary;
  const std::optional<SyntaxNode> reported = prepared ? match_prepared_in(*prepared, node, env, nullptr, scope)
                                                      : match_rule_in(utility, node, env, scope);
  const bool cut = scope.stack().cuts() != cuts;
  // Only an evaluation in which loops were cut short can have been hit.
  scope.stack().end_evaluation(cut && !reported && env.read().secondary.since(secondary_from).empty() &&
                       same_bindings(answers[slot].before ? *answers[slot].before : unbound_env(), env.read()));
  // An answer that no loop cut short is the answer an evaluation gives
  // anywhere: it is kept for the scan (and kept for the match otherwise).
  // The related nodes it appended are kept shared, however many.
  if (!cut && keying.usable && scope.stack().search_depth() > 0) {
    scope.memo().remember(memo_key, keyed_outcome(keying, env.read(), secondary_from, reported));
    answers.erase(answers.begin() + static_cast<std::ptrdiff_t>(slot));
    return reported;
  }
  UtilityAnswer& answer = answers[slot];
  answer.active = false;
  answer.cut = cut;
  answer.matched = reported.has_value();
  answer.after = scope.utility_answers().shared_bindings(env.read(), answer.before);
  answer.appended = env.read().secondary.since(secondary_from);
  return reported;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_utility(const UtilityReference& reference, const SyntaxNode& node,
                                        CaptureEnvHandle& env, MatchState& scope) {
  {
    const std::shared_ptr<const UtilityMap> local = resolve_local_utilities(reference);
    if (auto it = local->find(reference.id); it != local->end()) {
      return match_utility_once(it->second, nullptr, node, env, scope);
    }
  }
  const std::shared_ptr<const PreparedRuleMap> global = resolve_global_utilities(reference);
  if (auto it = global->find(reference.id); it != global->end() && it->second) {
    return match_utility_once(it->second->rule, it->second.get(), node, env, scope);
  }
  return std::nullopt;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_not(const Rule& inner, const SyntaxNode& node, CaptureEnvHandle& env,
                                                     MatchState& scope) {
  if (match_rule_in(inner, node, env, scope)) return std::nullopt;
  return node;
}

std::optional<SyntaxNode> when(bool matched, const SyntaxNode& node) {
  if (!matched) return std::nullopt;
  return node;
}

}  // namespace

namespace {

std::optional<SyntaxNode> match_variant(const Rule& rule, const SyntaxNode& node, CaptureEnvHandle& env,
                                        MatchState& scope) {
  switch (rule.tag()) {
    case RuleTag::Pattern: return match_pattern_with_env(rule.get<RuleTag::Pattern>(), node, env, &scope.work_budget());
    case RuleTag::Kind: return when(node.kind_id() == rule.get<RuleTag::Kind>(), node);
    case RuleTag::Regex: return when(regex_matches(*rule.get<RuleTag::Regex>(), node), node);
    case RuleTag::NthChild: return match_nth_child(rule.get<RuleTag::NthChild>(), node, env, scope);
    case RuleTag::Range: return when(range_matches(rule.get<RuleTag::Range>(), node), node);
    case RuleTag::Inside:
    case RuleTag::Has:
    case RuleTag::Precedes:
    case RuleTag::Follows: return match_relation(rule.tag(), *rule.relation(), node, env, scope);
    case RuleTag::All: return match_all(rule.get<RuleTag::All>(), node, env, scope);
    case RuleTag::Any: return match_any(rule.get<RuleTag::Any>(), node, env, scope);
    case RuleTag::Not: return match_not(*rule.get<RuleTag::Not>(), node, env, scope);
    case RuleTag::Matches: return match_utility(rule.get<RuleTag::Matches>(), node, env, scope);
  }
  return std::nullopt;
}

// The rest of an evaluation that nests too deeply for this thread's stack.
[[gnu::noinline]] std::optional<SyntaxNode> match_on_deep_stack(const Rule& rule, const SyntaxNode& node,
                                                                CaptureEnvHandle& env, MatchState& scope) {
  std::optional<SyntaxNode> reported;
  // No thread to be had: nothing is left to evaluate with, and no match is
  // the one answer that does not crash.
  run_on_deep_stack([&] { reported = match_variant(rule, node, env, scope); });
  return reported;
}

}  // namespace

std::optional<SyntaxNode> match_rule_in(const Rule& rule, const SyntaxNode& node, CaptureEnvHandle& env,
                                        MatchState& scope) {
  // Every evaluation is a unit of work; past the budget nothing is
  // evaluated any more.
  if (!scope.spend_work()) return std::nullopt;
  if (stack_is_short()) return match_on_deep_stack(rule, node, env, scope);
  return match_variant(rule, node, env, scope);
}

std::optional<MatchedNode> match_rule_at_in(const Rule& rule, const SyntaxNode& node, MatchState& scope) {
  CaptureEnvHandle env;
  std::optional<SyntaxNode> reported = match_rule_in(rule, node, env, scope);
  if (!reported) return std::nullopt;
  return MatchedNode{*reported, env.take()};
}

bool stop_rule_matches(const Rule& stop, const SyntaxNode& node, MatchState& scope) {
  switch (stop.tag()) {
    case RuleTag::Pattern:
    case RuleTag::Kind:
    case RuleTag::Regex:
    case RuleTag::Range: {
      // Cheaper to answer again than to remember.
      CaptureEnvHandle env;
      return match_rule_in(stop, node, env, scope).has_value();
    }
    default:
      if (!scope.analysis().worth_remembering(stop)) {
        CaptureEnvHandle env;
        return match_rule_in(stop, node, env, scope).has_value();
      }
  }
  if (scope.analysis().stop_needs_no_evaluation(stop)) return false;
  // A stop rule starts from no captures, so its answer at a node holds for
  // the whole scan unless a loop was cut short inside it, and for the match
  // while what those cuts hit is in progress. Its environment is dropped,
  // yet it labels related nodes as the scope does: the answers of the
  // searches and utilities inside it are shared with evaluations whose
  // environments are kept.
  const MemoKey key{&stop, node.id(), MemoWhat::Stop};
  CaptureEnvHandle env;
  if (const EvaluationOutcome* known = scope.memo().replay_remembered(key, env)) return known->reported.has_value();
  const SearchLevel level(scope.stack());
  const std::uint64_t cuts = scope.stack().cuts();
  const bool matched = match_rule_in(stop, node, env, scope).has_value();
  EvaluationOutcome outcome;
  if (matched) outcome.reported = node;
  scope.memo().remember_since(key, std::move(outcome), cuts);
  return matched;
}

}  // namespace rule_match

std::optional<MatchedNode> match_rule_at(const Rule& rule, const SyntaxNode& node) {
  const rule_match::RuleAnalysis analysis = rule_match::RuleAnalysis::of_rule(rule);
  rule_match::MatchState scope(analysis);
  return rule_match::match_rule_at_in(rule, node, scope);
}

std::optional<SyntaxNode> match_rule_with_env(const Rule& rule, const SyntaxNode& node, CaptureEnvHandle& env) {
  const rule_match::RuleAnalysis analysis = rule_match::RuleAnalysis::of_rule(rule);
  rule_match::MatchState scope(analysis);
  return rule_match::match_rule_in(rule, node, env, scope);
}

}  // namespace syntria
