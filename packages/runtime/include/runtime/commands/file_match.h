// The match of one file of a rule search: the tests before the parse (the
// file name's extension, the file inside the workspace root, its text read
// and able to meet the rule's requirement), the parse, and the rule's
// matches over the main tree, in pre-order.
//
// Any worker thread may match files at once: each reads through its own
// read buffer, and all share the context and its rule, which none changes.
// A FileMatches owns its file's parsed root, text included, from the parse
// until its records are made; whoever holds it is its only user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/commands/match_record.h"
#include "runtime/commands/scan_context.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/node_store.h"

namespace syntria::runtime {

// A file of the search read and parsed, whose matches are still to be
// found: its parsed root (none when the text cannot meet the rule's
// requirement, and so has no match), its path as records show it, and the
// rule to match.
struct FileMatches {
  std::optional<ParsedRoot> root;
  std::string path;
  std::shared_ptr<const PreparedRule> rule;
};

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
// after the check leads nowhere. Of these skips only a parse that fails on
// a budget (of work or of memory) writes a line on standard error.
std::optional<FileMatches> scan_file_matches(const ScanContext& context,
                                             const std::filesystem::path& path);

// The size of the text of the file at `path` when scan_file_matches would
// go on to parse it; none when it would skip the file before the parse or
// find that its text cannot meet the requirement. Reads and tests the file
// as scan_file_matches does, without the parse, so that the file can be
// parsed later; the read buffer that held it is let go when it has grown
// past the size a thread keeps.
std::optional<std::size_t> file_size_to_parse(const ScanContext& context,
                                              const std::filesystem::path& path);

// The records of the file at `path`: one per match of the rule over the
// main tree of scan_file_matches, in pre-order, none when that gives none.
// The scan spends the work budget of the file's text (work_budget_for_text);
// a file past it is skipped (nothing) with the line "ERROR: {path}: skipped,
// the search passed its work budget" on standard error, {path} as records
// show it.
std::optional<std::vector<MatchRecord>> scan_file_records(const ScanContext& context,
                                                          const std::filesystem::path& path);

// The ids of the nodes of the main tree of `root` that `rule` matches, in
// pre-order from the root node itself, nested matches included; the trees
// of embedded languages are not searched. Registers each match.
std::vector<std::uint32_t> scan_match_ids(const ParsedRoot& root, const PreparedRule& rule);

// Whether the extension of `path`'s file name is one of `language`'s.
bool has_language_extension(const std::filesystem::path& path, Language language);

}  // namespace syntria::runtime
