// The work functions of the synchronous node operations of runtime_syntria.
// Each runs inside root_op<> (parse.h): its arguments are already read, the
// SyntriaState is held and `root` is the root of the call's root id. They
// fail with the node store's texts ("Invalid node ID: {}", "Node not found
// for ID: {}") unchanged, and every node they return gets its id through
// node_id_for in `root`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/scripting/extensions/parse.h"

namespace syntria::scripting {

using OpResult = Expected<OpValue, OpError>;

// ---------------------------------------------------------------------------
// Node properties (node_properties.cpp). None registers an id.

// 0, the id of every root's root node.
OpResult root_node_work(const ParsedRoot& root);
// The root's file name.
OpResult root_filename_work(const ParsedRoot& root);
// {start: {line, column, index}, end: {...}} of the node.
OpResult node_range_work(const ParsedRoot& root, uint32_t node);
// The node's source text.
OpResult node_text_work(const ParsedRoot& root, uint32_t node);
// The kind name registered for the node (no tree is searched).
OpResult node_kind_work(const ParsedRoot& root, uint32_t node);
// The is-leaf flag registered for the node.
OpResult node_is_leaf_work(const ParsedRoot& root, uint32_t node);
// The is-named flag registered for the node.
OpResult node_is_named_work(const ParsedRoot& root, uint32_t node);
// Whether the node has no named children (its own namedness plays no part).
OpResult node_is_named_leaf_work(const ParsedRoot& root, uint32_t node);

// `op_node_id`: reads the root id and the node id ("expected u32") and
// returns the node id without taking the state or looking anything up.
void op_node_id(OpCall& call);

// ---------------------------------------------------------------------------
// Navigation (navigation.cpp). A node is navigated only inside the tree
// (main or injected) that holds it.

// The node's parent; null at the root of its tree.
OpResult node_parent_work(const ParsedRoot& root, uint32_t node);
// The next / previous sibling, named or anonymous; null when none.
OpResult node_next_work(const ParsedRoot& root, uint32_t node);
OpResult node_prev_work(const ParsedRoot& root, uint32_t node);
// The child at `index`, counting named and anonymous children; null at or
// beyond the child count.
OpResult node_child_work(const ParsedRoot& root, uint32_t node, uint32_t index);
// The first child in field `name`; null for a name the grammar lacks.
OpResult node_field_work(const ParsedRoot& root, uint32_t node, std::string name);
// Every child, in source order.
OpResult node_children_work(const ParsedRoot& root, uint32_t node);
// The siblings after / before the node, nearest first, walked with one cursor
// from the parent's first child that ends after the node's start byte.
OpResult node_next_all_work(const ParsedRoot& root, uint32_t node);
OpResult node_prev_all_work(const ParsedRoot& root, uint32_t node);
// Parent first, the root of the node's tree last; empty at that root.
OpResult node_ancestors_work(const ParsedRoot& root, uint32_t node);
// Every child in field `name`, in source order.
OpResult node_field_children_work(const ParsedRoot& root, uint32_t node, std::string name);

// ---------------------------------------------------------------------------
// Edits (edits.cpp). Nothing is stored and no id is registered.

// One replacement of a byte range of the root's whole source text.
struct NodeEdit {
  uint32_t start_pos = 0;
  uint32_t end_pos = 0;
  std::string inserted_text;
};

// {start_pos, end_pos, inserted_text} replacing the node's whole range.
OpResult node_replace_work(const ParsedRoot& root, uint32_t node, std::string text);
// The node's text with `edits` applied (see edits.cpp for the order and the
// treatment of edits outside the node).
OpResult node_commit_edits_work(const ParsedRoot& root, uint32_t node, std::vector<NodeEdit> edits);

// Reads the edit list argument: an array of objects with start_pos, end_pos
// (numbers or BigInts) and inserted_text (a string or String object).
template <>
struct ArgReader<std::vector<NodeEdit>> {
  static Expected<std::vector<NodeEdit>, OpError> read(v8::Isolate* isolate,
                                                       v8::Local<v8::Value> value);
};

// Shared helpers of the node operations.
namespace node_ops {

// The syntax node under `id`, or the node store's failure as an OpError.
Expected<SyntaxNode, OpError> resolve(const ParsedRoot& root, uint32_t id);
// The id of `node`, or null when it is absent.
OpValue id_or_null(const ParsedRoot& root, const std::optional<SyntaxNode>& node);
// The ids of `nodes`, in order.
OpValue ids_of(const ParsedRoot& root, const std::vector<SyntaxNode>& nodes);

}  // namespace node_ops

}  // namespace syntria::scripting
