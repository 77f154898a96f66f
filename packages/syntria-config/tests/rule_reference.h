// The rule matcher written the plain way, for differential tests: every
// variant recursing directly over rules and trees, every search walking all
// its candidates, a utility guarded only by the table of its evaluations in
// the current match (re-entered with the captures it is being evaluated with
// there: no match; finished with them: the same answer again). It keeps
// nothing between matches and takes time exponential in the nesting of
// relations, so it serves small rules over small trees. Also: random rule
// documents and code texts for it, read from a stream of bytes.
#pragma once

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-config/rule/nth_child.h"
#include "syntria-core/find.h"
#include "json/reader.h"
#include "rule/match_state.h"
#include "syntria-core/match_tree/match_node.h"
#include "syntria-core/tree_sitter.h"

namespace syntria::reference {

// The plain matcher keeps "secondary" as a list capture like any other, a
// flat vector copied with its environment.
inline const std::vector<SyntaxNode>* secondary_of(const CaptureEnv& env) {
  auto it = env.list_captures.find(kSecondaryLabel);
  return it == env.list_captures.end() ? nullptr : &it->second;
}

inline void label_secondary(CaptureEnv& env, const SyntaxNode& node) {
  env.list_captures[std::string(kSecondaryLabel)].push_back(node);
}

// The captures a rule can read: all but "secondary".
inline bool same_bindings(const CaptureEnv& a, const CaptureEnv& b) {
  if (a.single_captures != b.single_captures || a.transformed_values != b.transformed_values) return false;
  auto lists = [](const CaptureEnv& env) {
    std::map<std::string, std::vector<const void*>> out;
    for (const auto& [name, nodes] : env.list_captures) {
      if (name == kSecondaryLabel) continue;
      for (const SyntaxNode& n : nodes) out[name].push_back(n.id());
      out[name];
    }
    return out;
  };
  return lists(a) == lists(b);
}

// The plain form is exponential on some documents by design: it counts the
// rule evaluations it makes, each weighed by the captured lists it carries
// (which its evaluations copy), and past `budget` answers no match at once
// and says so through `exhausted()`, so that a caller can leave that
// outcome out.
class Matcher {
 public:
  explicit Matcher(std::size_t budget = SIZE_MAX) : budget_(budget) {}
  bool exhausted() const { return steps_ > budget_; }
  std::size_t steps() const { return steps_; }

  std::optional<SyntaxNode> match(const Rule& rule, const SyntaxNode& node, CaptureEnv& env) {
    steps_ += 1 + weight(env);
    if (steps_ > budget_) return std::nullopt;
    switch (rule.tag()) {
      case RuleTag::Pattern: {
        CaptureEnvHandle handle = CaptureEnvHandle::borrowing(env);
        std::optional<SyntaxNode> r = match_pattern_with_env(rule.get<RuleTag::Pattern>(), node, handle);
        if (handle.is_owned()) env = handle.take();
        return r;
      }
      case RuleTag::Kind: return when(node.kind_id() == rule.get<RuleTag::Kind>(), node);
      case RuleTag::Regex: {
        const std::string_view text = node.text();
        return when(RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *rule.get<RuleTag::Regex>()),
                    node);
      }
      case RuleTag::NthChild: return nth_child(rule.get<RuleTag::NthChild>(), node, env);
      case RuleTag::Range: {
        const RangeRule& range = rule.get<RuleTag::Range>();
        const std::string& source = node.tree().text();
        return when(node.start_point().row == range.start_line && node.end_point().row == range.end_line &&
                        char_column_of(source, node.start_byte()) == range.start_column &&
                        char_column_of(source, node.end_byte()) == range.end_column,
                    node);
      }
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows: {
        std::optional<SyntaxNode> related = relation(rule.tag(), *rule.relation(), node, env);
        if (!related) return std::nullopt;
        label_secondary(env, *related);
        return node;
      }
      case RuleTag::All: {
        const CompositeRule& all = rule.get<RuleTag::All>();
        if (all.kinds && !all.kinds->contains(node.kind_id())) return std::nullopt;
        CaptureEnv working = env;
        for (const Rule& member : all.rules) {
          if (!match(member, node, working)) return std::nullopt;
        }
        env = std::move(working);
        return node;
      }
      case RuleTag::Any: {
        const CompositeRule& any = rule.get<RuleTag::Any>();
        if (any.kinds && !any.kinds->contains(node.kind_id())) return std::nullopt;
        for (const Rule& member : any.rules) {
          CaptureEnv working = env;
          if (!match(member, node, working)) continue;
          env = std::move(working);
          return node;
        }
        return std::nullopt;
      }
      case RuleTag::Not: return when(!match(*rule.get<RuleTag::Not>(), node, env), node);
      case RuleTag::Matches: return utility(rule.get<RuleTag::Matches>(), node, env);
    }
    return std::nullopt;
  }

 private:
  struct Answer {
    CaptureEnv before;
    bool active = true;
    std::optional<SyntaxNode> reported;
    CaptureEnv after;
  };

  // The nodes of the lists an environment holds, which copying it copies.
  static std::size_t weight(const CaptureEnv& env) {
    std::size_t n = 0;
    for (const auto& [name, nodes] : env.list_captures) n += nodes.size();
    return n;
  }

  static std::optional<SyntaxNode> when(bool matched, const SyntaxNode& node) {
    if (!matched) return std::nullopt;
    return node;
  }

  bool stops(const RelationalRule& relation, const SyntaxNode& candidate) {
    if (relation.stop_by.kind != StopBy::Kind::Rule) return false;
    CaptureEnv fresh;
    return match(*relation.stop_by.rule, candidate, fresh).has_value();
  }

  std::optional<SyntaxNode> utility(const UtilityReference& reference, const SyntaxNode& node, CaptureEnv& env) {
    const std::shared_ptr<const UtilityMap> local = resolve_local_utilities(reference);
    const Rule* rule = nullptr;
    const PreparedRule* prepared = nullptr;
    if (auto it = local->find(reference.id); it != local->end()) {
      rule = &it->second;
    } else {
      // A global utility: its kinds, its rule, then its constraints.
      const std::shared_ptr<const PreparedRuleMap> global = resolve_global_utilities(reference);
      auto found = global->find(reference.id);
      if (found == global->end() || !found->second) return std::nullopt;
      prepared = found->second.get();
      rule = &prepared->rule;
    }
    std::vector<Answer>& answers = table_[{rule, node.id()}];
    for (const Answer& answer : answers) {
      if (!reference::same_bindings(answer.before, env)) continue;
      if (answer.active) return std::nullopt;
      // Replaying copies what the answer left and the lists held now.
      steps_ += weight(answer.after) + weight(env);
      if (steps_ > budget_) return std::nullopt;
      // The captures it left, and after env's "secondary" nodes those it
      // appended.
      std::vector<SyntaxNode> secondary;
      if (const auto* held = secondary_of(env)) secondary = *held;
      const std::size_t from = secondary_of(answer.before) ? secondary_of(answer.before)->size() : 0;
      if (const auto* after = secondary_of(answer.after)) {
        for (std::size_t i = from; i < after->size(); ++i) secondary.push_back((*after)[i]);
      }
      env = answer.after;
      env.list_captures.erase(std::string(kSecondaryLabel));
      if (!secondary.empty()) env.list_captures.emplace(std::string(kSecondaryLabel), std::move(secondary));
      return answer.reported;
    }
    const std::size_t slot = answers.size();
    answers.push_back(Answer{env, true, std::nullopt, {}});
    std::optional<SyntaxNode> reported = prepared ? global_utility(*prepared, node, env) : match(*rule, node, env);
    Answer& answer = table_[{rule, node.id()}][slot];
    answer.active = false;
    answer.reported = reported;
    answer.after = env;
    steps_ += 2 * weight(env);
    return reported;
  }

  // Every single capture a constraint names must match it, in the order
  // the captures are held; constraint rules see the captures of those
  // checked before them, and what they capture stays when all hold.
  std::optional<SyntaxNode> global_utility(const PreparedRule& prepared, const SyntaxNode& node, CaptureEnv& env) {
    if (prepared.kinds && !prepared.kinds->contains(node.kind_id())) return std::nullopt;
    std::optional<SyntaxNode> reported = match(prepared.rule, node, env);
    if (!reported || prepared.constraints.empty()) return reported;
    CaptureEnv working = env;
    for (const auto& [name, captured] : env.single_captures) {
      auto constraint = prepared.constraints.find(name);
      if (constraint == prepared.constraints.end()) continue;
      if (!match(constraint->second, captured, working)) return std::nullopt;
    }
    env = std::move(working);
    return reported;
  }

  std::optional<SyntaxNode> nth_child(const NthChildRule& rule, const SyntaxNode& node, CaptureEnv& env) {
    std::optional<SyntaxNode> parent = node.parent();
    if (!parent) return std::nullopt;
    std::vector<SyntaxNode> siblings;
    for (std::uint32_t i = 0; i < parent->child_count(); ++i) {
      SyntaxNode child = *parent->child(i);
      if (!child.is_named()) continue;
      if (!rule.of_rule) {
        siblings.push_back(child);
      } else if (match(*rule.of_rule, child, env)) {
        siblings.push_back(child);
      }
    }
    if (rule.reverse) std::reverse(siblings.begin(), siblings.end());
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (!(siblings[i] == node)) continue;
      return when(nth_position_matches(rule.formula.step, rule.formula.offset, static_cast<std::int32_t>(i)), node);
    }
    return std::nullopt;
  }

  std::optional<SyntaxNode> has_until(const RelationalRule& relation, const SyntaxNode& node, CaptureEnv& env) {
    for (std::uint32_t i = 0; i < node.child_count(); ++i) {
      SyntaxNode child = *node.child(i);
      if (match(*relation.rule, child, env)) return child;
      if (stops(relation, child)) continue;
      if (auto r = has_until(relation, child, env)) return r;
    }
    return std::nullopt;
  }

  std::optional<SyntaxNode> relation(RuleTag tag, const RelationalRule& relation, const SyntaxNode& node,
                                     CaptureEnv& env) {
    const Rule& inner = *relation.rule;
    const StopBy::Kind stop = relation.stop_by.kind;
    if (tag == RuleTag::Inside) {
      std::vector<SyntaxNode> ancestors = ancestors_iter(node);
      SyntaxNode below = node;
      for (auto it = ancestors.rbegin(); it != ancestors.rend(); below = *it, ++it) {
        const bool stopped = stops(relation, *it);
        bool in_field = true;
        if (relation.field) {
          auto child = it->child_by_field_id(*relation.field);
          in_field = child && *child == below;
        }
        if (in_field) {
          if (match(inner, *it, env)) return *it;
        }
        if (stop == StopBy::Kind::Neighbor || stopped) return std::nullopt;
      }
      return std::nullopt;
    }
    if (tag == RuleTag::Has) {
      if (relation.field) {
        auto child = node.child_by_field_id(*relation.field);
        if (!child) return std::nullopt;
        if (match(inner, *child, env)) return *child;
        if (stop == StopBy::Kind::Neighbor) return std::nullopt;
        if (stop == StopBy::Kind::Rule) {
          if (stops(relation, *child)) return std::nullopt;
          for (std::uint32_t i = 0; i < child->child_count(); ++i) {
            if (match(inner, *child->child(i), env)) return *child->child(i);
          }
          return std::nullopt;
        }
        PreOrderWalk walk(*child);
        walk.next();
        while (auto d = walk.next()) {
          if (match(inner, *d, env)) return *d;
        }
        return std::nullopt;
      }
      if (stop == StopBy::Kind::Neighbor) {
        for (std::uint32_t i = 0; i < node.child_count(); ++i) {
          if (match(inner, *node.child(i), env)) return *node.child(i);
        }
        return std::nullopt;
      }
      if (stop == StopBy::Kind::Rule) return has_until(relation, node, env);
      PreOrderWalk walk(node);
      walk.next();
      while (auto d = walk.next()) {
        if (match(inner, *d, env)) return *d;
      }
      return std::nullopt;
    }
    const bool forward = tag == RuleTag::Precedes;
    if (stop == StopBy::Kind::Neighbor) {
      std::optional<SyntaxNode> next = forward ? node.next_sibling() : node.prev_sibling();
      if (!next || !match(inner, *next, env)) return std::nullopt;
      return next;
    }
    std::optional<SyntaxNode> parent = node.parent();
    TreeCursor cursor(parent ? parent->raw() : node.raw());
    if (!cursor.goto_first_child_for_byte(node.start_byte())) return std::nullopt;
    while (forward ? cursor.goto_next_sibling() : cursor.goto_previous_sibling()) {
      const SyntaxNode candidate(node.tree_ptr(), cursor.current());
      const bool stopped = stops(relation, candidate);
      if (match(inner, candidate, env)) return candidate;
      if (stopped) return std::nullopt;
    }
    return std::nullopt;
  }

  struct KeyHash {
    std::size_t operator()(const std::pair<const Rule*, const void*>& key) const {
      return std::hash<const void*>{}(key.first) * 31u ^ std::hash<const void*>{}(key.second);
    }
  };
  std::unordered_map<std::pair<const Rule*, const void*>, std::vector<Answer>, KeyHash> table_;
  std::size_t budget_;
  std::size_t steps_ = 0;
};

// A prepared rule without constraints or transforms matched at one node
// from no captures, by a matcher of the given budget; `exhausted` tells
// whether the budget ran out (the outcome then means nothing).
inline std::optional<MatchedNode> match_at(const PreparedRule& rule, const SyntaxNode& node,
                                           std::size_t budget = SIZE_MAX, bool* exhausted = nullptr,
                                           std::size_t* steps = nullptr) {
  if (exhausted) *exhausted = false;
  if (rule.kinds && !rule.kinds->contains(node.kind_id())) return std::nullopt;
  Matcher matcher(budget);
  CaptureEnv env;
  std::optional<SyntaxNode> r = matcher.match(rule.rule, node, env);
  if (exhausted) *exhausted = matcher.exhausted();
  if (steps) *steps = matcher.steps();
  if (!r) return std::nullopt;
  return MatchedNode{*r, std::move(env)};
}

// A text that tells two outcomes apart: the reported node and every
// capture, lists in order.
inline std::string picture(const std::optional<SyntaxNode>& reported, const CaptureEnv& env) {
  auto at = [](const SyntaxNode& n) {
    return std::string(n.kind()) + "@" + std::to_string(n.start_byte()) + "-" + std::to_string(n.end_byte());
  };
  if (!reported) return "none";
  std::string out = at(*reported);
  std::map<std::string, std::string> parts;
  for (const auto& [name, n] : env.single_captures) parts["$" + name] = at(n);
  for (const auto& [name, nodes] : env.list_captures) {
    std::string list;
    for (const SyntaxNode& n : nodes) list += at(n) + ",";
    parts["*" + name] = list;
  }
  // The matcher's own list of the label, shared (the plain matcher's is
  // among the list captures above).
  if (!env.secondary.empty()) {
    std::string& list = parts["*" + std::string(kSecondaryLabel)];
    SharedNodeList::Reader reader(env.secondary);
    while (const SyntaxNode* n = reader.next()) list += at(*n) + ",";
  }
  for (const auto& [name, text] : env.transformed_values) parts["=" + name] = text;
  for (const auto& [name, value] : parts) out += " " + name + ":" + value;
  return out;
}

// ---- random documents and texts ----

// Reads choices from bytes; past the end every choice is 0.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned pick(unsigned n) { return n == 0 ? 0 : (at_ < size_ ? data_[at_++] : 0) % n; }
  bool done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A JavaScript text of arrays, numbers, names, calls and sums, sometimes
// with an unfinished statement at the end.
inline std::string random_code(Choices& c) {
  std::string out;
  const auto expression = [&](auto& self, int depth) -> void {
    const unsigned what = depth >= 4 ? c.pick(3) : c.pick(7);
    switch (what) {
      case 0: out += "1"; break;
      case 1: out += "x"; break;
      case 2: out += "f"; break;
      case 3:
      case 4: {
        out += "[";
        const unsigned n = c.pick(4);
        for (unsigned i = 0; i < n; ++i) {
          if (i) out += ", ";
          self(self, depth + 1);
        }
        out += "]";
        break;
      }
      case 5: {
        out += "f(";
        const unsigned n = c.pick(3);
        for (unsigned i = 0; i < n; ++i) {
          if (i) out += ", ";
          self(self, depth + 1);
        }
        out += ")";
        break;
      }
      default:
        self(self, depth + 1);
        out += " + ";
        self(self, depth + 1);
    }
  };
  const unsigned statements = 1 + c.pick(3);
  for (unsigned i = 0; i < statements; ++i) {
    expression(expression, 0);
    out += ";\n";
  }
  // Now and then an unfinished statement: error and missing (empty) nodes.
  switch (c.pick(6)) {
    case 0: out += "[1, "; break;
    case 1: out += "f(x"; break;
    default: break;
  }
  return out;
}

// A rule document (JSON) over the texts above, with at most `utils`
// utilities U0.. to refer to.
inline std::string random_rule(Choices& c, int depth, unsigned utils) {
  static constexpr std::string_view kKinds[] = {"array", "number", "identifier", "expression_statement",
                                                "call_expression", "arguments", "binary_expression", "program"};
  static constexpr std::string_view kPatterns[] = {"$A", "[$$$]", "[$$$, $A]", "[$A, $$$]", "$A + $B",
                                                   "f($$$X)", "$_", "[$$$, x]", "1", "[$$$L]", "$A + $A",
                                                   "[$$$, [$$$, $A]]"};
  static constexpr std::string_view kRelations[] = {"inside", "has", "precedes", "follows"};
  const unsigned what = depth >= 3 ? c.pick(4) : c.pick(12);
  switch (what) {
    case 0: return std::string(R"({"kind":")") + std::string(kKinds[c.pick(8)]) + "\"}";
    case 1: return std::string(R"({"pattern":")") + std::string(kPatterns[c.pick(12)]) + "\"}";
    case 2: return c.pick(2) ? R"({"regex":"^[0-9]"})" : R"({"regex":"x"})";
    case 3:
      if (utils) return "{\"matches\":\"U" + std::to_string(c.pick(utils)) + "\"}";
      return R"({"nthChild":2})";
    case 4:
    case 5:
    case 6:
    case 7: {
      // One choice per statement: the operands of + may be evaluated in
      // any order.
      std::string out = "{\"" + std::string(kRelations[c.pick(4)]) + "\":";
      out += random_rule(c, depth + 1, utils);
      out.pop_back();
      switch (c.pick(3)) {
        case 0: break;
        case 1: out += R"(,"stopBy":"end")"; break;
        default: out += ",\"stopBy\":" + random_rule(c, depth + 1, utils);
      }
      return out + "}}";
    }
    case 8:
    case 9: {
      std::string out = c.pick(2) ? "{\"all\":[" : "{\"any\":[";
      const unsigned n = 1 + c.pick(3);
      for (unsigned i = 0; i < n; ++i) {
        if (i) out += ",";
        out += random_rule(c, depth + 1, utils);
      }
      return out + "]}";
    }
    case 10: return "{\"not\":" + random_rule(c, depth + 1, utils) + "}";
    default:
      return "{\"nthChild\":{\"position\":\"2n+1\",\"ofRule\":" + random_rule(c, depth + 1, utils) + "}}";
  }
}

// A rule document and its utilities as a JSON map, or none for none.
struct RandomDocument {
  std::string rule;
  std::string utils;
};

inline RandomDocument random_document(Choices& c) {
  RandomDocument out;
  const unsigned utils = c.pick(3);
  out.rule = random_rule(c, 0, utils);
  if (utils) {
    out.utils = "{";
    for (unsigned i = 0; i < utils; ++i) {
      if (i) out.utils += ",";
      out.utils += "\"U" + std::to_string(i) + "\":" + random_rule(c, 1, utils);
    }
    out.utils += "}";
  }
  // Often the rule is evaluated after something is bound (read last, so
  // that short inputs read as before): a meta-variable the rule's patterns
  // may read, one none of them names, or one bound to a descendant.
  switch (c.pick(5)) {
    case 2: out.rule = R"({"all":[{"pattern":"$A"},)" + out.rule + "]}"; break;
    case 3: out.rule = R"({"all":[{"pattern":"$Q"},)" + out.rule + "]}"; break;
    case 4: out.rule = R"({"all":[{"has":{"pattern":"$A","stopBy":"end"}},)" + out.rule + "]}"; break;
    default: break;
  }
  return out;
}

// A rule that reaches the utilities U0..U(utils - 1): through `matches`,
// `not`, composites with kind tests, and relations whose inner rules and
// stop rules reach them in turn. With `dead_ends`, also tests on their own,
// an nthChild that leaves what its ofRule bound when it fails, rules that
// can match nowhere (an nthChild whose ofRule binds before a part that
// matches nowhere; an `all` no node satisfies) and stop rules that search
// for a utility.
inline std::string random_reaching_rule(Choices& c, int depth, unsigned utils, bool dead_ends = false) {
  static constexpr std::string_view kRelations[] = {"inside", "has", "precedes", "follows"};
  // Tests of the node alone, and patterns that bind: a failed evaluation
  // under `not` leaves what they bound, and the related nodes labelled.
  static constexpr std::string_view kAtoms[] = {R"({"kind":"array"})",      R"({"kind":"number"})",
                                                R"({"kind":"identifier"})", R"({"kind":"expression_statement"})",
                                                R"({"pattern":"$B"})",      R"({"pattern":"[$$$, $B]"})"};
  static constexpr std::string_view kDeadEndAtoms[] = {
      R"({"kind":"number"})",
      R"({"kind":"identifier"})",
      R"({"pattern":"$B"})",
      R"({"nthChild":{"position":"2n+1","ofRule":{"inside":{"pattern":"$A","stopBy":"end"}}}})",
      R"({"nthChild":{"position":1,"ofRule":{"all":[{"pattern":"$B"},{"has":{"any":[]}}]}}})",
      R"({"all":[{"kind":"number"},{"kind":"identifier"}]})",
  };
  const auto reference = [&] { return "{\"matches\":\"U" + std::to_string(c.pick(utils)) + "\"}"; };
  const auto atom = [&] { return std::string((dead_ends ? kDeadEndAtoms : kAtoms)[c.pick(6)]); };
  const auto inner = [&] { return random_reaching_rule(c, depth + 1, utils, dead_ends); };
  switch (depth >= 3 ? c.pick(3) : c.pick(dead_ends ? 9 : 8)) {
    case 0: return reference();
    case 1: return dead_ends ? atom() : reference();
    case 2: return "{\"not\":" + (depth >= 3 ? reference() : inner()) + "}";
    case 3: return "{\"any\":[" + atom() + "," + inner() + "]}";
    case 4:
      if (dead_ends) return "{\"all\":[" + inner() + "," + atom() + "]}";
      return "{\"all\":[" + atom() + "," + inner() + "]}";
    default: {
      std::string out = "{\"" + std::string(kRelations[c.pick(4)]) + "\":";
      out += inner();
      out.pop_back();
      switch (c.pick(4)) {
        case 0: break;
        case 1: out += R"(,"stopBy":"end")"; break;
        case 2:
          if (dead_ends) {
            out += ",\"stopBy\":{\"" + std::string(kRelations[c.pick(2)]) + "\":" + reference();
            out.pop_back();
            out += R"(,"stopBy":"end"}})";
            break;
          }
          [[fallthrough]];
        default: out += ",\"stopBy\":" + inner();
      }
      return out + "}}";
    }
  }
}

// One to three utilities that reach themselves and one another through
// relations whose stop rules reach them again: most answers of such a
// document cut loops short. Each utility is a relation, or a composite
// with one, so that the loops pass through searches; now and then the rule
// binds $A first. With `dead_ends`, each utility is a relation whose stop
// rule searches for a utility, many of those stop rules can match nowhere,
// and rules that match nowhere but leave captures when they fail are
// among the parts: utilities whose outcomes hold wherever they are
// evaluated, and stop rules that need no evaluation, beside ones that do
// not.
inline RandomDocument random_looping_document(Choices& c, bool dead_ends = false) {
  static constexpr std::string_view kRelations[] = {"inside", "has", "precedes", "follows"};
  const unsigned utils = 1 + c.pick(3);
  RandomDocument out;
  out.utils = "{";
  for (unsigned i = 0; i < utils; ++i) {
    if (i) out.utils += ",";
    std::string relation = "{\"" + std::string(kRelations[c.pick(4)]) +
                           "\":" + random_reaching_rule(c, dead_ends ? 2 : 1, utils, dead_ends);
    relation.pop_back();
    if (dead_ends) {
      relation += ",\"stopBy\":{\"" + std::string(kRelations[c.pick(2)]) + "\":{\"matches\":\"U" +
                  std::to_string(c.pick(utils)) + "\"";
      relation += c.pick(2) ? R"(,"stopBy":"end"}}}})" : "}}}}";
    } else {
      relation += c.pick(4) == 0 ? R"(,"stopBy":"end")" : ",\"stopBy\":" + random_reaching_rule(c, 1, utils);
      relation += "}}";
      if (c.pick(3) == 0) relation = R"({"any":[{"kind":"number"},)" + relation + "]}";
    }
    out.utils += "\"U" + std::to_string(i) + "\":" + relation;
  }
  out.utils += "}";
  out.rule = random_reaching_rule(c, 1, utils, dead_ends);
  if (!dead_ends) {
    if (c.pick(4) == 0) out.rule = R"({"all":[{"pattern":"$A"},)" + out.rule + "]}";
    return out;
  }
  switch (c.pick(4)) {
    case 0: out.rule = "{\"not\":" + out.rule + "}"; break;
    case 1: out.rule = R"({"all":[{"not":)" + out.rule + R"(},{"pattern":"$A"}]})"; break;
    default: break;
  }
  return out;
}

// Rule evaluations the plain matcher may make over one text.
inline constexpr std::size_t kPlainStepBudget = 1000000;

struct Tally {
  int documents = 0;  // built
  int matches = 0;    // nodes where the document matched
  int unmatchable = 0;  // built, and judged to match nowhere (a scan skips them)
};

// What `read` makes of the JSON text, or nothing when the text is not JSON
// or does not read so.
template <class Read>
auto read_json_text(const std::string& text, Read read)
    -> std::optional<typename decltype(read(*json::parse(text)))::value_type> {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  auto read_value = read(*value);
  if (!read_value) return std::nullopt;
  return std::move(*read_value);
}

// A rule object, or a map of them, read from JSON text; nothing when the
// text does not read as one.
inline std::optional<SerializableRule> rule_of(const std::string& text) {
  return read_json_text(text, [](const auto& value) { return rule_from_json(value); });
}
inline std::optional<RuleMap> rule_map_of(const std::string& text) {
  return read_json_text(text, [](const auto& value) { return rule_map_from_json(value); });
}

// Matches `prepared` at every node of the JavaScript text, alone and as a
// scan shares its matches (the scan tries nothing when `tried` is false),
// against the plain matcher. The first difference, after `described` (the
// document) and with pictures cut to `shown` characters, or nothing when
// they agree.
inline std::optional<std::string> prepared_difference(const PreparedRule& prepared, bool tried,
                                                      const std::string& code, const std::string& described,
                                                      Tally* tally, std::size_t shown = std::string::npos) {
  auto tree = parse_source(code, Language::JavaScript);
  if (!tree) return std::nullopt;
  if (tally && !tried) ++tally->unmatchable;
  const std::shared_ptr<const rule_match::RuleAnalysis> analysis = rule_match::analysis_for(prepared);
  rule_match::MatchState scan(*analysis);
  PreOrderWalk walk(tree->root_node());
  // The plain matcher's evaluations over the whole text: past this many it
  // is no longer asked, and only the matcher under test goes on (which must
  // still answer every node at once).
  std::size_t plain_steps_left = kPlainStepBudget;
  while (auto node = walk.next()) {
    bool plain_exhausted = plain_steps_left == 0;
    std::optional<MatchedNode> expected;
    if (!plain_exhausted) {
      std::size_t steps = 0;
      expected = match_at(prepared, *node, plain_steps_left, &plain_exhausted, &steps);
      plain_steps_left = plain_exhausted ? 0 : plain_steps_left - steps;
    }
    std::optional<MatchedNode> alone = match_prepared_rule_at(prepared, *node);
    CaptureEnvHandle env;
    std::optional<SyntaxNode> shared =
        tried ? rule_match::match_prepared_in(prepared, *node, env, nullptr, scan) : std::nullopt;
    scan.end_match();
    // Past the plain matcher's budget the lists of related nodes may be
    // longer than can be written out.
    if (plain_exhausted) continue;
    const std::string want = expected ? picture(expected->node, expected->env) : "none";
    const std::string got_alone = alone ? picture(alone->node, alone->env) : "none";
    const std::string got_shared = picture(shared, env.read());
    if (tally && expected) ++tally->matches;
    if (got_alone != want || got_shared != want) {
      return described + "code " + code + "\nat " + std::string(node->kind()) + "@" +
             std::to_string(node->start_byte()) + "\nwant   " + want.substr(0, shown) + "\nalone  " +
             got_alone.substr(0, shown) + "\nshared " + got_shared.substr(0, shown);
    }
  }
  return std::nullopt;
}

// Matches the document at every node of the JavaScript text, alone and as
// a scan shares its matches, against the plain matcher. The first
// difference, or nothing when they agree (or the document does not
// build). A scan does not try a rule judged to match nowhere when it was
// built; the plain matcher must then find no match either.
inline std::optional<std::string> document_difference(const RandomDocument& document, const std::string& code,
                                                      Tally* tally = nullptr) {
  PreparedRuleSpec spec;
  auto rule = rule_of(document.rule);
  if (!rule) return std::nullopt;
  spec.rule = std::move(*rule);
  if (!document.utils.empty()) {
    auto utils = rule_map_of(document.utils);
    if (!utils) return std::nullopt;
    spec.utils = std::move(*utils);
  }
  auto prepared = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::JavaScript});
  if (!prepared) return std::nullopt;
  if (tally) ++tally->documents;
  return prepared_difference(*prepared, prepared->analysis->tried_by_scans(), code,
                             "rule " + document.rule + "\nutils " + document.utils + "\n", tally);
}

// The same for the document and text read from `data`.
inline std::optional<std::string> first_difference(const std::uint8_t* data, std::size_t size,
                                                   Tally* tally = nullptr) {
  Choices c(data, size);
  const std::string code = random_code(c);
  const RandomDocument document = random_document(c);
  return document_difference(document, code, tally);
}

// The same for a document of random_looping_document.
inline std::optional<std::string> first_looping_difference(const std::uint8_t* data, std::size_t size,
                                                           Tally* tally = nullptr) {
  Choices c(data, size);
  const std::string code = random_code(c);
  const RandomDocument document = random_looping_document(c);
  return document_difference(document, code, tally);
}

// The same for a document of random_looping_document with dead ends.
inline std::optional<std::string> first_dead_end_difference(const std::uint8_t* data, std::size_t size,
                                                           Tally* tally = nullptr) {
  Choices c(data, size);
  const std::string code = random_code(c);
  const RandomDocument document = random_looping_document(c, true);
  return document_difference(document, code, tally);
}

}  // namespace syntria::reference
