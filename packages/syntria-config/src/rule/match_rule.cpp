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

std::size_t secondary_length(const CaptureEnv& env) {
  auto it = env.list_captures.find(kSecondaryLabel);
  return it == env.list_captures.end() ? 0 : it->second.size();
}

}  // namespace

CaptureEnv deciding_captures(const CaptureEnv& env) {
  CaptureEnv out;
  out.single_captures = env.single_captures;
  for (const auto& [name, nodes] : env.list_captures) {
    if (name != kSecondaryLabel) out.list_captures.emplace(name, nodes);
  }
  return out;
}

std::size_t captures_fingerprint(const CaptureEnv& env) {
  // A sum of per-entry hashes, so the maps' iteration order does not count.
  std::size_t sum = 0;
  for (const auto& [name, node] : env.single_captures) {
    sum += std::hash<std::string_view>{}(name) * 31u ^ std::hash<const void*>{}(node.id());
  }
  for (const auto& [name, nodes] : env.list_captures) {
    if (name == kSecondaryLabel) continue;
    std::size_t h = std::hash<std::string_view>{}(name) + 0x9e3779b97f4a7c15ull;
    for (const SyntaxNode& node : nodes) h = h * 1099511628211ull ^ std::hash<const void*>{}(node.id());
    sum += h;
  }
  return sum;
}

bool same_deciding_captures(const CaptureEnv& a, const CaptureEnv& b) {
  if (a.single_captures != b.single_captures) return false;
  auto count = [](const CaptureEnv& env) {
    return env.list_captures.size() - (env.list_captures.count(kSecondaryLabel) ? 1 : 0);
  };
  if (count(a) != count(b)) return false;
  for (const auto& [name, nodes] : a.list_captures) {
    if (name == kSecondaryLabel) continue;
    auto it = b.list_captures.find(name);
    if (it == b.list_captures.end() || it->second != nodes) return false;
  }
  return true;
}

namespace {

// Adds to `env` what an earlier evaluation recorded in `entry`: its single
// captures (which must agree with those already held), the list captures
// `env` lacks, the "secondary" nodes it appended and its transformed texts.
// False when a single capture disagrees.
bool replay_captures(const UtilityEntry& entry, CaptureEnvHandle& env) {
  const CaptureEnv& recorded = entry.captures;
  if (recorded.empty()) return true;
  CaptureEnv& out = env.make_owned();
  for (const auto& [name, captured] : recorded.single_captures) {
    if (!insert_single_capture(out, name, captured)) return false;
  }
  for (const auto& [name, nodes] : recorded.list_captures) {
    if (name != kSecondaryLabel) {
      out.list_captures.try_emplace(name, nodes);
      continue;
    }
    for (std::size_t i = entry.secondary_from; i < nodes.size(); ++i) add_secondary_label(out, nodes[i]);
  }
  for (const auto& [name, text] : recorded.transformed_values) out.transformed_values.insert_or_assign(name, text);
  return true;
}

// Evaluates `utility` (a local utility rule, or the rule of a global
// prepared rule when `prepared` is given) at `node`, at most once per match:
// re-entering a pair still being evaluated answers no match, re-entering a
// finished one replays its answer.
std::optional<SyntaxNode> match_utility_once(const Rule& utility, const PreparedRule* prepared,
                                             const SyntaxNode& node, CaptureEnvHandle& env,
                                             MatchScope& scope) {
  auto evaluate = [&]() {
    return prepared ? match_prepared_in(*prepared, node, env, nullptr, scope)
                    : match_rule_in(utility, node, env, scope);
  };
  const CaptureEnv& incoming = env.read();
  auto [entry, fresh] =
      scope.utility_entry(UtilityKey{&utility, node.id(), captures_fingerprint(incoming)});
  if (!fresh) {
    // Two different environments with one fingerprint: answer this one
    // without the memo rather than with the other's answer.
    if (!same_deciding_captures(entry->entered_with, incoming)) return evaluate();
    if (entry->state != UtilityEntry::State::Matched) return std::nullopt;
    if (!replay_captures(*entry, env)) return std::nullopt;
    return entry->reported;
  }
  entry->entered_with = deciding_captures(incoming);
  const std::size_t secondary_from = secondary_length(incoming);
  std::optional<SyntaxNode> reported = evaluate();
  if (!reported) {
    entry->state = UtilityEntry::State::Failed;
    return std::nullopt;
  }
  entry->state = UtilityEntry::State::Matched;
  entry->reported = *reported;
  entry->captures = env.read();
  entry->secondary_from = secondary_from;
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
