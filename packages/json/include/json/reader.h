// Strict JSON reader.
//
// Accepts exactly standard JSON text: white space is space, tab, line feed
// and carriage return only; arrays and objects nest at most 127 levels deep.
// Non-negative integers that fit 64 bits become UInt values, negative ones
// that fit become Int values; every other number (a fraction, an exponent,
// an integer beyond 64 bits, and -0) becomes a Float. Strings must hold
// valid UTF-8 and paired surrogate escapes. Objects keep their members in
// text order, repeated keys included.
//
// The first problem ends reading with a ReadError: a description such as
// "expected value" and the line and column where it was found. The position
// is derived from a byte count n (how much of the text the reader had taken
// into account): the line is 1 plus the number of line feeds among the first
// n bytes, the column the number of those bytes after the last line feed.
// At an unexpected end of text n is the text's length, so an empty text
// gives line 1 column 0.
//
// The descriptions:
//   "EOF while parsing a value"     "EOF while parsing a list"
//   "EOF while parsing an object"   "EOF while parsing a string"
//   "expected value"  "expected ident"  "expected `:`"
//   "expected `,` or `]`"  "expected `,` or `}`"
//   "key must be a string"  "trailing comma"  "trailing characters"
//   "invalid escape"  "invalid number"  "number out of range"
//   "invalid unicode code point"  "lone leading surrogate in hex escape"
//   "unexpected end of hex escape"
//   "control character (\u0000-\u001F) found while parsing a string"
//   "recursion limit exceeded"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "json/value.h"

namespace syntria::json {

// Line (1-based) and column (bytes since the last line feed) of a byte count.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// The position of byte count n in text (n is clamped to the text's length).
Position position_of(std::string_view text, std::size_t n);

// A reading failure: what went wrong and where.
struct ReadError {
  std::string description;
  std::size_t line = 1;
  std::size_t column = 0;

  // description + " at line " + line + " column " + column.
  std::string text() const;
};

// Reads one JSON value that fills the whole text (white space around it
// allowed); anything after it fails with "trailing characters".
Expected<Value, ReadError> parse(std::string_view text);

// Nesting depth limit of arrays and objects.
inline constexpr int kMaxDepth = 127;

// A cursor over one JSON text, for readers that handle some level of the
// document themselves (such as a request envelope) and leave the rest to
// read_value. The text must outlive the Reader. Every operation that fails
// leaves the cursor where the problem was found; after a failure the
// Reader should not be used further.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips JSON white space; returns the next byte without taking it, or
  // none at the end of the text.
  std::optional<char> peek_after_whitespace();

  // Takes the byte that peek_after_whitespace returned.
  void eat() { ++index_; }

  // Reads one complete value after optional white space.
  Expected<Value, ReadError> read_value();

  // Opens the object whose '{' is the next byte (taking it), counting one
  // nesting level; fails with "recursion limit exceeded" beyond 127 levels.
  // Pair with close_object once its last key has been seen.
  Expected<void, ReadError> open_object();

  // The next key of the open object, or none when the closing '}' comes
  // next (not taken). `first` must be true for the first call of an object
  // and is cleared by it. Fails with the object syntax errors (missing
  // comma, trailing comma, non-string key, end of text).
  Expected<std::optional<std::string>, ReadError> next_key(bool& first);

  // Takes the ':' after a key.
  Expected<void, ReadError> read_colon();

  // Takes the '}' that next_key stopped at and leaves one nesting level.
  void close_object();

  // Reads an optional string value after optional white space: null gives
  // none, a string its text; any other value fails with
  // invalid_type(found, expected) described as the de.h texts do.
  Expected<std::optional<std::string>, ReadError> read_optional_string(std::string_view expected);

  // An invalid-type failure for the value that begins at the next byte:
  // scalars are read to describe them ("integer `5`") and the position
  // counts the scalar's last byte; arrays and objects are described as
  // "sequence" and "map" without being read, positioned before their
  // bracket. A byte that begins no value gives "expected value"; a scalar
  // that does not read gives its own syntax error.
  ReadError invalid_type_here(std::string_view expected);

  // After the top-level value: only white space may follow; otherwise fails
  // with "trailing characters".
  Expected<void, ReadError> finish();

  // A failure whose position counts every byte taken so far.
  ReadError error(std::string description) const;
  // A failure whose position also counts the next byte, if there is one.
  ReadError peek_error(std::string description) const;
  // A failure at byte count n.
  ReadError error_at(std::string description, std::size_t n) const;

  // Bytes taken so far.
  std::size_t offset() const { return index_; }

 private:
  std::optional<char> peek() const;
  Expected<Value, ReadError> read_array();
  Expected<Value, ReadError> read_object();
  Expected<std::string, ReadError> read_string_body();
  Expected<void, ReadError> read_escape(std::string& out);
  Expected<void, ReadError> read_unicode_escape(std::string& out);
  Expected<unsigned, ReadError> read_hex4();
  Expected<void, ReadError> read_ident(std::string_view rest);
  Expected<Value, ReadError> read_number(bool positive);
  Expected<void, ReadError> enter();
  void leave() { ++remaining_depth_; }

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
};

}  // namespace syntria::json
