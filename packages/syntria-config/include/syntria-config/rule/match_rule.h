// Matching a built rule at a node, alone or with the captures of an
// enclosing match.
#pragma once

#include <optional>

#include "syntria-config/rule/built_rule.h"
#include "syntria-core/capture_env.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {

// ---- Matching ----
//
// Matching never fails: a rule matches a node or not. A match reports the
// node it was tried at, whatever the rule: a rule object means the same
// alone and as the one member of an `all`. The relations inside, has,
// precedes and follows match the node they are tried at when the inner
// rule matches a related node (an ancestor, a descendant, a later or an
// earlier sibling), and append the first related node found to the list
// capture "secondary".
//
// Guards against documents that loop: while one match is in progress, a
// utility that is entered again at a node where it is still being evaluated
// answers no match, and one entered again where it has already been
// evaluated with the same captures answers what it answered then (replaying
// the captures and related nodes it left). The matchers of this section
// are not bounded in time; the rule scans below take a work budget. So
// every match ends, in time polynomial in the tree and the document.
// Evaluations nest as deeply as the rule and the tree do, on any thread: an
// evaluation that finds too little of its thread's stack left goes on on a
// new thread with a large stack, while the calling thread waits; when no
// such thread can be started, that evaluation answers no match.

// Matches `rule` at `node` from no captures: the reported node with the
// captures of the match, or nothing.
std::optional<MatchedNode> match_rule_at(const Rule& rule, const SyntaxNode& node);

// Matches `rule` at `node` with the captures `env` holds. On a match `env`
// holds the captures of the match and the reported node is returned. On no
// match `env` is as the failed attempts left it: `pattern`, `all` and `any`
// commit only on success, while sub-rules tried with the caller's
// environment (nthChild's ofRule, the inner rules of relations, `not`,
// `matches`) may leave the captures of parts that matched.
std::optional<SyntaxNode> match_rule_with_env(const Rule& rule, const SyntaxNode& node,
                                              CaptureEnvHandle& env);

}  // namespace syntria
