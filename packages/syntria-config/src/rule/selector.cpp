// Kind selectors: tokenizing and parsing the text of a `kind` key into
// Kind, All, Any, Inside and Follows rules.
#include "syntria-config/rule/selector.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "rule/compose.h"
#include "rule/unicode_text.h"
#include "syntria-config/rule/document.h"

namespace syntria {

namespace {

constexpr std::string_view kClassSelector = "class-selector";
constexpr std::string_view kPseudoClassSelector = "pseudo-class-selector";

KindSelectorError selector_error(KindSelectorError::Kind kind, std::string_view text = {}, char c = 0) {
  return KindSelectorError{kind, c, std::string(text)};
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool is_explicit_combinator(char c) { return c == '>' || c == '+' || c == '~'; }

SelectorToken token_of(SelectorToken::Kind kind) { return SelectorToken{kind, {}, 0}; }

// The token that the peeked slot holds, reading it first when empty.
Expected<SelectorToken, KindSelectorError> peek(SelectorTokenizer& state) {
  if (!state.peeked) {
    auto token = next_selector_token(state);
    if (!token) return token;
    state.peeked = *token;
  }
  return *state.peeked;
}

void take(SelectorTokenizer& state) { state.peeked.reset(); }

Rule kind_compound(std::uint16_t kind) {
  std::vector<Rule> parts;
  parts.push_back(Rule::make<RuleTag::Kind>(kind));
  return rule_compose::all_of(std::move(parts));
}

// The compounds of an alternative read so far: kinds[i] and, between
// kinds[i - 1] and kinds[i], combinators[i - 1].
struct CompoundChain {
  std::vector<std::uint16_t> kinds;
  std::vector<char> combinators;
};

// The rule of the compounds kinds[from] ... kinds.back() with the
// combinators between them, associating to the left.
Rule chain_rule(const CompoundChain& chain, std::size_t from);

bool is_end_search(char c) { return c == ' ' || c == '~'; }

// Where an end search over the left part may stop without changing what it
// finds. The left part matches a candidate when the candidate has a shape
// that is checked close by (the compounds after the last descendant
// combinator for an ancestor search, the last compounds joined by '+' for a
// search of earlier siblings) and the compound where that shape begins
// satisfies the rest. The rest can only become harder to satisfy further
// along the search: an ancestor search reaches the rest through higher and
// higher ancestors, which have fewer ancestors of their own (and the nodes
// the shape passes through on the way share one parent, so it does not
// matter which of them the shape went through); siblings share their
// ancestors, and the nearer one has more earlier siblings. So the first
// candidate with the shape decides: if the rest fails there it fails at
// every later candidate. Without that stop, an end search nested in another
// one tries every candidate again for each outer candidate, and `a a ... a`
// over nested a nodes doubles per level.
//
// Returns nothing when the stop would gain nothing: the left part holds no
// end search of its own that the shape leaves out.
std::optional<Rule> end_search_stop(const CompoundChain& left, char c) {
  const std::vector<char>& cs = left.combinators;
  std::size_t from = cs.size();
  if (c == ' ') {
    while (from > 0 && cs[from - 1] != ' ') --from;
    if (from == 0) return std::nullopt;
  } else {
    if (std::none_of(cs.begin(), cs.end(), is_end_search)) return std::nullopt;
    while (from > 0 && cs[from - 1] == '+') --from;
  }
  return chain_rule(left, from);
}

// The relation a combinator puts between the left part and the right compound.
Rule combine(char combinator, Rule left, Rule right, std::optional<Rule> stop = std::nullopt) {
  using rule_compose::relation;
  using rule_compose::stop_at;
  auto end_or_stop = [&] {
    if (!stop) return stop_at(StopBy::Kind::End);
    return StopBy{StopBy::Kind::Rule, std::make_unique<Rule>(std::move(*stop))};
  };
  Rule related = [&] {
    switch (combinator) {
      case '>': return relation<RuleTag::Inside>(std::move(left), stop_at(StopBy::Kind::Neighbor));
      case '+': return relation<RuleTag::Follows>(std::move(left), stop_at(StopBy::Kind::Neighbor));
      case '~': return relation<RuleTag::Follows>(std::move(left), end_or_stop());
      default: return relation<RuleTag::Inside>(std::move(left), end_or_stop());
    }
  }();
  std::vector<Rule> parts;
  parts.reserve(2);
  parts.push_back(std::move(right));
  parts.push_back(std::move(related));
  return rule_compose::all_of(std::move(parts));
}

Rule chain_rule(const CompoundChain& chain, std::size_t from) {
  CompoundChain read{{chain.kinds[from]}, {}};
  Rule current = kind_compound(chain.kinds[from]);
  for (std::size_t i = from + 1; i < chain.kinds.size(); ++i) {
    const char c = chain.combinators[i - 1];
    std::optional<Rule> stop;
    if (is_end_search(c)) stop = end_search_stop(read, c);
    current = combine(c, std::move(current), kind_compound(chain.kinds[i]), std::move(stop));
    read.kinds.push_back(chain.kinds[i]);
    read.combinators.push_back(c);
  }
  return current;
}

// One compound's kind id, read back from the rule parse_selector_compound
// built.
std::uint16_t compound_kind(const Rule& compound) {
  return compound.get<RuleTag::All>().rules.front().get<RuleTag::Kind>();
}

// One alternative: compounds joined by combinators, associating to the left.
Expected<Rule, KindSelectorError> parse_alternative(SelectorTokenizer& state) {
  auto first = parse_selector_compound(state);
  if (!first) return first;
  CompoundChain chain;
  chain.kinds.push_back(compound_kind(*first));
  for (;;) {
    auto token = peek(state);
    if (!token) return unexpected(std::move(token).error());
    if (token->kind != SelectorToken::Kind::Combinator) break;
    take(state);
    auto right = parse_selector_compound(state);
    if (!right) return right;
    if (chain.kinds.size() + 1 > kMaxRuleNesting) return unexpected(selector_error(KindSelectorError::Kind::TooManyCompounds));
    chain.kinds.push_back(compound_kind(*right));
    chain.combinators.push_back(token->combinator);
  }
  return chain_rule(chain, 0);
}

}  // namespace

Expected<SelectorToken, KindSelectorError> next_selector_token(SelectorTokenizer& state) {
  std::string_view& rest = state.rest;
  if (rest.empty()) return token_of(SelectorToken::Kind::EndOfText);
  const char c = rest.front();
  if (c == ' ') {
    std::string_view after = trim_white_space_start(rest);
    if (!after.empty() && is_explicit_combinator(after.front())) {
      rest = after;
      return next_selector_token(state);
    }
    rest = after;
    return SelectorToken{SelectorToken::Kind::Combinator, {}, ' '};
  }
  if (is_explicit_combinator(c)) {
    rest = trim_white_space_start(rest.substr(1));
    return SelectorToken{SelectorToken::Kind::Combinator, {}, c};
  }
  if (c == ',' || c == '(') {
    rest = trim_white_space_start(rest.substr(1));
    return token_of(c == ',' ? SelectorToken::Kind::Comma : SelectorToken::Kind::LeftParen);
  }
  if (c == ')' || c == '.' || c == ':') {
    return token_of(c == ')' ? SelectorToken::Kind::RightParen
                             : c == '.' ? SelectorToken::Kind::Dot : SelectorToken::Kind::Colon);
  }
  if (is_identifier_char(c)) {
    std::size_t end = 1;
    while (end < rest.size() && is_identifier_char(rest[end])) ++end;
    SelectorToken token{SelectorToken::Kind::Identifier, rest.substr(0, end), 0};
    rest.remove_prefix(end);
    return token;
  }
  return unexpected(selector_error(KindSelectorError::Kind::IllegalCharacter, {}, c));
}

Expected<Rule, KindSelectorError> parse_selector_compound(SelectorTokenizer& state) {
  auto token = peek(state);
  if (!token) return unexpected(std::move(token).error());
  std::optional<std::uint16_t> kind;
  if (token->kind == SelectorToken::Kind::Identifier) {
    take(state);
    const std::uint16_t id = kind_id_for_name(token->text, state.language);
    if (id == 0) return unexpected(selector_error(KindSelectorError::Kind::UnknownKind, token->text));
    kind = id;
    token = peek(state);
    if (!token) return unexpected(std::move(token).error());
  }
  if (token->kind == SelectorToken::Kind::Dot) {
    return unexpected(selector_error(KindSelectorError::Kind::Unsupported, kClassSelector));
  }
  if (token->kind == SelectorToken::Kind::Colon) {
    return unexpected(selector_error(KindSelectorError::Kind::Unsupported, kPseudoClassSelector));
  }
  if (!kind) return unexpected(selector_error(KindSelectorError::Kind::MissingKind));
  return kind_compound(*kind);
}

Expected<Rule, KindSelectorError> parse_kind_selector(std::string_view text, Language language) {
  SelectorTokenizer state{trim_white_space(text), std::nullopt, language};
  std::vector<Rule> alternatives;
  if (state.rest.empty()) return rule_compose::any_of(std::move(alternatives));
  for (;;) {
    auto alternative = parse_alternative(state);
    if (!alternative) return alternative;
    alternatives.push_back(std::move(*alternative));
    auto token = peek(state);
    if (!token) return unexpected(std::move(token).error());
    if (token->kind == SelectorToken::Kind::Comma) {
      take(state);
      if (state.rest.empty()) break;
      continue;
    }
    if (token->kind != SelectorToken::Kind::EndOfText) {
      return unexpected(selector_error(KindSelectorError::Kind::UnexpectedToken));
    }
    break;
  }
  return rule_compose::any_of(std::move(alternatives));
}

}  // namespace syntria
