// Kind selectors: the text of a rule's `kind` key, a small subset of CSS
// selector syntax whose type names are node kinds of the language's grammar.
//
//   call_expression                  nodes of that kind
//   class_body > method_definition   method definitions whose parent is a class body
//   a b                              b nodes with an a ancestor
//   a + b / a ~ b                    b nodes right after / somewhere after an a sibling
//   a, b                             nodes of either kind
//
// Combinators associate to the left, and an alternative selects the nodes of
// its last kind name. A selector builds into Kind, All, Any, Inside and
// Follows rules only. Class (".") and pseudo-class (":") selectors are
// recognised only to be refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "syntria-config/rule/built_rule.h"

namespace syntria {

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

// One token of a selector text.
struct SelectorToken {
  enum class Kind : std::uint8_t {
    // `text`: one or more ASCII letters, "-" or "_".
    Identifier,
    // `combinator`: ' ' (descendant), '>' (child), '+' (adjacent sibling),
    // '~' (general sibling).
    Combinator,
    Dot,
    Colon,
    LeftParen,
    RightParen,
    Comma,
    EndOfText,
  };
  Kind kind = Kind::EndOfText;
  std::string_view text;
  char combinator = 0;
};

// The reading state: the rest of the text not yet read, one token read ahead
// and not yet taken (or none), and the language for kind lookups.
struct SelectorTokenizer {
  std::string_view rest;
  std::optional<SelectorToken> peeked;
  Language language = Language::JavaScript;
};

// Reads the next token from `state.rest` (ignoring `peeked`):
//   - a run that begins with a blank (U+0020) and goes on over any White_Space
//     is a descendant combinator, unless ">", "+" or "~" follows it, in which
//     case the run is dropped and that character is read;
//   - ">", "+", "~", "," and "(" drop the White_Space that follows them;
//   - ")", "." and ":" leave the rest as it is;
//   - an identifier is the longest run of ASCII letters, "-" and "_" (a digit
//     ends it);
//   - any other character (a digit, a tab or newline not preceded by a
//     blank, a character outside ASCII) is IllegalCharacter.
Expected<SelectorToken, KindSelectorError> next_selector_token(SelectorTokenizer& state);

// Reads one compound (a single kind name) into All [Kind id] with the kind
// set {id}. Errors: UnknownKind for a name the grammar lacks ("ERROR" and its
// leading parts name the error kind 65535); Unsupported "class-selector" or
// "pseudo-class-selector" for a dot or colon where the name is expected or
// right after it; MissingKind when no name stands there.
Expected<Rule, KindSelectorError> parse_selector_compound(SelectorTokenizer& state);

// Parses a whole selector for `language`. The text is first trimmed of
// White_Space; an empty text gives Any with no members and an empty kind set
// (matches no node). Otherwise the result is Any of the comma-separated
// alternatives with the union of their kind sets (a trailing comma is
// accepted), each alternative All [right, relation] per combinator, where
// the relation is Inside {left, End} for a blank, Inside {left, Neighbor}
// for ">", Follows {left, Neighbor} for "+" and Follows {left, End} for "~".
// Where the left part holds an end search of its own, the End becomes a
// stop rule: the left part's closing shape (for a blank, the kind names
// after its last blank; for "~", its last kind names joined by "+"), whose
// first candidate decides the search. The same nodes match with the same
// reported nodes, and nested end searches stay polynomial instead of trying
// every candidate again for each outer one.
// Text left after an alternative that is not a comma is UnexpectedToken; an
// alternative of more than kMaxRuleNesting kind names is TooManyCompounds.
Expected<Rule, KindSelectorError> parse_kind_selector(std::string_view text, Language language);

}  // namespace syntria
