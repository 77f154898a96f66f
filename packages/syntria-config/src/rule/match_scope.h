// The state of one match, or of one scan that matches a prepared rule at
// many nodes of a tree, as the parts that keep it:
//
// - the ancestor path (ancestor_path.h): the ancestors of the node last
//   asked for, with the memos of `inside` searches and nthChild lists at
//   its nodes; for the scan;
// - the evaluation stack (evaluation_stack.h): the utility evaluations in
//   progress, the loops cut short and the depth of searches; for the match;
// - the match's table of utility evaluations (utility_answers.h); for the
//   match;
// - the memo (outcome_memo.h): outcomes of searches, stop rules and
//   utilities under typed keys; for the scan, or the match when they depend
//   on bound values or on evaluations in progress;
// - the forward searches of `has` rules (forward_search.h); for the scan;
// - the work budget every evaluation spends, and whether related nodes are
//   labelled;
// - what the scope has found of the rules it met (the names they read,
//   whether they search, can match, need evaluating), kept for the scope's
//   life.
//
// A scope belongs to one thread. The matcher changes its parts through
// their operations; end_match() ends a match of the scan and drops what
// holds only within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rule/ancestor_path.h"
#include "rule/evaluation_stack.h"
#include "rule/forward_search.h"
#include "rule/outcome.h"
#include "rule/outcome_memo.h"
#include "rule/utility_answers.h"
#include "syntria-config/rule.h"
#include "syntria-core/work_budget.h"

namespace syntria::rule_match {

class MatchScope {
 public:
  MatchScope() = default;
  // Not copyable or movable: its parts refer to each other.
  MatchScope(const MatchScope&) = delete;
  MatchScope& operator=(const MatchScope&) = delete;

  // ---- the parts ----

  AncestorPath& path() { return path_; }
  EvaluationStack& stack() { return stack_; }
  const EvaluationStack& stack() const { return stack_; }
  UtilityAnswerTable& utility_answers() { return answers_; }
  const UtilityAnswerTable& utility_answers() const { return answers_; }
  OutcomeMemo& memo() { return memo_; }
  const OutcomeMemo& memo() const { return memo_; }
  ForwardSearches& forward_searches() { return forward_; }

  // Drops what holds only within the match that ended.
  void end_match() {
    stack_.end_match();
    answers_.end_match();
    memo_.end_match();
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

  // ---- analyses of the rules met ----

  // The names `rule` may read or write, or null when it reaches a utility
  // with constraints or transforms (which read names of their own).
  const NameList* names_of(const Rule& rule);
  // How an evaluation of `rule` from `env` may be remembered; `opaque`:
  // the rule is evaluated with constraints or transforms.
  Keying keying(const Rule& rule, const CaptureEnv& env, bool opaque = false) {
    return keying_with(opaque ? nullptr : names_of(rule), env);
  }
  // The same, for a rule whose names are `names`.
  static Keying keying_with(const NameList* names, const CaptureEnv& env);

  // True when `rule` holds a relation, a utility reference or an nthChild
  // with ofRule somewhere: its answer may be worth remembering. Rules
  // without are answered again faster than looked up.
  bool searches(const Rule& rule);

  // True when `rule` reads and writes no capture: no pattern in it (or in
  // the utilities and ofRule it reaches) names a meta-variable, and no
  // utility it reaches checks constraints or runs transforms. Its answer
  // at a node is then the same whatever is bound, and it leaves the
  // bindings as they were. Stop rules are not looked into: they run in
  // environments of their own.
  bool env_free(const Rule& rule);

  // True when `utility` (the rule of a utility) matches at no node of any
  // tree, whatever is bound, and every utility it reaches does the same
  // (utilities that reach themselves with no way out of the loop, or whose
  // rules can match nothing): its evaluations answer no match, bind
  // nothing and label nothing wherever they run, so they need not run.
  bool never_matches(const Rule& utility);
  // False when `rule` matches at no node of any tree, whatever is bound
  // and whatever is being evaluated: a match of it must be made of
  // matches of its parts, and none can be. Unlike never_matches, it does
  // not ask what its evaluations leave behind (the stop rules and the
  // rules under `not` they evaluate, and the answers those add to the
  // match's table): only a caller that drops everything a failed match
  // leaves may leave it unevaluated.
  bool can_match(const Rule& rule);
  // True when the stop rule `stop` can match nowhere and every utility it
  // reaches answers the same wherever it is evaluated, whatever is being
  // evaluated around it and whatever the match evaluated before. Such a
  // utility uses utilities through the rules whose answers make its
  // outcome (all but stop rules that can match nowhere: those answer no
  // match however their evaluation went); none of those, nor any they use
  // in turn, lies on a loop of utilities (through any rule), and it
  // reaches no utility with constraints or transforms. None of them can
  // then be re-entered while being evaluated, and their answers replayed
  // are those an evaluation afresh gives. Evaluated, the stop rule would
  // answer no match and leave in the match's table only such answers,
  // which any later evaluation gives again: it need not be evaluated.
  bool stop_needs_no_evaluation(const Rule& stop);
  // The rules never_matches has looked at so far, counted at every look;
  // the same for can_match and stop_needs_no_evaluation.
  std::size_t analysed_rules() const { return analysed_rules_; }
  std::size_t context_rules_analysed() const { return context_rules_analysed_; }

 private:
  std::unordered_map<const Rule*, std::shared_ptr<const NameList>> names_;
  const Rule* last_named_ = nullptr;
  const NameList* last_names_ = nullptr;

  // What never_matches found of each utility it analysed: whether it may
  // match somewhere, and whether it is one that need not run.
  struct UtilityReach {
    bool may_match = false;
    bool never = false;
  };
  std::unordered_map<const Rule*, UtilityReach> never_matches_;
  std::size_t analysed_rules_ = 0;
  std::size_t context_rules_analysed_ = 0;
  // What can_match found: whether each rule it analysed may match
  // somewhere.
  std::unordered_map<const Rule*, bool> may_match_;
  const Rule* last_placed_query_ = nullptr;
  bool last_placed_ = false;
  // What the analysis of stop rules found of each utility it reached (by
  // its rule): whether it answers the same wherever it is evaluated
  // (`context_free`), and what that depends on.
  struct UtilityContext {
    // On a loop of utilities (through any rule, stop rules included).
    bool cyclic = false;
    // Reaches a utility with constraints or transforms.
    bool reaches_opaque = false;
    bool context_free = false;
    // Reaches (or is) a utility that is not context free.
    bool reaches_dependent = false;
  };
  // Fills contexts_ for the utilities `stop` reaches and stops_unevaluated_
  // for `stop`.
  void analyse_contexts(const Rule& stop);
  std::unordered_map<const Rule*, UtilityContext> contexts_;
  std::unordered_map<const Rule*, bool> stops_unevaluated_;
  const Rule* last_stop_query_ = nullptr;
  bool last_stop_unevaluated_ = false;
  const Rule* last_unmatchable_query_ = nullptr;
  bool last_unmatchable_ = false;
  std::unordered_map<const Rule*, bool> searches_;
  std::unordered_map<const Rule*, bool> env_free_;

  AncestorPath path_;
  EvaluationStack stack_;
  UtilityAnswerTable answers_;
  OutcomeMemo memo_{stack_};
  ForwardSearches forward_;
  WorkBudget unlimited_work_;
  WorkBudget* work_ = &unlimited_work_;
  bool labels_related_ = true;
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
