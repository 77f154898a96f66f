// Matching a built rule at one node: the dispatch over the variants, the
// atomic and composite rules, and `matches` with its guard against utilities
// that loop.
//
// Rule evaluations nest as deeply as rules and utilities do, so the
// dispatcher keeps a small frame: every variant with locals of its own is
// matched out of line.
#include <re2/re2.h>

#include "rule/match_scope.h"
#include "syntria-config/rule/deserialize_env.h"
#include "syntria-core/match_tree/match_node.h"

namespace syntria {

namespace rule_match {

namespace {

[[gnu::noinline]] bool regex_matches(const re2::RE2& regex, const SyntaxNode& node) {
  const std::string_view text = node.text();
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
}

[[gnu::noinline]] bool range_matches(const RangeRule& range, const SyntaxNode& node) {
  const std::string& source = node.tree().text();
  return node.start_point().row == range.start_line && node.end_point().row == range.end_line &&
         char_column_of(source, node.start_byte()) == range.start_column &&
         char_column_of(source, node.end_byte()) == range.end_column;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_all(const CompositeRule& all, const SyntaxNode& node, CaptureEnvHandle& env,
                                    MatchScope& scope) {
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
                                    MatchScope& scope) {
  if (any.kinds && !kind_set_contains(*any.kinds, node.kind_id())) return std::nullopt;
  for (const Rule& member : any.rules) {
    CaptureEnvHandle working = CaptureEnvHandle::borrowing(env.read());
    if (!match_rule_in(member, node, working, scope)) continue;
    if (working.is_owned()) env.replace(working.take());
    return node;
  }
  return std::nullopt;
}

const std::vector<SyntaxNode>* secondary_of(const CaptureEnv& env) {
  auto it = env.list_captures.find(kSecondaryLabel);
  return it == env.list_captures.end() ? nullptr : &it->second;
}

std::size_t list_count_without_secondary(const CaptureEnv& env) {
  return env.list_captures.size() - (secondary_of(env) ? 1 : 0);
}

// True when `a` and `b` hold the same captures apart from "secondary",
// which no rule reads: a rule then answers the same in both.
bool same_bindings(const CaptureEnv& a, const CaptureEnv& b) {
  if (a.single_captures != b.single_captures || a.transformed_values != b.transformed_values) return false;
  if (list_count_without_secondary(a) != list_count_without_secondary(b)) return false;
  for (const auto& [name, nodes] : a.list_captures) {
    if (name == kSecondaryLabel) continue;
    auto it = b.list_captures.find(name);
    if (it == b.list_captures.end() || it->second != nodes) return false;
  }
  return true;
}

// Leaves in `env` what `answer` left: its captures, and after the
// "secondary" nodes `env` holds, those the evaluation appended.
void replay_captures(const UtilityAnswer& answer, CaptureEnvHandle& env) {
  const std::vector<SyntaxNode>* before = secondary_of(answer.before);
  const std::vector<SyntaxNode>* after = secondary_of(answer.after);
  const std::size_t from = before ? before->size() : 0;
  const bool appends = after && after->size() > from;
  if (!appends && same_bindings(answer.after, env.read())) return;
  CaptureEnv& out = env.make_owned();
  std::vector<SyntaxNode> secondary;
  if (const std::vector<SyntaxNode>* held = secondary_of(out)) secondary = *held;
  out.single_captures = answer.after.single_captures;
  out.transformed_values = answer.after.transformed_values;
  out.list_captures = answer.after.list_captures;
  out.list_captures.erase(std::string(kSecondaryLabel));
  if (!secondary.empty()) out.list_captures.emplace(std::string(kSecondaryLabel), std::move(secondary));
  if (appends) {
    for (std::size_t i = from; i < after->size(); ++i) add_secondary_label(out, (*after)[i]);
  }
}

// Clears the in-progress mark of a utility entry on every path.
class ActiveMark {
 public:
  explicit ActiveMark(UtilityEntry& entry) : entry_(entry) { entry_.active = true; }
  ~ActiveMark() { entry_.active = false; }
  ActiveMark(const ActiveMark&) = delete;
  ActiveMark& operator=(const ActiveMark&) = delete;

 private:
  UtilityEntry& entry_;
};

// Evaluates `utility` (a local utility rule, or the rule of a global
// prepared rule when `prepared` is given) at `node`, once per match for
// each set of captures it meets there: re-entering a pair still being
// evaluated answers no match, re-entering a finished one with the same
// captures replays its answer.
std::optional<SyntaxNode> match_utility_once(const Rule& utility, const PreparedRule* prepared,
                                             const SyntaxNode& node, CaptureEnvHandle& env,
                                             MatchScope& scope) {
  UtilityEntry& entry = scope.utility_entry(UtilityKey{&utility, node.id()});
  if (entry.active) return std::nullopt;
  for (const UtilityAnswer& answer : entry.answers) {
    if (!same_bindings(answer.before, env.read())) continue;
    replay_captures(answer, env);
    return answer.reported;
  }
  // The answer is filled in place, off this frame: evaluations nest deeply.
  // No other evaluation of this pair can start while it is marked active.
  const std::size_t slot = entry.answers.size();
  entry.answers.emplace_back().before = env.read();
  std::optional<SyntaxNode> reported;
  {
    ActiveMark mark(entry);
    reported = prepared ? match_prepared_in(*prepared, node, env, nullptr, scope)
                        : match_rule_in(utility, node, env, scope);
  }
  UtilityAnswer& answer = entry.answers[slot];
  answer.after = env.read();
  answer.reported = reported;
  return reported;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_utility(const UtilityReference& reference, const SyntaxNode& node,
                                        CaptureEnvHandle& env, MatchScope& scope) {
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
                                                     MatchScope& scope) {
  if (match_rule_in(inner, node, env, scope)) return std::nullopt;
  return node;
}

std::optional<SyntaxNode> when(bool matched, const SyntaxNode& node) {
  if (!matched) return std::nullopt;
  return node;
}

}  // namespace

std::optional<SyntaxNode> match_rule_in(const Rule& rule, const SyntaxNode& node, CaptureEnvHandle& env,
                                        MatchScope& scope) {
  ScopeLevel level(scope);
  if (!level.entered()) return std::nullopt;
  switch (rule.tag()) {
    case RuleTag::Pattern: return match_pattern_with_env(rule.get<RuleTag::Pattern>(), node, env);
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

std::optional<MatchedNode> match_rule_at_in(const Rule& rule, const SyntaxNode& node, MatchScope& scope) {
  CaptureEnvHandle env;
  std::optional<SyntaxNode> reported = match_rule_in(rule, node, env, scope);
  if (!reported) return std::nullopt;
  return MatchedNode{*reported, env.take()};
}

bool stop_rule_matches(const Rule& stop, const SyntaxNode& node, MatchScope& scope) {
  CaptureEnvHandle env;
  return match_rule_in(stop, node, env, scope).has_value();
}

}  // namespace rule_match

std::optional<MatchedNode> match_rule_at(const Rule& rule, const SyntaxNode& node) {
  rule_match::MatchScope scope;
  return rule_match::match_rule_at_in(rule, node, scope);
}

std::optional<SyntaxNode> match_rule_with_env(const Rule& rule, const SyntaxNode& node, CaptureEnvHandle& env) {
  rule_match::MatchScope scope;
  return rule_match::match_rule_in(rule, node, env, scope);
}

}  // namespace syntria
