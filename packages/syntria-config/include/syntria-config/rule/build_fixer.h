// Building the fixers of a prepared rule from its FixSpec: templates
// parsed, expansion rules built in the prepared rule's build environment.
// Pure functions of their arguments; the fixers they make are owned by the
// caller (a prepared rule) and never changed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "syntria-config/rule/build_rule.h"
#include "syntria-config/rule/fixer.h"

namespace syntria {

// Why a fix did not build. Prepared-rule building shows both kinds as
// "`fix` pattern is invalid.".
struct FixError {
  enum class Kind : std::uint8_t {
    // An expansion's rule or stop rule did not build; `cause` holds why.
    InvalidExpansion,
    // An element of the list form has no label.
    MissingLabel,
  };
  Kind kind = Kind::InvalidExpansion;
  // InvalidExpansion only.
  RuleBuildError cause;
};

// The fixers of `fix`, templates parsed with `transform_names` (the keys of
// the rule's transform map; one- and two-dollar references to them become
// Transformed vars):
//   Absent: none; Text: one fixer without label or expansions (cannot fail);
//   Object: one fixer from build_fixer; List: one per element in order, each
//   element's label checked right before it is built (MissingLabel), so an
//   earlier element's expansion error wins over a later missing label.
// The first error ends the build. Expansion rules are built in `env`.
Expected<std::vector<RuleFixer>, FixError> build_fixers(const FixSpec& fix,
                                                       std::span<const std::string> transform_names,
                                                       const RuleBuildEnv& env);

// One fixer: the start expansion, then the end expansion (InvalidExpansion
// on failure; a failing start expansion is reported before anything of the
// end expansion is built), then the template; the label is copied.
Expected<RuleFixer, FixError> build_fixer(const FixObjectSpec& object, const RuleBuildEnv& env,
                                          std::span<const std::string> transform_names);

// The expansion of `relation` at `side`: nothing for nullopt; otherwise the
// stop (neighbor, end, or its rule built in `env`) first, then the
// relation's own rule built in `env` (so a relation without rule keys
// fails). The field is dropped.
Expected<std::optional<FixExpansion>, RuleBuildError> build_fix_expansion(const std::optional<Relation>& relation,
                                                                         const RuleBuildEnv& env, FixSide side);

}  // namespace syntria
