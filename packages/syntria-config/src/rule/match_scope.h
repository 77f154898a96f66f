// The state of one match in progress, shared by every rule evaluation inside
// it: how deeply evaluations nest, and which (utility, node) pairs have been
// entered, so that documents whose utilities loop through relations end.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "syntria-config/rule.h"

namespace syntria::rule_match {

// What one evaluation of a utility at a node answered.
struct UtilityEntry {
  enum class State : std::uint8_t { Active, Failed, Matched };
  State state = State::Active;
  // Matched only: the reported node and the captures after the evaluation.
  SyntaxNode reported;
  CaptureEnv captures;
  // Matched only: the length of the "secondary" list when it was entered;
  // later entries are what the evaluation added.
  std::size_t secondary_from = 0;
  // The captures the evaluation started from, without the "secondary"
  // label (see UtilityKey); compared on every later lookup so that two
  // environments with one fingerprint never share an answer.
  CaptureEnv entered_with;
};

// A utility evaluated at a node from one set of captures. The answer of a
// utility depends on the captures it starts from (a repeated meta-variable
// must agree with the one already held), so the fingerprint of those
// captures is part of the key. The "secondary" label is left out: it only
// collects related nodes for the caller and never decides a match, and
// leaving it out keeps a utility that reaches itself through relations
// meeting the same key again, which ends the loop.
struct UtilityKey {
  const Rule* utility;
  const void* node;
  std::size_t captures;
  bool operator==(const UtilityKey&) const = default;
};
struct UtilityKeyHash {
  std::size_t operator()(const UtilityKey& key) const {
    return (std::hash<const void*>{}(key.utility) * 31u ^ std::hash<const void*>{}(key.node)) * 31u ^
           key.captures;
  }
};

// The captures of `env` that decide matches: its single captures and its
// list captures other than "secondary".
CaptureEnv deciding_captures(const CaptureEnv& env);

// An order-independent fingerprint of deciding_captures(env).
std::size_t captures_fingerprint(const CaptureEnv& env);

// True when `a` and `b` hold the same deciding captures.
bool same_deciding_captures(const CaptureEnv& a, const CaptureEnv& b);

class MatchScope {
 public:
  // Enters one rule evaluation; false when that would nest deeper than
  // kMaxMatchDepth (the evaluation then answers no match). Every true
  // answer is paired with leave().
  bool enter() {
    if (depth_ >= kMaxMatchDepth) return false;
    ++depth_;
    return true;
  }
  void leave() { --depth_; }

  // The entry of `key`, and whether it was made by this call. References
  // stay valid while the scope lives.
  std::pair<UtilityEntry*, bool> utility_entry(const UtilityKey& key) {
    if (!utilities_) utilities_ = std::make_unique<std::unordered_map<UtilityKey, UtilityEntry, UtilityKeyHash>>();
    auto [it, inserted] = utilities_->try_emplace(key);
    return {&it->second, inserted};
  }

 private:
  std::size_t depth_ = 0;
  // Made at the first utility evaluation: most matches use none.
  std::unique_ptr<std::unordered_map<UtilityKey, UtilityEntry, UtilityKeyHash>> utilities_;
};

// One nesting level of evaluation, left when destroyed.
class ScopeLevel {
 public:
  explicit ScopeLevel(MatchScope& scope) : scope_(scope), entered_(scope.enter()) {}
  ~ScopeLevel() {
    if (entered_) scope_.leave();
  }
  ScopeLevel(const ScopeLevel&) = delete;
  ScopeLevel& operator=(const ScopeLevel&) = delete;
  bool entered() const { return entered_; }

 private:
  MatchScope& scope_;
  bool entered_;
};

// match_rule_with_env within `scope`.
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

// The relational rules (relational_match.cpp): the inner rule's first match
// among the candidates of the relation, labelled "secondary" in `env`.
std::optional<SyntaxNode> match_relation(RuleTag tag, const RelationalRule& relation, const SyntaxNode& node,
                                         CaptureEnvHandle& env, MatchScope& scope);

// The nthChild rule (nth_child.cpp).
std::optional<SyntaxNode> match_nth_child(const NthChildRule& rule, const SyntaxNode& node,
                                          CaptureEnvHandle& env, MatchScope& scope);

}  // namespace syntria::rule_match
