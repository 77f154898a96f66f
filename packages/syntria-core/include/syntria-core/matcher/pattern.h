// The pattern compiler: turns a pattern text (after preprocess_pattern) into
// an immutable Pattern, a tree of PatternElement values that mirrors the
// syntax tree of the text, with meta-variables recognised.
//
// A plain pattern is a text with a single top-level node; a contextual
// pattern is a surrounding code text plus a selector kind name, and the
// pattern is the first node of that kind in the context's tree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/match_tree/strictness.h"
#include "syntria-core/meta_var.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {

// One node of a compiled pattern.
struct PatternElement {
  enum class Kind : std::uint8_t {
    // A node whose whole text is a meta-variable (`spec`); its children are
    // not kept.
    MetaVar,
    // A node without children: `is_named`, `kind_id`, `text`.
    Leaf,
    // A node with at least one child in the pattern's tree: `kind_id` and the
    // child elements (possibly none, when every child was a MISSING node).
    Inner,
  };

  Kind kind = Kind::Leaf;
  // Leaf only: the node is a named node of the grammar.
  bool is_named = false;
  // Leaf and Inner: the grammar's kind id; kErrorKindId (65535) matches a
  // node of any kind wherever kinds are compared.
  std::uint16_t kind_id = 0;
  // Inner only: the children are elements [first_child, first_child +
  // child_count) of the owning Pattern's element list.
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
  // Leaf only: a copy of the node's text.
  std::string text;
  // MetaVar only.
  MetaVarSpec spec;
};

// A compiled pattern. It owns everything it needs and refers to no syntax
// tree or text outside itself; it never changes after compilation (only its
// owner may set `strictness` before sharing it), so one Pattern may be
// matched from any number of threads at once.
//
// The elements form a tree stored flat: elements()[0] is the root, and the
// children of an Inner element are a contiguous range of elements(). The
// flat store keeps copying and destruction free of recursion, whatever the
// depth of the pattern.
struct Pattern {
  std::vector<PatternElement> elements;
  // Contextual patterns only: the kind id of the selected node.
  std::optional<std::uint16_t> root_kind;
  // Always Smart after compile_pattern().
  Strictness strictness = Strictness::Smart;

  // The root element; requires a non-empty element list (compile_pattern()
  // never returns an empty one).
  const PatternElement& root() const { return elements.front(); }
  // The child elements of `element` (empty unless it is an Inner element of
  // this pattern; a child range outside the element list reads as empty).
  std::span<const PatternElement> children(const PatternElement& element) const {
    if (element.kind != PatternElement::Kind::Inner || element.child_count == 0) return {};
    if (element.first_child > elements.size() ||
        element.child_count > elements.size() - element.first_child) {
      return {};
    }
    return std::span<const PatternElement>(elements).subspan(element.first_child,
                                                             element.child_count);
  }
};

// The input of one compilation. `text` is the pattern text, or the context
// text of a contextual pattern, as preprocess_pattern() returned it; it is
// only read. `selector` is the kind name of a contextual pattern.
struct PatternSource {
  std::string_view text;
  std::optional<std::string_view> selector;
};

// Why a compilation failed.
struct PatternError {
  enum class Kind : std::uint8_t {
    // The text could not be parsed; `text` holds the parse error's text.
    ParseFailed,
    // The root of the pattern's tree has no children; `text` is the pattern.
    NoRoot,
    // The root has more than one real child; `text` is the pattern.
    MultipleRoots,
    // The selector names no named kind of the grammar; `selector` holds it.
    InvalidKind,
    // No node of the selector's kind in the context; `text` is the context.
    SelectorNotFound,
  };
  Kind kind;
  std::string text;
  std::string selector;

  bool operator==(const PatternError&) const = default;
};

// Compiles `source` with `language`'s grammar. A tree with ERROR or MISSING
// nodes is accepted (its ERROR nodes become elements of kind 65535).
// Plain pattern: descends from the root while the current node has a single
// child (has_single_child) and converts the node where the descent stops.
// Contextual pattern: converts the first node, in pre-order from the
// context's root, whose kind is the selector's. The result has strictness
// Smart. Errors, checked in this order: ParseFailed; then InvalidKind and
// SelectorNotFound (with a selector) or NoRoot and MultipleRoots (without).
// The texts carried are those of `source`, that is after substitution.
Expected<Pattern, PatternError> compile_pattern(const PatternSource& source, Language language);

// Appends the error's message to `out`:
//   ParseFailed       "Fails to parse the pattern query: `{text}`"
//   NoRoot            "No AST root is detected. Please check the pattern source `{text}`."
//   MultipleRoots     "Multiple AST nodes are detected. Please check the pattern source `{text}`."
//   InvalidKind       "Kind `{selector}` is invalid."
//   SelectorNotFound  "Fails to create Contextual pattern: selector `{selector}` matches no
//                      node in the context `{text}`."
// Texts are inserted unchanged, without quoting or escaping.
void pattern_error_text(const PatternError& error, std::string& out);
// The error's message as a new text.
std::string pattern_error_string(const PatternError& error);

// Appends `text` unchanged to `out`; fills every placeholder of the messages
// of this module and of the callers' messages built from them.
void display_str_field(std::string_view text, std::string& out);

// True when `node` has exactly one child, or exactly two of which the second
// is a MISSING node or has the empty kind name.
bool has_single_child(const SyntaxNode& node);

// Appends the conversion of `node` (and, for an Inner element, of its
// subtree, leaving out MISSING children) to `out`, the root of the
// conversion first; `substitute` is the language's substitute character.
// Iterative: any depth of tree is converted without deep recursion.
void pattern_element_from_node(const SyntaxNode& node, char32_t substitute,
                               std::vector<PatternElement>& out);

}  // namespace syntria
