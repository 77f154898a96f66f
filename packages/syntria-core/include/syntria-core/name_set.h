// Name sets: the meta-variables a compiled pattern defines and those a fix
// template uses, compared by prepared-rule building to find variables that
// are used but never captured.
#pragma once

#include <string_view>
#include <unordered_set>

#include "syntria-core/matcher/pattern.h"
#include "syntria-core/replacer/template.h"

namespace syntria {

// A set of names compared by exact bytes. It holds views of names owned by
// a Pattern or a FixTemplate (no copies) and must not outlive them. Its
// iteration order is unspecified.
using NameSet = std::unordered_set<std::string_view>;

// Adds `name` unless an equal name is present already.
void name_set_insert(NameSet& set, std::string_view name);

// Adds the name of every Capture and EllipsisCapture meta-variable in the
// subtree of `element`, an element of `pattern`. Discard, Ellipsis and Leaf
// elements add nothing. Iterative, whatever the depth of the pattern.
void collect_pattern_vars(const Pattern& pattern, const PatternElement& element, NameSet& set);

// The same for the whole pattern.
void collect_pattern_vars(const Pattern& pattern, NameSet& set);

// A new set with the name of every var of `fix` (all three kinds); empty for
// a Textual template.
NameSet name_set_from_list(const FixTemplate& fix);

}  // namespace syntria
