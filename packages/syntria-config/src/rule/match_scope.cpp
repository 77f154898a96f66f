// What a match scope finds of the rules it meets: the names they read,
// whether they search, read captures, can match or need evaluating as stop
// rules; and how an evaluation of a rule is keyed.
#include "rule/match_scope.h"

#include <algorithm>
#include <unordered_set>

#include "syntria-config/rule/deserialize_env.h"

namespace syntria::rule_match {

bool MatchScope::searches(const Rule& rule) {
  if (auto it = searches_.find(&rule); it != searches_.end()) return it->second;
  bool found = false;
  std::vector<const Rule*> pending{&rule};
  while (!pending.empty() && !found) {
    const Rule& current = *pending.back();
    pending.pop_back();
    switch (current.tag()) {
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows:
      case RuleTag::Matches: found = true; break;
      case RuleTag::NthChild: found = current.get<RuleTag::NthChild>().of_rule != nullptr; break;
      default: for_each_nested_rule(current, [&](const Rule& nested) { pending.push_back(&nested); });
    }
  }
  searches_.emplace(&rule, found);
  return found;
}

namespace {

bool pattern_names_meta_var(const Pattern& pattern) {
  for (const PatternElement& element : pattern.elements) {
    if (element.kind != PatternElement::Kind::MetaVar) continue;
    const MetaVarSpec::Kind kind = element.spec.kind;
    if (kind == MetaVarSpec::Kind::Capture || kind == MetaVarSpec::Kind::EllipsisCapture) return true;
  }
  return false;
}

// The rule a `matches` evaluates: the local utility, else the global one;
// none (matching nothing) when neither exists. A global utility with
// constraints or transforms is opaque: what it captures depends on more
// than its rule.
struct UtilityTarget {
  const Rule* rule = nullptr;
  bool opaque = false;
};

UtilityTarget utility_target_of(const UtilityReference& reference) {
  {
    const std::shared_ptr<const UtilityMap> local = resolve_local_utilities(reference);
    if (auto it = local->find(reference.id); it != local->end()) return {&it->second, false};
  }
  const std::shared_ptr<const PreparedRuleMap> global = resolve_global_utilities(reference);
  if (auto it = global->find(reference.id); it != global->end() && it->second) {
    const PreparedRule& prepared = *it->second;
    return {&prepared.rule, !prepared.constraints.empty() || prepared.transforms.has_value()};
  }
  return {};
}

}  // namespace

bool MatchScope::env_free(const Rule& rule) {
  if (auto it = env_free_.find(&rule); it != env_free_.end()) return it->second;
  // Every rule reachable from `rule` through members, inner rules, ofRule
  // and utility references (each once: utilities may refer to each other
  // in loops through relations) must leave the environment alone.
  bool free = true;
  std::unordered_set<const Rule*> seen{&rule};
  std::vector<const Rule*> pending{&rule};
  auto visit = [&](const Rule& next) {
    if (seen.insert(&next).second) pending.push_back(&next);
  };
  while (!pending.empty() && free) {
    const Rule& current = *pending.back();
    pending.pop_back();
    if (auto it = env_free_.find(&current); it != env_free_.end()) {
      free = it->second;
      continue;
    }
    switch (current.tag()) {
      case RuleTag::Pattern: free = !pattern_names_meta_var(current.get<RuleTag::Pattern>()); break;
      case RuleTag::Kind:
      case RuleTag::Regex:
      case RuleTag::Range: break;
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows: visit(*current.relation()->rule); break;
      case RuleTag::Matches: {
        const UtilityTarget target = utility_target_of(current.get<RuleTag::Matches>());
        if (target.opaque) {
          free = false;
        } else if (target.rule) {
          visit(*target.rule);
        }
        break;
      }
      default: for_each_nested_rule(current, visit);
    }
  }
  if (free) {
    for (const Rule* reached : seen) env_free_.emplace(reached, true);
  } else {
    env_free_.emplace(&rule, false);
  }
  return free;
}

namespace {

// The utilities reachable from one utility and the rules of their bodies
// (a body: the rules reachable from a utility's rule without passing
// through a `matches`), as the analysis of never_matches sees them.
struct ReachedRules {
  std::vector<const Rule*> rules;
  std::unordered_map<const Rule*, std::uint32_t> index;
  std::uint32_t add(const Rule& rule) {
    auto [it, added] = index.emplace(&rule, static_cast<std::uint32_t>(rules.size()));
    if (added) rules.push_back(&rule);
    return it->second;
  }
};

}  // namespace

bool MatchScope::never_matches(const Rule& utility) {
  if (&utility == last_unmatchable_query_) return last_unmatchable_;
  if (auto it = never_matches_.find(&utility); it != never_matches_.end()) {
    last_unmatchable_query_ = &utility;
    last_unmatchable_ = it->second.never;
    return it->second.never;
  }
  // Every rule reachable from `utility`, stop rules and the rules under
  // `not` included; then two propagations over them, each rule visited
  // once:
  // - which rules can match somewhere, in the least fixed point: a kind,
  //   regex, range, nthChild, `not` or non-empty pattern may; a relation
  //   when its inner rule may (whatever its stop rule and field); `all`
  //   when every member may, `any` when one may (neither when its kinds
  //   are none); a `matches` when its utility may, never when the utility
  //   does not exist. Every match found by evaluation is derived this way
  //   from matches found before it (a loop cut short answers no match), so
  //   a rule that may not, matches nowhere, in any match.
  // - which utilities that match nowhere reach only utilities that match
  //   nowhere: their evaluations answer no match wherever they run, and
  //   leave the captures as they found them and label nothing (a rule that
  //   matches nowhere fails inside `all` or `any`, through relations and
  //   utilities whose inner rules fail likewise, or as an empty pattern;
  //   `not` and nthChild, which may leave captures when they fail, may
  //   match). Nothing they would evaluate answers otherwise in any
  //   context, so skipping them changes no answer of this match or a later
  //   one, even where their answers would have been replayed.
  // A utility analysed before was analysed with everything it reaches: it
  // is taken as found then and not walked again, so that the utilities of
  // a document, asked for in any order, are walked once in all.
  ReachedRules reached;
  std::vector<std::vector<std::uint32_t>> dependents;  // rule -> rules whose match it may make possible
  std::vector<std::uint32_t> needed;                   // members still to become possible
  std::vector<std::vector<std::uint32_t>> reaches;     // utility -> utilities its body names
  std::vector<bool> reaches_evaluated;                 // utility -> its body names one analysed before that runs
  std::vector<std::uint32_t> possible;                 // worklist
  std::vector<bool> may_match;
  const std::uint32_t start = reached.add(utility);
  std::vector<std::uint32_t> utilities{start};
  // The body of each utility, walked with the utility it belongs to.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{{start, start}};
  auto grow = [&](std::size_t size) {
    dependents.resize(size);
    needed.resize(size, 0);
    reaches.resize(size);
    reaches_evaluated.resize(size, false);
    may_match.resize(size, false);
  };
  grow(1);
  constexpr std::uint32_t kNever = UINT32_MAX;
  while (!pending.empty()) {
    // Plain names: the lambda below captures them.
    const std::uint32_t at = pending.back().first;
    const std::uint32_t owner = pending.back().second;
    pending.pop_back();
    ++analysed_rules_;
    const Rule& rule = *reached.rules[at];
    auto nested = [&](const Rule& inner, bool enables) {
      const std::size_t before = reached.rules.size();
      const std::uint32_t i = reached.add(inner);
      if (reached.rules.size() != before) {
        grow(reached.rules.size());
        pending.emplace_back(i, owner);
      }
      if (enables) dependents[i].push_back(at);
    };
    switch (rule.tag()) {
      case RuleTag::Pattern: needed[at] = rule.get<RuleTag::Pattern>().elements.empty() ? kNever : 0; break;
      case RuleTag::Kind:
      case RuleTag::Regex:
      case RuleTag::Range: needed[at] = 0; break;
      case RuleTag::NthChild:
      case RuleTag::Not:
        needed[at] = 0;
        for_each_nested_rule(rule, [&](const Rule& inner) { nested(inner, false); });
        break;
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows: {
        const RelationalRule& relation = *rule.relation();
        needed[at] = 1;
        nested(*relation.rule, true);
        if (relation.stop_by.rule) nested(*relation.stop_by.rule, false);
        break;
      }
      case RuleTag::All:
      case RuleTag::Any: {
        const CompositeRule& composite = *rule.composite();
        const bool all = rule.tag() == RuleTag::All;
        if (composite.kinds && composite.kinds->empty()) {
          needed[at] = kNever;
        } else if (all) {
          needed[at] = static_cast<std::uint32_t>(composite.rules.size());
        } else {
          needed[at] = composite.rules.empty() ? kNever : 1;
        }
        for (const Rule& member : composite.rules) nested(member, true);
        break;
      }
      case RuleTag::Matches: {
        const UtilityTarget target = utility_target_of(rule.get<RuleTag::Matches>());
        if (!target.rule) {
          needed[at] = kNever;
          break;
        }
        if (auto known = never_matches_.find(target.rule); known != never_matches_.end()) {
          needed[at] = known->second.may_match ? 0 : kNever;
          if (!known->second.never) reaches_evaluated[owner] = true;
          break;
        }
        needed[at] = 1;
        const std::size_t before = reached.rules.size();
        const std::uint32_t i = reached.add(*target.rule);
        if (reached.rules.size() != before) {
          grow(reached.rules.size());
          pending.emplace_back(i, i);
          utilities.push_back(i);
        }
        dependents[i].push_back(at);
        reaches[owner].push_back(i);
        break;
      }
    }
    if (needed[at] == 0) possible.push_back(at);
  }
  while (!possible.empty()) {
    const std::uint32_t at = possible.back();
    possible.pop_back();
    if (may_match[at]) continue;
    may_match[at] = true;
    for (const std::uint32_t dependent : dependents[at]) {
      if (may_match[dependent] || needed[dependent] == 0 || needed[dependent] == kNever) continue;
      if (--needed[dependent] == 0) possible.push_back(dependent);
    }
  }
  // Utilities that match nowhere and reach only such utilities: a greatest
  // fixed point, from every utility that matches nowhere down.
  std::vector<std::vector<std::uint32_t>> reached_by(reached.rules.size());
  for (const std::uint32_t u : utilities) {
    for (const std::uint32_t w : reaches[u]) reached_by[w].push_back(u);
  }
  std::vector<bool> skipped(reached.rules.size(), false);
  std::vector<std::uint32_t> dropped;
  for (const std::uint32_t u : utilities) {
    skipped[u] = !may_match[u] && !reaches_evaluated[u];
    if (!skipped[u]) dropped.push_back(u);
  }
  while (!dropped.empty()) {
    const std::uint32_t w = dropped.back();
    dropped.pop_back();
    for (const std::uint32_t u : reached_by[w]) {
      if (!skipped[u]) continue;
      skipped[u] = false;
      dropped.push_back(u);
    }
  }
  // Every utility reached has all it reaches among them or among those
  // analysed before: its answers are final too.
  for (const std::uint32_t u : utilities) {
    never_matches_.emplace(reached.rules[u], UtilityReach{may_match[u], skipped[u]});
  }
  last_unmatchable_query_ = &utility;
  last_unmatchable_ = skipped[start];
  return last_unmatchable_;
}

bool MatchScope::can_match(const Rule& rule) {
  if (&rule == last_placed_query_) return last_placed_;
  if (auto it = may_match_.find(&rule); it != may_match_.end()) {
    last_placed_query_ = &rule;
    last_placed_ = it->second;
    return last_placed_;
  }
  // Whether each rule reachable from `rule` may match somewhere, in the
  // least fixed point of what its parts may (stop rules aside: they end
  // searches, and match nothing of their own; so do the rules under `not`,
  // which matches wherever its rule does not). Every match found by
  // evaluation is made of matches found before it (a loop cut short, an
  // answer replayed or remembered included), so a rule matches nowhere
  // when this does not allow it. Rules analysed before keep what was found
  // then.
  ReachedRules reached;
  std::vector<std::vector<std::uint32_t>> dependents;
  std::vector<bool> may_match;
  std::vector<std::uint32_t> pending{reached.add(rule)};
  std::vector<std::uint32_t> order;
  auto parts_of = [&](const Rule& current, auto&& visit) {
    if (current.tag() == RuleTag::Matches) {
      if (const Rule* target = utility_target_of(current.get<RuleTag::Matches>()).rule) visit(*target);
    } else if (const RelationalRule* relation = current.relation()) {
      visit(*relation->rule);
    } else if (current.tag() != RuleTag::Not) {
      for_each_nested_rule(current, visit);
    }
  };
  while (!pending.empty()) {
    const std::uint32_t at = pending.back();
    pending.pop_back();
    order.push_back(at);
    const Rule& current = *reached.rules[at];
    dependents.resize(reached.rules.size());
    if (may_match_.count(&current)) continue;
    parts_of(current, [&](const Rule& part) {
      const std::size_t before = reached.rules.size();
      const std::uint32_t i = reached.add(part);
      if (reached.rules.size() != before) {
        dependents.resize(reached.rules.size());
        pending.push_back(i);
      }
      dependents[i].push_back(at);
    });
  }
  dependents.resize(reached.rules.size());
  may_match.assign(reached.rules.size(), false);
  auto may = [&](const Rule& part) -> bool {
    if (auto it = may_match_.find(&part); it != may_match_.end()) return it->second;
    return may_match[reached.index.at(&part)];
  };
  // Per `all`, its members known to match somewhere, from the first (what
  // may match stays so): each member is looked at until it may.
  std::vector<std::uint32_t> members_matching(reached.rules.size(), 0);
  auto evaluate = [&](std::uint32_t at) -> bool {
    const Rule& current = *reached.rules[at];
    if (auto it = may_match_.find(&current); it != may_match_.end()) return it->second;
    switch (current.tag()) {
      case RuleTag::Pattern: return !current.get<RuleTag::Pattern>().elements.empty();
      case RuleTag::Kind:
      case RuleTag::Regex:
      case RuleTag::Range:
      case RuleTag::Not: return true;
      case RuleTag::NthChild: {
        const Rule* of_rule = current.get<RuleTag::NthChild>().of_rule.get();
        return !of_rule || may(*of_rule);
      }
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows: return may(*current.relation()->rule);
      case RuleTag::All: {
        const CompositeRule& composite = *current.composite();
        if (composite.kinds && composite.kinds->empty()) return false;
        std::uint32_t& matching = members_matching[at];
        while (matching < composite.rules.size() && may(composite.rules[matching])) ++matching;
        return matching == composite.rules.size();
      }
      case RuleTag::Any: {
        const CompositeRule& composite = *current.composite();
        if (composite.kinds && composite.kinds->empty()) return false;
        for (const Rule& member : composite.rules) {
          if (may(member)) return true;
        }
        return false;
      }
      case RuleTag::Matches: {
        const Rule* target = utility_target_of(current.get<RuleTag::Matches>()).rule;
        return target && may(*target);
      }
    }
    return false;
  };
  // Parts first, so that most rules are settled on their first visit; a
  // rule found to match sends its dependents round again (once: what may
  // match stays so).
  std::vector<std::uint32_t> work(order.begin(), order.end());
  std::vector<bool> queued(reached.rules.size(), true);
  while (!work.empty()) {
    const std::uint32_t at = work.back();
    work.pop_back();
    queued[at] = false;
    ++context_rules_analysed_;
    if (may_match[at] || !evaluate(at)) continue;
    may_match[at] = true;
    for (const std::uint32_t dependent : dependents[at]) {
      if (queued[dependent] || may_match[dependent]) continue;
      queued[dependent] = true;
      work.push_back(dependent);
    }
  }
  for (std::uint32_t i = 0; i < reached.rules.size(); ++i) may_match_.emplace(reached.rules[i], may_match[i]);
  last_placed_query_ = &rule;
  last_placed_ = may_match_.at(&rule);
  return last_placed_;
}

namespace {

// The utilities reached from a stop rule, for the analysis of contexts: a
// node per utility (by its rule; the first node is the stop rule itself),
// the utilities each one's rule names through any of its rules, stop rules
// included (`calls`), and those it names through rules whose answers its
// outcome is made of (`uses`: all but the stop rules that can match
// nowhere, and what lies under them).
struct UtilityCalls {
  enum class Node : std::uint8_t { New, AnalysedBefore, Opaque };
  std::vector<const Rule*> rules;
  std::vector<Node> nodes;
  std::unordered_map<const Rule*, std::uint32_t> index;
  std::vector<std::vector<std::uint32_t>> calls;
  std::vector<std::vector<std::uint32_t>> uses;
  // The node of `rule`, added when new: true in second place then.
  std::pair<std::uint32_t, bool> add(const Rule& rule, Node node) {
    auto [it, added] = index.emplace(&rule, static_cast<std::uint32_t>(rules.size()));
    if (added) push(rule, node);
    return {it->second, added};
  }
  // A node that no `matches` names.
  void push(const Rule& rule, Node node) {
    rules.push_back(&rule);
    nodes.push_back(node);
    calls.emplace_back();
    uses.emplace_back();
  }
};

// Marks every node that reaches a marked one along `edges` (given from
// caller to callee), from the marks given.
void mark_callers(const std::vector<std::vector<std::uint32_t>>& edges, std::vector<bool>& marked,
                  const std::vector<bool>& may_mark) {
  std::vector<std::vector<std::uint32_t>> callers(edges.size());
  for (std::uint32_t u = 0; u < edges.size(); ++u) {
    for (const std::uint32_t w : edges[u]) callers[w].push_back(u);
  }
  std::vector<std::uint32_t> work;
  for (std::uint32_t u = 0; u < marked.size(); ++u) {
    if (marked[u]) work.push_back(u);
  }
  while (!work.empty()) {
    const std::uint32_t w = work.back();
    work.pop_back();
    for (const std::uint32_t u : callers[w]) {
      if (marked[u] || !may_mark[u]) continue;
      marked[u] = true;
      work.push_back(u);
    }
  }
}

// Which nodes lie on a loop of `calls` among the new ones (Tarjan's
// components, with a stack of its own).
std::vector<bool> on_loops(const UtilityCalls& graph) {
  const std::size_t n = graph.rules.size();
  constexpr std::uint32_t kUnseen = UINT32_MAX;
  std::vector<std::uint32_t> seen_at(n, kUnseen);
  std::vector<std::uint32_t> low(n, 0);
  std::vector<std::uint32_t> stacked_at(n, 0);
  std::vector<bool> stacked(n, false);
  std::vector<bool> looping(n, false);
  std::vector<std::uint32_t> stack;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;  // node, next call
  std::uint32_t counter = 0;
  auto enter = [&](std::uint32_t v) {
    seen_at[v] = low[v] = counter++;
    stacked_at[v] = static_cast<std::uint32_t>(stack.size());
    stack.push_back(v);
    stacked[v] = true;
    frames.emplace_back(v, 0);
  };
  for (std::uint32_t start = 0; start < n; ++start) {
    if (graph.nodes[start] != UtilityCalls::Node::New || seen_at[start] != kUnseen) continue;
    enter(start);
    while (!frames.empty()) {
      const std::uint32_t v = frames.back().first;
      const std::uint32_t next = frames.back().second;
      if (next < graph.calls[v].size()) {
        ++frames.back().second;
        const std::uint32_t w = graph.calls[v][next];
        if (graph.nodes[w] != UtilityCalls::Node::New) continue;
        if (w == v) {
          looping[v] = true;
        } else if (seen_at[w] == kUnseen) {
          enter(w);
        } else if (stacked[w]) {
          low[v] = std::min(low[v], seen_at[w]);
        }
        continue;
      }
      frames.pop_back();
      if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[v]);
      if (low[v] != seen_at[v]) continue;
      const std::size_t top = stacked_at[v];
      const bool loop = stack.size() - top > 1;
      for (std::size_t i = top; i < stack.size(); ++i) {
        stacked[stack[i]] = false;
        if (loop) looping[stack[i]] = true;
      }
      stack.resize(top);
    }
  }
  return looping;
}

}  // namespace

void MatchScope::analyse_contexts(const Rule& stop) {
  using Node = UtilityCalls::Node;
  UtilityCalls graph;
  // The stop rule's node is the first; it is not a utility.
  graph.push(stop, Node::New);
  // Each new node's rule, walked down to the `matches` it holds; a rule is
  // walked once as used and once more at most, when first reached unused.
  std::vector<std::uint32_t> bodies{0};
  std::vector<std::pair<const Rule*, bool>> pending;
  while (!bodies.empty()) {
    const std::uint32_t caller = bodies.back();
    bodies.pop_back();
    // A map of its own per body: clearing one keeps its buckets, and a
    // large body would make every later clearing cost as much.
    std::unordered_map<const Rule*, bool> walked;  // rule -> reached as used
    pending.assign(1, {graph.rules[caller], true});
    while (!pending.empty()) {
      const Rule* current = pending.back().first;
      const bool used = pending.back().second;
      pending.pop_back();
      auto [it, first] = walked.emplace(current, used);
      if (!first) {
        if (it->second || !used) continue;
        it->second = true;
      }
      ++context_rules_analysed_;
      auto visit = [&](const Rule& part, bool part_used) { pending.emplace_back(&part, part_used); };
      if (current->tag() == RuleTag::Matches) {
        const UtilityTarget target = utility_target_of(current->get<RuleTag::Matches>());
        if (!target.rule) continue;
        const Node node = target.opaque                    ? Node::Opaque
                          : contexts_.count(target.rule) ? Node::AnalysedBefore
                                                         : Node::New;
        const auto [callee, added] = graph.add(*target.rule, node);
        if (added && graph.nodes[callee] == Node::New) bodies.push_back(callee);
        graph.calls[caller].push_back(callee);
        if (used) graph.uses[caller].push_back(callee);
      } else if (const RelationalRule* relation = current->relation()) {
        visit(*relation->rule, used);
        if (relation->stop_by.rule) visit(*relation->stop_by.rule, used && can_match(*relation->stop_by.rule));
      } else {
        for_each_nested_rule(*current, [&](const Rule& part) { visit(part, used); });
      }
    }
  }
  const std::size_t n = graph.rules.size();
  std::vector<bool> cyclic = on_loops(graph);
  std::vector<bool> opaque(n, false);
  std::vector<bool> may_mark(n, false);
  std::vector<bool> poisoned(n, false);  // not context free when used
  for (std::uint32_t u = 0; u < n; ++u) {
    may_mark[u] = graph.nodes[u] == Node::New;
    if (graph.nodes[u] == Node::Opaque) {
      opaque[u] = true;
      poisoned[u] = true;
    } else if (graph.nodes[u] == Node::AnalysedBefore) {
      const UtilityContext& known = contexts_.at(graph.rules[u]);
      cyclic[u] = known.cyclic;
      opaque[u] = known.reaches_opaque;
      poisoned[u] = known.cyclic || !known.context_free;
    }
  }
  mark_callers(graph.calls, opaque, may_mark);
  // A utility is not context free when it uses, directly or through
  // utilities it uses, one on a loop (or one not context free found
  // before).
  std::vector<bool> dependent(n, false);
  for (std::uint32_t u = 0; u < n; ++u) {
    if (!may_mark[u]) continue;
    for (const std::uint32_t w : graph.uses[u]) {
      if (cyclic[w] || poisoned[w]) dependent[u] = true;
    }
  }
  mark_callers(graph.uses, dependent, may_mark);
  std::vector<bool> context_free(n, false);
  std::vector<bool> reaches_dependent(n, false);
  for (std::uint32_t u = 0; u < n; ++u) {
    if (graph.nodes[u] == Node::AnalysedBefore) {
      const UtilityContext& known = contexts_.at(graph.rules[u]);
      context_free[u] = known.context_free;
      reaches_dependent[u] = known.reaches_dependent;
    } else if (graph.nodes[u] == Node::Opaque) {
      reaches_dependent[u] = true;
    } else {
      context_free[u] = !opaque[u] && !dependent[u];
      // The stop rule asked about is not a utility: no answer of its own
      // is kept in the match's table.
      reaches_dependent[u] = !context_free[u] && u != 0;
    }
  }
  mark_callers(graph.calls, reaches_dependent, may_mark);
  for (std::uint32_t u = 0; u < n; ++u) {
    if (graph.nodes[u] == Node::AnalysedBefore || u == 0) continue;
    contexts_.emplace(graph.rules[u],
                      UtilityContext{cyclic[u], opaque[u], context_free[u], reaches_dependent[u]});
  }
  stops_unevaluated_.insert_or_assign(&stop, !opaque[0] && !reaches_dependent[0]);
}

bool MatchScope::stop_needs_no_evaluation(const Rule& stop) {
  if (&stop == last_stop_query_) return last_stop_unevaluated_;
  auto it = stops_unevaluated_.find(&stop);
  if (it == stops_unevaluated_.end()) {
    if (can_match(stop)) {
      it = stops_unevaluated_.emplace(&stop, false).first;
    } else {
      analyse_contexts(stop);
      it = stops_unevaluated_.find(&stop);
    }
  }
  last_stop_query_ = &stop;
  last_stop_unevaluated_ = it->second;
  return it->second;
}

const NameList* MatchScope::names_of(const Rule& rule) {
  // Searches of a scan mostly ask for the same rule again.
  if (&rule == last_named_) return last_names_;
  if (auto it = names_.find(&rule); it != names_.end()) {
    last_named_ = &rule;
    last_names_ = it->second.get();
    return last_names_;
  }
  // Every rule reachable from `rule` as env_free walks them; stop rules run
  // in environments of their own and are not looked into.
  auto names = std::make_unique<NameList>();
  bool known = true;
  std::unordered_set<const Rule*> seen{&rule};
  std::vector<const Rule*> pending{&rule};
  auto visit = [&](const Rule& next) {
    if (seen.insert(&next).second) pending.push_back(&next);
  };
  while (!pending.empty() && known) {
    const Rule& current = *pending.back();
    pending.pop_back();
    // A rule whose names are known already adds them (they may be more
    // than it reads: keying by more names is as exact, and shares less).
    if (auto it = names_.find(&current); it != names_.end()) {
      if (!it->second) {
        known = false;
      } else {
        names->insert(names->end(), it->second->begin(), it->second->end());
      }
      continue;
    }
    switch (current.tag()) {
      case RuleTag::Pattern:
        for (const PatternElement& element : current.get<RuleTag::Pattern>().elements) {
          if (element.kind != PatternElement::Kind::MetaVar) continue;
          const MetaVarSpec::Kind kind = element.spec.kind;
          if (kind == MetaVarSpec::Kind::Capture || kind == MetaVarSpec::Kind::EllipsisCapture) {
            names->push_back(element.spec.name);
          }
        }
        break;
      case RuleTag::Kind:
      case RuleTag::Regex:
      case RuleTag::Range: break;
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows: visit(*current.relation()->rule); break;
      case RuleTag::Matches: {
        const UtilityTarget target = utility_target_of(current.get<RuleTag::Matches>());
        if (target.opaque) {
          known = false;
        } else if (target.rule) {
          visit(*target.rule);
        }
        break;
      }
      default: for_each_nested_rule(current, visit);
    }
  }
  std::shared_ptr<const NameList> found;
  if (known) {
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
    found = std::move(names);
  }
  // Every rule reached reads at most these names (and reaches what made
  // them unknown when they are), so a chain of utilities is walked once.
  for (const Rule* reached : seen) names_.emplace(reached, found);
  last_named_ = &rule;
  last_names_ = names_.at(&rule).get();
  return last_names_;
}

Keying MatchScope::keying_with(const NameList* names, const CaptureEnv& env) {
  Keying out;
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
  if (all_unbound(values)) return out;
  std::uint64_t h = 0x84222325CBF29CE4ull;
  for (std::uintptr_t word : values.words) h = (h ^ word) * 0x100000001B3ull;
  for (const std::string& text : values.texts) h = (h ^ std::hash<std::string>{}(text)) * 0x100000001B3ull;
  out.hash = h | 1;
  out.values = std::make_shared<const BoundValues>(std::move(values));
  return out;
}

}  // namespace syntria::rule_match
