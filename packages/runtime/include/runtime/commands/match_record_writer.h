// The records of a file's matches made from the nodes of its main tree as
// the rule scan finds them, with no node id and no entry in the node store.
//
// Each record equals the one MatchRecordBuilder makes from the id of the
// same node (match_record.h): the node an id leads to is the first node in
// pre-order with its triple (first_node_with_triple), and every lookup of
// the fingerprint is read off the tree the same way. What the writer keeps
// between records is bounded by the tree: the path from the root to the
// last match, with what the fingerprint needs of each node on it (the
// declaration name it gives, the kinds of the earlier children of a
// list-like parent counted).
//
// Typical use, one file at a time, the matches in pre-order:
//
//   MatchRecordWriter writer(root, display_path, sha256_hex(root.text()), language_text);
//   while (std::optional<SyntaxNode> node = next_scan_match(matches)) writer.append(*node, text);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "runtime/commands/match_record.h"
#include "syntria-core/node_store.h"

namespace syntria::runtime {

class MatchRecordWriter {
 public:
  // `path`, `sha` and `language` go into every record. The root must
  // outlive the writer and must not be used by another thread meanwhile.
  MatchRecordWriter(const ParsedRoot& root, std::string_view path, std::string_view sha,
                    std::string_view language);
  MatchRecordWriter(MatchRecordWriter&&) noexcept;
  MatchRecordWriter& operator=(MatchRecordWriter&&) noexcept;
  ~MatchRecordWriter();

  // The record of `node`, a node of the root's main tree. Cannot fail.
  MatchRecord record(const SyntaxNode& node);
  // Appends the JSON text of that record to `out`, as
  // append_match_record_json writes it.
  void append(const SyntaxNode& node, std::string& out);

  // The fingerprint of `node` (match_fingerprint of its id).
  std::string fingerprint(const SyntaxNode& node);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace syntria::runtime
