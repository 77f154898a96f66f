// The facts about a rule that matching reads: which of its rules search,
// which read or write captures and which names, which can match
// somewhere, which utilities match nowhere, and which stop rules need no
// evaluation. They are properties of the rule graph alone (a rule, the
// rules it nests, the utilities its `matches` reach and theirs in turn),
// computed once in a few passes over it and never changed afterwards, so
// any number of threads may read one analysis at once.
//
// An analysis is made when a rule is prepared and kept on the prepared
// rule; the matcher reads it for every rule it evaluates within that
// prepared rule, those of the utilities it reaches included. A rule matched
// without a prepared rule is analysed where its match begins. Facts are
// kept by the address of each rule, so the rules must stay where they are
// while the analysis is read: they do, since every nested rule and every
// utility lives in an allocation of its own. The one exception is the
// prepared rule's own top rule, which moves with the prepared rule: its
// facts are kept apart (tried_by_scans) and no fact is looked up by its
// address, unless a `matches` it reaches leads back to it (a global
// utility analysed in its map, where it stays). A rule the analysis did
// not reach is answered as one about which nothing is known: it may
// search, read captures and match, which matching treats as safely as any
// other rule, only with less sharing.
//
// Global utilities belong to prepared rules of their own; the analysis of
// a rule that reaches one walks it as it is when the analysis is made. The
// global map may still change afterwards: current() tells whether every
// global utility the analysis walked is still the one the map holds, and
// analysis_for() makes a new analysis at the start of a match when it is
// not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "syntria-config/rule/built_rule.h"
#include "syntria-core/capture_bindings.h"

namespace syntria::rule_match {

// The names of meta-variables a rule may read or write, sorted: those its
// patterns (and the inner rules, ofRule and utilities it reaches) name.
using NameList = SortedNames;

// What the analysis knows of one rule (see the queries of RuleAnalysis
// below, which read these fields). The facts of a rule it did not reach
// are those of a rule about which nothing is known.
struct RuleFacts {
  bool worth_remembering = true;
  bool env_free = false;
  bool can_match = true;
  bool never_matches = false;
  bool stop_needs_no_evaluation = false;
  // Null: not known.
  const NameList* names = nullptr;
};

class RuleAnalysis {
 public:
  // An analysis that reached no rule: every rule is answered as unknown.
  RuleAnalysis() = default;
  RuleAnalysis(const RuleAnalysis&) = delete;
  RuleAnalysis& operator=(const RuleAnalysis&) = delete;
  RuleAnalysis(RuleAnalysis&&) = default;
  RuleAnalysis& operator=(RuleAnalysis&&) = default;

  // The analysis of `prepared`: its rule, its constraint rules, the
  // searches of its fixes, and every utility they reach (a global one with
  // its constraint rules). `prepared` may be moved afterwards.
  static std::shared_ptr<const RuleAnalysis> of_prepared(const PreparedRule& prepared);
  // The analysis of a rule matched alone, which must not move while the
  // analysis is read.
  static RuleAnalysis of_rule(const Rule& rule);

  // True when `rule` holds a relation, a utility reference or an nthChild
  // with ofRule somewhere: its answer may be worth remembering. Rules
  // without are answered again faster than looked up.
  bool worth_remembering(const Rule& rule) const { return facts(rule).worth_remembering; }

  // True when `rule` reads and writes no capture: no pattern in it (or in
  // the utilities and ofRule it reaches) names a meta-variable, and no
  // utility it reaches checks constraints or runs transforms. Its answer
  // at a node is then the same whatever is bound, and it leaves the
  // bindings as they were. Stop rules are not looked into: they run in
  // environments of their own.
  bool env_free(const Rule& rule) const { return facts(rule).env_free; }

  // Names `rule` may read or write, or null when it reaches a utility with
  // constraints or transforms (which read names of their own) or was named
  // after the analysis kept as many names as it keeps (2 per rule of the
  // graph plus 4096: lists of a chain of utilities named from its far end
  // would grow with the square of the chain). Keying an
  // outcome by more names than a rule reads is as exact and shares less:
  // a rule reached from an enclosing rule whose names were taken first
  // (the rules that key searches and utilities, in the order an evaluation
  // meets them from the top) holds that rule's names, so that a chain of
  // utilities is walked once.
  const NameList* names_of(const Rule& rule) const { return facts(rule).names; }

  // True when `utility` (the rule of a utility) matches at no node of any
  // tree, whatever is bound, and every utility it reaches does the same
  // (utilities that reach themselves with no way out of the loop, or whose
  // rules can match nothing): its evaluations answer no match, bind
  // nothing and label nothing wherever they run, so they need not run.
  bool never_matches(const Rule& utility) const { return facts(utility).never_matches; }

  // False when `rule` matches at no node of any tree, whatever is bound
  // and whatever is being evaluated: a match of it must be made of
  // matches of its parts, and none can be. Unlike never_matches, it does
  // not ask what its evaluations leave behind (the stop rules and the
  // rules under `not` they evaluate, and the answers those add to the
  // match's table): only a caller that drops everything a failed match
  // leaves may leave it unevaluated.
  bool can_match(const Rule& rule) const { return facts(rule).can_match; }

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
  bool stop_needs_no_evaluation(const Rule& stop) const { return facts(stop).stop_needs_no_evaluation; }

  // False when the prepared rule analysed matches at no node of any tree,
  // judged only for rules that name their local utilities alone (the map
  // of global utilities may still be filled once a rule is prepared).
  // Scans then try it nowhere. True for an analysis of a bare rule.
  bool tried_by_scans() const { return tried_by_scans_; }

  // Every fact of `rule` at once, for callers that read several.
  const RuleFacts& facts(const Rule& rule) const {
    static const RuleFacts kUnknown{};
    if (slots_.empty()) return kUnknown;
    for (std::size_t i = slot_of(&rule);; i = (i + 1) & mask_) {
      if (slots_[i].rule == &rule) return facts_[slots_[i].index];
      if (!slots_[i].rule) return kUnknown;
    }
  }

  // True while every global utility the analysis walked is the one the
  // global map holds under its id (and every id it found in no map is
  // still missing).
  bool current() const;

 private:
  // A `matches` resolved through the global map when analysed: the map,
  // the id and the prepared rule found there (empty: none). The prepared
  // rule is known by its ownership, not its address: one made after it is
  // gone may be made at the same address.
  struct GlobalSeen {
    std::weak_ptr<const PreparedRuleMap> map;
    std::string id;
    std::weak_ptr<const PreparedRule> found;
  };
  friend class RuleGraphAnalyser;

  // Rules by address, probed linearly from slot_of: the matcher asks at
  // every evaluation of a utility and every search.
  struct Slot {
    const Rule* rule = nullptr;
    std::uint32_t index = 0;
  };
  std::size_t slot_of(const Rule* rule) const {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(rule) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29)) & mask_;
  }
  // Fills slots_ with the rules of `index`.
  void place(const std::unordered_map<const Rule*, std::uint32_t>& index);
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<RuleFacts> facts_;
  std::vector<std::unique_ptr<const NameList>> names_;
  std::vector<GlobalSeen> globals_seen_;
  bool tried_by_scans_ = true;
};

// The analysis a match of `prepared` reads: the one made when it was
// prepared while that is current, else one made now (kept by the caller
// for the match or scan).
std::shared_ptr<const RuleAnalysis> analysis_for(const PreparedRule& prepared);

}  // namespace syntria::rule_match
