// Match records and their JSON form.
#include "runtime/commands/match_record.h"

#include <algorithm>
#include <utility>

namespace syntria::runtime {
namespace {

// An object of the given members, in order. Each object is allocated once:
// answers with hundreds of thousands of records build millions of them.
template <std::size_t N>
json::Value object_of(std::pair<const char*, json::Value> (&&members)[N]) {
  json::Object object;
  object.reserve(N);
  // Keys keep the order written at the call site; values are moved out of the temporary array.
  for (auto& [key, value] : members) object.emplace_back(key, std::move(value));
  return json::Value(std::move(object));
}

}  // namespace

json::Value position_to_json(MatchPosition position) {
  return object_of(
      {{"line", json::Value(position.line)}, {"column", json::Value(position.column)}});
}

// Taken by value so its strings move into the JSON. Keys come in the same order
// append_match_record_json writes them: file, text, range, language, fingerprint.
json::Value match_record_to_json(MatchRecord record) {
  return object_of({
      {"file", object_of({{"path", json::Value(std::move(record.path))},
                          {"sha", json::Value(std::move(record.sha))}})},
      {"text", json::Value(std::move(record.text))},
      {"range", object_of({{"start", position_to_json(record.start)},
                           {"end", position_to_json(record.end)}})},
      {"language", json::Value(std::move(record.language))},
      {"fingerprint", json::Value(std::move(record.fingerprint))},
  });
}

// Each record is moved into its own object, and `records` is left holding moved-from values.
json::Value match_records_to_json(std::vector<MatchRecord> records) {
  json::Array array;
  array.reserve(records.size());
  for (MatchRecord& record : records) array.push_back(match_record_to_json(std::move(record)));
  return json::Value(std::move(array));
}

struct MatchRecordBuilder::State {
  State(const ParsedRoot& r, std::string p, std::string s, std::string l)
      : root(r),
        path(std::move(p)),
        sha(std::move(s)),
        language(std::move(l)),
        fingerprints(r),
        positions(position_index(r)) {}

  MatchPosition position(std::uint32_t byte) const {
    NodePosition at = positions.position(byte);
    return MatchPosition{at.line + 1, at.column + 1};
  }

  // Held by reference: the ParsedRoot must outlive the builder and every record call.
  const ParsedRoot& root;
  std::string path;
  std::string sha;
  std::string language;
  FingerprintBuilder fingerprints;
  const PositionIndex& positions;
};

// State sits behind a unique_ptr, so the defaulted moves below move only that pointer and never
// relocate the State that `root` and `positions` are held in.
MatchRecordBuilder::MatchRecordBuilder(const ParsedRoot& root, std::string path, std::string sha,
                                       std::string language)
    : state_(std::make_unique<State>(root, std::move(path), std::move(sha), std::move(language))) {}
MatchRecordBuilder::MatchRecordBuilder(MatchRecordBuilder&&) noexcept = default;
MatchRecordBuilder& MatchRecordBuilder::operator=(MatchRecordBuilder&&) noexcept = default;
MatchRecordBuilder::~MatchRecordBuilder() = default;

// A failure from node_by_id is returned unchanged and no record is made. Otherwise path, sha and
// language are copied into each record, so the builder keeps its own strings for the next id, and
// text, range and fingerprint all come from that one node.
Expected<MatchRecord> MatchRecordBuilder::record(std::uint32_t id) {
  Expected<SyntaxNode> node = node_by_id(state_->root, id);
  if (!node) return unexpected(std::move(node).error());
  MatchRecord record;
  record.path = state_->path;
  record.sha = state_->sha;
  record.text = std::string(node->text());
  record.language = state_->language;
  record.start = state_->position(node->start_byte());
  record.end = state_->position(node->end_byte());
  record.fingerprint = state_->fingerprints.fingerprint(id);
  return record;
}

}  // namespace syntria::runtime
