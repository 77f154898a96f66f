// Builds the Markdown block grammar's external scanner with a bounded state
// serialisation. The scanner copies its whole stack of open blocks into the
// parser's fixed serialisation buffer; about 255 nested blocks ("> > > ...")
// overflow that buffer and crash the process. Here at most as many open
// blocks as fit are stored; deeper nesting parses with the outer blocks only.
#define tree_sitter_markdown_external_scanner_serialize syntria_markdown_serialize_unbounded
#include "scanner.c"
#undef tree_sitter_markdown_external_scanner_serialize

unsigned tree_sitter_markdown_external_scanner_serialize(void *payload, char *buffer) {
    Scanner *scanner = (Scanner *)payload;
    const size_t header = 5;
    const size_t max_blocks = (TREE_SITTER_SERIALIZATION_BUFFER_SIZE - header) / sizeof(Block);
    size_t open = scanner->open_blocks.size;
    if (open > max_blocks) scanner->open_blocks.size = max_blocks;
    unsigned size = serialize(scanner, buffer);
    scanner->open_blocks.size = open;
    return size;
}
