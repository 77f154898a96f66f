// The `nthChild` value of a rule object (which position among its siblings
// a node must have), its built form, and the position test.
//
// Written as a number (3), as an An+B formula text ("2n+1"), or as an object
// {"position": 3 or "2n+1", "ofRule": rule object, "reverse": bool}. Reading
// is structural only: a formula text is kept as written and parsed when the
// rule is built (parse_nth_formula).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"
#include "json/value.h"
#include "syntria-config/rule/owned.h"

namespace syntria {

struct SerializableRule;
struct Rule;
struct RuleBuildError;

// A position: a plain number or a formula text.
struct NthChildSimple {
  enum class Form : std::uint8_t {
    // `number` holds the position as written.
    Number,
    // `formula` holds the An+B text exactly as written.
    Formula,
  };

  Form form = Form::Number;
  std::uint64_t number = 0;
  std::string formula;

  static NthChildSimple of_number(std::uint64_t n) { return {Form::Number, n, {}}; }
  static NthChildSimple of_formula(std::string text) { return {Form::Formula, 0, std::move(text)}; }
  bool operator==(const NthChildSimple&) const = default;
};

// The whole `nthChild` value.
struct SerializableNthChild {
  enum class Form : std::uint8_t {
    // Written as a number or a text: only `position` is meaningful.
    Simple,
    // Written as an object: `position`, optional `of_rule`, `reverse`.
    Complex,
  };

  Form form = Form::Simple;
  NthChildSimple position;
  // Only siblings that match this rule are counted; empty when not given
  // (or given as null).
  Owned<SerializableRule> of_rule;
  // Count from the last sibling instead of the first; false when not given.
  bool reverse = false;

  SerializableNthChild();
  SerializableNthChild(const SerializableNthChild&);
  SerializableNthChild(SerializableNthChild&&) noexcept;
  SerializableNthChild& operator=(const SerializableNthChild&);
  SerializableNthChild& operator=(SerializableNthChild&&) noexcept;
  ~SerializableNthChild();
  bool operator==(const SerializableNthChild&) const;
};

// ---- Built form ----

// The 1-based positions p = step * k + offset for a whole number k >= 0;
// with step 0 exactly p = offset.
struct NthFormula {
  std::int32_t step = 0;
  std::int32_t offset = 0;
  bool operator==(const NthFormula&) const = default;
};

// Why an nthChild value did not build.
struct NthChildError {
  enum class Kind : std::uint8_t {
    // A character that no formula may hold (`character`).
    IllegalCharacter,
    // The characters are allowed but do not form a formula.
    InvalidSyntax,
    // The `ofRule` failed to build (`rule_error`).
    InvalidRule,
  };
  Kind kind = Kind::InvalidSyntax;
  // IllegalCharacter only: the offending character.
  char32_t character = 0;
  // InvalidRule only.
  std::shared_ptr<const RuleBuildError> rule_error;
};

// A built nthChild condition. Owns its `of_rule`.
struct NthChildRule {
  NthFormula formula;
  // Only the named siblings that this rule matches are counted; null for
  // every named sibling.
  std::unique_ptr<Rule> of_rule;
  // Count from the last sibling.
  bool reverse = false;

  NthChildRule();
  NthChildRule(NthChildRule&&) noexcept;
  NthChildRule& operator=(NthChildRule&&) noexcept;
  ~NthChildRule();
};

// Parses a position.
//  - A Number n: step 0, offset the low 32 bits of n read as a signed
//    number (4294967297 gives 1).
//  - A Formula text, read left to right with every Unicode White_Space
//    character skipped wherever it stands (also between digits):
//      [sign] digits                      step 0,      offset +-digits
//      [sign] [digits] n                  step +-digits (+-1 without), offset 0
//      [sign] [digits] n sign digits      as above,    offset +-digits
//    where sign is + or -, n is n or N, and numbers wrap modulo 2^32 without
//    an error. A character other than White_Space, a digit, +, -, n or N is
//    IllegalCharacter (the first one met); any other misfit, and a text that
//    ends early ("", "+", "2n+"), is InvalidSyntax.
Expected<NthFormula, NthChildError> parse_nth_formula(const NthChildSimple& position);

// True when the 1-based position index + 1 is step * k + offset for some
// whole k >= 0, computed with 32-bit wrap-around. The one case whose
// quotient does not fit 32 bits (index + 1 - offset wrapping to -2^31 with
// step -1, as in "-n-2147483647" at position 1) answers false, as exact
// arithmetic does: there the difference is really 2^31 and k would be
// -2^31.
bool nth_position_matches(std::int32_t step, std::int32_t offset, std::int32_t index);

}  // namespace syntria
