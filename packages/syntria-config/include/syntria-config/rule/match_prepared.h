// Matching a prepared rule: at one node, and as a scan of the nodes below
// one node of a parsed root.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "syntria-config/rule/built_rule.h"
#include "syntria-core/capture_env.h"
#include "syntria-core/find.h"
#include "syntria-core/tree_sitter.h"
#include "syntria-core/work_budget.h"

namespace syntria {

struct PreparedRule;
class ParsedRoot;
namespace rule_match {
class MatchState;
class RuleAnalysis;
}

// Matches a whole prepared rule at `node` with the captures `env` holds:
// the kind set, the rule, the constraints on single captures (list captures
// are never checked), then the transforms, which never make the match fail.
// `enclosing` is the environment the rewriters of a rewrite transform see;
// when none is given, a copy of the match's captures taken before the first
// transform. On a match `env` holds the rule's captures, those the
// constraint rules made, and every transform result; on no match it may
// hold partial captures (callers drop it).
std::optional<SyntaxNode> match_prepared_rule_with_env(const PreparedRule& rule, const SyntaxNode& node,
                                                       CaptureEnvHandle& env,
                                                       const CaptureEnv* enclosing = nullptr);

// match_prepared_rule_with_env from no captures and no enclosing
// environment: the reported node with the captures, or nothing.
std::optional<MatchedNode> match_prepared_rule_at(const PreparedRule& rule, const SyntaxNode& node);

// ---- Rule scans ----

// A pre-order search with a prepared rule below one node of a parsed root,
// yielding node ids of that root. It holds the prepared rule either by a
// shared reference (the rule must outlive the iterator) or by sharing its
// ownership, and uses the rule's kind set to skip nodes before matching.
// The root and its trees must outlive the iterator. One thread at a time.
//
// A scan given a WorkBudget spends it on every rule evaluation, search
// step, list entry and transform byte of its matches (see work_budget.h);
// once it is spent the scan reports no more matches and out_of_work()
// tells so: the matches it reported are then not the scan's answer and
// are to be dropped. Without a budget a scan is not bounded.
class RuleMatchIter {
 public:
  // Shares ownership of `rule`. `budget`, when given, must outlive the
  // iterator.
  RuleMatchIter(const SyntaxNode& start, std::shared_ptr<const PreparedRule> rule, const ParsedRoot& root,
                WorkBudget* budget = nullptr);
  // Refers to `rule`, which the caller keeps alive.
  RuleMatchIter(const SyntaxNode& start, const PreparedRule& rule, const ParsedRoot& root,
                WorkBudget* budget = nullptr);

  FindAllIter& walk() { return walk_; }
  const PreparedRule& rule() const { return *rule_; }
  const ParsedRoot& root() const { return *root_; }
  // What the matches of the scan share: answers that depend on the rule and
  // the node alone, kept until the iterator is dropped.
  rule_match::MatchState& match_state() { return *state_; }
  // True once the scan's budget is spent: it has stopped short.
  bool out_of_work() const;

 private:
  std::shared_ptr<const PreparedRule> owner_;
  const PreparedRule* rule_;
  const ParsedRoot* root_;
  FindAllIter walk_;
  // The facts of the rule the match state reads, current when the scan began.
  std::shared_ptr<const rule_match::RuleAnalysis> analysis_;
  std::shared_ptr<rule_match::MatchState> state_;
};

// The id (node_id_for, registering it when new) of the node reported by
// the next match in walk order, each candidate matched as
// match_prepared_rule_with_env does from a fresh environment; nothing once
// the walk has ended, and on every later call. Each node is tried once, so
// no id comes twice.
std::optional<std::uint32_t> next_match_node_id(RuleMatchIter& iter);

// The same scan, giving the reported node itself and registering nothing
// in the root's node store: the rule search makes each record from the
// node as its match is found.
std::optional<SyntaxNode> next_scan_match(RuleMatchIter& iter);

}  // namespace syntria
