// Pattern matching: whether a compiled Pattern matches one syntax node, and
// what its meta-variables captured.
//
// The matcher walks the pattern tree and the node's subtree side by side.
// Each element compared with one node yields a MatchStep saying which of the
// two sequences advances; ellipsis meta-variables consume runs of siblings.
// There is no backtracking: an ellipsis stops at the first node that the
// following element matches, and every decision is final. Captures made by
// trial comparisons that failed stay in the environment of the attempt.
//
// Matching never fails with an error and keeps no state between calls. The
// walk is iterative (an explicit stack of child-sequence walks), so patterns
// and trees of any depth are matched on an ordinary thread stack. Failing at
// the root's kind test allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "syntria-core/capture_env.h"
#include "syntria-core/match_tree/match_step.h"
#include "syntria-core/match_tree/strictness.h"
#include "syntria-core/matcher/pattern.h"
#include "syntria-core/tree_sitter.h"
#include "syntria-core/work_budget.h"

namespace syntria {

// Matches `pattern` at `node` starting from no captures. Returns the node
// with the captures of the match, or nothing. Never shares an environment
// between calls. With `work`, the try spends a unit of it and the match its
// steps (as match_pattern_with_env); once it is spent nothing matches.
std::optional<MatchedNode> match_pattern_at(const Pattern& pattern, const SyntaxNode& node,
                                            WorkBudget* work = nullptr);

// Matches `pattern` at `node` with the captures already held by `env`.
// Returns `node` on a match; the captures of the match (a private copy made
// at the first write) then become `env`'s, which owns them from now on. On
// no match `env` is left exactly as it was. A pattern with a root kind never
// matches a node of another kind. With `work`, every step of the walk over
// the node's children spends a unit of it; once it is spent the match
// answers no match at once.
std::optional<SyntaxNode> match_pattern_with_env(const Pattern& pattern, const SyntaxNode& node,
                                                 CaptureEnvHandle& env, WorkBudget* work = nullptr);

// Compares `element`, an element of `pattern`, with `node` under
// `strictness`, writing captures into `env`. An Inner element yields only
// Matched or NoMatch. `work` as for match_pattern_with_env.
MatchStep match_pattern_element(const Pattern& pattern, const PatternElement& element,
                                const SyntaxNode& node, CaptureEnvHandle& env,
                                Strictness strictness, WorkBudget* work = nullptr);

// Records `name` -> `node`. When `name` is already recorded the two nodes
// must satisfy nodes_match_exactly(); if not, returns false and changes
// nothing; otherwise the new node replaces the earlier one.
bool insert_single_capture(CaptureEnv& env, std::string_view name, const SyntaxNode& node);

// Records the list of an ellipsis. Without a name (plain ellipsis) returns
// true and records nothing. Makes `env` own its environment only when it
// writes. With a name: drops the last `skipped` nodes of
// `nodes` (all of them when there are no more than `skipped`); if the name
// already holds a list, the named nodes of both lists must be equally many
// and pairwise satisfy nodes_match_exactly(), else returns false and changes
// nothing; otherwise stores the list under the name.
bool insert_ellipsis_capture(CaptureEnvHandle& env, std::optional<std::string_view> name,
                             std::vector<SyntaxNode> nodes, std::size_t skipped);

// Structural equality: the same node; or, when either node has no named
// children, equal texts; otherwise equal kind ids, equal child counts and
// pairwise equal children. Whitespace and comments between tokens do not
// matter unless they are nodes. Iterative.
bool nodes_match_exactly(const SyntaxNode& a, const SyntaxNode& b);

// True when the node's kind name contains "comment".
bool is_comment_node(const SyntaxNode& node);

// True when the node is unnamed or a comment node.
bool is_unnamed_or_comment(const SyntaxNode& node);

// True when `node`, left over after the last element of a child sequence,
// makes the sequence fail under `strictness`.
bool must_match_trailing(Strictness strictness, const SyntaxNode& node);

}  // namespace syntria
