/* Iterative form of tree-sitter's S-expression writer (see sexp_writer.h).
 * Each stack frame is one node whose children are being written; the
 * decisions per node are those of ts_subtree__write_to_string(). */
#include "tree_dump/sexp_writer.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "language.h"
#include "subtree.h"

typedef struct {
  SexpSink sink;
  void *context;
  bool stopped;
} Writer;

static void put(Writer *w, const char *bytes, size_t length) {
  if (!w->stopped && length > 0 && !w->sink(w->context, bytes, length)) w->stopped = true;
}

static void put_text(Writer *w, const char *text) { put(w, text, strlen(text)); }

/* The character of an unexpected-character node, as tree-sitter shows it. */
static void put_char(Writer *w, int32_t chr) {
  char buffer[24];
  int n;
  if (chr == -1) n = snprintf(buffer, sizeof buffer, "INVALID");
  else if (chr == '\0') n = snprintf(buffer, sizeof buffer, "'\\0'");
  else if (chr == '\n') n = snprintf(buffer, sizeof buffer, "'\\n'");
  else if (chr == '\t') n = snprintf(buffer, sizeof buffer, "'\\t'");
  else if (chr == '\r') n = snprintf(buffer, sizeof buffer, "'\\r'");
  else if (0 < chr && chr < 128 && isprint(chr)) n = snprintf(buffer, sizeof buffer, "'%c'", chr);
  else n = snprintf(buffer, sizeof buffer, "%d", chr);
  put(w, buffer, (size_t)n);
}

/* A node whose children are being written. */
typedef struct {
  Subtree self;
  const TSSymbol *alias_sequence;
  const TSFieldMapEntry *field_map;
  const TSFieldMapEntry *field_map_end;
  /* What a child that has no field of its own inherits: this node's field
   * when the node itself is not shown, else nothing. */
  const char *inherited_field;
  uint32_t next_child;
  uint32_t structural_child_index;
  bool is_visible;
} Frame;

/* The field name that marks the node the writer starts from. A node that
 * is not shown hands its field name on to its children, so the children of
 * a hidden start node are written as start nodes too, as tree-sitter does. */
static const char *const kRootField = "__ROOT__";

/* The parameters with which a node is written. */
typedef struct {
  Subtree self;
  TSSymbol alias_symbol;
  bool alias_is_named;
  const char *field_name;
} Entry;

/* Writes the opening of a node; returns whether the node is shown. */
static bool open_node(Writer *w, const TSLanguage *language, const Entry *e) {
  Subtree self = e->self;
  bool is_root = e->field_name == kRootField;
  bool is_visible = ts_subtree_missing(self) ||
                    (e->alias_symbol ? e->alias_is_named : ts_subtree_visible(self) && ts_subtree_named(self));
  TSSymbol symbol = e->alias_symbol ? e->alias_symbol : ts_subtree_symbol(self);
  if (is_visible) {
    if (!is_root) {
      put_text(w, " ");
      if (e->field_name) {
        put_text(w, e->field_name);
        put_text(w, ": ");
      }
    }
    if (ts_subtree_is_error(self) && ts_subtree_child_count(self) == 0 && self.ptr->size.bytes > 0) {
      put_text(w, "(UNEXPECTED ");
      put_char(w, self.ptr->lookahead_char);
    } else if (ts_subtree_missing(self)) {
      put_text(w, "(MISSING ");
      const char *name = ts_language_symbol_name(language, symbol);
      if (e->alias_is_named || ts_subtree_named(self)) {
        put_text(w, name);
      } else {
        put_text(w, "\"");
        put_text(w, name);
        put_text(w, "\"");
      }
    } else {
      put_text(w, "(");
      put_text(w, ts_language_symbol_name(language, symbol));
    }
  } else if (is_root) {
    const char *name = ts_language_symbol_name(language, symbol);
    if (ts_subtree_child_count(self) > 0) {
      put_text(w, "(");
      put_text(w, name);
    } else if (ts_subtree_named(self)) {
      put_text(w, "(");
      put_text(w, name);
      put_text(w, ")");
    } else {
      put_text(w, "(\"");
      put_text(w, name);
      put_text(w, "\")");
    }
  }
  return is_visible;
}

/* The parameters of the next child of `frame`, which advances past it. */
static Entry next_child_entry(const TSLanguage *language, Frame *frame) {
  Subtree child = ts_subtree_children(frame->self)[frame->next_child++];
  Entry e = {child, 0, false, NULL};
  if (ts_subtree_extra(child)) return e;
  uint32_t index = frame->structural_child_index++;
  e.alias_symbol = frame->alias_sequence ? frame->alias_sequence[index] : 0;
  e.alias_is_named = e.alias_symbol ? ts_language_symbol_metadata(language, e.alias_symbol).named : false;
  e.field_name = frame->inherited_field;
  for (const TSFieldMapEntry *map = frame->field_map; map < frame->field_map_end; map++) {
    if (!map->inherited && map->child_index == index) {
      e.field_name = language->field_names[map->field_id];
      break;
    }
  }
  return e;
}

bool syntria_write_sexp(TSNode node, SexpSink sink, void *context) {
  Writer w = {sink, context, false};
  const TSLanguage *language = ts_node_language(node);
  TSSymbol root_alias = (TSSymbol)node.context[3];
  Entry entry = {*(const Subtree *)node.id, root_alias,
                 ts_language_symbol_metadata(language, root_alias).visible, kRootField};
  if (!entry.self.ptr) {
    put_text(&w, "(NULL)");
    return !w.stopped;
  }

  size_t capacity = 64, size = 0;
  Frame *stack = malloc(capacity * sizeof(Frame));
  if (!stack) return false;
  bool out_of_memory = false;
  for (;;) {
    /* Write the opening of `entry` and, when it has children, push it. */
    bool is_visible = open_node(&w, language, &entry);
    if (ts_subtree_child_count(entry.self) > 0) {
      if (size == capacity) {
        Frame *grown = realloc(stack, 2 * capacity * sizeof(Frame));
        if (!grown) {
          out_of_memory = true;
          break;
        }
        stack = grown;
        capacity *= 2;
      }
      Frame *frame = &stack[size++];
      frame->self = entry.self;
      frame->alias_sequence = ts_language_alias_sequence(language, entry.self.ptr->production_id);
      ts_language_field_map(language, entry.self.ptr->production_id, &frame->field_map, &frame->field_map_end);
      frame->inherited_field = is_visible ? NULL : entry.field_name;
      frame->next_child = 0;
      frame->structural_child_index = 0;
      frame->is_visible = is_visible;
    } else if (is_visible) {
      put_text(&w, ")");
    }

    /* Close every finished node, then take the next child. */
    while (size > 0 && stack[size - 1].next_child == ts_subtree_child_count(stack[size - 1].self)) {
      if (stack[size - 1].is_visible) put_text(&w, ")");
      size--;
    }
    if (size == 0 || w.stopped) break;
    entry = next_child_entry(language, &stack[size - 1]);
  }
  free(stack);
  return !w.stopped && !out_of_memory;
}
