// The built rule: the ready-to-match form of a rule object that matching
// interprets, and the registration through which its `matches` reach the
// utility rules of the prepared rule it belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "syntria-config/rule/nth_child.h"
#include "syntria-core/find.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/matcher/pattern.h"

namespace re2 {
class RE2;
}

namespace syntria {

struct PreparedRule;

// ---- Built rules ----
//
// A Rule is the ready-to-match form of a rule object: patterns compiled,
// kind and field names resolved to ids, regular expressions compiled,
// formulas parsed and the kind sets of `all` and `any` computed. It owns all
// its parts, never changes once built, and may be read by any number of
// threads at once. Rules are movable, not copyable.

struct Rule;

// The variants of a Rule, in their fixed order (the tag values).
enum class RuleTag : std::uint8_t {
  Pattern, Kind, Regex, NthChild, Range, Inside, Has, Precedes, Follows, All, Any, Not, Matches,
};

// Where a relational search stops: at the nearest candidate, at the end of
// the candidates, or just after the first candidate that `rule` matches.
struct StopBy {
  enum class Kind : std::uint8_t { Neighbor, End, Rule };
  Kind kind = Kind::Neighbor;
  // Kind::Rule only.
  std::unique_ptr<Rule> rule;
};

// The payload of `inside`, `has`, `precedes` and `follows`: the rule the
// related node must match, where the search stops, and (inside and has only)
// the grammar field in which the related node or the path to it must sit.
struct RelationalRule {
  std::unique_ptr<Rule> rule;
  StopBy stop_by;
  std::optional<std::uint16_t> field;
};

// The exact span a node must cover: 0-based rows and 0-based character
// columns of its first character and of the position after its last.
struct RangeRule {
  std::uint64_t start_line = 0;
  std::uint64_t start_column = 0;
  std::uint64_t end_line = 0;
  std::uint64_t end_column = 0;
};

// The payload of `all` and `any`: members in order and the kinds the whole
// can match (absent: any kind; empty: none), computed when built.
struct CompositeRule {
  std::vector<Rule> rules;
  std::optional<KindSet> kinds;
};

// The utility rules of one prepared rule, by id.
using UtilityMap = std::unordered_map<std::string, Rule>;
// Prepared rules by id (global utilities and rewriters).
using PreparedRuleMap = std::unordered_map<std::string, std::shared_ptr<const PreparedRule>>;

// The payload of `matches`: the utility id and weak links to the maps of the
// registration the rule was built in. The links keep nothing alive; the
// prepared rule that owns the rule holds the registration (see
// RuleRegistration). The entry need not exist when the reference is made:
// the map is one shared object, so later inserts are seen.
struct UtilityReference {
  std::string id;
  std::weak_ptr<const UtilityMap> local;
  std::weak_ptr<const PreparedRuleMap> global;
};

// A built rule: a tagged union whose alternative index is its RuleTag.
struct Rule {
  using Payload = std::variant<Pattern,                       // Pattern
                               std::uint16_t,                 // Kind: a kind id
                               std::shared_ptr<const re2::RE2>,  // Regex
                               NthChildRule,                  // NthChild
                               RangeRule,                     // Range
                               RelationalRule,                // Inside
                               RelationalRule,                // Has
                               RelationalRule,                // Precedes
                               RelationalRule,                // Follows
                               CompositeRule,                 // All
                               CompositeRule,                 // Any
                               std::unique_ptr<Rule>,         // Not
                               UtilityReference>;             // Matches
  Payload payload;

  template <RuleTag T, class... Args>
  static Rule make(Args&&... args) {
    return Rule{Payload(std::in_place_index<static_cast<std::size_t>(T)>, std::forward<Args>(args)...)};
  }

  RuleTag tag() const { return static_cast<RuleTag>(payload.index()); }
  // The payload of variant T; must only be called when tag() == T.
  template <RuleTag T>
  const auto& get() const { return std::get<static_cast<std::size_t>(T)>(payload); }
  template <RuleTag T>
  auto& get() { return std::get<static_cast<std::size_t>(T)>(payload); }

  // The payload of Inside, Has, Precedes or Follows; null for other tags.
  const RelationalRule* relation() const {
    switch (tag()) {
      case RuleTag::Inside: return &get<RuleTag::Inside>();
      case RuleTag::Has: return &get<RuleTag::Has>();
      case RuleTag::Precedes: return &get<RuleTag::Precedes>();
      case RuleTag::Follows: return &get<RuleTag::Follows>();
      default: return nullptr;
    }
  }
  // The payload of All or Any; null for other tags.
  const CompositeRule* composite() const {
    if (tag() == RuleTag::All) return &get<RuleTag::All>();
    if (tag() == RuleTag::Any) return &get<RuleTag::Any>();
    return nullptr;
  }
};

// Calls `visit` with every rule nested directly in `rule`, in order: the
// ofRule of NthChild; the inner rule, then the stop rule, of a relation; the
// members of All and Any; the rule under Not. A Matches names its utility
// and nests nothing.
template <class Visit>
void for_each_nested_rule(const Rule& rule, Visit&& visit) {
  if (const RelationalRule* relation = rule.relation()) {
    visit(*relation->rule);
    if (relation->stop_by.rule) visit(*relation->stop_by.rule);
  } else if (const CompositeRule* composite = rule.composite()) {
    for (const Rule& member : composite->rules) visit(member);
  } else if (rule.tag() == RuleTag::NthChild) {
    if (const Rule* of_rule = rule.get<RuleTag::NthChild>().of_rule.get()) visit(*of_rule);
  } else if (rule.tag() == RuleTag::Not) {
    visit(*rule.get<RuleTag::Not>());
  }
}

// ---- Registration ----

// The three maps shared by every rule of one prepared rule, each by
// reference counting: `local_utilities` (filled while the prepared rule is
// built, then only read), `global_utilities` and `rewriters` (created empty;
// nothing in the service fills them). Copying a registration copies the
// three references, never the maps.
//
// The maps are written only by the thread that builds the prepared rule,
// before the rule is shared; afterwards every reader only reads them.
struct RuleRegistration {
  std::shared_ptr<UtilityMap> local_utilities;
  std::shared_ptr<PreparedRuleMap> global_utilities;
  std::shared_ptr<PreparedRuleMap> rewriters;
};

// A registration with three new empty maps.
RuleRegistration new_rule_registration();

// The registration and language in which every rule of one prepared rule is
// built.
struct RuleBuildEnv {
  RuleRegistration registration;
  Language language = Language::JavaScript;
};

// The utility map a reference points to. Stops the process with "Rule
// Registration must be kept alive" when the registration is gone (a
// programming error: a prepared rule keeps its registration alive).
std::shared_ptr<const UtilityMap> resolve_local_utilities(const UtilityReference& reference);
std::shared_ptr<const PreparedRuleMap> resolve_global_utilities(const UtilityReference& reference);

}  // namespace syntria
