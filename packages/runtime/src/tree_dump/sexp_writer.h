/* The S-expression text of a syntax node, written without recursion.
 *
 * The text is exactly what tree-sitter's ts_node_string() gives for the
 * node; that function recurses once per level of the tree and overflows the
 * stack on deeply nested texts, so this writer keeps its own stack on the
 * heap. It reads the library's internal subtree records to do so (aliases,
 * field maps, the character of an unexpected-character node), which ties it
 * to the pinned tree-sitter version; the tests compare the two writers. */
#ifndef SYNTRIA_RUNTIME_TREE_DUMP_SEXP_WRITER_H_
#define SYNTRIA_RUNTIME_TREE_DUMP_SEXP_WRITER_H_

#include <stdbool.h>
#include <stddef.h>

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the text piece by piece; returns false to stop the writer. */
typedef bool (*SexpSink)(void *context, const char *bytes, size_t length);

/* Writes the S-expression of `node` to `sink`. Returns true when the whole
 * text was written, false when the sink stopped it or memory for the
 * writer's stack ran out. */
bool syntria_write_sexp(TSNode node, SexpSink sink, void *context);

#ifdef __cplusplus
}
#endif

#endif
