// Strict JSON reader: a recursive-descent cursor whose depth is bounded by
// the nesting limit, with the descriptions and positions of reader.h.
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/utf8.h"
#include "json/de.h"

namespace syntria::json {
namespace {

// Every description the reader gives.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any byte that is not a hex digit; read_hex4 tests for that to reject the escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number text that from_chars found out of range is too large
// (rather than too small): its decimal exponent in scientific form is
// positive. The text is already known to be well formed.
bool overflows(std::string_view num) {
  // sci becomes the exponent of the first non-zero digit in scientific form. Each integer digit
  // after the first non-zero one adds 1, and each fraction digit up to and including the first
  // non-zero one subtracts 1. So "123" gives 2 (1.23e2) and "0.00012" gives -4 (1.2e-4).
  std::size_t i = num.front() == '-' ? 1 : 0;
  long long sci = 0;
  bool seen_nonzero = false;
  for (; i < num.size() && is_digit(num[i]); ++i) {
    if (seen_nonzero) ++sci;
    if (num[i] != '0') seen_nonzero = true;
  }
  if (i < num.size() && num[i] == '.') {
    for (++i; i < num.size() && is_digit(num[i]); ++i) {
      if (seen_nonzero) continue;
      --sci;
      if (num[i] != '0') seen_nonzero = true;
    }
  }
  long long exp = 0;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    bool negative = false;
    // The text is well formed, so at least one digit follows the 'e' and its optional sign.
    if (num[i] == '+' || num[i] == '-') negative = num[i++] == '-';
    for (; i < num.size(); ++i) {
      // The value stops growing once it reaches 100000000, which keeps the long long from
      // overflowing on very long exponent strings.
      if (exp < 100000000) exp = exp * 10 + (num[i] - '0');
    }
    if (negative) exp = -exp;
  }
  // The sum is the number's decimal exponent. "123e2" gives 2+2=4, which is too large;
  // "0.00012e-400" gives -4-400, which is too small and reads as zero.
  return sci + exp > 0;
}

}  // namespace

// n is clamped to the text's length. Each newline before byte n adds one line, and the column is
// the count of bytes from the last line start to n. For "a\nbc" with n=3 the line goes up once and
// the column is 1.
Position position_of(std::string_view text, std::size_t n) {
  if (n > text.size()) n = text.size();
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = n - line_start;
  return p;
}

std::string ReadError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Exactly one value is read. finish() then rejects anything but whitespace after it, so "1 2"
// fails with trailing characters at the 2.
Expected<Value, ReadError> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return unexpected(std::move(end).error());
  return value;
}

ReadError Reader::error_at(std::string description, std::size_t n) const {
  Position p = position_of(text_, n);
  return ReadError{std::move(description), p.line, p.column};
}

// Uses index_, the count of bytes taken so far, so the column points at the last byte consumed.
ReadError Reader::error(std::string description) const {
  return error_at(std::move(description), index_);
}

// Points one byte past index_, at the byte being looked at but not taken. At the end of the text
// both forms give the same position.
ReadError Reader::peek_error(std::string description) const {
  return error_at(std::move(description), index_ < text_.size() ? index_ + 1 : text_.size());
}

std::optional<char> Reader::peek() const {
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

// Only space, tab, newline and carriage return are skipped. index_ is left on the first other
// byte, which is returned without being consumed.
std::optional<char> Reader::peek_after_whitespace() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

Expected<void, ReadError> Reader::enter() {
  // The decrement comes before the test, so with remaining_depth_ at 1 even the first bracket
  // fails. The error is reported at the bracket, which has not been eaten yet.
  if (--remaining_depth_ == 0) return unexpected(peek_error(std::string(kRecursionLimit)));
  return {};
}

Expected<Value, ReadError> Reader::read_value() {
  auto next = peek_after_whitespace();
  if (!next) return unexpected(peek_error(std::string(kEofValue)));
  // Literals eat their first letter and then match the rest. A '-' is eaten here, so
  // read_number(false) starts at the first digit, while a leading digit is left for
  // read_number(true) to take.
  switch (*next) {
    case 'n':
      eat();
      if (auto r = read_ident("ull"); !r) return unexpected(std::move(r).error());
      return Value();
    case 't':
      eat();
      if (auto r = read_ident("rue"); !r) return unexpected(std::move(r).error());
      return Value(true);
    case 'f':
      eat();
      if (auto r = read_ident("alse"); !r) return unexpected(std::move(r).error());
      return Value(false);
    case '-':
      eat();
      return read_number(false);
    case '"': {
      eat();
      auto s = read_string_body();
      if (!s) return unexpected(std::move(s).error());
      return Value(std::move(*s));
    }
    // The bracket is left unread so that enter() can report a depth error on it before it is
    // eaten.
    case '[': return read_array();
    case '{': return read_object();
    default:
      if (is_digit(*next)) return read_number(true);
      return unexpected(peek_error(std::string(kExpectedValue)));
  }
}

Expected<Value, ReadError> Reader::read_array() {
  if (auto r = enter(); !r) return unexpected(std::move(r).error());
  eat();
  Array elements;
  // Only elements after the first need a comma. After the comma, a ']' is reported as a trailing
  // comma ("[1,]") and the end of the text as an EOF while parsing a value.
  for (bool first = true;; first = false) {
    auto next = peek_after_whitespace();
    if (!next) return unexpected(peek_error(std::string(kEofList)));
    if (*next == ']') break;
    if (!first) {
      // "[1 2]" lands here, with the error at the 2.
      if (*next != ',') return unexpected(peek_error(std::string(kExpectedListCommaOrEnd)));
      eat();
      auto after = peek_after_whitespace();
      if (!after) return unexpected(peek_error(std::string(kEofValue)));
      if (*after == ']') return unexpected(peek_error(std::string(kTrailingComma)));
    }
    auto element = read_value();
    if (!element) return element;
    elements.push_back(std::move(*element));
  }
  // Eats the ']' found by the loop and gives back the depth level taken by enter().
  eat();
  leave();
  return Value(std::move(elements));
}

Expected<void, ReadError> Reader::open_object() {
  if (auto r = enter(); !r) return r;
  eat();
  return {};
}

void Reader::close_object() {
  eat();
  leave();
}

// Members are appended in the order they are read, repeated keys included. next_key returns an
// empty optional at the closing brace, which ends the loop.
Expected<Value, ReadError> Reader::read_object() {
  if (auto r = open_object(); !r) return unexpected(std::move(r).error());
  Object members;
  bool first = true;
  for (;;) {
    auto key = next_key(first);
    if (!key) return unexpected(std::move(key).error());
    if (!*key) break;
    if (auto colon = read_colon(); !colon) return unexpected(std::move(colon).error());
    auto value = read_value();
    if (!value) return value;
    members.emplace_back(std::move(**key), std::move(*value));
  }
  close_object();
  return Value(std::move(members));
}

// next_key clears first itself on the first key, so the caller keeps passing the same flag. The
// '}' test comes first, so "{}" is accepted, while "{,}" fails with key must be a string and
// "{\"a\":1,}" fails with trailing comma.
Expected<std::optional<std::string>, ReadError> Reader::next_key(bool& first) {
  auto next = peek_after_whitespace();
  if (!next) return unexpected(peek_error(std::string(kEofObject)));
  if (*next == '}') return std::optional<std::string>();
  if (first) {
    first = false;
    if (*next != '"') return unexpected(peek_error(std::string(kKeyMustBeString)));
  } else {
    if (*next != ',') return unexpected(peek_error(std::string(kExpectedObjectCommaOrEnd)));
    eat();
    auto after = peek_after_whitespace();
    if (!after) return unexpected(peek_error(std::string(kEofValue)));
    if (*after == '}') return unexpected(peek_error(std::string(kTrailingComma)));
    if (*after != '"') return unexpected(peek_error(std::string(kKeyMustBeString)));
  }
  eat();
  auto key = read_string_body();
  if (!key) return unexpected(std::move(key).error());
  return std::optional<std::string>(std::move(*key));
}

Expected<void, ReadError> Reader::read_colon() {
  auto next = peek_after_whitespace();
  if (!next) return unexpected(peek_error(std::string(kEofObject)));
  if (*next != ':') return unexpected(peek_error(std::string(kExpectedColon)));
  eat();
  return {};
}

Expected<std::optional<std::string>, ReadError> Reader::read_optional_string(
    std::string_view expected) {
  auto next = peek_after_whitespace();
  if (!next) return unexpected(peek_error(std::string(kEofValue)));
  // A byte 'n' that does not go on to "ull" fails with expected ident and is not treated as a
  // wrong type.
  if (*next == 'n') {
    eat();
    if (auto r = read_ident("ull"); !r) return unexpected(std::move(r).error());
    return std::optional<std::string>();
  }
  // Any other value is read only far enough to describe it, so the message names what was found.
  if (*next != '"') return unexpected(invalid_type_here(expected));
  eat();
  auto s = read_string_body();
  if (!s) return unexpected(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

ReadError Reader::invalid_type_here(std::string_view expected) {
  // The position counts the bytes taken: all of a scalar that was read to
  // describe it, none of an array or object, whose bracket is only looked at.
  std::string found;
  // At the end of the text peek() is empty and matches none of the cases, so the result is
  // expected value.
  auto next = peek();
  if (next == '[') {
    found = kSequenceDescription;
  } else if (next == '{') {
    found = kMapDescription;
  } else if (next == 'n' || next == 't' || next == 'f' || next == '"' || next == '-' ||
             (next && is_digit(*next))) {
    auto value = read_value();
    // If the scalar itself is malformed, its own reading error is returned in place of the type
    // error.
    if (!value) return std::move(value).error();
    found = describe_value(*value);
  } else {
    return peek_error(std::string(kExpectedValue));
  }
  return error(invalid_type_described(found, expected));
}

Expected<void, ReadError> Reader::finish() {
  // Any byte left that is not whitespace is reported at that byte.
  if (peek_after_whitespace()) return unexpected(peek_error(std::string(kTrailingCharacters)));
  return {};
}

// index_ moves past a mismatching byte before error() is called, so the column lands on it. "nul"
// gives EOF while parsing a value, and "nulx" gives expected ident at the x.
Expected<void, ReadError> Reader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return unexpected(error(std::string(kEofValue)));
    if (text_[index_++] != expected) return unexpected(error(std::string(kExpectedIdent)));
  }
  return {};
}

// The opening quote has already been eaten. Each pass copies a run of plain bytes up to a quote,
// backslash or control byte, then either ends or decodes one escape.
Expected<std::string, ReadError> Reader::read_string_body() {
  std::string out;
  for (;;) {
    const std::size_t start = index_;
    while (index_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    // Running out of text before the closing quote gives EOF while parsing a string.
    if (index_ >= text_.size()) return unexpected(error(std::string(kEofString)));
    const char stop = text_[index_];
    if (stop != '"' && stop != '\\') {
      // The control byte is consumed first so that the error position falls on it.
      ++index_;
      return unexpected(error(std::string(kControlCharacter)));
    }
    std::string_view chunk = text_.substr(start, index_ - start);
    ++index_;
    // Each run is checked as UTF-8 on its own. A run ends only at an ASCII byte, which cannot sit
    // inside a multi-byte sequence, so no valid character is ever split between two runs.
    if (!is_valid_utf8(chunk)) return unexpected(error(std::string(kInvalidCodePoint)));
    out.append(chunk);
    if (stop == '"') return out;
    if (auto r = read_escape(out); !r) return unexpected(std::move(r).error());
  }
}

Expected<void, ReadError> Reader::read_escape(std::string& out) {
  if (index_ >= text_.size()) return unexpected(error(std::string(kEofString)));
  // Escape letters and the byte each stands for.
  static constexpr std::pair<char, char> kSimple[] = {
      {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'},
      {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
  };
  // The backslash has already been eaten. The escape letter is taken before the check, so an
  // invalid escape is reported at that letter.
  const char c = text_[index_++];
  for (auto [letter, byte] : kSimple) {
    if (c == letter) {
      out += byte;
      return {};
    }
  }
  if (c == 'u') return read_unicode_escape(out);
  return unexpected(error(std::string(kInvalidEscape)));
}

Expected<unsigned, ReadError> Reader::read_hex4() {
  // With fewer than four bytes left, index_ moves to the end and the string counts as
  // unterminated.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return unexpected(error(std::string(kEofString)));
  }
  unsigned n = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(text_[index_ + static_cast<std::size_t>(k)]);
    if (d < 0) ok = false;
    n = (n << 4) | static_cast<unsigned>(d < 0 ? 0 : d);
  }
  index_ += 4;
  if (!ok) return unexpected(error(std::string(kInvalidEscape)));
  return n;
}

Expected<void, ReadError> Reader::read_unicode_escape(std::string& out) {
  auto first = read_hex4();
  if (!first) return unexpected(std::move(first).error());
  const unsigned n1 = *first;
  // A trailing surrogate with no leading one before it is also reported with the lone-surrogate
  // text.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return unexpected(error(std::string(kLoneSurrogate)));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(n1, out);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return unexpected(error(std::string(kEofString)));
    if (text_[index_++] != expected) return unexpected(error(std::string(kEndOfHexEscape)));
  }
  auto second = read_hex4();
  if (!second) return unexpected(std::move(second).error());
  const unsigned n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return unexpected(error(std::string(kLoneSurrogate)));
  append_utf8((((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
  return {};
}

Expected<Value, ReadError> Reader::read_number(bool positive) {
  // For a negative number the '-' was eaten by read_value, so start steps back one byte to include
  // it in the text later passed to from_chars.
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) return unexpected(error(std::string(kEofValue)));
  const char lead = text_[index_++];
  std::uint64_t magnitude = 0;
  bool fits = true;  // the integer digits fit 64 bits
  if (lead == '0') {
    // A leading zero must not be followed by another digit, so "01" fails with invalid number at
    // the 1.
    if (peek() && is_digit(*peek())) return unexpected(peek_error(std::string(kInvalidNumber)));
  } else if (is_digit(lead)) {
    magnitude = static_cast<std::uint64_t>(lead - '0');
    while (peek() && is_digit(*peek())) {
      const auto digit = static_cast<std::uint64_t>(text_[index_++] - '0');
      // This test is true exactly when magnitude*10+digit would pass UINT64_MAX. Once that
      // happens, magnitude stops changing and the remaining digits are only consumed;
      // 18446744073709551616 then reads as a float.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
      if (fits) magnitude = magnitude * 10 + digit;
    }
  } else {
    return unexpected(error(std::string(kInvalidNumber)));
  }
  bool is_float = !fits;
  if (peek() == '.') {
    ++index_;
    std::size_t digits = 0;
    while (peek() && is_digit(*peek())) ++index_, ++digits;
    // "1." at the end of the text gives EOF while parsing a value, and "1.x" gives invalid number
    // at the x.
    if (digits == 0) {
      return unexpected(peek_error(std::string(peek() ? kInvalidNumber : kEofValue)));
    }
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    const bool negative_exponent = peek() == '-';
    if (peek() == '+' || peek() == '-') ++index_;
    if (index_ >= text_.size()) return unexpected(error(std::string(kEofValue)));
    // The exponent needs at least one digit after its optional sign. The bad byte is consumed so
    // that the error position falls on it.
    if (!is_digit(text_[index_])) {
      ++index_;
      return unexpected(error(std::string(kInvalidNumber)));
    }
    // A positive exponent beyond 32 bits on a non-zero mantissa is out of
    // range as soon as the digit that overflows has been read.
    const bool zero_mantissa =
        text_.substr(start, index_ - start).find_first_of("123456789") == std::string_view::npos;
    std::int64_t exponent = 0;
    // The exponent is checked after each digit against INT32_MAX, so it stays far inside int64.
    // Past that bound, a positive exponent on a non-zero mantissa ("1e99999999999") is out of
    // range. A negative exponent ("1e-9999999999") or a zero mantissa ("0e99999999999") skips the
    // remaining digits and reads as a signed zero.
    while (peek() && is_digit(*peek())) {
      exponent = exponent * 10 + (text_[index_++] - '0');
      if (exponent <= std::numeric_limits<std::int32_t>::max()) continue;
      if (!zero_mantissa && !negative_exponent) {
        return unexpected(error(std::string(kNumberOutOfRange)));
      }
      while (peek() && is_digit(*peek())) ++index_;
      return Value(positive ? 0.0 : -0.0);
    }
    is_float = true;
  }
  if (!is_float) {
    // A non-negative integer that fits 64 bits becomes UInt. A negative one with magnitude from 1
    // to 2^63 becomes Int, and 2^63 is special-cased to INT64_MIN because negating it as an int64
    // would overflow.
    if (positive) return Value(magnitude);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      return Value(magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude));
    }
    // -0 and negative integers beyond 64 bits read as floats.
  }
  std::string_view num = text_.substr(start, index_ - start);
  double d = 0;
  // from_chars parses the whole validated text, sign included. When the result is out of range,
  // overflows() decides between an error for too large and a signed zero for too small.
  auto res = std::from_chars(num.data(), num.data() + num.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(num)) return unexpected(error(std::string(kNumberOutOfRange)));
    d = positive ? 0.0 : -0.0;
  }
  // Any infinite result is rejected as out of range.
  if (std::isinf(d)) return unexpected(error(std::string(kNumberOutOfRange)));
  return Value(d);
}

}  // namespace syntria::json
