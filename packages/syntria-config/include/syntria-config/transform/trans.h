// Applying transforms to a match: after a prepared rule has matched and its
// constraints have passed, each step of its transform list (in list order)
// reads what its source captured and stores a text under its own name in
// the match's environment, where later steps, rewriters and fix texts read
// it like a captured meta-variable.
//
// Applying never fails and never prints: a step whose source captured
// nothing stores the empty text, and so does a `replace` whose expression
// does not compile.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "syntria-config/rule.h"
#include "syntria-config/transform/mod.h"
#include "syntria-core/capture_env.h"
#include "syntria-core/work_budget.h"

namespace syntria {

// Rewriter rules by id: the `rewriters` map of a rule registration. The
// rules are shared read-only.
using RewriterMap = PreparedRuleMap;

// The bytes of text the transforms of one match may produce together, for
// a match in a text of `text_bytes` bytes: 1 MiB and four times the text,
// room for every step to rewrite the whole text while a chain of steps
// that multiply it is stopped within a few doublings.
std::size_t transform_output_limit(std::size_t text_bytes);

// What the transforms of one match may still produce: bytes under their
// limit, each kTransformBytesPerUnit of them a unit of `work` (null: not
// counted), and a unit for every piece. Bytes are taken before they are
// produced; past either limit the budget is spent, the step that asked
// stores the empty text and the match's results are not to be used.
struct TransformOutput {
  WorkBudget* work = nullptr;
  std::size_t bytes_left = SIZE_MAX;

  // False when `bytes` more would pass a limit.
  bool take(std::size_t bytes) {
    if (bytes > bytes_left) {
      if (work) work->exhaust();
      bytes_left = 0;
      return false;
    }
    bytes_left -= bytes;
    return !work || work->spend(1 + bytes / kTransformBytesPerUnit);
  }
  bool spent() const { return work && work->spent(); }
};

// What the transforms of one match work with.
struct TransformContext {
  // The rewriters of the prepared rule's registration; nullptr stands for
  // an empty map. Must outlive the context.
  const RewriterMap* rewriters = nullptr;
  // The match's own environment; the steps write their results into its
  // `transformed_values`.
  CaptureEnv& env;
  // Read only: the environment a rewriter match starts from (the caller's
  // enclosing environment, or a copy of `env` taken before the first step).
  const CaptureEnv& enclosing;
  // What the steps may still produce; the rewriter matches of a rewrite
  // step spend its budget too.
  TransformOutput output;
};

// Runs `step` and stores its text under `name` in ctx.env through
// replacement_text_for (which removes, from a multi-line result, the
// indentation of the line on which the source's node begins), replacing
// any earlier value. Exactly one text is stored, the empty text when the
// source captured nothing or the kind yields nothing.
void apply_transform(const TransformStep& step, std::string_view name, TransformContext& ctx);

// The substring of `text`: characters (Unicode scalar values) from
// start_char (default 0) up to end_char (default the length n). Each bound
// is normalised: n or more becomes n; a negative v becomes v + n, or 0 if
// still negative. end before start, or start at n, gives "". An ill-formed
// UTF-8 sequence counts as one character.
std::string substring_text(std::string_view text, const SubstringParams& params);

// Every match of the expression params.replace in `text`, left to right and
// not overlapping, replaced by params.by with its references expanded
// (expand_replacement). A text without a match comes back unchanged; an
// expression that does not compile gives nullopt (and nothing is printed).
// Every piece of the result is taken from `output` (when given) before it
// is written: nullopt as soon as one passes its limits.
std::optional<std::string> replace_text(std::string_view text, const ReplaceParams& params,
                                        TransformOutput* output = nullptr);

// Appends the replacement `by` for one match to `out`. `groups[0]` is the
// whole match and `groups[i]` group i (a null data() for a group that took
// no part); `names` maps group names to their numbers. Read left to right:
// "$$" is one "$"; "${name}" names a group (an unclosed "${" leaves the "$"
// literal); "$" with the longest following run of ASCII letters, digits and
// "_" names a group ("$1x" names the group "1x"); another "$" is literal. A
// name of decimal digits is a group number. A group that does not exist or
// took no part adds nothing.
void expand_replacement(std::string_view by, std::span<const std::string_view> groups,
                        const std::map<std::string, int>& names, std::string& out);

}  // namespace syntria
