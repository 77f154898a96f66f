// The navigation operations: from a node to its parent, siblings, children
// and ancestors. Every step stays inside the tree (main or injected) that
// holds the node, and sees named and anonymous nodes alike.
#include <tree_sitter/api.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "scripting/extensions/node_ops.h"

namespace syntria::scripting {
namespace {

using node_ops::id_or_null;
using node_ops::ids_of;

// Resolves `node` and gives `step` of it as an id or null.
template <class Step>
OpResult one_node(const ParsedRoot& root, uint32_t node, Step step) {
  auto found = node_ops::resolve(root, node);
  if (!found) return unexpected(std::move(found).error());
  return id_or_null(root, step(*found));
}

// Resolves `node` and gives the ids of the nodes `walk` collects from it.
template <class Walk>
OpResult node_list(const ParsedRoot& root, uint32_t node, Walk walk) {
  auto found = node_ops::resolve(root, node);
  if (!found) return unexpected(std::move(found).error());
  return ids_of(root, walk(*found));
}

// The siblings of `node` in `direction`, nearest first.
std::vector<SyntaxNode> siblings(const SyntaxNode& node, node_ops::SiblingDirection direction) {
  std::vector<SyntaxNode> out;
  node_ops::walk_siblings(node, direction, [&out](const SyntaxNode& sibling) {
    out.push_back(sibling);
    return false;
  });
  return out;
}

// The field id of `name` in the grammar of the tree that holds `node`.
std::optional<uint16_t> field_of(const SyntaxNode& node, const std::string& name) {
  return field_id_for_name(node.tree().language(), name);
}

}  // namespace

OpResult node_parent_work(const ParsedRoot& root, uint32_t node) {
  return one_node(root, node, [](const SyntaxNode& n) { return n.parent(); });
}

OpResult node_next_work(const ParsedRoot& root, uint32_t node) {
  return one_node(root, node, [](const SyntaxNode& n) { return n.next_sibling(); });
}

OpResult node_prev_work(const ParsedRoot& root, uint32_t node) {
  return one_node(root, node, [](const SyntaxNode& n) { return n.prev_sibling(); });
}

OpResult node_child_work(const ParsedRoot& root, uint32_t node, uint32_t index) {
  return one_node(root, node, [index](const SyntaxNode& n) {
    return index < n.child_count() ? n.child(index) : std::nullopt;
  });
}

OpResult node_field_work(const ParsedRoot& root, uint32_t node, std::string name) {
  return one_node(root, node, [&name](const SyntaxNode& n) -> std::optional<SyntaxNode> {
    auto field = field_of(n, name);
    if (!field) return std::nullopt;
    return n.child_by_field_id(*field);
  });
}

OpResult node_children_work(const ParsedRoot& root, uint32_t node) {
  auto ids = child_node_ids(root, node);
  if (!ids) return unexpected(op_error(std::move(ids).error()));
  return OpValue(std::move(*ids));
}

OpResult node_next_all_work(const ParsedRoot& root, uint32_t node) {
  return node_list(root, node, [](const SyntaxNode& n) {
    return siblings(n, node_ops::SiblingDirection::kNext);
  });
}

OpResult node_prev_all_work(const ParsedRoot& root, uint32_t node) {
  return node_list(root, node, [](const SyntaxNode& n) {
    return siblings(n, node_ops::SiblingDirection::kPrevious);
  });
}

OpResult node_ancestors_work(const ParsedRoot& root, uint32_t node) {
  return node_list(root, node,
                   [](const SyntaxNode& n) { return node_ops::ancestors_nearest_first(n); });
}

OpResult node_field_children_work(const ParsedRoot& root, uint32_t node, std::string name) {
  return node_list(root, node, [&name](const SyntaxNode& n) {
    std::vector<SyntaxNode> out;
    auto field = field_of(n, name);
    if (!field) return out;
    node_ops::Cursor cursor(n);
    if (!ts_tree_cursor_goto_first_child(cursor.raw())) return out;
    do {
      if (ts_tree_cursor_current_field_id(cursor.raw()) == *field) out.push_back(cursor.current());
    } while (ts_tree_cursor_goto_next_sibling(cursor.raw()));
    return out;
  });
}

}  // namespace syntria::scripting
