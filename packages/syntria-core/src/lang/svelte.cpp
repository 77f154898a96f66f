/*
 * Extracts Svelte script and style regions through the Html element extractor.
 */
#include "syntria-core/lang/svelte.h"

#include "syntria-core/lang/html.h"

namespace syntria {

InjectionMap extract_svelte_injections(const SyntaxNode& root) {
  return extract_element_injections(root, Language::Svelte);
}

}  // namespace syntria
