// Match records written as JSON text.
#include "runtime/commands/match_record_text.h"

#include <utility>

#include "json/writer.h"

namespace syntria::runtime {
namespace {

// Writes the array of runs; each run is let go of once it is written.
class WrittenRecordsData : public DataWriter {
 public:
  explicit WrittenRecordsData(std::vector<std::string> runs) : runs_(std::move(runs)) {}

  // Each run is moved out as the writer asks for it, so its memory is freed once written and runs_
  // is left holding moved-from strings.
  Expected<void> write(OutputStream& out) override {
    std::size_t next = 0;
    return write_record_runs(out, [&]() -> std::optional<std::string> {
      if (next == runs_.size()) return std::nullopt;
      return std::move(runs_[next++]);
    });
  }

 private:
  std::vector<std::string> runs_;
};

// A record added alone starts a new run once the last run is this long.
constexpr std::size_t kRunBytes = std::size_t{1} << 20;

}  // namespace

// Same keys and order as position_to_json, written with no spaces.
void append_position_json(MatchPosition position, std::string& out) {
  out += "{\"line\":";
  out += std::to_string(position.line);
  out += ",\"column\":";
  out += std::to_string(position.column);
  out += '}';
}

void append_match_record_json(const MatchRecord& record, std::string& out) {
  out += "{\"file\":{\"path\":";
  json::write_string(record.path, out);
  out += ",\"sha\":";
  json::write_string(record.sha, out);
  out += "},\"text\":";
  json::write_string(record.text, out);
  out += ",\"range\":{\"start\":";
  append_position_json(record.start, out);
  out += ",\"end\":";
  append_position_json(record.end, out);
  out += "},\"language\":";
  json::write_string(record.language, out);
  out += ",\"fingerprint\":";
  json::write_string(record.fingerprint, out);
  out += '}';
}

// Records are joined by commas with no enclosing brackets; an empty span gives an empty string.
std::string match_records_text(std::span<const MatchRecord> records) {
  std::string out;
  for (const MatchRecord& record : records) {
    if (!out.empty()) out += ',';
    append_match_record_json(record, out);
  }
  return out;
}

void WrittenRecords::add(const MatchRecord& record) {
  // The check comes before the append, so a run can exceed kRunBytes by one record: a run at
  // kRunBytes minus one byte still takes the next record whole.
  if (runs_.empty() || runs_.back().size() >= kRunBytes) {
    runs_.emplace_back();
  } else {
    runs_.back() += ',';
  }
  append_match_record_json(record, runs_.back());
}

void WrittenRecords::add_text(std::string records_text) {
  // Empty text adds no run. A nonempty text is kept whole whatever its size, and a later add
  // appends to it after a comma unless it already holds at least kRunBytes.
  if (!records_text.empty()) runs_.push_back(std::move(records_text));
}

// Callable only on an rvalue, as in std::move(records).into_data(); the runs move into the writer.
std::unique_ptr<DataWriter> WrittenRecords::into_data() && {
  return std::make_unique<WrittenRecordsData>(std::move(runs_));
}

}  // namespace syntria::runtime
