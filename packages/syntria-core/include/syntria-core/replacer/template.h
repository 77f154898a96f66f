// Fix templates: a fix text split once into literal fragments and
// meta-variable references, each reference with the indentation of its
// line, so that multi-line captured code can be re-indented when a
// replacement is produced.
//
// A fix text always uses "$" (no substitute character) and is never parsed
// by a grammar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace syntria {

// One meta-variable reference of a fix text.
struct TemplateVar {
  enum class Kind : std::uint8_t {
    // "$NAME" or "$$NAME": the single capture of that name.
    Single,
    // "$$$NAME": the list capture of that name.
    Multiple,
    // "$NAME" or "$$NAME" where NAME is one of the rule's transform names:
    // that transform's value.
    Transformed,
  };

  Kind kind = Kind::Single;
  // The name, without the dollars.
  std::string name;
  // The number of spaces that begin the reference's line (see
  // parse_fix_template).
  std::size_t indent = 0;

  bool operator==(const TemplateVar&) const = default;
};

// A parsed fix text.
struct FixTemplate {
  // A text without any variable reference.
  struct Textual {
    std::string text;
    bool operator==(const Textual&) const = default;
  };
  // The text is fragments[0], the source of vars[0], fragments[1], ...,
  // the source of the last var, the last fragment: `fragments` has exactly
  // one element more than `vars`. Fragments may be empty.
  struct WithMetaVars {
    std::vector<std::string> fragments;
    std::vector<TemplateVar> vars;
    bool operator==(const WithMetaVars&) const = default;
  };

  std::variant<Textual, WithMetaVars> value;

  bool is_textual() const { return std::holds_alternative<Textual>(value); }
  // The parts of each form; nullptr for the other form.
  const Textual* textual() const { return std::get_if<Textual>(&value); }
  const WithMetaVars* with_meta_vars() const { return std::get_if<WithMetaVars>(&value); }
  bool operator==(const FixTemplate&) const = default;
};

// Splits a fix text. A reference is one to three dollars followed by a
// name: the longest run of A-Z, 0-9 and "_" after at most three dollars
// (so $1 and $_ name "1" and "_"). A "$" not followed by a name after the
// dollars counted is literal text, and the search goes on at the byte after
// it: in "$$$$A" the first dollar is literal and $$$A is a reference. Three
// dollars make a Multiple var; one or two a Transformed var when the name is
// in `transform_names`, else a Single var.
//
// A var's indent is the number of spaces that directly follow the last
// line feed before it, looking back at most 512 bytes; with no line feed in
// those bytes it is the spaces that begin the text when the text starts
// within them, and 0 otherwise.
//
// Never fails: every text is a template, Textual when it holds no
// reference.
FixTemplate parse_fix_template(std::string_view text, std::span<const std::string> transform_names = {});

}  // namespace syntria
