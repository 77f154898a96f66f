// The node kinds a built rule can match, read by scans to skip the nodes a
// match cannot start at.
#pragma once

#include <optional>
#include <vector>

#include "syntria-config/rule/built_rule.h"
#include "syntria-core/find.h"

namespace syntria {

// ---- Kind sets ----

// The node kinds `rule` can match, or nothing for "any kind":
//   Pattern: none for strictness Template; else by its root: Inner {its
//     kind} (none for 65535), Leaf {its kind} (65535 included), MetaVar
//     {the contextual root kind} or none;
//   Kind: {the kind}; NthChild: its ofRule's set, none without one;
//   All, Any: a copy of the set computed when built;
//   Matches: the set of the utility it names (local first, then global),
//     none when the id is not registered (yet);
//   Regex, Range, Inside, Has, Precedes, Follows, Not: none.
std::optional<KindSet> rule_kind_set(const Rule& rule);

// The set of an All: the intersection of the members' sets, skipping members
// without one; none when no member has one.
std::optional<KindSet> intersect_kind_sets(const std::vector<Rule>& rules);
// The set of an Any: the union of the members' sets; none as soon as one
// member has none; the empty set for no members.
std::optional<KindSet> union_kind_sets(const std::vector<Rule>& rules);

}  // namespace syntria
