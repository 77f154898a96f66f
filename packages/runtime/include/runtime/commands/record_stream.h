// The records of one file of a rule search on their way to the record
// channel, as pieces of their JSON text. What a worker has written of a
// file is its own until it is sent: the pieces of about the first megabyte,
// kept until the file's records are all made, and past that a run of the
// channel, held until the file's last piece so that a file's pieces arrive
// together and in match order, and the nodes of the matches not yet
// written. Nothing of a file is sent before its scan is known to stay within
// its work budget, since what is sent cannot be taken back.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/commands/file_match.h"
#include "runtime/commands/scan_context.h"
#include "walk/channel.h"

namespace syntria::runtime {

// What the record channel carries: a piece of the records of one file, in
// match order, as written JSON text (in the form of match_records_text),
// written on the worker that scanned the file. A file's pieces are sent
// through one run of the channel (Sender::open_run), one after another.
using FileRecords = std::string;

// Matches the rule over the main tree of `matches` and sends the records
// over `records` as pieces of their text, each record written as its match
// is found (MatchRecordWriter): the pieces of the first megabyte or so are
// kept until the file's records are all made or that much is reached, then
// the worker opens a run of the channel (waiting for another worker's run
// to close) and sends the rest as it is written. The root is released
// before what was kept is sent; a file without matches sends nothing.
// The scan spends the work budget of the file's text, and a file past it
// sends nothing and is reported as scan_file_records reports it: before a
// file first sends, its scan is run to the end, and the nodes it reports
// are kept for the records that follow (a file of more than a megabyte or
// so of records keeps a node, some 40 bytes, per match not yet written).
// Returns false when the receiver is gone.
bool send_file_records(const Sender<FileRecords>& records, FileMatches matches,
                       const std::string& language);

// scan_file_matches for `path`, then send_file_records of what it found;
// a skipped file sends nothing. Returns false when the receiver is gone.
bool scan_and_send_file(const ScanContext& context, const std::filesystem::path& path,
                        const Sender<FileRecords>& records);

}  // namespace syntria::runtime
