// Injected regions of Svelte texts: script and style elements, named by the
// same rules as in Html.
#pragma once

#include "syntria-core/lang/injection.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {

// The regions of a Svelte tree.
InjectionMap extract_svelte_injections(const SyntaxNode& root);

}  // namespace syntria
