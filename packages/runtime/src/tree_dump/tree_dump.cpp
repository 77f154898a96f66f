// The dump formats: the indented node lists and the S-expression writer's
// C++ side.
#include "runtime/tree_dump.h"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "tree_dump/sexp_writer.h"

namespace syntria::runtime {
namespace {

struct FormatRow {
  std::string_view name;
  TreeDumpFormat format;
};

constexpr std::array<FormatRow, 3> kFormats = {{
    {"sexp", TreeDumpFormat::Sexp},
    {"ast", TreeDumpFormat::Ast},
    {"cst", TreeDumpFormat::Cst},
}};

constexpr std::string_view kMissingPrefix = "MISSING ";
constexpr std::string_view kPosOpen = "Pos { row: ";
constexpr std::string_view kPosColumn = ", column: ";
constexpr std::string_view kPosClose = " }";

void append_decimal(std::uint32_t value, std::string& out) {
  char digits[10];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

std::size_t decimal_length(std::uint32_t value) {
  std::size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

std::size_t pos_text_length(Pos pos) {
  return kPosOpen.size() + decimal_length(pos.row) + kPosColumn.size() + decimal_length(pos.column) +
         kPosClose.size();
}

Pos pos_of(TSPoint point) { return Pos{point.row, point.column}; }

// The length of the node's line, line feed included.
std::size_t line_length(const DumpNode& node) {
  std::size_t n = 2 * std::size_t{node.depth};
  if (node.field_name != nullptr) n += std::strlen(node.field_name) + 2;
  if (node.is_missing) n += kMissingPrefix.size();
  n += std::strlen(node.kind);
  return n + 2 + pos_text_length(node.start) + 3 + pos_text_length(node.end) + 2;
}

void write_line(const DumpNode& node, std::string& out) {
  out.append(2 * std::size_t{node.depth}, ' ');
  if (node.field_name != nullptr) {
    out += node.field_name;
    out += ": ";
  }
  if (node.is_missing) out += kMissingPrefix;
  out += node.kind;
  out += " (";
  pos_debug_text(node.start, out);
  out += ")-(";
  pos_debug_text(node.end, out);
  out += ")\n";
}

// Calls `visit` with each node that a dump writes, in order: every node,
// or with `named_only` the named nodes none of whose ancestors is
// anonymous. Stops and returns false as soon as `visit` returns false.
template <class Visit>
bool for_each_written_node(const DumpTree& tree, bool named_only, Visit visit) {
  // While an anonymous node's subtree is being left out: its depth.
  std::optional<std::uint32_t> skipping;
  for (const DumpNode& node : tree) {
    if (skipping && node.depth > *skipping) continue;
    skipping.reset();
    if (named_only && !node.is_named) {
      skipping = node.depth;
      continue;
    }
    if (!visit(node)) return false;
  }
  return true;
}

// The sink of the S-expression writer: appends while the text stays within
// the limit.
struct LimitedText {
  std::string* out;
  std::size_t limit;
};

bool append_limited(void* context, const char* bytes, std::size_t length) {
  auto* text = static_cast<LimitedText*>(context);
  if (length > text->limit || text->out->size() > text->limit - length) return false;
  text->out->append(bytes, length);
  return true;
}

}  // namespace

std::optional<TreeDumpFormat> tree_dump_format_from_name(std::string_view name) {
  for (const FormatRow& row : kFormats) {
    if (row.name == name) return row.format;
  }
  return std::nullopt;
}

void pos_debug_text(Pos pos, std::string& out) {
  out += kPosOpen;
  append_decimal(pos.row, out);
  out += kPosColumn;
  append_decimal(pos.column, out);
  out += kPosClose;
}

void build_dump_node(TSTreeCursor& cursor, DumpTree& out) {
  std::uint32_t depth = 0;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    out.push_back(DumpNode{ts_node_type(node), ts_node_is_missing(node), ts_tree_cursor_current_field_name(&cursor),
                           pos_of(ts_node_start_point(node)), pos_of(ts_node_end_point(node)),
                           ts_node_is_named(node), depth});
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    // Up to the nearest level that has a next sibling, never past the start.
    while (depth > 0 && !ts_tree_cursor_goto_next_sibling(&cursor)) {
      ts_tree_cursor_goto_parent(&cursor);
      --depth;
    }
    if (depth == 0) return;
  }
}

DumpTree dump_tree_root(TSNode root) {
  DumpTree tree;
  // The cursor is released also when building the dump runs out of memory.
  struct OwnedCursor {
    TSTreeCursor cursor;
    ~OwnedCursor() { ts_tree_cursor_delete(&cursor); }
  } owned{ts_tree_cursor_new(root)};
  build_dump_node(owned.cursor, tree);
  return tree;
}

bool write_dump_text(const DumpTree& tree, std::string& out, bool named_only, std::size_t limit) {
  // The size is known before anything is written, so a dump over the limit
  // costs one pass and no memory, and one that fits is written without
  // reallocation.
  if (out.size() > limit) return false;
  const std::size_t room = limit - out.size();
  std::size_t needed = 0;
  bool fits = for_each_written_node(tree, named_only, [&](const DumpNode& node) {
    needed += line_length(node);
    return needed <= room;
  });
  if (!fits) return false;
  out.reserve(out.size() + needed);
  for_each_written_node(tree, named_only, [&](const DumpNode& node) {
    write_line(node, out);
    return true;
  });
  return true;
}

bool write_sexp_text(TSNode node, std::string& out, std::size_t limit) {
  LimitedText text{&out, limit};
  return syntria_write_sexp(node, append_limited, &text);
}

bool write_tree_dump(TSNode root, TreeDumpFormat format, std::string& out, std::size_t limit) {
  if (format == TreeDumpFormat::Sexp) return write_sexp_text(root, out, limit);
  // "cst" writes a line per node, so the node count alone can show that a
  // large tree does not fit, before any DumpNode is built.
  const std::size_t shortest_line = line_length(DumpNode{});
  if (format == TreeDumpFormat::Cst && out.size() <= limit &&
      std::size_t{ts_node_descendant_count(root)} > (limit - out.size()) / shortest_line) {
    return false;
  }
  return write_dump_text(dump_tree_root(root), out, format == TreeDumpFormat::Ast, limit);
}

}  // namespace syntria::runtime
