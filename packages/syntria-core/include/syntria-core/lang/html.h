// Injected regions of Html texts: the raw text of script and style elements,
// named from their `lang` and `type` attributes. Svelte uses the same rules
// with its own grammar.
#pragma once

#include <string>

#include "syntria-core/lang/core.h"
#include "syntria-core/lang/injection.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {

// The region name of a script element: from `lang` ("ts" gives
// "typescript", "js" gives "javascript", any other value is kept as
// written), else from `type` ("text/typescript" and
// "application/typescript" give "typescript"), else "javascript".
std::string script_region_name(const SyntaxNode& element);

// The region name of a style element: `lang` as written, else from `type`
// ("text/css" gives "css", "text/scss" "scss", "text/less" "less"), else
// "css".
std::string style_region_name(const SyntaxNode& element);

// The script pass and then the style pass over the tree below `root`, which
// is a tree of `language` (Html or Svelte; both grammars name the element,
// raw text and attribute kinds alike). Each element contributes its first
// `raw_text` child unless that child is empty (an element without content
// holds a zero-width one).
InjectionMap extract_element_injections(const SyntaxNode& root, Language language);

// The regions of an Html tree.
InjectionMap extract_html_injections(const SyntaxNode& root);

}  // namespace syntria
