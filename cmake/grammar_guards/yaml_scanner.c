// Builds the YAML grammar's external scanner with a bounded state
// serialisation. The scanner checks the buffer size before each 4-byte entry
// of its indentation stacks but not for the entry itself, so deep nesting
// writes past the parser's fixed serialisation buffer and crashes the
// process. Here only as many stack entries as fit whole are stored.
#define tree_sitter_yaml_external_scanner_serialize syntria_yaml_serialize_unbounded
#include "scanner.c"
#undef tree_sitter_yaml_external_scanner_serialize

unsigned tree_sitter_yaml_external_scanner_serialize(void *payload, char *buffer) {
    Scanner *scanner = (Scanner *)payload;
    const uint32_t header = 5 * sizeof(int16_t);
    const uint32_t entry = 2 * sizeof(int16_t);
    // Entry 0 of each stack is never written.
    const uint32_t max_size = 1 + (TREE_SITTER_SERIALIZATION_BUFFER_SIZE - header) / entry;
    uint32_t size = scanner->ind_typ_stk.size;
    if (size > max_size) scanner->ind_typ_stk.size = max_size;
    unsigned written = serialize(scanner, buffer);
    scanner->ind_typ_stk.size = size;
    return written;
}
