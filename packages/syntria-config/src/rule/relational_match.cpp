// Matching the relational rules: the candidates of `inside` (ancestors,
// nearest first), `has` (descendants, in pre-order), `precedes` (later
// siblings) and `follows` (earlier siblings, nearest first), tried in order
// with the inner rule until one matches. Stop rules run in environments of
// their own; every descent moves a tree cursor, so no search recurses over
// the tree.
#include <vector>

#include "rule/match_scope.h"

namespace syntria::rule_match {

namespace {

// The candidate search of one relational match.
struct Search {
  const RelationalRule& relation;
  CaptureEnvHandle& env;
  MatchScope& scope;

  std::optional<SyntaxNode> try_inner(const SyntaxNode& candidate) const {
    return match_rule_in(*relation.rule, candidate, env, scope);
  }
  bool stops_at(const SyntaxNode& candidate) const {
    return relation.stop_by.kind == StopBy::Kind::Rule && stop_rule_matches(*relation.stop_by.rule, candidate, scope);
  }
  bool is_stop_rule() const { return relation.stop_by.kind == StopBy::Kind::Rule; }
};

// ---- inside ----

[[gnu::noinline]] std::optional<SyntaxNode> match_parent_in_field(const Search& search, const SyntaxNode& node, std::uint16_t field) {
  std::optional<SyntaxNode> parent = node.parent();
  if (!parent) return std::nullopt;
  std::optional<SyntaxNode> in_field = parent->child_by_field_id(field);
  if (!in_field || !(*in_field == node)) return std::nullopt;
  return search.try_inner(*parent);
}

// Every ancestor, nearest first (End), or up to and including the first the
// stop rule matches; with a field, only the ancestors whose child in it is
// the node on the path down to `node` are tried, while the stop rule is
// tested at every ancestor.
[[gnu::noinline]] std::optional<SyntaxNode> find_ancestor(const Search& search, const SyntaxNode& node,
                                        std::optional<std::uint16_t> field) {
  const std::vector<SyntaxNode> ancestors = ancestors_iter(node);
  SyntaxNode below = node;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); below = *it, ++it) {
    const SyntaxNode& ancestor = *it;
    const bool stop = search.stops_at(ancestor);
    bool in_field = true;
    if (field) {
      std::optional<SyntaxNode> child = ancestor.child_by_field_id(*field);
      in_field = child && *child == below;
    }
    if (in_field) {
      if (auto reported = search.try_inner(ancestor)) return reported;
    }
    if (stop) return std::nullopt;
  }
  return std::nullopt;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_inside(const Search& search, const SyntaxNode& node) {
  const std::optional<std::uint16_t> field = search.relation.field;
  if (search.relation.stop_by.kind == StopBy::Kind::Neighbor) {
    if (field) return match_parent_in_field(search, node, *field);
    std::optional<SyntaxNode> parent = node.parent();
    if (!parent) return std::nullopt;
    return search.try_inner(*parent);
  }
  return find_ancestor(search, node, field);
}

// ---- has ----

// Every child of `parent` in order, named and unnamed, with the inner rule.
[[gnu::noinline]] std::optional<SyntaxNode> find_child(const Search& search, const SyntaxNode& parent) {
  ChildrenIter children = parent.children();
  while (std::optional<SyntaxNode> child = children.next()) {
    if (auto reported = search.try_inner(*child)) return reported;
  }
  return std::nullopt;
}

// The subtree of `top` in pre-order, `top` included only when asked.
[[gnu::noinline]] std::optional<SyntaxNode> find_in_subtree(const Search& search, const SyntaxNode& top, bool include_top) {
  PreOrderWalk walk(top);
  if (!include_top) walk.next();
  while (std::optional<SyntaxNode> candidate = walk.next()) {
    if (auto reported = search.try_inner(*candidate)) return reported;
  }
  return std::nullopt;
}

// Depth first below `node`: at each descendant the inner rule is tried, then
// the stop rule; a descendant the stop rule matches is not descended into.
[[gnu::noinline]] std::optional<SyntaxNode> find_descendant_until(const Search& search, const SyntaxNode& node) {
  TreeCursor cursor(node.raw());
  if (!cursor.goto_first_child()) return std::nullopt;
  std::size_t depth = 1;
  for (;;) {
    const SyntaxNode candidate(node.tree_ptr(), cursor.current());
    if (std::optional<SyntaxNode> reported = search.try_inner(candidate)) return reported;
    if (!search.stops_at(candidate) && cursor.goto_first_child()) {
      ++depth;
      continue;
    }
    // On to the next node after this subtree, never above `node`.
    while (!cursor.goto_next_sibling()) {
      if (--depth == 0 || !cursor.goto_parent()) return std::nullopt;
    }
  }
}

[[gnu::noinline]] std::optional<SyntaxNode> match_has(const Search& search, const SyntaxNode& node) {
  const StopBy::Kind stop = search.relation.stop_by.kind;
  if (!search.relation.field) {
    if (stop == StopBy::Kind::Neighbor) return find_child(search, node);
    if (stop == StopBy::Kind::End) return find_in_subtree(search, node, false);
    return find_descendant_until(search, node);
  }
  std::optional<SyntaxNode> in_field = node.child_by_field_id(*search.relation.field);
  if (!in_field) return std::nullopt;
  if (stop == StopBy::Kind::Neighbor) return search.try_inner(*in_field);
  if (stop == StopBy::Kind::End) return find_in_subtree(search, *in_field, true);
  if (auto reported = search.try_inner(*in_field)) return reported;
  if (search.stops_at(*in_field)) return std::nullopt;
  return find_child(search, *in_field);
}

// ---- precedes and follows ----

// The siblings after (forward) or before (backward, nearest first) `node`,
// up to and including the first the stop rule matches (or all, for End).
// The cursor starts at the first child of the parent that ends after the
// node's start (the node itself unless it is empty); for the root, at its
// first child.
[[gnu::noinline]] std::optional<SyntaxNode> find_sibling(const Search& search, const SyntaxNode& node, bool forward) {
  std::optional<SyntaxNode> parent = node.parent();
  TreeCursor cursor(parent ? parent->raw() : node.raw());
  if (!cursor.goto_first_child_for_byte(node.start_byte())) return std::nullopt;
  while (forward ? cursor.goto_next_sibling() : cursor.goto_previous_sibling()) {
    const SyntaxNode candidate(node.tree_ptr(), cursor.current());
    const bool stop = search.stops_at(candidate);
    if (std::optional<SyntaxNode> reported = search.try_inner(candidate)) return reported;
    if (stop) return std::nullopt;
  }
  return std::nullopt;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_sibling(const Search& search, const SyntaxNode& node, bool forward) {
  if (search.relation.stop_by.kind == StopBy::Kind::Neighbor) {
    std::optional<SyntaxNode> neighbor = forward ? node.next_sibling() : node.prev_sibling();
    if (!neighbor) return std::nullopt;
    return search.try_inner(*neighbor);
  }
  return find_sibling(search, node, forward);
}

}  // namespace

std::optional<SyntaxNode> match_relation(RuleTag tag, const RelationalRule& relation, const SyntaxNode& node,
                                         CaptureEnvHandle& env, MatchScope& scope) {
  const Search search{relation, env, scope};
  std::optional<SyntaxNode> reported;
  switch (tag) {
    case RuleTag::Inside: reported = match_inside(search, node); break;
    case RuleTag::Has: reported = match_has(search, node); break;
    case RuleTag::Precedes: reported = match_sibling(search, node, true); break;
    case RuleTag::Follows: reported = match_sibling(search, node, false); break;
    default: return std::nullopt;
  }
  if (reported) add_secondary_label(env.make_owned(), *reported);
  return reported;
}

}  // namespace syntria::rule_match
