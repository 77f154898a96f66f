// Match records: what both workspace searches answer for each matched
// syntax node, their JSON form, the SHA-256 of a file's text and the
// structural fingerprint of a match.
//
// A record is built from a node id of a ParsedRoot, through the node store
// alone, so it serves the rule search (ids from its traversal) and the
// script search (ids a script returned) alike. Nothing here depends on the
// rule engine.
//
// Typical use, one file at a time:
//
//   MatchRecordBuilder records(root, display_path, sha256_hex(content), language_text);
//   for (std::uint32_t id : ids) {
//     Expected<MatchRecord> record = records.record(id);
//     if (!record) ...                  // the node store's text, e.g. "Invalid node ID: 7"
//   }
//   json::Value data = match_records_to_json(std::move(all_records));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "json/value.h"
#include "syntria-core/node_store.h"

namespace syntria::runtime {

// One end of a match: 1-based line (the syntax tree's row + 1) and 1-based
// column counted in characters, not bytes (the characters between the start
// of the line and the position, "\r" included, + 1).
struct MatchPosition {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

// One match in one file.
struct MatchRecord {
  // The file's path relative to the workspace root, as the search forms it.
  std::string path;
  // sha256_hex of the file's whole text.
  std::string sha;
  // The matched node's source text.
  std::string text;
  // The request's language text exactly as sent (an alias stays an alias).
  std::string language;
  // match_fingerprint of the node.
  std::string fingerprint;
  // The node's first character, and the position just after its last one.
  MatchPosition start;
  MatchPosition end;
};

// {"line":L,"column":C}.
json::Value position_to_json(MatchPosition position);

// The JSON object of one record:
// {"file":{"path","sha"},"text","range":{"start","end"},"language","fingerprint"}
// with its keys in exactly that order.
json::Value match_record_to_json(MatchRecord record);

// A JSON array with one object per record (match_record_to_json), in list
// order. Cannot fail.
json::Value match_records_to_json(std::vector<MatchRecord> records);

// The path of a walked file as records show it: `path` with the components
// of `root` taken off its front (compared component by component; repeated
// separators and "." components after the first do not count), or all of
// `path` when it does not begin with them; the empty text when the two are
// the same. Byte sequences that are not valid UTF-8 become U+FFFD, one for
// each maximal ill-formed part.
std::string display_path(std::string_view path, std::string_view root);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// The shape text of the node under `id` at nesting `depth`: "..." at depth 50
// or more; "IDENTIFIER" for a node of kind "identifier"; with children, the
// kind followed by the children's shapes (depth + 1) joined with "," in
// parentheses; a leaf gives "kind:text" when its text is 1 to 99 bytes long
// and the kind alone otherwise. An id without a record has the empty kind.
// Registers every node it visits in the root's node store. Never fails.
std::string node_shape(const ParsedRoot& root, std::uint32_t id, unsigned depth);

// The fingerprint of the node under `id`:
// "symbol:{S}|shape:{H}|index:{N}", or "symbol:{S}|shape:{H}" when no index
// applies. S is the dotted path of the names of the enclosing declarations
// (the node itself included), outermost first, or "unknown"; H is
// sha256_hex of node_shape(root, id, 0); N is the node's 0-based position
// among the children of its own kind of the nearest list-like ancestor (a
// kind holding "parameters", "arguments", "argument_list", "array",
// "tuple" or "list") that has the node or one of its ancestors among those
// children. Never fails: a failed lookup only shortens what is found. May
// register further nodes in the root's node store.
std::string match_fingerprint(const ParsedRoot& root, std::uint32_t id);

// Builds the fingerprints of many nodes of one root. What one fingerprint
// learns about the tree (ancestors, declaration names, the children of
// list-like nodes) is kept for the next, so that the fingerprints of all
// the matches of a file cost about one pass over the parts of the tree they
// touch. Each result equals match_fingerprint(root, id). The root must
// outlive the builder and must not be used by another thread meanwhile.
class FingerprintBuilder {
 public:
  explicit FingerprintBuilder(const ParsedRoot& root);
  FingerprintBuilder(FingerprintBuilder&&) noexcept;
  FingerprintBuilder& operator=(FingerprintBuilder&&) noexcept;
  ~FingerprintBuilder();

  std::string fingerprint(std::uint32_t id);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Builds the records of the matches of one file: `path`, `sha` and
// `language` are copied into every record. Positions come from the root's
// position index, so a long line is not read again per match. The root must outlive the builder and
// must not be used by another thread meanwhile.
class MatchRecordBuilder {
 public:
  MatchRecordBuilder(const ParsedRoot& root, std::string path, std::string sha,
                     std::string language);
  MatchRecordBuilder(MatchRecordBuilder&&) noexcept;
  MatchRecordBuilder& operator=(MatchRecordBuilder&&) noexcept;
  ~MatchRecordBuilder();

  // The record of the node under `id`. Fails with the node store's text
  // ("Invalid node ID: {id}", "Node not found for ID: {id}") when the id
  // leads to no node, the text node_range and node_text fail with.
  Expected<MatchRecord> record(std::uint32_t id);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace syntria::runtime
