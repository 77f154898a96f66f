// The rule search's scan of the workspace: the visitor that the walk's
// worker threads run for each entry, and the walk thread that runs it.
//
// For every regular file inside the workspace root whose extension is one
// of the request's language, the scan reads the file, parses it (with its
// embedded languages, though only the main tree is searched), runs the
// request's prepared rule over the main tree in pre-order and sends one
// MatchRecord per match as JSON text, outer matches before the matches
// inside them. A file's records go in pieces through one run of the
// channel, so the records of a file always arrive together and in order.
// Any failure before the first record drops the file; only a budget the
// file passed, or a failure of the scan itself, is told on standard error.
// Each walk worker keeps its own visitor state (a clone of the record
// sender and a reference to the context) for as long as the walk runs, and
// only that worker uses it.
//
// The parts, from the bottom up: what every worker reads (scan_context.h),
// one file read, tested, parsed and matched (file_match.h), its records
// sent in pieces (record_stream.h), and the scan of a rule with a text
// requirement, which parses after the walk (deferred_scan.h).
#pragma once

#include <memory>

#include "runtime/commands/file_match.h"
#include "runtime/commands/record_stream.h"
#include "runtime/commands/scan_context.h"
#include "runtime/commands/search_walk.h"
#include "walk/channel.h"
#include "walk/walk.h"

namespace syntria::runtime {

// The state of one worker's visitor: its own clone of the record sender and
// one reference to the context.
using RuleScanState = RuleScanVisitor<FileRecords, ScanContext>;

// The visitor function of the rule search. Filters `entry` through
// regular_file_path, then for a file of the context's language inside the
// workspace root sends its records (see scan_file_matches and
// send_file_records) in pieces of their text through one run of the
// channel; a file without records sends nothing. Returns Quit when the
// receiver is gone (looked at before each entry, so that a search whose
// answer can no longer be written stops at once), Continue otherwise.
WalkDecision scan_entry_with_rule(RuleScanState& visitor, WalkEntry entry);
// The same once, then releases the visitor with its sender clone and
// context reference.
WalkDecision scan_entry_with_rule_once(RuleScanState visitor, WalkEntry entry);

// The walk thread of the rule search: runs `walker` and scans every file it
// yields, sending each file's records as scan_entry_with_rule does, then
// drops `records` and `context`. Without a requirement (or with
// skip_unmatchable off) every file is scanned on the walk's workers as they
// meet it (rule_walk_thread with scan_entry_with_rule). With one, the walk
// only reads and tests the files, and those let through are parsed after
// the walk (scan_deferring_parses, which gives their order). Files come in
// no fixed order across the walk's workers either way; each file's records
// are those of scan_file_records.
void rule_scan_thread(FileWalker walker, Sender<FileRecords> records,
                      std::shared_ptr<const ScanContext> context);

}  // namespace syntria::runtime
