// The nthChild formula parser on arbitrary text, against a reading of the
// An+B syntax written here: white space is dropped, then the text must be
// [sign] digits, or [sign] [digits] n [sign digits], numbers wrapping modulo
// 2^32. For texts of ASCII characters the parser must agree on success, on
// the step and offset, and on which failure (a character no formula holds,
// or a misfit). For small formulas, the position test must agree with exact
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

Reading read_formula(std::string_view text) {
  Reading reading;
  std::string s;
  for (char c : text) {
    if (is_space(c)) continue;
    if (!is_digit(c) && c != '+' && c != '-' && c != 'n' && c != 'N') {
      reading.illegal = true;
      reading.illegal_char = c;
      return reading;
    }
    s += c;
  }
  std::size_t i = 0;
  auto sign = [&] {
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) return s[i++] == '-' ? -1 : 1;
    return 0;
  };
  auto digits = [&]() -> std::optional<std::uint32_t> {
    if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
    std::uint32_t value = 0;
    while (i < s.size() && is_digit(s[i])) value = value * 10u + static_cast<std::uint32_t>(s[i++] - '0');
    return value;
  };
  auto wrap = [](int sign, std::uint32_t value) {
    return static_cast<std::int32_t>(sign < 0 ? 0u - value : value);
  };
  const int first_sign = sign();
  const std::optional<std::uint32_t> first = digits();
  if (i == s.size()) {
    if (first) reading.formula = NthFormula{0, wrap(first_sign, *first)};
    return reading;
  }
  if (s[i] != 'n' && s[i] != 'N') return reading;
  ++i;
  NthFormula formula{wrap(first_sign, first.value_or(1)), 0};
  if (i < s.size()) {
    const int offset_sign = sign();
    const std::optional<std::uint32_t> offset = digits();
    if (offset_sign == 0 || !offset || i != s.size()) return reading;
    formula.offset = wrap(offset_sign, *offset);
  }
  reading.formula = formula;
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
