// One file of a rule search read, tested, parsed and matched.
#include "runtime/commands/file_match.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "file_skip.h"
#include "runtime/commands.h"
#include "runtime/commands/match_record_writer.h"
#include "syntria-config/rule.h"
#include "workspace_file_read.h"

namespace syntria::runtime {
namespace {

// What the steps before the parse say about a file.
enum class Admission : std::uint8_t {
  Refused,      // not a file of the search, or unreadable: no records
  Unmatchable,  // its text cannot meet the requirement: no records
  Parse,        // the thread's read buffer holds its text, to be parsed
};

// The tests before the parse, cheap ones first, then the read into the
// thread's read buffer and the requirement.
Admission admit_file(const ScanContext& context, const std::filesystem::path& path) {
  if (!has_language_extension(path, context.language)) return Admission::Refused;
  std::optional<std::string_view> content = read_file_below_root(context.root, path);
  if (!content) return Admission::Refused;
  // A text without what every match needs has no match: not parsed (and
  // not checked for UTF-8, which would turn it away all the same).
  if (context.skip_unmatchable && !context.requirement.may_match(*content)) {
    trim_read_buffer();
    return Admission::Unmatchable;
  }
  return Admission::Parse;
}

}  // namespace

bool has_language_extension(const std::filesystem::path& path, Language language) {
  std::string name = path.filename().string();
  std::optional<std::string_view> extension = file_name_extension(name);
  if (!extension) return false;
  std::span<const std::string_view> extensions = language_extensions(language);
  return std::find(extensions.begin(), extensions.end(), *extension) != extensions.end();
}

std::vector<std::uint32_t> scan_match_ids(const ParsedRoot& root, const PreparedRule& rule) {
  // The main tree's root node is the node of id 0; taken from the tree, it
  // needs no lookup in the node store.
  RuleMatchIter matches(root.main().root_node(), rule, root);
  std::vector<std::uint32_t> ids;
  while (std::optional<std::uint32_t> id = next_match_node_id(matches)) ids.push_back(*id);
  return ids;
}

std::optional<FileMatches> scan_file_matches(const ScanContext& context,
                                             const std::filesystem::path& path) {
  switch (admit_file(context, path)) {
    case Admission::Refused: return std::nullopt;
    case Admission::Unmatchable: return FileMatches{};
    case Admission::Parse: break;
  }
  std::string content = take_read_text();
  if (!is_valid_utf8(content)) return std::nullopt;
  std::string shown = display_path(path.native(), context.root.native());
  Expected<ParsedRoot> root =
      parse_source_with_injections(context.language_text, std::move(content), shown);
  if (!root) {
    report_failed_parse(shown, root.error());
    return std::nullopt;
  }
  return FileMatches{std::move(*root), std::move(shown), context.rule};
}

std::optional<std::size_t> file_size_to_parse(const ScanContext& context,
                                              const std::filesystem::path& path) {
  if (admit_file(context, path) != Admission::Parse) return std::nullopt;
  const std::size_t size = last_read_text().size();
  trim_read_buffer();
  return size;
}

std::optional<std::vector<MatchRecord>> scan_file_records(const ScanContext& context,
                                                          const std::filesystem::path& path) {
  std::optional<FileMatches> matches = scan_file_matches(context, path);
  if (!matches) return std::nullopt;
  std::vector<MatchRecord> records;
  if (!matches->root) return records;
  const ParsedRoot& root = *matches->root;
  WorkBudget budget = work_budget_for_text(root.text().size());
  RuleMatchIter scan(root.main().root_node(), *matches->rule, root, &budget);
  std::optional<SyntaxNode> node = next_scan_match(scan);
  // A file without matches has no records, so its digest is not needed.
  if (node) {
    MatchRecordWriter writer(root, matches->path, sha256_hex(root.text()), context.language_text);
    for (; node; node = next_scan_match(scan)) records.push_back(writer.record(*node));
  }
  if (scan.out_of_work()) {
    report_skipped(matches->path, kSkippedWorkBudget);
    return std::nullopt;
  }
  return records;
}

}  // namespace syntria::runtime
