// Matching a prepared rule at one node (kind set, rule, constraints,
// transforms), and the rule scans that run it over a subtree in pre-order
// and hand out node ids of a parsed root.
#include "syntria-config/rule/match_prepared.h"

#include "rule/match_state.h"
#include "syntria-config/rule/prepared_rule.h"
#include "syntria-config/transform/trans.h"
#include "syntria-core/node_store.h"

namespace syntria {

namespace rule_match {

namespace {

// Every single capture that a constraint names must match it; constraint
// rules see the captures of those checked before them, and what they
// capture stays in the match. List captures are never checked.
bool constraints_hold(const PreparedRule& rule, CaptureEnvHandle& env, MatchState& scope) {
  if (rule.constraints.empty()) return true;
  CaptureEnvHandle working = CaptureEnvHandle::borrowing(env.read());
  for (const auto& [name, captured] : env.read().single_captures) {
    auto constraint = rule.constraints.find(name);
    if (constraint == rule.constraints.end()) continue;
    if (!match_rule_in(constraint->second, captured, working, scope)) return false;
  }
  if (working.is_owned()) env.replace(working.take());
  return true;
}

void run_transforms(const PreparedRule& rule, const SyntaxNode& node, CaptureEnvHandle& env,
                    const CaptureEnv* enclosing, MatchState& scope) {
  CaptureEnv& own = env.make_owned();
  CaptureEnv snapshot;
  if (!enclosing) {
    snapshot = own;
    enclosing = &snapshot;
  }
  TransformContext context{rule.registration.rewriters.get(), own, *enclosing,
                           TransformOutput{&scope.work_budget(), transform_output_limit(node.tree().text().size())}};
  for (const TransformStep& step : *rule.transforms) {
    if (scope.out_of_work()) return;
    apply_transform(step, step.name, context);
  }
}

}  // namespace

std::optional<SyntaxNode> match_prepared_in(const PreparedRule& rule, const SyntaxNode& node,
                                            CaptureEnvHandle& env, const CaptureEnv* enclosing,
                                            MatchState& scope) {
  if (rule.kinds && !kind_set_contains(*rule.kinds, node.kind_id())) return std::nullopt;
  std::optional<SyntaxNode> reported = match_rule_in(rule.rule, node, env, scope);
  if (!reported) return std::nullopt;
  if (rule.constraints.empty() && !rule.transforms) return reported;
  env.make_owned();
  if (!constraints_hold(rule, env, scope)) return std::nullopt;
  if (rule.transforms) run_transforms(rule, node, env, enclosing, scope);
  return reported;
}

}  // namespace rule_match

std::optional<SyntaxNode> match_prepared_rule_with_env(const PreparedRule& rule, const SyntaxNode& node,
                                                       CaptureEnvHandle& env, const CaptureEnv* enclosing) {
  const std::shared_ptr<const rule_match::RuleAnalysis> analysis = rule_match::analysis_for(rule);
  rule_match::MatchState scope(*analysis);
  return rule_match::match_prepared_in(rule, node, env, enclosing, scope);
}

std::optional<MatchedNode> match_prepared_rule_at(const PreparedRule& rule, const SyntaxNode& node) {
  CaptureEnvHandle env;
  std::optional<SyntaxNode> reported = match_prepared_rule_with_env(rule, node, env, nullptr);
  if (!reported) return std::nullopt;
  return MatchedNode{*reported, env.take()};
}

namespace {

// The scans hand out node ids and drop each match's environment.
std::shared_ptr<rule_match::MatchState> id_scan_state(const rule_match::RuleAnalysis& analysis, WorkBudget* budget) {
  auto scope = std::make_shared<rule_match::MatchState>(analysis);
  scope->stop_labelling_related();
  if (budget) scope->use_work_budget(*budget);
  return scope;
}

}  // namespace

RuleMatchIter::RuleMatchIter(const SyntaxNode& start, std::shared_ptr<const PreparedRule> rule,
                             const ParsedRoot& root, WorkBudget* budget)
    : owner_(std::move(rule)),
      rule_(owner_.get()),
      root_(&root),
      walk_(start, rule_->kinds),
      analysis_(rule_match::analysis_for(*rule_)),
      state_(id_scan_state(*analysis_, budget)) {}

RuleMatchIter::RuleMatchIter(const SyntaxNode& start, const PreparedRule& rule, const ParsedRoot& root,
                             WorkBudget* budget)
    : rule_(&rule),
      root_(&root),
      walk_(start, rule.kinds),
      analysis_(rule_match::analysis_for(rule)),
      state_(id_scan_state(*analysis_, budget)) {}

bool RuleMatchIter::out_of_work() const { return state_->out_of_work(); }

namespace {

// The node reported by the next match of the scan, each tried from a
// fresh environment that is released afterwards. A rule that can match
// nowhere is not tried: what a failed match leaves is dropped, and what it
// would have remembered for the scan holds wherever it is asked, so the
// answer is the same. That judgement was made when the rule was built, so
// that the scans of many small files do not each walk a large rule again.
std::optional<SyntaxNode> next_match(RuleMatchIter& iter) {
  rule_match::MatchState& scope = iter.match_state();
  if (!scope.analysis().tried_by_scans()) return std::nullopt;
  while (std::optional<SyntaxNode> candidate = iter.walk().next_candidate()) {
    CaptureEnvHandle env;
    std::optional<SyntaxNode> reported = rule_match::match_prepared_in(iter.rule(), *candidate, env, nullptr, scope);
    scope.end_match();
    // A match completed past the budget may rest on answers cut short.
    if (scope.out_of_work()) return std::nullopt;
    if (reported) return reported;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> next_match_node_id(RuleMatchIter& iter) {
  std::optional<SyntaxNode> reported = next_match(iter);
  if (!reported) return std::nullopt;
  return node_id_for(iter.root(), *reported);
}

std::optional<SyntaxNode> next_scan_match(RuleMatchIter& iter) { return next_match(iter); }

}  // namespace syntria
