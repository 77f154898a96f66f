// Building the fixers of a prepared rule.
#include "syntria-config/rule/build_fixer.h"

#include <utility>

namespace syntria {
namespace {

FixError invalid_expansion(RuleBuildError error) { return FixError{FixError::Kind::InvalidExpansion, std::move(error)}; }

}  // namespace

// The expansion is built as the rule {"follows": relation} (start) or
// {"precedes": relation} (end) without the relation's field: rule building
// then builds the stop first and the relation's own rule second, exactly as
// an expansion is built, and makes the sibling search of that relation.
Expected<std::optional<FixExpansion>, RuleBuildError> build_fix_expansion(const std::optional<Relation>& relation,
                                                                         const RuleBuildEnv& env, FixSide side) {
  if (!relation) return std::optional<FixExpansion>();
  Relation search = *relation;
  search.field.reset();
  SerializableRule wrapper;
  (side == FixSide::Start ? wrapper.follows : wrapper.precedes) = Owned<Relation>(std::move(search));
  auto rule = build_rule(wrapper, env);
  if (!rule) return unexpected(std::move(rule).error());
  return std::optional<FixExpansion>(FixExpansion{std::move(*rule)});
}

Expected<RuleFixer, FixError> build_fixer(const FixObjectSpec& object, const RuleBuildEnv& env,
                                          std::span<const std::string> transform_names) {
  auto start = build_fix_expansion(object.start_expansion, env, FixSide::Start);
  if (!start) return unexpected(invalid_expansion(std::move(start).error()));
  auto end = build_fix_expansion(object.end_expansion, env, FixSide::End);
  if (!end) return unexpected(invalid_expansion(std::move(end).error()));
  return RuleFixer{parse_fix_template(object.template_text, transform_names), object.label, std::move(*start),
                   std::move(*end)};
}

Expected<std::vector<RuleFixer>, FixError> build_fixers(const FixSpec& fix,
                                                       std::span<const std::string> transform_names,
                                                       const RuleBuildEnv& env) {
  std::vector<RuleFixer> fixers;
  switch (fix.kind) {
    case FixSpec::Kind::Absent:
      return fixers;
    case FixSpec::Kind::Text:
      fixers.push_back(RuleFixer{parse_fix_template(fix.text, transform_names), std::nullopt, std::nullopt,
                                 std::nullopt});
      return fixers;
    case FixSpec::Kind::Object:
    case FixSpec::Kind::List:
      break;
  }
  const bool needs_label = fix.kind == FixSpec::Kind::List;
  for (const FixObjectSpec& object : fix.objects) {
    if (needs_label && !object.label) return unexpected(FixError{FixError::Kind::MissingLabel, {}});
    auto fixer = build_fixer(object, env, transform_names);
    if (!fixer) return unexpected(std::move(fixer).error());
    fixers.push_back(std::move(*fixer));
  }
  return fixers;
}

}  // namespace syntria
