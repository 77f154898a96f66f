// Syntax tree dumps: the texts that show a user the tree the system builds
// for a text, as an S-expression or as an indented list of nodes.
//
// Every writer here walks the tree with its own stack, so trees nested
// hundreds of thousands of levels deep are dumped like shallow ones. The
// indented forms grow with the square of the depth (each line is indented
// by its depth), so every writer takes a limit on the text it may produce
// and reports when the dump would pass it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace syntria::runtime {

// The three forms of a dump, chosen by name.
enum class TreeDumpFormat : std::uint8_t {
  // tree-sitter's S-expression of the root node, on one line.
  Sexp,
  // One line per named node, indented by depth.
  Ast,
  // One line per node, named and anonymous, indented by depth.
  Cst,
};

// "sexp", "ast" or "cst", compared byte for byte (no case folding, no
// trimming); nothing for any other text.
std::optional<TreeDumpFormat> tree_dump_format_from_name(std::string_view name);

// The largest dump text one answer may hold: 256 MiB. A 200 KB text nested
// 100,000 levels deep would need about 10 GB in the indented forms.
inline constexpr std::size_t kMaxDumpBytes = std::size_t{256} << 20;

// A point of a tree: 0-based row and byte column, as tree-sitter counts them.
struct Pos {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};

// Appends "Pos { row: R, column: C }" (both in decimal).
void pos_debug_text(Pos pos, std::string& out);

// One node of an indented dump.
struct DumpNode {
  // tree-sitter's kind text (static data of the grammar).
  const char* kind = "";
  // A missing node that the parser inserted: shown as "MISSING " + kind.
  bool is_missing = false;
  // The field under which the node stands in its parent, as a tree cursor
  // reports it; nullptr for the root and for nodes in no field.
  const char* field_name = nullptr;
  Pos start;
  Pos end;
  bool is_named = false;
  // Levels below the node the dump started from (0 for that node).
  std::uint32_t depth = 0;
};

// A whole tree of DumpNodes, flat in pre-order: the children of a node
// follow it in source order at depth + 1, and its subtree ends before the
// next node whose depth is not greater than its own. A flat list is built,
// copied and released without recursion, whatever the tree's depth.
using DumpTree = std::vector<DumpNode>;

// Appends the DumpNode of the cursor's current node and of its whole
// subtree (every child, named and anonymous) to `out`; depths count from
// the current node. The cursor ends on the node where it started.
void build_dump_node(TSTreeCursor& cursor, DumpTree& out);

// The DumpTree of the whole tree under `root`.
DumpTree dump_tree_root(TSNode root);

// Appends one line per node of `tree` to `out`: two blanks per level of
// depth, "field: " when the node has a field name, the kind, then
// " (" start Pos ")-(" end Pos ")" and "\n". With `named_only` an anonymous
// node and its whole subtree are left out. Returns false, leaving `out`
// unchanged, when the lines would make `out` longer than `limit` bytes.
bool write_dump_text(const DumpTree& tree, std::string& out, bool named_only, std::size_t limit);

// Appends the S-expression of `node`, exactly as ts_node_string() writes
// it (named nodes in parentheses, "field: " before a node in a field,
// "(MISSING ...)" and "(UNEXPECTED ...)" entries, no line break). Returns
// false, leaving `out` with what was written so far, when the text would
// make `out` longer than `limit` bytes.
bool write_sexp_text(TSNode node, std::string& out, std::size_t limit);

// Appends the dump of the tree under `root` in `format`; false as the
// writers above when the dump would pass `limit`.
bool write_tree_dump(TSNode root, TreeDumpFormat format, std::string& out, std::size_t limit);

}  // namespace syntria::runtime
