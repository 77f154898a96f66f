// Rules: the rule object of the rule format as read from a document
// (SerializableRule, with its `pattern` and `range` values and the readers
// that turn a JSON value tree into these records), the built Rule that
// matching interprets, the registration through which `matches` reaches
// utility rules, rule building, kind sets of rules, and rule matching.
//
// Reading documents checks the JSON shape only: which keys exist, whether each value
// has the right JSON type, null versus absent. Whether a pattern compiles, a
// kind exists, a regex or formula is valid or a utility id is defined is
// decided when the rule is built.
//
// Errors are the texts of json/de.h ("invalid type: ..., expected ...",
// "unknown field ...", "invalid length ...", "missing field ...") around the
// names of this format, or one of the free texts below. They never carry a
// line or column: the input is a value tree, not text. Reading stops at the
// first problem, in document order, and returns nothing partly read. Every
// reader is pure: it only reads its argument, so any thread may call it.
//
// Nesting is bounded: a document whose rule and relation objects nest deeper
// than kMaxRuleNesting fails with "recursion limit exceeded", so that reading,
// building, matching and destroying a rule never exhaust the stack, however
// deep a value tree built by code is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "json/value.h"
#include "syntria-config/rule/nth_child.h"
#include "syntria-config/rule/owned.h"
#include "syntria-core/find.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/match_tree/strictness.h"
#include "syntria-core/matcher/pattern.h"
#include "syntria-core/capture_env.h"
#include "syntria-core/tree_sitter.h"
#include "syntria-core/work_budget.h"

namespace re2 {
class RE2;
}

namespace syntria {

struct Relation;
struct PreparedRule;
class ParsedRoot;
namespace rule_match {
class MatchState;
class RuleAnalysis;
}

// How many rule and relation objects may enclose one another in a document
// (the top-level rule counts as the first). Deeper documents are refused.
inline constexpr std::size_t kMaxRuleNesting = 1000;

// The `pattern` value: a pattern text, or a pattern text with the code it
// stands in.
struct PatternStyle {
  enum class Form : std::uint8_t {
    // `text` holds the pattern text.
    Text,
    // `context` holds the code; `selector` and `strictness` are optional.
    Contextual,
  };

  Form form = Form::Text;
  std::string text;
  std::string context;
  // The node kind inside the context to take as the pattern.
  std::optional<std::string> selector;
  // Replaces the compiled pattern's strictness when given.
  std::optional<Strictness> strictness;

  static PatternStyle of_text(std::string t) {
    PatternStyle p;
    p.text = std::move(t);
    return p;
  }
  static PatternStyle of_context(std::string context, std::optional<std::string> selector,
                                 std::optional<Strictness> strictness) {
    PatternStyle p;
    p.form = Form::Contextual;
    p.context = std::move(context);
    p.selector = std::move(selector);
    p.strictness = strictness;
    return p;
  }
  bool operator==(const PatternStyle&) const = default;
};

// A 0-based position: `line` of the syntax tree (lines end at "\n") and
// `column` in characters (Unicode scalar values) from the start of the line.
struct SerializablePosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  bool operator==(const SerializablePosition&) const = default;
};

// The `range` value: the exact span a node must cover, from the position of
// its first character to the position just after its last. The order of the
// two is not checked while reading.
struct SerializableRange {
  SerializablePosition start;
  SerializablePosition end;
  bool operator==(const SerializableRange&) const = default;
};

// The 13 keys of a rule object, in the order of the format: the order of the
// array form and of the unknown-key error's list.
enum class RuleField : std::uint8_t {
  Pattern, Kind, Regex, NthChild, Range, Inside, Has, Precedes, Follows, All, Any, Not, Matches,
};
inline constexpr std::array<std::string_view, 13> kRuleFieldNames = {
    "pattern", "kind", "regex", "nthChild", "range", "inside", "has",
    "precedes", "follows", "all", "any", "not", "matches"};

// A rule object. Every key is optional; an absent key sets no condition of
// its kind. Nested rules and relations live in their own allocations and
// are owned by this record; copies are deep.
struct SerializableRule {
  std::optional<PatternStyle> pattern;
  // A node kind name or a kind selector.
  std::optional<std::string> kind;
  // A regular expression searched in the node's text.
  std::optional<std::string> regex;
  std::optional<SerializableNthChild> nth_child;
  std::optional<SerializableRange> range;
  Owned<Relation> inside;
  Owned<Relation> has;
  Owned<Relation> precedes;
  Owned<Relation> follows;
  std::optional<std::vector<SerializableRule>> all;
  std::optional<std::vector<SerializableRule>> any;
  // The `not` key.
  Owned<SerializableRule> not_rule;
  // The id of a utility rule.
  std::optional<std::string> matches;

  SerializableRule();
  SerializableRule(const SerializableRule&);
  SerializableRule(SerializableRule&&) noexcept;
  SerializableRule& operator=(const SerializableRule&);
  SerializableRule& operator=(SerializableRule&&) noexcept;
  ~SerializableRule();
  bool operator==(const SerializableRule&) const;
};

// Rule objects by free-text name: the `constraints` (meta-variable name to
// rule) and `utils` (utility id to rule) of a rule document. Iteration order
// is unspecified.
using RuleMap = std::unordered_map<std::string, SerializableRule>;

// Reads a rule object.
//  - A JSON object is read by keys in document order. A key that is not one
//    of kRuleFieldNames (compared exactly) fails with the unknown-field
//    error listing the 13 keys in order; a null value fails with "Maybe
//    field cannot be null."; `kind`, `regex` and `matches` must be strings,
//    `all` and `any` arrays of rule objects, `not` a rule object, the four
//    relational keys relation objects (relation_from_json), and `pattern`,
//    `nthChild`, `range` are read by pattern_style_from_content,
//    nth_child_from_content and range_from_content.
//  - A JSON array of at most 13 values gives the keys by position (value i
//    for key i, read as above, null refused); missing trailing keys are
//    absent. A longer array fails, after its first 13 values were read, with
//    "invalid length N, expected fewer elements in array".
//  - Any other value fails with "invalid type: ..., expected struct
//    SerializableRule".
// An object that repeats a key is read as if it held the key once, at its
// first place, with the last value given for it.
Expected<SerializableRule> rule_from_json(const json::Value& value);

// Reads the elements of an `all` or `any` array in order with
// rule_from_json; the first failing element's error is returned unchanged.
Expected<std::vector<SerializableRule>> rule_list_from_json(std::span<const json::Value> elements);

// Reads a map of rule objects (`constraints`, `utils`). The value must be a
// JSON object ("invalid type: ..., expected a map" otherwise); keys are kept
// as given, values are read by rule_from_json in document order and the
// first failure is returned without naming its key. A repeated key keeps
// the last value.
Expected<RuleMap> rule_map_from_json(const json::Value& value);

// Reads a `pattern` value: a JSON string (Text), or a JSON object (Contextual;
// arrays are not accepted) with "context" (a string, required), "selector"
// (null or a string) and "strictness" (null, one of "cst", "smart", "ast",
// "relaxed", "signature", "template", or an object whose single key is such
// a name and whose value is null); other keys are ignored. Anything else
// fails with "data did not match any variant of untagged enum PatternStyle".
Expected<PatternStyle> pattern_style_from_content(const json::Value& value);

// Reads a `range` value: a JSON object with "start" and "end" (other keys
// ignored) or a JSON array [start, end]; each position is an object with
// "line" and "column" (other keys ignored) or an array [line, column] of
// integers >= 0. Errors: "invalid type: ..., expected struct SerializableRange"
// (or "struct SerializablePosition"), "missing field `start`" (and `end`,
// `line`, `column`), "invalid length N, expected struct SerializableRange
// with 2 elements" (or "struct SerializablePosition with 2 elements") for a
// short array, "invalid length N, expected fewer elements in array" for a
// long one, and the unsigned-integer errors of json/de.h with "u64".
Expected<SerializableRange> range_from_content(const json::Value& value);

// The field named `key` (exact, case-sensitive), or the unknown-field error
// made by unknown_rule_field_error.
Expected<RuleField> rule_field_id(std::string_view key);

// "unknown field `{key}`, expected one of `pattern`, `kind`, `regex`,
// `nthChild`, `range`, `inside`, `has`, `precedes`, `follows`, `all`, `any`,
// `not`, `matches`".
std::string unknown_rule_field_error(std::string_view key);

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

// ---- Errors of building ----
//
// None of these has a text shown to users: a prepared-rule build reports
// them through its own fixed texts. rule_build_error_debug_text() describes
// one for tests and debugging.

// Why a kind selector did not parse.
struct KindSelectorError {
  enum class Kind : std::uint8_t {
    // A character that begins no token (`character`: the character, or its
    // first byte when it lies outside ASCII).
    IllegalCharacter,
    // The text goes on where an alternative ends and no comma follows.
    UnexpectedToken,
    // A kind name was expected and the token there is none.
    MissingKind,
    // The grammar has no named kind `text`.
    UnknownKind,
    // `text`: "class-selector" (a dot) or "pseudo-class-selector" (a colon).
    Unsupported,
    // One alternative chains more than kMaxRuleNesting kind names; its rule
    // would nest deeper than a document may.
    TooManyCompounds,
  };
  Kind kind = Kind::MissingKind;
  char character = 0;
  std::string text;
  bool operator==(const KindSelectorError&) const = default;
};

// A failed utility registration or reference check, with the utility id.
struct UtilityError {
  enum class Kind : std::uint8_t {
    // A `matches` id that no utility map holds.
    UndefinedUtility,
    // A utility id registered twice in one registration.
    DuplicateUtility,
    // A utility that reaches itself through `matches`, `all`, `any`, `not`.
    CyclicUtility,
  };
  Kind kind = Kind::UndefinedUtility;
  std::string id;
  bool operator==(const UtilityError&) const = default;
};

// Why a rule did not build. Only the payload named by `kind` is meaningful.
struct RuleBuildError {
  enum class Kind : std::uint8_t {
    // A rule object (or a relation's rule) with no key that builds anything.
    EmptyRule,
    KindSelector,
    Pattern,
    NthChild,
    // `text`: the regular-expression engine's message.
    Regex,
    Utility,
    // The range's start lies after its end.
    InvalidRange,
    // `precedes` or `follows` with a `field`.
    FieldNotAllowed,
    // `text`: a field name the grammar lacks.
    UnknownField,
  };
  Kind kind = Kind::EmptyRule;
  KindSelectorError selector;
  std::optional<PatternError> pattern;
  NthChildError nth_child;
  UtilityError utility;
  std::string text;
};

// A one-line description of `error` (its kind and payload), for tests and
// debugging; never shown to users.
std::string rule_build_error_debug_text(const RuleBuildError& error);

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

// ---- Building ----

// Builds `rule` for `env.language`. The parts of a rule object are built in
// this fixed order, the first failure ending the build: pattern, kind (a
// kind selector), regex, nthChild, range, all, any, not, matches, then the
// relations inside, has, precedes, follows. No part gives EmptyRule; one
// part gives that part itself; several give All of them, in that order,
// with the intersection of their kind sets. Errors of nested rule objects
// are returned unchanged; only an nthChild's ofRule is wrapped (NthChild,
// InvalidRule). A `matches` id is not looked up here (see
// check_rule_references). `rule` is only read.
Expected<Rule, RuleBuildError> build_rule(const SerializableRule& rule, const RuleBuildEnv& env);

// Builds each rule in order; the first failure is returned unchanged.
Expected<std::vector<Rule>, RuleBuildError> build_rule_list(const std::vector<SerializableRule>& rules,
                                                           const RuleBuildEnv& env);

// Compiles `text` unchanged with the engine's default options (RE2 syntax;
// no look-around or back-references) and without logging; the engine's
// message on failure.
Expected<std::shared_ptr<const re2::RE2>, std::string> build_regex_matcher(std::string_view text);

// ---- Kind sets ----

// The node kinds `rule` can match, or nothing for "any kind":
//   Pattern: none for strictness Template; else by its root: Inner {its
//     kind} (none for 65535), Leaf {its kind} (65535 included), MetaVar
//     {the contextual root kind} or none;
//   Kind: {the kind}; NthChild: its ofRule's set, none without one;
//   All, Any: a copy of the set computed when built;
//   Matches: the set of the utility it names (local first, then global),
//     none when the id is not registered (yet);
//   Regex, Range, Inside, Has, Precedes, Follows, Not: none.
std::optional<KindSet> rule_kind_set(const Rule& rule);

// The set of an All: the intersection of the members' sets, skipping members
// without one; none when no member has one.
std::optional<KindSet> intersect_kind_sets(const std::vector<Rule>& rules);
// The set of an Any: the union of the members' sets; none as soon as one
// member has none; the empty set for no members.
std::optional<KindSet> union_kind_sets(const std::vector<Rule>& rules);

// ---- Matching ----
//
// Matching never fails: a rule matches a node or not. A match reports the
// node it was tried at, whatever the rule: a rule object means the same
// alone and as the one member of an `all`. The relations inside, has,
// precedes and follows match the node they are tried at when the inner
// rule matches a related node (an ancestor, a descendant, a later or an
// earlier sibling), and append the first related node found to the list
// capture "secondary".
//
// Guards against documents that loop: while one match is in progress, a
// utility that is entered again at a node where it is still being evaluated
// answers no match, and one entered again where it has already been
// evaluated with the same captures answers what it answered then (replaying
// the captures and related nodes it left). The matchers of this section
// are not bounded in time; the rule scans below take a work budget. So
// every match ends, in time polynomial in the tree and the document.
// Evaluations nest as deeply as the rule and the tree do, on any thread: an
// evaluation that finds too little of its thread's stack left goes on on a
// new thread with a large stack, while the calling thread waits; when no
// such thread can be started, that evaluation answers no match.

// Matches `rule` at `node` from no captures: the reported node with the
// captures of the match, or nothing.
std::optional<MatchedNode> match_rule_at(const Rule& rule, const SyntaxNode& node);

// Matches `rule` at `node` with the captures `env` holds. On a match `env`
// holds the captures of the match and the reported node is returned. On no
// match `env` is as the failed attempts left it: `pattern`, `all` and `any`
// commit only on success, while sub-rules tried with the caller's
// environment (nthChild's ofRule, the inner rules of relations, `not`,
// `matches`) may leave the captures of parts that matched.
std::optional<SyntaxNode> match_rule_with_env(const Rule& rule, const SyntaxNode& node,
                                              CaptureEnvHandle& env);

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
