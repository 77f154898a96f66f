// Syntax trees: parsing a text with a language's grammar into a SyntaxTree,
// and the SyntaxNode handle through which every other module reads nodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "base/expected.h"
#include "syntria-core/lang/core.h"

namespace syntria {

// Why a parse failed.
enum class TreeParseError : std::uint8_t {
  // The grammar's ABI version is outside 13..15, or there is no grammar.
  IncompatibleLanguage,
  // The parser returned no tree: the parse passed its time budget.
  ParserFailed,
  // The parse was cancelled when its memory passed the budget of one parse
  // (TreeMemoryBudget::per_parse).
  OverTreeMemoryBudget,
  // The parse was refused or cancelled because tree-sitter's memory in the
  // whole process passed its budget (TreeMemoryBudget::process).
  OverProcessMemoryBudget,
};

// Appends the error's text to `out`:
//   IncompatibleLanguage: "incompatible `Language` is assigned to a `Parser`."
//   ParserFailed: "general error when tree-sitter fails to parse."
//   OverTreeMemoryBudget: "the syntax tree needs more memory than the budget
//     of {N} MiB" (N: the budget of one parse)
//   OverProcessMemoryBudget: "the syntax trees in memory take more than the
//     budget of {N} MiB" (N: the budget of the process)
void parse_error_text(TreeParseError error, std::string& out);
// The error's text.
std::string parse_error_string(TreeParseError error);
// The error whose text `message` is (as parse_error_text writes it, with any
// budget figure), or nothing for any other text. Lets callers that receive
// the text (through parse_source_with_injections) tell the budgets apart.
std::optional<TreeParseError> parse_error_of_text(std::string_view message);
// True for the two memory variants.
inline bool is_memory_budget_error(TreeParseError error) {
  return error == TreeParseError::OverTreeMemoryBudget || error == TreeParseError::OverProcessMemoryBudget;
}

class SyntaxNode;
class PositionIndex;

// An owned source text with its tree-sitter tree and language. Movable, not
// copyable; all node byte offsets index `text()`.
class SyntaxTree {
 public:
  SyntaxTree(std::string text, TSTree* tree, Language language);
  SyntaxTree(SyntaxTree&& other) noexcept;
  SyntaxTree& operator=(SyntaxTree&& other) noexcept;
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;
  ~SyntaxTree();

  const std::string& text() const { return text_; }
  Language language() const { return language_; }
  const TSTree* ts_tree() const { return tree_; }
  // The root node; the returned node borrows this tree.
  SyntaxNode root_node() const;

  // The position index of text(), built on the first call and kept with
  // the tree (a moved tree builds its own again); safe to call from
  // several threads at once.
  const PositionIndex& positions() const;
  // Makes positions() answer with the index of `other`, whose text equals
  // this tree's and which outlives it: trees parsed from one text share one
  // index.
  void share_positions_of(const SyntaxTree& other) { positions_of_ = &other; }

 private:
  void drop_positions();

  std::string text_;
  TSTree* tree_ = nullptr;
  Language language_;
  const SyntaxTree* positions_of_ = nullptr;
  mutable std::atomic<const PositionIndex*> positions_{nullptr};
};

// Parses the whole of `text` with the grammar of `language` (no earlier
// tree, no included ranges). A text with syntax errors yields a tree with
// ERROR and missing nodes; failures are only an unavailable or incompatible
// grammar and a parser that returns no tree.
//
// Some grammars take polynomial time on pathological texts (a few kilobytes
// of unclosed nested comments can take hours). A parse that passes its
// budget (see ParseBudget) is abandoned and reported as ParserFailed;
// ordinary texts finish far inside it.
//
// Some texts need more memory than the machine has (tens of megabytes of
// tiny statements, deep nesting): a parse is refused, or cancelled, when it
// passes a memory budget (see tree_memory.h), and reported as
// OverTreeMemoryBudget or OverProcessMemoryBudget.
Expected<SyntaxTree, TreeParseError> parse_source(std::string_view text, Language language);

// The budget of a parse: `base_ms` plus `per_mib_ms` for every MiB of text,
// in milliseconds of parsing. It is counted in parser operations, not with a
// clock, so that a text is cut, or not, whatever the load and speed of the
// machine: tree-sitter reports its progress every 100 operations, and a
// millisecond of the budget allows kProgressReportsPerMs reports. That is
// the rate of texts full of syntax errors, the ones that come near the
// budget (measured over the grammars: mostly 5 to 25 reports per ms, 10 in
// the middle); well-formed source goes four to nine times faster, so its
// parses are cut sooner in time, still far beyond what real files need
// (about 6 reports per KB).
// Where a grammar does much work between two reports (an external scanner
// that rescans the line for each token, a scanner state rebuilt from a long
// tag stack, many parse stacks merged after errors), the count alone would
// let a parse run far longer; the processor time of the parsing thread ends
// such a parse at `backstop_factor` times the budget. The default (10 s +
// 5 s per MiB) is over twenty times what ordinary source needs.
struct ParseBudget {
  std::uint32_t base_ms = 10000;
  std::uint32_t per_mib_ms = 5000;
  std::uint32_t backstop_factor = 4;
};
inline constexpr std::uint64_t kProgressReportsPerMs = 10;
// Replaces the budget of every later parse in the process (tests use a
// small one); safe from any thread.
void set_parse_budget(ParseBudget budget);
ParseBudget parse_budget();
// The budget in force for a text of `text_bytes` bytes, in milliseconds:
// base_ms plus per_mib_ms for every MiB (in proportion for a part of one).
std::uint64_t parse_budget_ms(std::size_t text_bytes);
// The number of progress reports a parse of a text of `text_bytes` may take
// under the budget in force.
std::uint64_t parse_progress_allowance(std::size_t text_bytes);

// The same for callers that parse into a tree with included ranges: parses
// `text` with `grammar` restricted to `ranges` (empty: the whole text).
Expected<SyntaxTree, TreeParseError> parse_source_ranges(std::string_view text, Language language,
                                                         const std::vector<TSRange>& ranges);

// A tree-sitter cursor owned for a scope: made on a node, deleted with the
// object. Movable (the moved-from cursor owns nothing and may only be
// assigned or destroyed), not copyable. A default-constructed cursor owns
// nothing either.
class TreeCursor {
 public:
  TreeCursor() = default;
  explicit TreeCursor(TSNode node) : cursor_(ts_tree_cursor_new(node)), live_(true) {}
  TreeCursor(TreeCursor&& other) noexcept : cursor_(other.cursor_), live_(other.live_) {
    other.live_ = false;
  }
  TreeCursor& operator=(TreeCursor&& other) noexcept {
    if (this != &other) {
      release();
      cursor_ = other.cursor_;
      live_ = other.live_;
      other.live_ = false;
    }
    return *this;
  }
  TreeCursor(const TreeCursor&) = delete;
  TreeCursor& operator=(const TreeCursor&) = delete;
  ~TreeCursor() { release(); }

  // The node the cursor is on.
  TSNode current() const { return ts_tree_cursor_current_node(&cursor_); }
  // Each moves the cursor and returns true, or leaves it where it is and
  // returns false when there is no such node (goto_parent: none above the
  // node the cursor was made on).
  bool goto_first_child() { return ts_tree_cursor_goto_first_child(&cursor_); }
  bool goto_next_sibling() { return ts_tree_cursor_goto_next_sibling(&cursor_); }
  bool goto_parent() { return ts_tree_cursor_goto_parent(&cursor_); }
  bool goto_previous_sibling() { return ts_tree_cursor_goto_previous_sibling(&cursor_); }
  // Makes `node` the node the cursor is on and the highest it can reach.
  void reset(TSNode node) {
    if (live_) {
      ts_tree_cursor_reset(&cursor_, node);
    } else {
      cursor_ = ts_tree_cursor_new(node);
      live_ = true;
    }
  }
  // Moves to the first child of the current node that ends after `byte`.
  bool goto_first_child_for_byte(std::uint32_t byte) {
    return ts_tree_cursor_goto_first_child_for_byte(&cursor_, byte) >= 0;
  }

 private:
  void release() {
    if (live_) ts_tree_cursor_delete(&cursor_);
    live_ = false;
  }

  TSTreeCursor cursor_{};
  bool live_ = false;
};

// Iterates over all children of a node (named and anonymous) in order with
// one tree cursor. Created by SyntaxNode::children(). Movable, not copyable.
class ChildrenIter {
 public:
  ChildrenIter(const SyntaxTree* tree, TSNode node);
  // The moved-from iterator has no children left.
  ChildrenIter(ChildrenIter&& other) noexcept
      : tree_(other.tree_),
        cursor_(std::move(other.cursor_)),
        remaining_(std::exchange(other.remaining_, 0)) {}
  ChildrenIter& operator=(ChildrenIter&&) = delete;

  // The next child, or nothing after the last.
  std::optional<SyntaxNode> next();
  std::uint32_t remaining() const { return remaining_; }

 private:
  const SyntaxTree* tree_;
  TreeCursor cursor_;
  std::uint32_t remaining_;
};

// A node of a SyntaxTree: a copyable value that must not outlive its tree.
// Two nodes are the same node when their tree-sitter ids are equal.
class SyntaxNode {
 public:
  SyntaxNode() : tree_(nullptr), node_{} {}
  SyntaxNode(const SyntaxTree* tree, TSNode node) : tree_(tree), node_(node) {}

  const SyntaxTree& tree() const { return *tree_; }
  const SyntaxTree* tree_ptr() const { return tree_; }
  TSNode raw() const { return node_; }
  bool is_null() const { return ts_node_is_null(node_); }
  const void* id() const { return node_.id; }
  bool operator==(const SyntaxNode& other) const { return node_.id == other.node_.id; }

  const char* kind() const { return ts_node_type(node_); }
  std::string_view kind_view() const { return ts_node_type(node_); }
  std::uint16_t kind_id() const { return ts_node_symbol(node_); }
  bool is_named() const { return ts_node_is_named(node_); }
  bool is_missing() const { return ts_node_is_missing(node_); }
  bool is_error() const { return ts_node_is_error(node_); }
  bool is_leaf() const { return ts_node_child_count(node_) == 0; }
  std::uint32_t start_byte() const { return ts_node_start_byte(node_); }
  std::uint32_t end_byte() const { return ts_node_end_byte(node_); }
  TSPoint start_point() const { return ts_node_start_point(node_); }
  TSPoint end_point() const { return ts_node_end_point(node_); }
  std::uint32_t child_count() const { return ts_node_child_count(node_); }
  std::uint32_t named_child_count() const { return ts_node_named_child_count(node_); }

  std::optional<SyntaxNode> child(std::uint32_t index) const { return wrap(ts_node_child(node_, index)); }
  std::optional<SyntaxNode> named_child(std::uint32_t index) const {
    return wrap(ts_node_named_child(node_, index));
  }
  std::optional<SyntaxNode> child_by_field_id(std::uint16_t field) const {
    return wrap(ts_node_child_by_field_id(node_, field));
  }
  std::optional<SyntaxNode> child_with_descendant(const SyntaxNode& descendant) const {
    return wrap(ts_node_child_with_descendant(node_, descendant.node_));
  }
  std::optional<SyntaxNode> parent() const { return wrap(ts_node_parent(node_)); }
  std::optional<SyntaxNode> next_sibling() const { return wrap(ts_node_next_sibling(node_)); }
  std::optional<SyntaxNode> prev_sibling() const { return wrap(ts_node_prev_sibling(node_)); }
  std::optional<SyntaxNode> next_named_sibling() const {
    return wrap(ts_node_next_named_sibling(node_));
  }
  std::optional<SyntaxNode> prev_named_sibling() const {
    return wrap(ts_node_prev_named_sibling(node_));
  }

  // The source slice between the start and end byte.
  std::string_view text() const;
  // All children, named and anonymous, in order.
  ChildrenIter children() const { return ChildrenIter(tree_, node_); }

 private:
  std::optional<SyntaxNode> wrap(TSNode n) const {
    if (ts_node_is_null(n)) return std::nullopt;
    return SyntaxNode(tree_, n);
  }

  const SyntaxTree* tree_;
  TSNode node_;
};

// (start byte, end byte) of a node.
std::pair<std::uint32_t, std::uint32_t> node_byte_range(const SyntaxNode& node);

// The nodes from `from` down to the parent of `node`, `from` first; empty
// when they are the same node; `from` alone when `node` is not below it.
std::vector<TSNode> ancestor_chain(const SyntaxNode& node, const SyntaxNode& from);

// The ancestors of a node, root first and parent last (consumers take them
// from the back, nearest first). Empty for the root.
std::vector<SyntaxNode> ancestors_iter(const SyntaxNode& node);

// The number of characters between the start of the offset's line and the
// offset: bytes that are not UTF-8 continuation bytes, back to the previous
// "\n" or the start of the text. An offset past the end is clamped.
std::uint32_t char_column_of(std::string_view text, std::uint32_t offset);

}  // namespace syntria
