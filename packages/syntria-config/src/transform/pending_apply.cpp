// Interim definitions of the transform and fixer entry points that prepared
// rules call, so that the rule engine links and runs before those modules
// are complete. They are weak: the modules' own definitions replace them.
// Until then a transform stores the empty text, and only the absent and text
// forms of a fix build.
#include "syntria-config/rule/fixer.h"
#include "syntria-config/transform/trans.h"

namespace syntria {

[[gnu::weak]] void apply_transform(const TransformStep& step, std::string_view name, TransformContext& ctx) {
  replacement_text_for(ctx.env, step.source, name, std::string());
}

[[gnu::weak]] Expected<std::vector<RuleFixer>, FixError> build_fixers(const FixSpec& fix,
                                                                     std::span<const std::string> names,
                                                                     const RuleBuildEnv&) {
  std::vector<RuleFixer> out;
  if (fix.kind == FixSpec::Kind::Absent) return out;
  if (fix.kind == FixSpec::Kind::Text) {
    out.push_back(RuleFixer{parse_fix_template(fix.text, names), {}, {}, {}});
    return out;
  }
  return unexpected(FixError{FixError::Kind::MissingLabel, nullptr});
}

}  // namespace syntria
