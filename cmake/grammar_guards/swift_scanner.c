// Builds the Swift grammar's external scanner with a correctly sized state:
// the scanner allocates its state with calloc(0, size), a zero-byte block,
// and then reads and writes a 32-bit counter in it on every scan.
#define tree_sitter_swift_external_scanner_create syntria_swift_create_zero_sized
#include "scanner.c"
#undef tree_sitter_swift_external_scanner_create

void *tree_sitter_swift_external_scanner_create(void) {
    return calloc(1, sizeof(struct ScannerState));
}
