/*
 * Gathers meta-variable names into a NameSet. The pattern walk uses an explicit stack over the
 * flat element list, and only Capture and EllipsisCapture meta-variables contribute.
 * name_set_from_list collects the variable names of a fix template's meta-variable parts.
 */
#include "syntria-core/name_set.h"

#include <vector>

namespace syntria {
namespace {

void insert_meta_var_name(const PatternElement& element, NameSet& set) {
  // Leaves, inner elements, discards and plain ellipses add no name.
  if (element.kind != PatternElement::Kind::MetaVar) return;
  MetaVarSpec::Kind kind = element.spec.kind;
  if (kind == MetaVarSpec::Kind::Capture || kind == MetaVarSpec::Kind::EllipsisCapture) {
    name_set_insert(set, element.spec.name);
  }
}

}  // namespace

void name_set_insert(NameSet& set, std::string_view name) { set.insert(name); }

void collect_pattern_vars(const Pattern& pattern, const PatternElement& element, NameSet& set) {
  // An explicit stack avoids recursion on deep patterns. Visiting order does not matter for a set.
  std::vector<const PatternElement*> pending{&element};
  while (!pending.empty()) {
    const PatternElement* current = pending.back();
    pending.pop_back();
    insert_meta_var_name(*current, set);
    for (const PatternElement& child : pattern.children(*current)) pending.push_back(&child);
  }
}

void collect_pattern_vars(const Pattern& pattern, NameSet& set) {
  // An empty element list has no root to start from.
  if (!pattern.elements.empty()) collect_pattern_vars(pattern, pattern.root(), set);
}

NameSet name_set_from_list(const FixTemplate& fix) {
  NameSet set;
  // A template without meta-variable parts yields an empty set.
  if (const FixTemplate::WithMetaVars* parts = fix.with_meta_vars()) {
    set.reserve(parts->vars.size());
    for (const TemplateVar& var : parts->vars) name_set_insert(set, var.name);
  }
  return set;
}

}  // namespace syntria
