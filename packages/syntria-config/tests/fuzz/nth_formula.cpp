// The nthChild formula parser on arbitrary text, against a reading of the
// An+B syntax written here: white space is skipped, and the rest must be
// [sign] digits, or [sign] [digits] n [sign digits], numbers wrapping modulo
// 2^32; the first character that does not fit decides the failure (one no
// formula may hold, or a misfit). For texts of ASCII characters the parser
// must agree on success, on the step and offset, and on the failure. For small formulas, the position test must agree with exact
// arithmetic: position p is taken when p = step * k + offset for a whole
// k >= 0.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "syntria-config/rule/nth_child.h"

namespace {

using namespace syntria;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Reading {
  bool illegal = false;  // a character no formula holds
  char illegal_char = 0;
  std::optional<NthFormula> formula;  // none: a misfit
};

// Reads the characters other than white space left to right; the first one
// that does not fit decides the failure.
Reading read_formula(std::string_view text) {
  enum class State { Start, AfterSign, Number, AfterN } state = State::Start;
  Reading reading;
  std::uint32_t sign = 1, number = 0, step = 0;
  bool seen_n = false;
  for (char c : text) {
    if (is_space(c)) continue;
    const bool is_sign = c == '+' || c == '-';
    const bool is_n = c == 'n' || c == 'N';
    if (!is_digit(c) && !is_sign && !is_n) {
      reading.illegal = true;
      reading.illegal_char = c;
      return reading;
    }
    const bool fits = is_digit(c) || (is_sign && (state == State::Start || state == State::AfterN)) ||
                      (is_n && !seen_n && state != State::AfterN);
    if (!fits) return reading;
    if (is_sign) {
      sign = c == '-' ? 0u - 1u : 1u;
      number = 0;
      state = State::AfterSign;
    } else if (is_digit(c)) {
      if (state == State::AfterN) return reading;
      number = (state == State::Number ? number * 10u : 0u) + static_cast<std::uint32_t>(c - '0');
      state = State::Number;
    } else {
      step = sign * (state == State::Number ? number : 1u);
      sign = 1;
      number = 0;
      seen_n = true;
      state = State::AfterN;
    }
  }
  if (state == State::Start || state == State::AfterSign) return reading;
  reading.formula = NthFormula{static_cast<std::int32_t>(step), static_cast<std::int32_t>(sign * number)};
  return reading;
}

bool exact_position_matches(std::int64_t step, std::int64_t offset, std::int64_t position) {
  if (step == 0) return position == offset;
  const std::int64_t difference = position - offset;
  return difference % step == 0 && difference / step >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  auto parsed = parse_nth_formula(NthChildSimple::of_formula(std::string(text)));
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    const Reading expected = read_formula(text);
    if (expected.illegal) {
      fuzz::check(!parsed && parsed.error().kind == NthChildError::Kind::IllegalCharacter &&
                      parsed.error().character == static_cast<char32_t>(expected.illegal_char),
                  "the first illegal character is reported", std::string(text));
    } else if (!expected.formula) {
      fuzz::check(!parsed && parsed.error().kind == NthChildError::Kind::InvalidSyntax,
                  "a misfit is invalid syntax", std::string(text));
    } else {
      fuzz::check(parsed && *parsed == *expected.formula, "the formula's step and offset", std::string(text));
    }
  }
  if (!parsed) return 0;
  const NthFormula formula = *parsed;
  if (formula.step < -1000 || formula.step > 1000 || formula.offset < -1000 || formula.offset > 1000) return 0;
  for (std::int32_t index = 0; index < 64; ++index) {
    fuzz::check(nth_position_matches(formula.step, formula.offset, index) ==
                    exact_position_matches(formula.step, formula.offset, index + 1),
                "the position test agrees with exact arithmetic", std::string(text));
  }
  return 0;
}
