// The `nthChild` value of a rule object: which position among its siblings
// a node must have.
//
// Written as a number (3), as an An+B formula text ("2n+1"), or as an object
// {"position": 3 or "2n+1", "ofRule": rule object, "reverse": bool}. Reading
// is structural only: a formula text is kept as written and parsed when the
// rule is built.
#pragma once

#include <cstdint>
#include <string>

#include "base/expected.h"
#include "json/value.h"
#include "syntria-config/rule/owned.h"

namespace syntria {

struct SerializableRule;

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

// Reads an `nthChild` value. The forms are tried in this order and the first
// that reads wins:
//   1. a JSON integer >= 0 (Simple, Number; floats such as 2.0 do not count);
//   2. a JSON string (Simple, Formula);
//   3. a JSON object (Complex; arrays are not accepted): "position" (required,
//      read as 1 or 2), "ofRule" (null means none, otherwise a rule object
//      with every check of rule_from_json), "reverse" (a boolean; null is an
//      error); other keys are ignored.
// When none reads, the error is always "data did not match any variant of
// untagged enum SerializableNthChild"; why each form failed is not kept.
// A null directly under the `nthChild` key never reaches this reader: the
// rule-object reader rejects it first.
Expected<SerializableNthChild> nth_child_from_content(const json::Value& value);

}  // namespace syntria
