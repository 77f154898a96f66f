// The work functions of the synchronous node operations of runtime_syntria.
// Each runs inside root_op<> (parse.h): its arguments are already read, the
// SyntriaState is held and `root` is the root of the call's root id. They
// fail with the node store's texts ("Invalid node ID: {}", "Node not found
// for ID: {}") unchanged, and every node they return gets its id through
// node_id_for in `root`.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "runtime/scripting/extensions/parse.h"
#include "syntria-core/matcher/pattern.h"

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
// Relational predicates (relations.cpp). The pattern is compiled for the
// root's main language on every call, also for a node of an injected tree;
// each candidate is matched with fresh captures, and no id is registered.

// Whether the node itself matches.
OpResult node_matches_work(const ParsedRoot& root, uint32_t node, std::string pattern);
// Whether an ancestor inside the node's own tree matches, parent first.
OpResult node_inside_work(const ParsedRoot& root, uint32_t node, std::string pattern);
// Whether a descendant (not the node) matches, in pre-order.
OpResult node_has_work(const ParsedRoot& root, uint32_t node, std::string pattern);
// Whether a later / earlier sibling matches, nearest first (the sibling
// walk of walk_siblings).
OpResult node_precedes_work(const ParsedRoot& root, uint32_t node, std::string pattern);
OpResult node_follows_work(const ParsedRoot& root, uint32_t node, std::string pattern);

// ---------------------------------------------------------------------------
// Pattern and kind searches (searches.cpp), in pre-order from the node, the
// node included. From node id 0 the pattern searches also look into the
// root's injected trees (see searches.cpp); the kind searches never do.
//
// The pattern searches and the rule searches below spend the root's
// search budget (ParsedRoot::search_budget), which every search over the
// root shares: once it is spent, the search under way and every later one
// fail with kPastWorkBudget.
inline constexpr std::string_view kPastWorkBudget = "Work budget exceeded by the searches over this file";
// The failure of a search past the budget: kPastWorkBudget.
OpError past_work_budget();

// The first match, or null.
OpResult node_find_work(const ParsedRoot& root, uint32_t node, std::string pattern);
// Every match.
OpResult node_find_all_work(const ParsedRoot& root, uint32_t node, std::string pattern);
// The first node whose kind id is the low 16 bits of `kind`, or null.
OpResult node_find_by_kind_work(const ParsedRoot& root, uint32_t node, uint32_t kind);
// Every node of that kind.
OpResult node_find_all_by_kind_work(const ParsedRoot& root, uint32_t node, uint32_t kind);

// The pattern of a script's text for `language`: preprocessed and compiled
// without a selector. Fails with "Invalid pattern: {}" and the compiler's
// text.
Expected<Pattern, OpError> compile_op_pattern(std::string_view text, Language language);

// ---------------------------------------------------------------------------
// Rule searches (rule_searches.cpp), in pre-order from the node, the node
// included, inside the tree that holds it (never in other trees, also not
// from node id 0). The rule is built anew on every call for the root's main
// language.

// The rule argument: the four parts of the script's object as JSON values.
struct RuleConfigArg {
  json::Value rule;
  std::optional<json::Value> constraints;
  std::optional<json::Value> transform;
  std::optional<json::Value> utils;
};

// Reads the rule argument: an object (arrays and functions included) whose
// properties "rule", "constraints", "transform" and "utils" are read in this
// order and converted by value_to_json. Undefined counts as absent, and so
// does null except for "rule". Fails with the converter's TypeError, with
// "invalid type: {kind}, expected object" for a value that is no object, and
// with TypeError "missing field `rule`".
Expected<RuleConfigArg, OpError> read_rule_config_arg(v8::Isolate* isolate,
                                                      v8::Local<v8::Value> value);

template <>
struct ArgReader<RuleConfigArg> {
  static Expected<RuleConfigArg, OpError> read(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    return read_rule_config_arg(isolate, value);
  }
};

// The first node the rule matches, or null.
OpResult node_find_by_rule_work(const ParsedRoot& root, uint32_t node, RuleConfigArg rule);
// Every node the rule matches, outer matches before the nodes inside them.
OpResult node_find_all_by_rule_work(const ParsedRoot& root, uint32_t node, RuleConfigArg rule);

// ---------------------------------------------------------------------------
// Edits (edits.cpp). Nothing is stored and no id is registered.

// One replacement of a byte range of the root's whole source text. The
// inserted text stays the script's string (valid for the operation call)
// and is converted only when the edit is applied, so edits that are dropped
// copy nothing, however often a list names one large text.
struct NodeEdit {
  uint32_t start_pos = 0;
  uint32_t end_pos = 0;
  v8::Local<v8::String> inserted_text;
};

// {start_pos, end_pos, inserted_text} replacing the node's whole range.
OpResult node_replace_work(const ParsedRoot& root, uint32_t node, std::string text);
// The node's text with `edits` applied in order of start_pos (stable). An
// edit that starts before the end of the edit applied last is dropped; an
// end before the start repeats the text between; offsets outside the node
// are clamped to its ends. A result longer than kMaxStringBytes fails with
// the too-long-string TypeError before it is built.
OpResult node_commit_edits_work(const ParsedRoot& root, uint32_t node, std::vector<NodeEdit> edits);

// Reads the edit list argument: an array of objects with start_pos, end_pos
// (numbers truncated and clamped to 0..2^32-1, or BigInts modulo 2^32) and
// inserted_text (a string or String object). Fails with TypeError "invalid
// type: {found}, expected {array|object|integer|string}", "missing field
// `{}`" (after all three fields were read) or the text of a read that threw.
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

// A tree-sitter cursor on a node, deleted with the object.
class Cursor {
 public:
  explicit Cursor(const SyntaxNode& node)
      : tree_(node.tree_ptr()), cursor_(ts_tree_cursor_new(node.raw())) {}
  ~Cursor() { ts_tree_cursor_delete(&cursor_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  TSTreeCursor* raw() { return &cursor_; }
  SyntaxNode current() const { return SyntaxNode(tree_, ts_tree_cursor_current_node(&cursor_)); }

 private:
  const SyntaxTree* tree_;
  TSTreeCursor cursor_;
};

enum class SiblingDirection { kNext, kPrevious };

// Visits the siblings of `node` in `direction`, nearest first, until `visit`
// returns true; gives whether it did. One cursor starts on the first child
// of the node's parent that ends after the node's start byte (the node
// itself unless it is zero-width, so a zero-width node's walk starts on the
// sibling after it); a root walks among its own children, and when no child
// qualifies nothing is visited.
template <class Visit>
bool walk_siblings(const SyntaxNode& node, SiblingDirection direction, Visit visit) {
  Cursor cursor(node.parent().value_or(node));
  if (ts_tree_cursor_goto_first_child_for_byte(cursor.raw(), node.start_byte()) < 0) return false;
  auto move = direction == SiblingDirection::kNext ? &ts_tree_cursor_goto_next_sibling
                                                   : &ts_tree_cursor_goto_previous_sibling;
  while (move(cursor.raw()))
    if (visit(cursor.current())) return true;
  return false;
}

// The ancestors of `node` inside the tree that holds it: the parent first,
// that tree's root last; empty at the root.
std::vector<SyntaxNode> ancestors_nearest_first(const SyntaxNode& node);

}  // namespace node_ops

}  // namespace syntria::scripting
