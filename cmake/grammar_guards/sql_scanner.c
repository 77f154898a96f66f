// Builds the SQL grammar's external scanner without its state leak: the
// scanner's deserialize overwrites the saved dollar-quote tag without freeing
// the previous one, so every re-deserialisation inside a dollar-quoted string
// leaked the tag. The wrapper frees it first.
#define tree_sitter_sql_external_scanner_deserialize syntria_sql_deserialize_leaking
#include "scanner.c"
#undef tree_sitter_sql_external_scanner_deserialize

void tree_sitter_sql_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
  LexerState *state = (LexerState *)payload;
  free(state->start_tag);
  state->start_tag = NULL;
  syntria_sql_deserialize_leaking(payload, buffer, length);
}
