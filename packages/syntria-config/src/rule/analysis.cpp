// The rule graph of an analysis and the passes over it. The graph is
// walked once, with a stack of its own: every rule reached gets an index
// (in the order an evaluation from the top meets them, utilities entered
// at their first `matches`), and its parts are recorded as typed edges.
// Every fact is then a pass over those arrays: bottom-up over the rule
// trees (which own their parts, so a part comes after its owner), fixed
// points over the edges for what utilities reach, each edge looked at a
// bounded number of times.
#include "rule/analysis.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "syntria-config/rule/prepared_rule.h"
#include "syntria-core/name_set.h"

namespace syntria::rule_match {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// How a rule is reached from the rule that holds or names it.
enum class Part : std::uint8_t { Inner, Stop, Member, Negated, OfRule, Utility };

struct Edge {
  std::uint32_t to;
  Part part;
};

// Where a `matches` leads: a local utility, a global one (opaque when it
// checks constraints or runs transforms: what it captures depends on more
// than its rule), or nowhere.
enum class Target : std::uint8_t { None, Local, Global, Opaque };

}  // namespace

class RuleGraphAnalyser {
 public:
  // Walks every rule reachable from `roots` (the first is the top rule).
  explicit RuleGraphAnalyser(const std::vector<const Rule*>& roots);
  // The facts of every rule reached.
  void fill(RuleAnalysis& out);
  // True when a `matches` reached leads to `rule`.
  bool reached_as_utility(const Rule& rule) const {
    auto it = index_.find(&rule);
    return it != index_.end() && utility_[it->second];
  }
  // Every rule reached, by address: its index among the facts.
  std::unordered_map<const Rule*, std::uint32_t> take_index() { return std::move(index_); }

 private:
  std::uint32_t size() const { return static_cast<std::uint32_t>(rules_.size()); }
  std::uint32_t first_edge(std::uint32_t i) const { return edge_start_[i]; }
  std::uint32_t end_edge(std::uint32_t i) const { return edge_start_[i + 1]; }
  bool in_tree(Part part) const { return part != Part::Utility; }

  void link();
  std::vector<bool> find_worth_remembering() const;
  std::vector<bool> reading_captures() const;
  std::vector<bool> matching_somewhere(bool nth_child_needs_of_rule) const;
  std::vector<bool> utilities_never_matching(const std::vector<bool>& may_match) const;
  std::vector<bool> stops_unevaluated(const std::vector<bool>& can_match) const;
  void name_all(const std::vector<bool>& worth_remembering, const std::vector<bool>& never, RuleAnalysis& out);
  bool names_only_local_utilities() const;

  std::vector<const Rule*> rules_;
  std::unordered_map<const Rule*, std::uint32_t> index_;
  // Per `matches`: where it leads, the rule there, and the global map entry
  // found.
  std::vector<Target> target_;
  std::vector<const Rule*> target_rule_;
  std::vector<RuleAnalysis::GlobalSeen> globals_seen_;
  // Per rule: its edges (edge_start_[i] .. edge_start_[i + 1]), the rule
  // whose tree holds it (kNone: a root) and how, whether a `matches` names
  // it and whether that utility is opaque.
  std::vector<std::uint32_t> edge_start_;
  std::vector<Edge> edges_;
  std::vector<std::uint32_t> owner_;
  std::vector<Part> owned_as_;
  std::vector<bool> utility_;
  std::vector<bool> opaque_utility_;
};

RuleGraphAnalyser::RuleGraphAnalyser(const std::vector<const Rule*>& roots) {
  // Pre-order: parts pushed last first, so the first part is walked next.
  std::vector<const Rule*> pending(roots.rbegin(), roots.rend());
  std::vector<const Rule*> parts;
  while (!pending.empty()) {
    const Rule* rule = pending.back();
    pending.pop_back();
    if (!index_.emplace(rule, size()).second) continue;
    rules_.push_back(rule);
    target_.push_back(Target::None);
    target_rule_.push_back(nullptr);
    if (rule->tag() == RuleTag::Matches) {
      const UtilityReference& reference = rule->get<RuleTag::Matches>();
      const std::shared_ptr<const UtilityMap> local = resolve_local_utilities(reference);
      if (auto it = local->find(reference.id); it != local->end()) {
        target_.back() = Target::Local;
        target_rule_.back() = &it->second;
        pending.push_back(&it->second);
        continue;
      }
      const std::shared_ptr<const PreparedRuleMap> global = resolve_global_utilities(reference);
      auto it = global->find(reference.id);
      const PreparedRule* found = it != global->end() ? it->second.get() : nullptr;
      globals_seen_.push_back({reference.global, reference.id, {}});
      if (found) globals_seen_.back().found = it->second;
      if (!found) continue;
      target_.back() = !found->constraints.empty() || found->transforms ? Target::Opaque : Target::Global;
      target_rule_.back() = &found->rule;
      // Its constraint rules run in the same match, after its rule.
      for (const auto& [name, constraint] : found->constraints) pending.push_back(&constraint);
      pending.push_back(&found->rule);
      continue;
    }
    parts.clear();
    for_each_nested_rule(*rule, [&](const Rule& part) { parts.push_back(&part); });
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  }
  link();
}

void RuleGraphAnalyser::link() {
  const std::uint32_t n = size();
  edge_start_.assign(n + 1, 0);
  owner_.assign(n, kNone);
  owned_as_.assign(n, Part::Inner);
  utility_.assign(n, false);
  opaque_utility_.assign(n, false);
  auto add = [&](std::uint32_t from, const Rule& part, Part as) {
    const std::uint32_t to = index_.at(&part);
    edges_.push_back({to, as});
    if (as == Part::Utility) return;
    owner_[to] = from;
    owned_as_[to] = as;
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    edge_start_[i] = static_cast<std::uint32_t>(edges_.size());
    const Rule& rule = *rules_[i];
    if (const RelationalRule* relation = rule.relation()) {
      add(i, *relation->rule, Part::Inner);
      if (relation->stop_by.rule) add(i, *relation->stop_by.rule, Part::Stop);
    } else if (const CompositeRule* composite = rule.composite()) {
      for (const Rule& member : composite->rules) add(i, member, Part::Member);
    } else if (rule.tag() == RuleTag::NthChild) {
      if (const Rule* of_rule = rule.get<RuleTag::NthChild>().of_rule.get()) add(i, *of_rule, Part::OfRule);
    } else if (rule.tag() == RuleTag::Not) {
      add(i, *rule.get<RuleTag::Not>(), Part::Negated);
    } else if (target_rule_[i]) {
      add(i, *target_rule_[i], Part::Utility);
      const std::uint32_t to = edges_.back().to;
      utility_[to] = true;
      if (target_[i] == Target::Opaque) opaque_utility_[to] = true;
    }
  }
  edge_start_[n] = static_cast<std::uint32_t>(edges_.size());
}

// Relations, utility references and nthChild with ofRule search; `not`,
// `all` and `any` when a part does. Bottom-up: parts come after owners.
std::vector<bool> RuleGraphAnalyser::find_worth_remembering() const {
  std::vector<bool> out(size(), false);
  for (std::uint32_t i = size(); i-- > 0;) {
    switch (rules_[i]->tag()) {
      case RuleTag::Pattern:
      case RuleTag::Kind:
      case RuleTag::Regex:
      case RuleTag::Range: break;
      case RuleTag::NthChild: out[i] = rules_[i]->get<RuleTag::NthChild>().of_rule != nullptr; break;
      case RuleTag::All:
      case RuleTag::Any:
      case RuleTag::Not:
        for (std::uint32_t e = first_edge(i); e < end_edge(i); ++e) {
          if (out[edges_[e].to]) out[i] = true;
        }
        break;
      default: out[i] = true;
    }
  }
  return out;
}

// The rules that reach a pattern naming a meta-variable, or a utility
// with constraints or transforms, through every part but stop rules.
std::vector<bool> RuleGraphAnalyser::reading_captures() const {
  const std::uint32_t n = size();
  std::vector<std::vector<std::uint32_t>> callers(n);
  std::vector<bool> reads(n, false);
  std::vector<std::uint32_t> work;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (rules_[i]->tag() == RuleTag::Pattern) {
      NameSet names;
      collect_pattern_vars(rules_[i]->get<RuleTag::Pattern>(), names);
      reads[i] = !names.empty();
    }
    if (target_[i] == Target::Opaque) reads[i] = true;
    if (reads[i]) work.push_back(i);
    for (std::uint32_t e = first_edge(i); e < end_edge(i); ++e) {
      const Edge& edge = edges_[e];
      if (edge.part == Part::Stop || (edge.part == Part::Utility && target_[i] == Target::Opaque)) continue;
      callers[edge.to].push_back(i);
    }
  }
  while (!work.empty()) {
    const std::uint32_t at = work.back();
    work.pop_back();
    for (const std::uint32_t caller : callers[at]) {
      if (reads[caller]) continue;
      reads[caller] = true;
      work.push_back(caller);
    }
  }
  return reads;
}

// Which rules may match somewhere, in the least fixed point: a kind,
// regex, range, `not` or non-empty pattern may; an nthChild may (or only
// when its ofRule may, when asked to); a relation when its inner rule may
// (whatever its stop rule and field); `all` when every member may, `any`
// when one may (neither when its kinds are none); a `matches` when its
// utility may, never when the utility does not exist. Every match found by
// evaluation is made of matches found before it (a loop cut short answers
// no match), so a rule that may not, matches nowhere, in any match.
std::vector<bool> RuleGraphAnalyser::matching_somewhere(bool nth_child_needs_of_rule) const {
  constexpr std::uint32_t kNever = kNone;
  const std::uint32_t n = size();
  std::vector<std::uint32_t> needed(n, 0);
  std::vector<std::vector<std::uint32_t>> dependents(n);
  std::vector<std::uint32_t> possible;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Rule& rule = *rules_[i];
    switch (rule.tag()) {
      case RuleTag::Pattern: needed[i] = rule.get<RuleTag::Pattern>().elements.empty() ? kNever : 0; break;
      case RuleTag::Kind:
      case RuleTag::Regex:
      case RuleTag::Range:
      case RuleTag::Not: break;
      case RuleTag::NthChild:
        needed[i] = nth_child_needs_of_rule && rule.get<RuleTag::NthChild>().of_rule ? 1 : 0;
        break;
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows: needed[i] = 1; break;
      case RuleTag::All:
      case RuleTag::Any: {
        const CompositeRule& composite = *rule.composite();
        if (composite.kinds && composite.kinds->empty()) {
          needed[i] = kNever;
        } else if (rule.tag() == RuleTag::All) {
          needed[i] = static_cast<std::uint32_t>(composite.rules.size());
        } else {
          needed[i] = composite.rules.empty() ? kNever : 1;
        }
        break;
      }
      case RuleTag::Matches: needed[i] = target_rule_[i] ? 1 : kNever; break;
    }
    if (needed[i] == 0) possible.push_back(i);
    if (needed[i] == kNever) continue;
    for (std::uint32_t e = first_edge(i); e < end_edge(i); ++e) {
      const Part part = edges_[e].part;
      if (part == Part::Inner || part == Part::Member || part == Part::Utility ||
          (part == Part::OfRule && nth_child_needs_of_rule)) {
        dependents[edges_[e].to].push_back(i);
      }
    }
  }
  std::vector<bool> may(n, false);
  while (!possible.empty()) {
    const std::uint32_t at = possible.back();
    possible.pop_back();
    if (may[at]) continue;
    may[at] = true;
    for (const std::uint32_t dependent : dependents[at]) {
      if (may[dependent] || needed[dependent] == 0) continue;
      if (--needed[dependent] == 0) possible.push_back(dependent);
    }
  }
  return may;
}

// Utilities that match nowhere and reach only utilities that match
// nowhere, through any of their rules (stop rules and `not` included): a
// greatest fixed point, from every utility that may match up to those
// that reach it. Their evaluations answer no match, leave the captures as
// they found them and label nothing (a rule that matches nowhere fails
// inside `all` or `any`, through relations and utilities whose inner rules
// fail likewise, or as an empty pattern; `not` and nthChild, which may
// leave captures when they fail, count as matching), so skipping them
// changes no answer, even where their answers would have been replayed.
std::vector<bool> RuleGraphAnalyser::utilities_never_matching(const std::vector<bool>& may_match) const {
  const std::uint32_t n = size();
  // The root of the tree each rule belongs to: parts come after owners.
  std::vector<std::uint32_t> root(n);
  for (std::uint32_t i = 0; i < n; ++i) root[i] = owner_[i] == kNone ? i : root[owner_[i]];
  std::vector<std::vector<std::uint32_t>> reached_by(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (target_rule_[i] && utility_[root[i]]) reached_by[index_.at(target_rule_[i])].push_back(root[i]);
  }
  std::vector<bool> never(n, false);
  std::vector<std::uint32_t> evaluated;
  for (std::uint32_t u = 0; u < n; ++u) {
    if (!utility_[u]) continue;
    never[u] = !may_match[u];
    if (!never[u]) evaluated.push_back(u);
  }
  while (!evaluated.empty()) {
    const std::uint32_t w = evaluated.back();
    evaluated.pop_back();
    for (const std::uint32_t u : reached_by[w]) {
      if (!never[u]) continue;
      never[u] = false;
      evaluated.push_back(u);
    }
  }
  return never;
}

namespace {

// Marks every node that reaches a marked one along `edges` (caller to
// callee), among those `may_mark` allows.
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

// Which nodes lie on a loop of `calls` among those `walked` allows
// (Tarjan's components, with a stack of its own).
std::vector<bool> on_loops(const std::vector<std::vector<std::uint32_t>>& calls, const std::vector<bool>& walked) {
  const std::size_t n = calls.size();
  std::vector<std::uint32_t> seen_at(n, kNone);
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
    if (!walked[start] || seen_at[start] != kNone) continue;
    enter(start);
    while (!frames.empty()) {
      const std::uint32_t v = frames.back().first;
      const std::uint32_t next = frames.back().second;
      if (next < calls[v].size()) {
        ++frames.back().second;
        const std::uint32_t w = calls[v][next];
        if (!walked[w]) continue;
        if (w == v) {
          looping[v] = true;
        } else if (seen_at[w] == kNone) {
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

// Per utility: the utilities its rules name (`calls`, stop rules
// included) and those named through rules whose answers make its outcome
// (`uses`: all but stop rules that can match nowhere, and what lies under
// them). A utility is context free when it reaches no opaque utility and
// uses, directly or through utilities it uses, none on a loop of calls;
// an opaque utility is walked no further. A stop rule that can match
// nowhere needs no evaluation when no utility its rules name reaches one
// that is not context free.
std::vector<bool> RuleGraphAnalyser::stops_unevaluated(const std::vector<bool>& can_match) const {
  const std::uint32_t n = size();
  std::vector<bool> walked(n, false);
  for (std::uint32_t u = 0; u < n; ++u) walked[u] = utility_[u] && !opaque_utility_[u];
  std::vector<std::uint32_t> root(n);
  std::vector<bool> used(n, true);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (owner_[i] == kNone) {
      root[i] = i;
      continue;
    }
    root[i] = root[owner_[i]];
    used[i] = used[owner_[i]] && (owned_as_[i] != Part::Stop || can_match[i]);
  }
  std::vector<std::vector<std::uint32_t>> calls(n);
  std::vector<std::vector<std::uint32_t>> uses(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!target_rule_[i] || !walked[root[i]]) continue;
    const std::uint32_t callee = index_.at(target_rule_[i]);
    calls[root[i]].push_back(callee);
    if (used[i]) uses[root[i]].push_back(callee);
  }
  const std::vector<bool> cyclic = on_loops(calls, walked);
  std::vector<bool> opaque = opaque_utility_;
  mark_callers(calls, opaque, walked);
  std::vector<bool> dependent(n, false);
  for (std::uint32_t u = 0; u < n; ++u) {
    for (const std::uint32_t w : uses[u]) {
      if (cyclic[w] || opaque_utility_[w]) dependent[u] = true;
    }
  }
  mark_callers(uses, dependent, walked);
  std::vector<bool> reaches_dependent(n, false);
  for (std::uint32_t u = 0; u < n; ++u) {
    if (opaque_utility_[u]) {
      reaches_dependent[u] = true;
    } else if (walked[u]) {
      reaches_dependent[u] = opaque[u] || dependent[u];
    }
  }
  mark_callers(calls, reaches_dependent, walked);
  // Whether a rule's tree below it names such a utility: bottom-up.
  std::vector<bool> names_dependent(n, false);
  for (std::uint32_t i = n; i-- > 0;) {
    if (target_rule_[i] && reaches_dependent[index_.at(target_rule_[i])]) names_dependent[i] = true;
    if (names_dependent[i] && owner_[i] != kNone) names_dependent[owner_[i]] = true;
  }
  std::vector<bool> out(n, false);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = !can_match[i] && !names_dependent[i];
  return out;
}

// The names of the rules that key searches and utilities, taken in the
// order an evaluation from the top meets them: the names the patterns of
// everything a rule reaches name (through every part but stop rules, and
// through utilities without constraints or transforms; reaching one with
// them leaves the names unknown). Every rule reached takes the names of
// the first such rule that reaches it, and a rule that reaches one named
// before adds that one's names, so each rule is walked once.
//
// The lists made are bounded in all (see names_of): a chain of utilities
// named from its far end would otherwise give each utility a list one
// longer than the next one's. The rules named once the bound is reached
// are keyed as rules whose names are unknown: what they answer is the
// same, only less of it is shared.
void RuleGraphAnalyser::name_all(const std::vector<bool>& worth_remembering, const std::vector<bool>& never,
                                 RuleAnalysis& out) {
  const std::uint32_t n = size();
  std::vector<bool> named(n, false);
  std::vector<bool> keyed(n, false);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t e = first_edge(i); e < end_edge(i); ++e) {
      const Edge& edge = edges_[e];
      if (edge.part == Part::Inner || edge.part == Part::OfRule) keyed[edge.to] = true;
    }
    if (utility_[i] && !opaque_utility_[i] && worth_remembering[i] && !never[i]) keyed[i] = true;
  }
  std::vector<std::uint32_t> seen_in(n, kNone);
  std::vector<std::uint32_t> seen;
  std::vector<std::uint32_t> pending;
  const std::size_t names_allowed = std::size_t{2} * n + 4096;
  std::size_t names_kept = 0;
  for (std::uint32_t start = 0; start < n; ++start) {
    if (!keyed[start] || named[start]) continue;
    NameList names;
    bool known = names_kept < names_allowed;
    seen.assign(1, start);
    seen_in[start] = start;
    pending.assign(1, start);
    auto visit = [&](std::uint32_t next) {
      if (seen_in[next] == start) return;
      seen_in[next] = start;
      seen.push_back(next);
      pending.push_back(next);
    };
    while (!pending.empty() && known) {
      const std::uint32_t at = pending.back();
      pending.pop_back();
      if (named[at]) {
        const NameList* found = out.facts_[at].names;
        if (!found || names_kept + names.size() + found->size() > names_allowed) {
          known = false;
        } else {
          names.insert(names.end(), found->begin(), found->end());
        }
        continue;
      }
      if (rules_[at]->tag() == RuleTag::Pattern) {
        NameSet captured;
        collect_pattern_vars(rules_[at]->get<RuleTag::Pattern>(), captured);
        names.insert(names.end(), captured.begin(), captured.end());
        if (names_kept + names.size() > names_allowed) known = false;
        continue;
      }
      if (target_[at] == Target::Opaque) {
        known = false;
        continue;
      }
      for (std::uint32_t e = first_edge(at); e < end_edge(at); ++e) {
        if (edges_[e].part != Part::Stop) visit(edges_[e].to);
      }
    }
    const NameList* found = nullptr;
    if (known) {
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      names_kept += names.size();
      out.names_.push_back(std::make_unique<const NameList>(std::move(names)));
      found = out.names_.back().get();
    }
    for (const std::uint32_t reached : seen) {
      if (named[reached]) continue;
      named[reached] = true;
      out.facts_[reached].names = found;
    }
  }
}

// True when every `matches` the top rule reaches, through any part and
// the local utilities it names, names a local utility: those are all
// built with the rule and never change afterwards.
bool RuleGraphAnalyser::names_only_local_utilities() const {
  if (rules_.empty()) return true;
  std::vector<bool> seen(size(), false);
  std::vector<std::uint32_t> pending{0};
  seen[0] = true;
  while (!pending.empty()) {
    const std::uint32_t at = pending.back();
    pending.pop_back();
    if (rules_[at]->tag() == RuleTag::Matches && target_[at] != Target::Local) return false;
    for (std::uint32_t e = first_edge(at); e < end_edge(at); ++e) {
      const std::uint32_t to = edges_[e].to;
      if (!seen[to]) {
        seen[to] = true;
        pending.push_back(to);
      }
    }
  }
  return true;
}

void RuleGraphAnalyser::fill(RuleAnalysis& out) {
  const std::uint32_t n = size();
  const std::vector<bool> worth_remembering = find_worth_remembering();
  const std::vector<bool> reads = reading_captures();
  const std::vector<bool> can_match = matching_somewhere(true);
  const std::vector<bool> never = utilities_never_matching(matching_somewhere(false));
  const std::vector<bool> unevaluated = stops_unevaluated(can_match);
  out.facts_.assign(n, RuleFacts{});
  for (std::uint32_t i = 0; i < n; ++i) {
    RuleFacts& facts = out.facts_[i];
    facts.worth_remembering = worth_remembering[i];
    facts.env_free = !reads[i];
    facts.can_match = can_match[i];
    facts.never_matches = never[i];
    facts.stop_needs_no_evaluation = unevaluated[i];
  }
  name_all(worth_remembering, never, out);
  out.tried_by_scans_ = n == 0 || !names_only_local_utilities() || can_match[0];
  out.globals_seen_ = std::move(globals_seen_);
}

void RuleAnalysis::place(const std::unordered_map<const Rule*, std::uint32_t>& index) {
  std::size_t size = 16;
  while (size < index.size() * 2) size *= 2;
  slots_.assign(size, Slot{});
  mask_ = size - 1;
  for (const auto& [rule, at] : index) {
    std::size_t i = slot_of(rule);
    while (slots_[i].rule) i = (i + 1) & mask_;
    slots_[i] = Slot{rule, at};
  }
}

std::shared_ptr<const RuleAnalysis> RuleAnalysis::of_prepared(const PreparedRule& prepared) {
  std::vector<const Rule*> roots{&prepared.rule};
  for (const auto& [name, constraint] : prepared.constraints) roots.push_back(&constraint);
  for (const RuleFixer& fixer : prepared.fixers) {
    for (const std::optional<FixExpansion>* expansion : {&fixer.start_expansion, &fixer.end_expansion}) {
      if (*expansion) roots.push_back(&(*expansion)->sibling_search);
    }
  }
  auto out = std::make_shared<RuleAnalysis>();
  RuleGraphAnalyser analyser(roots);
  analyser.fill(*out);
  // The top rule moves with the prepared rule: nothing is looked up by its
  // address, unless a `matches` leads to it. Then the prepared rule is the
  // one a global map holds, which stays where it is.
  const bool top_is_utility = analyser.reached_as_utility(prepared.rule);
  std::unordered_map<const Rule*, std::uint32_t> index = analyser.take_index();
  if (!top_is_utility) index.erase(&prepared.rule);
  out->place(index);
  return out;
}

RuleAnalysis RuleAnalysis::of_rule(const Rule& rule) {
  RuleAnalysis out;
  RuleGraphAnalyser analyser({&rule});
  analyser.fill(out);
  out.place(analyser.take_index());
  out.tried_by_scans_ = true;
  return out;
}

bool RuleAnalysis::current() const {
  for (const GlobalSeen& seen : globals_seen_) {
    const std::shared_ptr<const PreparedRuleMap> map = seen.map.lock();
    if (!map) return false;
    auto it = map->find(seen.id);
    const std::shared_ptr<const PreparedRule> now = it != map->end() ? it->second : nullptr;
    if (seen.found.owner_before(now) || now.owner_before(seen.found)) return false;
  }
  return true;
}

std::shared_ptr<const RuleAnalysis> analysis_for(const PreparedRule& prepared) {
  if (prepared.analysis && prepared.analysis->current()) return prepared.analysis;
  return RuleAnalysis::of_prepared(prepared);
}

}  // namespace syntria::rule_match
