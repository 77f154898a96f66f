// What the fingerprint of a match reads from the kinds of the nodes around
// it, shared by the fingerprint built through the node store and the one
// built from the tree's nodes, so that both read exactly the same tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace syntria::runtime::fingerprint_kinds {

// Kinds whose nodes name what they declare through a child of kind
// "identifier" or "type_identifier".
inline constexpr std::array<std::string_view, 14> kDeclarationKinds = {
    "mod_item",
    "impl_item",
    "enum_item",
    "trait_item",
    "struct_item",
    "function_item",
    "class_definition",
    "method_definition",
    "class_declaration",
    "variable_declarator",
    "function_definition",
    "function_declaration",
    "interface_declaration",
    "type_alias_declaration",
};

inline constexpr std::array<std::string_view, 2> kNameKinds = {"identifier", "type_identifier"};

// Shapes are cut at this nesting below the match; leaf texts of this many
// bytes or more are left out.
inline constexpr unsigned kShapeDepthLimit = 50;
inline constexpr std::size_t kShapeTextLimit = 100;
inline constexpr std::string_view kIdentifierKind = "identifier";
inline constexpr std::string_view kIdentifierShape = "IDENTIFIER";
inline constexpr std::string_view kDeepShape = "...";
inline constexpr std::string_view kUnknownSymbol = "unknown";

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& table) {
  return std::find(table.begin(), table.end(), text) != table.end();
}

inline bool is_declaration_kind(std::string_view kind) { return is_one_of(kind, kDeclarationKinds); }
inline bool is_name_kind(std::string_view kind) { return is_one_of(kind, kNameKinds); }

// Whether the lower-cased kind (full Unicode lower-casing) contains one of
// "formal_parameters", "required_parameters", "parameters", "arguments",
// "argument_list", "array", "tuple" or "list".
bool is_list_like_kind(std::string_view kind);

// The text of a leaf's shape: "kind:text" when the text is 1 to 99 bytes
// long, the kind alone otherwise.
inline bool leaf_text_shown(std::string_view text) {
  return !text.empty() && text.size() < kShapeTextLimit;
}

// The symbol path of the declaration names met from a match upward, the
// innermost first: joined with "." outermost first, or "unknown" when there
// is none.
template <class Names>
std::string symbol_of(const Names& names_inner_first) {
  if (names_inner_first.empty()) return std::string(kUnknownSymbol);
  std::string symbol;
  for (auto name = names_inner_first.rbegin(); name != names_inner_first.rend(); ++name) {
    if (name != names_inner_first.rbegin()) symbol += '.';
    symbol += *name;
  }
  return symbol;
}

}  // namespace syntria::runtime::fingerprint_kinds
