// The per-file work of the rule search: the visitor that the workspace
// walk's worker threads run for each entry, and the pieces it is made of.
//
// For every regular file inside the workspace root whose extension is one
// of the request's language, the visitor reads the file, parses it (with its
// embedded languages, though only the main tree is searched), runs the
// request's prepared rule over the main tree in pre-order and sends one
// MatchRecord per match as JSON text, outer matches before the matches
// inside them. A file's records go in pieces through one run of the
// channel, so the records of a file always arrive together and in order.
// Any failure before the first record drops the file without a message:
// the search reports only what it found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/commands/match_record.h"
#include "runtime/commands/search_walk.h"
#include "syntria-config/rule/text_requirement.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/node_store.h"

namespace syntria {
struct PreparedRule;
}

namespace syntria::runtime {

// What every worker of one rule search reads; built once per request,
// shared by reference counting, never changed afterwards.
struct ScanContext {
  // The workspace root exactly as the request sent it.
  std::filesystem::path root;
  // The request's language text exactly as sent; every record carries it.
  std::string language_text;
  // The request's prepared rule, matched by all workers at once.
  std::shared_ptr<const PreparedRule> rule;
  // The resolved language.
  Language language;
  // What a file's text must contain for `rule` to match in it
  // (prepared_rule_text_requirement); by default nothing.
  TextRequirement requirement{};
  // Whether a file whose text cannot meet `requirement` is passed over
  // before it is parsed. Turned off only to compare the records with and
  // without the skipping.
  bool skip_unmatchable = true;
};

// What the record channel carries: a piece of the records of one file, in
// match order, as written JSON text (in the form of match_records_text),
// written on the worker that scanned the file. A file's pieces are sent
// through one run of the channel (Sender::open_run), one after another.
using FileRecords = std::string;

// A file of the search read and parsed, whose matches are still to be
// found: its parsed root (none when the text cannot meet the rule's
// requirement, and so has no match), its path as records show it, and the
// rule to match.
struct FileMatches {
  std::optional<ParsedRoot> root;
  std::string path;
  std::shared_ptr<const PreparedRule> rule;
};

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
// drops `records` and `context`. Without a requirement every file is
// scanned on the walk's workers as they meet it (rule_walk_thread with
// scan_entry_with_rule). With one, the walk only reads and tests the files,
// and those let through are parsed after the walk on as many threads as
// the walk had (up to 16384 of them; beyond, on the walk's workers at
// once): as many as one walk worker visits at a time (kWalkEntriesPerWork)
// in the order and on the threads the walk met them, so that a small
// workspace answers in the order of a search that parses as it walks;
// more, largest first. Files come in no fixed order across the walk's
// workers either way; each file's records are those of scan_file_records.
void rule_scan_thread(FileWalker walker, Sender<FileRecords> records,
                      std::shared_ptr<const ScanContext> context);

// The file at `path`, a regular file found by the walk, ready to be
// matched: none (the file is skipped) when the workspace root or the file
// cannot be canonicalised, the canonical file does not lie below the
// canonical root component by component, the file name's extension is not
// one of the language's (byte for byte, case-sensitive; a name without a
// dot, or whose only dot leads it, has none), the file cannot be read as
// UTF-8 text, or it does not parse (an embedded region of an unknown
// language included). No root, without parsing, when the text cannot meet
// the context's requirement (and skip_unmatchable is set). The file is read
// through its canonical path, so a symbolic link swapped into the path
// after the check leads nowhere.
std::optional<FileMatches> scan_file_matches(const ScanContext& context,
                                             const std::filesystem::path& path);

// The records of the file at `path`: one per match of the rule over the
// main tree of scan_file_matches, in pre-order, none when that gives none.
// The scan spends the work budget of the file's text (work_budget_for_text);
// a file past it is skipped (nothing) with the line "ERROR: {path}: skipped,
// the search passed its work budget" on standard error, {path} as records
// show it.
std::optional<std::vector<MatchRecord>> scan_file_records(const ScanContext& context,
                                                          const std::filesystem::path& path);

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

// The ids of the nodes of the main tree of `root` that `rule` matches, in
// pre-order from the root node itself, nested matches included; the trees
// of embedded languages are not searched. Registers each match.
std::vector<std::uint32_t> scan_match_ids(const ParsedRoot& root, const PreparedRule& rule);

// Whether `path` lies at or below `root`, both canonical, component by
// component ("/a/bc" is not below "/a/b").
bool is_inside_root(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether the extension of `path`'s file name is one of `language`'s.
bool has_language_extension(const std::filesystem::path& path, Language language);

}  // namespace syntria::runtime
