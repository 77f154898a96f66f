// Kind selectors: tokenizing and parsing the text of a `kind` key into
// Kind, All, Any, Inside and Follows rules.
#include "syntria-config/rule/selector.h"

#include <utility>
#include <vector>

#include "rule/compose.h"
#include "rule/unicode_text.h"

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

// The relation a combinator puts between the left part and the right compound.
Rule combine(char combinator, Rule left, Rule right) {
  using rule_compose::relation;
  using rule_compose::stop_at;
  Rule related = [&] {
    switch (combinator) {
      case '>': return relation<RuleTag::Inside>(std::move(left), stop_at(StopBy::Kind::Neighbor));
      case '+': return relation<RuleTag::Follows>(std::move(left), stop_at(StopBy::Kind::Neighbor));
      case '~': return relation<RuleTag::Follows>(std::move(left), stop_at(StopBy::Kind::End));
      default: return relation<RuleTag::Inside>(std::move(left), stop_at(StopBy::Kind::End));
    }
  }();
  std::vector<Rule> parts;
  parts.reserve(2);
  parts.push_back(std::move(right));
  parts.push_back(std::move(related));
  return rule_compose::all_of(std::move(parts));
}

// One alternative: compounds joined by combinators, associating to the left.
Expected<Rule, KindSelectorError> parse_alternative(SelectorTokenizer& state) {
  auto current = parse_selector_compound(state);
  if (!current) return current;
  std::size_t compounds = 1;
  for (;;) {
    auto token = peek(state);
    if (!token) return unexpected(std::move(token).error());
    if (token->kind != SelectorToken::Kind::Combinator) break;
    take(state);
    auto right = parse_selector_compound(state);
    if (!right) return right;
    if (++compounds > kMaxRuleNesting) return unexpected(selector_error(KindSelectorError::Kind::TooManyCompounds));
    current = combine(token->combinator, std::move(*current), std::move(*right));
  }
  return current;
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
  std::vector<Rule> parts;
  parts.push_back(Rule::make<RuleTag::Kind>(*kind));
  return rule_compose::all_of(std::move(parts));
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
