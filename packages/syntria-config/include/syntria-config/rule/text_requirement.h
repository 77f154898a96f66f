// What the text of a source must contain for a rule to match anywhere in a
// tree parsed from it.
//
// Every node of a tree is a slice of the parsed text, so a match can only
// lie in a text that holds the strings the matcher compares verbatim: the
// leaf texts a pattern compares at its strictness, the literals every match
// of a regular expression contains. A TextRequirement is a formula of "all
// of" and "any of" over such strings, derived from a rule; a text that does
// not meet it cannot hold a match, and a search can skip it without parsing.
//
// The derivation is conservative: whatever it cannot be sure a match needs,
// it does not require. So may_match() is false only for texts in which the
// rule has no match, never for a text with one; a rule that needs nothing
// lets every text through.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "syntria-core/lang/core.h"

namespace syntria {

struct Rule;
struct PreparedRule;

namespace text_requirement_detail {
struct Formula;
}

// A requirement on a text. Immutable once made; may_match() may be called
// from any number of threads at once. Movable, not copyable.
class TextRequirement {
 public:
  // The requirement of nothing: every text may match.
  TextRequirement();
  TextRequirement(TextRequirement&&) noexcept;
  TextRequirement& operator=(TextRequirement&&) noexcept;
  TextRequirement(const TextRequirement&) = delete;
  TextRequirement& operator=(const TextRequirement&) = delete;
  ~TextRequirement();

  // Whether every text meets the requirement (nothing can be skipped).
  bool requires_nothing() const;
  // Whether `text` meets the requirement. False means that no tree parsed
  // from `text` holds a match of the rule it was derived from. With up to
  // eight distinct strings, each is looked for only when the answer still
  // depends on it, one pass over the text per string, and nothing is
  // allocated unless the formula holds a regular expression's filter; with
  // more, one pass finds them all (and where the engine cannot take them
  // all, or runs out of memory on the text, the text is let through).
  bool may_match(std::string_view text) const;
  // A one-line picture of the formula, for tests and debugging: "true",
  // "false", a string in double quotes (with i before it when compared
  // without regard to ASCII case, w when found only as a whole identifier
  // token), all(...), any(...), regex(...) with the
  // strings of the expression's filter.
  std::string debug_text() const;

 private:
  friend TextRequirement rule_text_requirement(const Rule& rule, std::optional<Language> language);
  friend TextRequirement prepared_rule_text_requirement(const PreparedRule& rule,
                                                        std::optional<Language> language);
  explicit TextRequirement(std::shared_ptr<const text_requirement_detail::Formula> formula);
  std::shared_ptr<const text_requirement_detail::Formula> formula_;
};

// What a match of `rule` needs in the text:
//   Pattern: every named leaf text the matcher compares byte for byte at the
//     pattern's strictness (at every level but `signature`, where named
//     leaves match by kind); unnamed leaves, which match by kind, and
//     meta-variables need nothing;
//   Regex: the literals the engine's prefilter finds in every match, without
//     regard to case; nothing for an expression that may match characters
//     outside ASCII through case folding or escapes;
//   All: every member's need; Any: some member's (an empty Any, which
//     matches nothing, cannot be met);
//   Inside, Has, Precedes, Follows: the inner rule's need (the related node
//     lies in the same tree); the stop rule needs nothing;
//   Kind, NthChild, Range, Not, Matches: nothing.
// With `language` given, and where that language's identifiers are plain
// words that its lexer reads whole (C, Python), a named leaf of the
// identifier token (below `template`) is looked for only where it is not
// glued to identifier characters: `memcpy` is not met by `__builtin_memcpy`,
// `wmemcpy` or `memcpy_s`. Without it, strings are found anywhere.
TextRequirement rule_text_requirement(const Rule& rule,
                                      std::optional<Language> language = std::nullopt);

// The need of the prepared rule's rule, and of each constraint whose
// meta-variable every match of the rule captures as a single node (a
// constraint on a name that a match may leave uncaptured is not checked for
// that match, so it needs nothing).
TextRequirement prepared_rule_text_requirement(const PreparedRule& rule,
                                               std::optional<Language> language = std::nullopt);

}  // namespace syntria
