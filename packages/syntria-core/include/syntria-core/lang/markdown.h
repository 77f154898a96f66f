// Injected regions of Markdown texts: the content of fenced code blocks,
// named by their info strings.
#pragma once

#include <string>
#include <string_view>

#include "syntria-core/lang/injection.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {

// The region name of an info string: the whole text (not only its first
// word, so "rust,ignore" stays whole) with Unicode White_Space removed from
// both ends and then lower-cased with the full Unicode mapping of the root
// locale. Invalid UTF-8 sequences become U+FFFD.
std::string info_string_region_name(std::string_view info_string);

// The regions of a Markdown (block grammar) tree: one per fenced code block
// that has an info string and a non-empty content.
InjectionMap extract_markdown_injections(const SyntaxNode& root);

}  // namespace syntria
