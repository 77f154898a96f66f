// The node store: a parsed source (its main syntax tree and one tree per
// embedded language) that gives syntax nodes stable unsigned 32-bit ids.
//
// Ids let nodes cross boundaries where a syntax-tree handle cannot: the
// script runtime hands only ids to scripts, and the request service turns
// matches into ids before it reads their ranges and texts.
//
// Within one ParsedRoot a node is identified by the triple (start byte, end
// byte, kind name). The first time a triple is seen it receives the next
// free id; later lookups of the same triple return the same id, and an id
// always leads back to the first node in pre-order with its triple,
// searching the main tree before the injected trees.
//
// Thread safety: a ParsedRoot is used by one thread at a time. Its lookups
// are const but register ids in internal state, so a caller that shares a
// root between threads guards it with a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/position_index.h"
#include "syntria-core/tree_sitter.h"
#include "syntria-core/work_budget.h"

namespace syntria {

// The record of one registered node.
struct NodeInfo {
  // The node's kind name, as the grammar gives it.
  std::string kind;
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  // The node had no children at all (anonymous ones count) when registered.
  bool is_leaf = false;
  bool is_named = false;
};

struct NodeRange {
  NodePosition start;
  NodePosition end;
};

// A node reference as a script returns it.
struct NodeRef {
  std::string kind;
  std::uint64_t byte_range_start = 0;
  std::uint64_t byte_range_end = 0;
};

// The tree of one embedded language: parsed from the whole source text (its
// own copy) restricted to that language's regions, so its byte offsets index
// the same text as the main tree's.
struct InjectedTree {
  SyntaxTree tree;
  Language language() const { return tree.language(); }
};

namespace node_store_detail {
struct RootState;
struct Access;
}  // namespace node_store_detail

// One parsed source with its node store. Movable, not copyable; moving it
// keeps every SyntaxNode taken from it valid (the trees do not move). A
// moved-from root may only be destroyed or assigned to.
class ParsedRoot {
 public:
  ParsedRoot(ParsedRoot&&) noexcept;
  ParsedRoot& operator=(ParsedRoot&&) noexcept;
  ParsedRoot(const ParsedRoot&) = delete;
  ParsedRoot& operator=(const ParsedRoot&) = delete;
  ~ParsedRoot();

  // The source parsed with its own language; its text is the source text.
  const SyntaxTree& main() const;
  const std::string& text() const { return main().text(); }
  Language language() const { return main().language(); }
  // The name the caller gave for the source, unchanged.
  const std::string& file_name() const;
  // One tree per embedded language that could be parsed, possibly none.
  const std::vector<InjectedTree>& injected() const;
  // The id the next newly seen node receives (1 right after parsing).
  std::uint32_t next_id() const;
  // The work budget that the searches a caller makes over this root spend
  // together (a script's rule and pattern searches): that of the root's
  // text (work_budget_for_text), made on first use and kept with the root.
  // One thread at a time.
  WorkBudget& search_budget() const;

 private:
  friend struct node_store_detail::Access;
  explicit ParsedRoot(std::unique_ptr<node_store_detail::RootState> state);
  std::unique_ptr<node_store_detail::RootState> state_;
};

// Parses `source` as the language named `language_name` (resolved like
// language_from_name) and, for Html, Svelte and Markdown, each embedded
// language from its regions as included ranges, one InjectedTree per
// distinct region name. Registers the main root as id 0.
// Failures: "Unsupported language: {name}"; "Unknown injected language
// '{region name}': Unsupported language: {region name}" when a region name
// resolves to no language (then no root is made); the TreeParseError text of
// a main parse that fails (parse_source), and of an embedded parse that
// passes the memory budget. An embedded language whose ranges are rejected,
// whose grammar is unavailable or whose parse yields no tree otherwise just
// gets no InjectedTree.
Expected<ParsedRoot> parse_source_with_injections(std::string_view language_name, std::string source,
                                                  std::string file_name);

// A copy of the record registered under `id`, or nothing. Registers nothing.
std::optional<NodeInfo> node_info_by_id(const ParsedRoot& root, std::uint32_t id);

// The node registered under `id`: the first node in pre-order with its
// triple, in the main tree or else in the injected trees in order. Fails with
// "Invalid node ID: {id}" for an id never handed out and "Node not found for
// ID: {id}" when no tree holds the triple. Registers nothing.
Expected<SyntaxNode> node_by_id(const ParsedRoot& root, std::uint32_t id);

// The id of `node` (a node of the main tree or of an injected tree of this
// root), registering its triple with the next free id when it is new. Never
// fails. O(1) on average.
std::uint32_t node_id_for(const ParsedRoot& root, const SyntaxNode& node);

// The node that an id of `node`'s triple leads to, as
// node_by_id(root, node_id_for(root, node)) gives it, without registering
// anything: the first node in pre-order with the triple, in the main tree
// or else in the injected trees in order; usually `node` itself. `node`
// must be a node of one of the root's trees. O(1) on average (the first
// call walks the trees once, as the first node_by_id does).
SyntaxNode first_node_with_triple(const ParsedRoot& root, const SyntaxNode& node);

// The position index of the root's source text, built on the first call and
// kept with the root; the main tree and the injected trees all index that
// text. Safe to call from several threads at once.
const PositionIndex& position_index(const ParsedRoot& root);

// The range of the node under `id`, its positions taken from
// position_index(root); fails as node_by_id does.
Expected<NodeRange> node_range(const ParsedRoot& root, std::uint32_t id);

// A copy of the text of the node under `id`; fails as node_by_id does.
Expected<std::string> node_text(const ParsedRoot& root, std::uint32_t id);

// The ids of all children (named and anonymous, in order) of the node under
// `id`, registering the new ones; fails as node_by_id does.
Expected<std::vector<std::uint32_t>> child_node_ids(const ParsedRoot& root, std::uint32_t id);

// The id of the triple of `reference`: its registered id, or else the first
// node in pre-order with the triple in the main tree and then the injected
// trees, registered with a new id. Fails with "Node not found for range
// {start}..{end} and kind '{kind}'" when no tree holds the triple.
Expected<std::uint32_t> resolve_node_ref(const ParsedRoot& root, const NodeRef& reference);

// The first node in pre-order from `node` (itself included, named and
// anonymous nodes alike) whose start byte, end byte and kind name equal the
// arguments, or nothing. Iterative; subtrees that cannot contain the range
// are skipped, which leaves the result unchanged.
std::optional<SyntaxNode> find_node_by_range_and_kind(const SyntaxNode& node, std::uint64_t start_byte,
                                                      std::uint64_t end_byte, std::string_view kind);

}  // namespace syntria
