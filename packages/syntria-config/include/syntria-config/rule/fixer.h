// Fixers: the compiled form of a rule's fix. A fixer is the replacement
// text as a FixTemplate, plus two optional expansions that widen the
// replaced range over neighbouring siblings of the matched node: the start
// over preceding siblings, the end over following ones. The rewrite
// transform (transform/rewrite.h) applies the first fixer of a rewriter.
//
// No document reader produces a fix; callers fill FixSpec in memory. How
// fixers are built is in build_fixer.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "syntria-config/rule/built_rule.h"
#include "syntria-config/rule/document.h"
#include "syntria-core/replacer/template.h"

namespace syntria {

// One fix in object form.
struct FixObjectSpec {
  // The fix text.
  std::string template_text;
  // Names the fix; required for every element of a list form.
  std::optional<std::string> label;
  // The rule (and stopBy) a preceding sibling must match for the replaced
  // range to start there; its `field` has no effect.
  std::optional<Relation> start_expansion;
  // The same for a following sibling, where the range then ends.
  std::optional<Relation> end_expansion;
  bool operator==(const FixObjectSpec&) const = default;
};

// The fix of a prepared rule.
struct FixSpec {
  enum class Kind : std::uint8_t { Text, Object, List, Absent };
  Kind kind = Kind::Absent;
  // Kind::Text: the fix text.
  std::string text;
  // Kind::Object: the single fix; Kind::List: the fixes in order.
  std::vector<FixObjectSpec> objects;

  static FixSpec absent() { return {}; }
  static FixSpec of_text(std::string t) { return {Kind::Text, std::move(t), {}}; }
  static FixSpec of_object(FixObjectSpec o) {
    FixSpec f{Kind::Object, {}, {}};
    f.objects.push_back(std::move(o));
    return f;
  }
  static FixSpec of_list(std::vector<FixObjectSpec> list) { return {Kind::List, {}, std::move(list)}; }
};

// Which end of the replaced range an expansion moves.
enum class FixSide : std::uint8_t {
  // The range may start at a preceding sibling (searched like `follows`).
  Start,
  // The range may end at a following sibling (searched like `precedes`).
  End,
};

// A built expansion: the rule a sibling must match and where the sibling
// walk stops (Neighbor: only the nearest sibling; End: all of them, nearest
// first; a stop rule: up to and including the first sibling it matches).
// Both are held as one relational rule, Follows for a start expansion and
// Precedes for an end expansion, so that its search from the matched node
// walks the siblings exactly as those relations do and finds the sibling
// the range extends to.
struct FixExpansion {
  Rule sibling_search;

  // The expansion's rule and stop, inside sibling_search.
  const Rule& rule() const;
  const StopBy& stop_by() const;
};

// A compiled fix, owned by its prepared rule and never changed.
struct RuleFixer {
  FixTemplate fix_template;
  // Copied from the object form; absent for the text form.
  std::optional<std::string> label;
  std::optional<FixExpansion> start_expansion;
  std::optional<FixExpansion> end_expansion;
};

}  // namespace syntria
