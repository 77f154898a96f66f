// The `rewrite` transform: every node inside the captured code that one of
// the named rewriter rules matches is replaced by the text that the
// rewriter's first fix produces. The result is the captured text with the
// replacements applied, or, with `joinBy`, only the replacement texts
// joined by it. Rewriter ids that the registration does not hold are
// skipped, so without rewriters the result is the captured text (or "" with
// `joinBy`).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "syntria-config/transform/trans.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {

// One replacement in the source text of the captured nodes.
struct RewriteEdit {
  // Byte offset in the source where the replaced range starts.
  std::size_t edit_start = 0;
  // Length of the replaced range in bytes.
  std::size_t deleted_length = 0;
  std::string new_text;
  bool operator==(const RewriteEdit&) const = default;
};

// The text of a rewrite step with `params` and source `source` in `ctx`:
// nullopt when the source holds no captured node (a transform result under
// its name does not count) or an empty list.
// The rewriter matches spend the budget of ctx.output, and every text made
// is taken from it: nullopt once it passes its limits.
std::optional<std::string> rewrite_text(const MetaVarSpec& source, const RewriteParams& params,
                                        TransformContext& ctx);

// The edits of `rewriters` in the subtree of `node`, in pre-order of the
// nodes where they were found: at each node the first rewriter that
// matches (starting from a view of ctx.enclosing) gives an edit, and the
// walk goes on into that node's children. Every rewriter must have at least
// one fixer; one without stops the process ("rewriter must have fix").
// Each node visited and each edit text spend ctx.output; once it is spent
// the walk stops and the edits found are incomplete.
std::vector<RewriteEdit> apply_rewrite(const SyntaxNode& node,
                                       std::span<const PreparedRule* const> rewriters,
                                       TransformContext& ctx);

}  // namespace syntria
