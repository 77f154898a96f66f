// Match records as written JSON text: the form in which the workspace
// searches hold and answer their records, without a JSON value per record.
//
// The text of a record is exactly what the JSON writer gives for its value
// form (match_record_to_json): the same keys in the same order, the same
// string escapes, the same numbers. A search writes each file's records as
// one run (match_records_text) and answers the runs as the elements of one
// array:
//
//   WrittenRecords answer;
//   answer.add_text(match_records_text(file_records));   // per file, in order
//   std::unique_ptr<DataWriter> data = std::move(answer).into_data();
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/commands/match_record.h"
#include "runtime/protocol.h"

namespace syntria::runtime {

// Appends {"line":L,"column":C} to out.
void append_position_json(MatchPosition position, std::string& out);

// Appends the JSON object of `record` to out, written straight from the
// record: the same text as json::to_string(match_record_to_json(record)).
void append_match_record_json(const MatchRecord& record, std::string& out);

// The JSON objects of `records` separated by commas, without brackets: a
// run of elements of the answer's array. Empty for no records.
std::string match_records_text(std::span<const MatchRecord> records);

// Match records kept as their written text until they are answered, a
// fraction of the memory of their value form. Records come one at a time or
// as runs written by match_records_text and are answered in the order they
// were added.
class WrittenRecords {
 public:
  // Appends the JSON object of one record.
  void add(const MatchRecord& record);
  // Appends a run of records written by match_records_text; an empty run
  // adds nothing.
  void add_text(std::string records_text);
  // Whether no record was added.
  bool empty() const { return runs_.empty(); }
  // The writer of the JSON array of every record added: the text that
  // json::to_string(match_records_to_json(records)) gives for them.
  std::unique_ptr<DataWriter> into_data() &&;

 private:
  // Runs of records, each in the form of match_records_text. A record added
  // alone extends the last run while that is small, so that no long run is
  // copied again and again as it grows.
  std::vector<std::string> runs_;
};

// Writes the array of runs of records that `next` yields one by one, each
// in the form of match_records_text (empty runs are passed over), until it
// yields none: "[", the runs separated by commas, "]". Stops at the first
// failing write.
// `next` is a callable giving std::optional<std::string>.
template <class Next>
Expected<void> write_record_runs(OutputStream& out, Next&& next) {
  if (auto r = out.write("["); !r) return r;
  bool first = true;
  while (std::optional<std::string> run = next()) {
    if (run->empty()) continue;
    if (!first) {
      if (auto r = out.write(","); !r) return r;
    }
    first = false;
    if (auto r = out.write(*run); !r) return r;
  }
  return out.write("]");
}

}  // namespace syntria::runtime
