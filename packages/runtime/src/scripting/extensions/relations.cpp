// The relational predicates: does a node itself, one of its ancestors, one
// of its descendants or one of its siblings match a pattern text.
#include <string>
#include <utility>

#include "scripting/extensions/node_ops.h"
#include "syntria-core/find.h"
#include "syntria-core/match_tree/match_node.h"

namespace syntria::scripting {
namespace {

bool matches(const Pattern& pattern, const SyntaxNode& node) {
  return match_pattern_at(pattern, node).has_value();
}

// Resolves the node, compiles the pattern for the root's main language and
// answers `test` of them.
template <class Test>
OpResult predicate(const ParsedRoot& root, uint32_t node, const std::string& text, Test test) {
  auto found = node_ops::resolve(root, node);
  if (!found) return unexpected(std::move(found).error());
  auto pattern = compile_op_pattern(text, root.language());
  if (!pattern) return unexpected(std::move(pattern).error());
  return OpValue(static_cast<bool>(test(*pattern, *found)));
}

bool any_sibling_matches(const Pattern& pattern, const SyntaxNode& node,
                         node_ops::SiblingDirection direction) {
  return node_ops::walk_siblings(
      node, direction, [&](const SyntaxNode& sibling) { return matches(pattern, sibling); });
}

}  // namespace

OpResult node_matches_work(const ParsedRoot& root, uint32_t node, std::string pattern) {
  return predicate(root, node, pattern, &matches);
}

OpResult node_inside_work(const ParsedRoot& root, uint32_t node, std::string pattern) {
  return predicate(root, node, pattern, [](const Pattern& p, const SyntaxNode& n) {
    for (const SyntaxNode& ancestor : node_ops::ancestors_nearest_first(n))
      if (matches(p, ancestor)) return true;
    return false;
  });
}

OpResult node_has_work(const ParsedRoot& root, uint32_t node, std::string pattern) {
  return predicate(root, node, pattern, [](const Pattern& p, const SyntaxNode& n) {
    PreOrderWalk walk(n);
    walk.next();  // the node itself is no candidate
    while (auto descendant = walk.next())
      if (matches(p, *descendant)) return true;
    return false;
  });
}

OpResult node_precedes_work(const ParsedRoot& root, uint32_t node, std::string pattern) {
  return predicate(root, node, pattern, [](const Pattern& p, const SyntaxNode& n) {
    return any_sibling_matches(p, n, node_ops::SiblingDirection::kNext);
  });
}

OpResult node_follows_work(const ParsedRoot& root, uint32_t node, std::string pattern) {
  return predicate(root, node, pattern, [](const Pattern& p, const SyntaxNode& n) {
    return any_sibling_matches(p, n, node_ops::SiblingDirection::kPrevious);
  });
}

}  // namespace syntria::scripting
