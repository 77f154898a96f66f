// Match records and their JSON form.
#include "runtime/commands/match_record.h"

#include <algorithm>
#include <utility>

namespace syntria::runtime {
namespace {

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// Counts the characters before a position on its line. The line's start is
// known from the tree's byte column, so only that line is read; lines longer
// than a block are counted through per-block totals made on first need, so
// that the many matches of one long (minified) line do not each read it.
class CharColumns {
 public:
  explicit CharColumns(std::string_view text) : text_(text) {}

  // The characters between the start of the line and `offset`, given the
  // byte column that the tree reports for it.
  std::uint32_t column(std::uint32_t offset, std::uint32_t byte_column) {
    std::size_t end = std::min<std::size_t>(offset, text_.size());
    std::size_t line_start = end >= byte_column ? end - byte_column : 0;
    bool at_line_start = line_start == 0 || text_[line_start - 1] == '\n';
    if (byte_column > end || !at_line_start) return char_column_of(text_, offset);
    if (byte_column <= kBlock) return static_cast<std::uint32_t>(count(line_start, end));
    return static_cast<std::uint32_t>(characters_before(end) - characters_before(line_start));
  }

 private:
  static constexpr std::size_t kBlock = 4096;

  std::size_t count(std::size_t from, std::size_t to) const {
    return static_cast<std::size_t>(std::count_if(text_.begin() + static_cast<std::ptrdiff_t>(from),
                                                  text_.begin() + static_cast<std::ptrdiff_t>(to),
                                                  starts_character));
  }

  // Characters in text_[0, offset): the block totals up to offset's block,
  // then the bytes of that block before it.
  std::size_t characters_before(std::size_t offset) {
    if (block_totals_.empty()) {
      block_totals_.push_back(0);
      for (std::size_t from = 0; from + kBlock <= text_.size(); from += kBlock) {
        block_totals_.push_back(block_totals_.back() + count(from, from + kBlock));
      }
    }
    std::size_t block = offset / kBlock;
    return block_totals_[block] + count(block * kBlock, offset);
  }

  std::string_view text_;
  std::vector<std::size_t> block_totals_;
};

// An object of the given members, in order. Each object is allocated once:
// answers with hundreds of thousands of records build millions of them.
template <std::size_t N>
json::Value object_of(std::pair<const char*, json::Value> (&&members)[N]) {
  json::Object object;
  object.reserve(N);
  for (auto& [key, value] : members) object.emplace_back(key, std::move(value));
  return json::Value(std::move(object));
}

}  // namespace

json::Value position_to_json(MatchPosition position) {
  return object_of(
      {{"line", json::Value(position.line)}, {"column", json::Value(position.column)}});
}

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
        columns(r.text()) {}

  MatchPosition position(std::uint32_t byte, TSPoint point) {
    return MatchPosition{point.row + 1, columns.column(byte, point.column) + 1};
  }

  const ParsedRoot& root;
  std::string path;
  std::string sha;
  std::string language;
  FingerprintBuilder fingerprints;
  CharColumns columns;
};

MatchRecordBuilder::MatchRecordBuilder(const ParsedRoot& root, std::string path, std::string sha,
                                       std::string language)
    : state_(std::make_unique<State>(root, std::move(path), std::move(sha), std::move(language))) {}
MatchRecordBuilder::MatchRecordBuilder(MatchRecordBuilder&&) noexcept = default;
MatchRecordBuilder& MatchRecordBuilder::operator=(MatchRecordBuilder&&) noexcept = default;
MatchRecordBuilder::~MatchRecordBuilder() = default;

Expected<MatchRecord> MatchRecordBuilder::record(std::uint32_t id) {
  Expected<SyntaxNode> node = node_by_id(state_->root, id);
  if (!node) return unexpected(std::move(node).error());
  MatchRecord record;
  record.path = state_->path;
  record.sha = state_->sha;
  record.text = std::string(node->text());
  record.language = state_->language;
  record.start = state_->position(node->start_byte(), node->start_point());
  record.end = state_->position(node->end_byte(), node->end_point());
  record.fingerprint = state_->fingerprints.fingerprint(id);
  return record;
}

}  // namespace syntria::runtime
