// Meta-variables in pattern texts.
//
// A pattern names meta-variables with "$" followed by an upper-case name.
// Many grammars reject "$" inside identifiers, so a pattern text is handled
// in two steps:
//   1. preprocess_pattern() replaces every "$" that can begin a meta-variable
//      by the language's substitute character S (language_meta_scalar()),
//      before the text is parsed;
//   2. after parsing, meta_var_name_of() tests the whole text of each pattern
//      node for one of the meta-variable forms written with S.
//
// Every function is pure, thread-safe and never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "syntria-core/lang/core.h"

namespace syntria {

// What a pattern node whose whole text is a meta-variable stands for. The
// forms are shown with S = "$".
struct MetaVarSpec {
  enum class Kind : std::uint8_t {
    // $NAME (named_only) and $$NAME: one node, captured under `name`.
    Capture,
    // $_, $_NAME (named_only), $$_, $$_NAME: one node, captured nowhere.
    Discard,
    // $$$, $$$_, $$$_NAME: any number of sibling nodes, captured nowhere.
    Ellipsis,
    // $$$NAME: any number of sibling nodes, captured as a list under `name`.
    EllipsisCapture,
  };

  Kind kind = Kind::Ellipsis;
  // The text after the leading S characters (Capture, EllipsisCapture);
  // empty for the other kinds.
  std::string name;
  // Only named nodes match (Capture, Discard); false for the other kinds.
  bool named_only = false;

  static MetaVarSpec capture(std::string name, bool named_only) {
    return {Kind::Capture, std::move(name), named_only};
  }
  static MetaVarSpec discard(bool named_only) { return {Kind::Discard, {}, named_only}; }
  static MetaVarSpec ellipsis() { return {Kind::Ellipsis, {}, false}; }
  static MetaVarSpec ellipsis_capture(std::string name) {
    return {Kind::EllipsisCapture, std::move(name), false};
  }

  bool is_ellipsis_kind() const {
    return kind == Kind::Ellipsis || kind == Kind::EllipsisCapture;
  }
  bool operator==(const MetaVarSpec&) const = default;
};

// The result of preprocess_pattern(): either a view of the caller's text
// (languages whose substitute character is "$"; no copy is made) or an owned
// substituted text. In the first case the caller's text must outlive it.
// Movable and copyable; view() stays valid across moves.
class PreprocessedPattern {
 public:
  static PreprocessedPattern borrowed(std::string_view text) {
    PreprocessedPattern p;
    p.borrowed_ = text;
    return p;
  }
  static PreprocessedPattern owned(std::string text) {
    PreprocessedPattern p;
    p.owned_ = std::move(text);
    p.is_owned_ = true;
    return p;
  }

  // The text to compile.
  std::string_view view() const { return is_owned_ ? std::string_view(owned_) : borrowed_; }
  // True when the text was copied (a substitute character other than "$").
  bool is_owned() const { return is_owned_; }

 private:
  std::string_view borrowed_;
  std::string owned_;
  bool is_owned_ = false;
};

// Prepares a pattern text for parsing with `language`'s grammar. When the
// language's substitute character is "$" the result borrows `text`;
// otherwise it owns substitute_meta_chars(text, that character).
PreprocessedPattern preprocess_pattern(Language language, std::string_view text);

// Replaces the "$" characters of `text` that can begin a meta-variable by
// `substitute` (encoded as UTF-8, one to four bytes). A run of "$" is
// replaced when exactly three long (wherever it stands) or when followed by
// an upper-case ASCII letter or "_"; any other run stays as written. Dollars
// in string literals and comments follow the same rule. Bytes that are not
// "$" are copied unchanged. Always returns a new text.
std::string substitute_meta_chars(std::string_view text, char32_t substitute);

// The meta-variable written by `text`, the whole text of one pattern node,
// with `substitute` in place of "$"; nothing when `text` has none of the
// forms of MetaVarSpec (for example $$$a, $$$$A, $Ab, $1, or a lone $ / $$).
std::optional<MetaVarSpec> meta_var_name_of(std::string_view text, char32_t substitute);

// The ellipsis text SSS, `substitute` three times, as UTF-8.
std::string substitute_ellipsis(char32_t substitute);

}  // namespace syntria
