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
// - the analysis of the rules it evaluates (analysis.h), found when the
//   rule was prepared and only read here.
//
// A scope belongs to one thread. The matcher changes its parts through
// their operations; end_match() ends a match of the scan and drops what
// holds only within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "rule/analysis.h"
#include "rule/ancestor_path.h"
#include "rule/evaluation_stack.h"
#include "rule/forward_search.h"
#include "rule/evaluation_outcome.h"
#include "rule/outcome_memo.h"
#include "rule/utility_answers.h"
#include "syntria-config/rule/built_rule.h"
#include "syntria-core/work_budget.h"

namespace syntria::rule_match {

class MatchState {
 public:
  // A scope that reads the facts of the rules it evaluates from
  // `analysis`, which must outlive it.
  explicit MatchState(const RuleAnalysis& analysis) : analysis_(&analysis) {}
  // Not copyable or movable: its parts refer to each other.
  MatchState(const MatchState&) = delete;
  MatchState& operator=(const MatchState&) = delete;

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

  // ---- the facts of the rules ----

  // The facts of the rules the scope evaluates, found once when the rule
  // was prepared.
  const RuleAnalysis& analysis() const { return *analysis_; }

  // How an evaluation of `rule` from `env` may be remembered; `opaque`:
  // the rule is evaluated with constraints or transforms.
  OutcomeKeyBasis key_basis(const Rule& rule, const CaptureEnv& env, bool opaque = false) const {
    return key_basis_with(opaque ? nullptr : analysis_->names_of(rule), env);
  }

 private:
  const RuleAnalysis* analysis_;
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
                                        MatchState& scope);

// match_rule_at within `scope`: a fresh environment, dropped on no match.
std::optional<MatchedNode> match_rule_at_in(const Rule& rule, const SyntaxNode& node, MatchState& scope);

// True when `stop` matches `node` in an environment of its own.
bool stop_rule_matches(const Rule& stop, const SyntaxNode& node, MatchState& scope);

// match_prepared_rule_with_env within `scope`.
std::optional<SyntaxNode> match_prepared_in(const PreparedRule& rule, const SyntaxNode& node,
                                            CaptureEnvHandle& env, const CaptureEnv* enclosing,
                                            MatchState& scope);

// The search of a relational rule (relational_match.cpp): the first
// candidate of the relation at `node` that the inner rule matches (the
// related node), labelled nowhere; nothing when there is none.
std::optional<SyntaxNode> find_related(RuleTag tag, const RelationalRule& relation, const SyntaxNode& node,
                                       CaptureEnvHandle& env, MatchState& scope);

// A relational rule: `node` when find_related finds a related node, which
// is labelled "secondary" in `env`.
std::optional<SyntaxNode> match_relation(RuleTag tag, const RelationalRule& relation, const SyntaxNode& node,
                                         CaptureEnvHandle& env, MatchState& scope);

// The nthChild rule (nth_child.cpp).
std::optional<SyntaxNode> match_nth_child(const NthChildRule& rule, const SyntaxNode& node,
                                          CaptureEnvHandle& env, MatchState& scope);

}  // namespace syntria::rule_match
