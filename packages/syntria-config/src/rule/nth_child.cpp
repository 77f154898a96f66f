// Parsing the formula of an nthChild rule, and the position test of a
// built one.
#include "syntria-config/rule/nth_child.h"

#include <limits>

#include "rule/unicode_text.h"

namespace syntria {

namespace {

// The states of the formula reader; see parse_nth_formula().
enum class FormulaState : std::uint8_t { Start, AfterSign, Number, AfterN };

// Numbers accumulate in unsigned 32-bit arithmetic, which wraps without
// undefined behaviour; the result is read back as signed.
struct FormulaReader {
  FormulaState state = FormulaState::Start;
  std::uint32_t sign = 1;
  std::uint32_t number = 0;
  std::uint32_t step = 0;
  bool seen_n = false;

  // Takes one character that is not white space; false on InvalidSyntax.
  bool take_digit(std::uint32_t digit) {
    switch (state) {
      case FormulaState::Start:
      case FormulaState::AfterSign: number = digit; state = FormulaState::Number; return true;
      case FormulaState::Number: number = number * 10u + digit; return true;
      case FormulaState::AfterN: return false;
    }
    return false;
  }
  bool take_sign(bool negative) {
    switch (state) {
      case FormulaState::Start: sign = negative ? ~0u : 1u; state = FormulaState::AfterSign; return true;
      case FormulaState::AfterN:
        sign = negative ? ~0u : 1u;
        number = 0;
        state = FormulaState::AfterSign;
        return true;
      case FormulaState::AfterSign:
      case FormulaState::Number: return false;
    }
    return false;
  }
  bool take_n() {
    if (seen_n) return false;
    switch (state) {
      case FormulaState::Start:
      case FormulaState::AfterSign: step = sign; break;
      case FormulaState::Number: step = sign * number; number = 0; break;
      case FormulaState::AfterN: return false;
    }
    seen_n = true;
    state = FormulaState::AfterN;
    return true;
  }
};

NthChildError nth_error(NthChildError::Kind kind, char32_t character = 0) {
  NthChildError error;
  error.kind = kind;
  error.character = character;
  return error;
}

Expected<NthFormula, NthChildError> parse_formula_text(std::string_view text) {
  FormulaReader reader;
  for (std::size_t at = 0; at < text.size();) {
    const rule_text::Decoded d = rule_text::decode_at(text, at);
    at = d.next;
    const char32_t c = d.character;
    if (is_white_space(c)) continue;
    bool fits = false;
    if (c >= U'0' && c <= U'9') {
      fits = reader.take_digit(static_cast<std::uint32_t>(c - U'0'));
    } else if (c == U'+' || c == U'-') {
      fits = reader.take_sign(c == U'-');
    } else if (c == U'n' || c == U'N') {
      fits = reader.take_n();
    } else {
      return unexpected(nth_error(NthChildError::Kind::IllegalCharacter, c));
    }
    if (!fits) return unexpected(nth_error(NthChildError::Kind::InvalidSyntax));
  }
  if (reader.state == FormulaState::Start || reader.state == FormulaState::AfterSign) {
    return unexpected(nth_error(NthChildError::Kind::InvalidSyntax));
  }
  return NthFormula{static_cast<std::int32_t>(reader.step),
                    static_cast<std::int32_t>(reader.sign * reader.number)};
}

}  // namespace

Expected<NthFormula, NthChildError> parse_nth_formula(const NthChildSimple& position) {
  if (position.form == NthChildSimple::Form::Number) {
    return NthFormula{0, static_cast<std::int32_t>(static_cast<std::uint32_t>(position.number))};
  }
  return parse_formula_text(position.formula);
}

bool nth_position_matches(std::int32_t step, std::int32_t offset, std::int32_t index) {
  const std::int32_t pos = static_cast<std::int32_t>(static_cast<std::uint32_t>(index) + 1u);
  if (step == 0) return pos == offset;
  const std::int32_t d =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(pos) - static_cast<std::uint32_t>(offset));
  // -2^31 / -1 does not fit; the exact difference there is +2^31, which
  // would need a negative count of steps.
  if (d == std::numeric_limits<std::int32_t>::min() && step == -1) return false;
  return d / step >= 0 && d % step == 0;
}

}  // namespace syntria
