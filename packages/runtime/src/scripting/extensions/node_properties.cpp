// The node property operations: what a root or one of its nodes is, without
// moving anywhere. None of them registers a node id.
#include <string>
#include <utility>

#include "scripting/extensions/node_ops.h"

namespace syntria::scripting {
namespace {

// Prefix of the failure for an id without a registered record; the id is appended in decimal, e.g.
// id 7 gives "Invalid node ID: 7".
constexpr std::string_view kInvalidNodeId = "Invalid node ID: ";

// Both ends of a range use this shape, so start and end carry the same three keys.
OpValue position_record(const NodePosition& position) {
  return OpValue(OpRecord{{"line", OpValue(position.line)},
                          {"column", OpValue(position.column)},
                          {"index", OpValue(position.index)}});
}

// The registered record of `node`; kind, is-leaf and is-named are answered
// from it alone, without searching a tree.
Expected<NodeInfo, OpError> registered_info(const ParsedRoot& root, uint32_t node) {
  auto info = node_info_by_id(root, node);
  // Any failed lookup is reported as an invalid id, whatever the store's reason was.
  if (!info) return unexpected(op_error(std::string(kInvalidNodeId) + std::to_string(node)));
  return std::move(*info);
}

// The shared path of kind, is-leaf and is-named: a lookup failure is returned before `answer`
// runs, so `answer` only ever sees a registered record.
template <class F>
OpResult from_info(const ParsedRoot& root, uint32_t node, F answer) {
  auto info = registered_info(root, node);
  if (!info) return unexpected(std::move(info).error());
  return answer(*info);
}

}  // namespace

// Needs nothing from the root, because every root's root node has id 0.
OpResult root_node_work(const ParsedRoot&) { return OpValue(uint32_t{0}); }

OpResult root_filename_work(const ParsedRoot& root) { return OpValue(root.file_name()); }

OpResult node_range_work(const ParsedRoot& root, uint32_t node) {
  auto range = node_range(root, node);
  if (!range) return unexpected(op_error(std::move(range).error()));
  return OpValue(
      OpRecord{{"start", position_record(range->start)}, {"end", position_record(range->end)}});
}

OpResult node_text_work(const ParsedRoot& root, uint32_t node) {
  auto text = node_text(root, node);
  if (!text) return unexpected(op_error(std::move(text).error()));
  return OpValue(std::move(*text));
}

OpResult node_kind_work(const ParsedRoot& root, uint32_t node) {
  return from_info(root, node, [](const NodeInfo& info) { return OpValue(info.kind); });
}

OpResult node_is_leaf_work(const ParsedRoot& root, uint32_t node) {
  return from_info(root, node, [](const NodeInfo& info) { return OpValue(info.is_leaf); });
}

OpResult node_is_named_work(const ParsedRoot& root, uint32_t node) {
  return from_info(root, node, [](const NodeInfo& info) { return OpValue(info.is_named); });
}

OpResult node_is_named_leaf_work(const ParsedRoot& root, uint32_t node) {
  auto found = node_ops::resolve(root, node);
  if (!found) return unexpected(std::move(found).error());
  // Unlike the flag operations, this resolves the real syntax node; a node whose only children are
  // anonymous, such as punctuation, counts as a named leaf.
  return OpValue(found->named_child_count() == 0);
}

void op_node_id(OpCall& call) {
  // Both arguments must read as u32, root id first; a failed read is thrown to the script and
  // nothing is returned.
  auto ids = read_args<uint32_t, uint32_t>(call);
  if (!ids) return call.throw_error(ids.error());
  // Index 1 is the node id, handed back as read, with no state taken and no check that it exists.
  call.finish(OpValue(std::get<1>(*ids)));
}

}  // namespace syntria::scripting
