// Helpers shared by the node operations: resolving a node id, turning nodes
// into ids, and the ancestor walk.
#include "scripting/extensions/node_ops.h"

#include <utility>

namespace syntria::scripting {

namespace node_ops {

// The node store's failure text is wrapped by op_error unchanged, so a script sees the same
// message the store produced for a bad or unknown id.
Expected<SyntaxNode, OpError> resolve(const ParsedRoot& root, uint32_t id) {
  auto node = node_by_id(root, id);
  if (!node) return unexpected(op_error(std::move(node).error()));
  return *node;
}

// An absent node becomes the default OpValue, which scripts receive as null; a present node's id
// always comes from node_id_for in `root`.
OpValue id_or_null(const ParsedRoot& root, const std::optional<SyntaxNode>& node) {
  if (!node) return OpValue();
  return OpValue(node_id_for(root, *node));
}

OpValue ids_of(const ParsedRoot& root, const std::vector<SyntaxNode>& nodes) {
  std::vector<uint32_t> ids;
  ids.reserve(nodes.size());
  for (const SyntaxNode& node : nodes) ids.push_back(node_id_for(root, node));
  return OpValue(std::move(ids));
}

// Compares with the root of the node's own tree, which may be an injected tree, so the walk never
// climbs into the enclosing main tree; at that root the result is empty.
std::vector<SyntaxNode> ancestors_nearest_first(const SyntaxNode& node) {
  std::vector<SyntaxNode> out;
  SyntaxNode tree_root = node.tree().root_node();
  if (node == tree_root) return out;
  std::vector<TSNode> chain = ancestor_chain(node, tree_root);
  out.reserve(chain.size());
  // The chain is read in reverse so the parent comes first and the tree's root last; each raw node
  // is paired with the same tree pointer as `node`.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out.emplace_back(node.tree_ptr(), *it);
  return out;
}

}  // namespace node_ops

}  // namespace syntria::scripting
