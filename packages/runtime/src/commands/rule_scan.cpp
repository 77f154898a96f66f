// The per-file rule scan run by the walk's worker threads.
#include "runtime/commands/rule_scan.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "runtime/commands.h"
#include "runtime/commands/match_record_text.h"
#include "runtime/scripting/extensions/fs.h"
#include "syntria-config/rule.h"

namespace syntria::runtime {
namespace {

// The largest read buffer a worker keeps between files.
constexpr std::size_t kKeptReadBuffer = std::size_t{4} << 20;

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// The canonical form of `path` when it is a file below the canonical form of
// the workspace root. The root is resolved anew for every file: nothing is
// cached between files, so a root that changes during the walk is seen.
std::optional<std::filesystem::path> canonical_inside(const std::filesystem::path& root,
                                                      const std::filesystem::path& path) {
  std::optional<std::filesystem::path> canonical_root = canonical_path(root);
  if (!canonical_root) return std::nullopt;
  std::optional<std::filesystem::path> canonical_file = canonical_path(path);
  if (!canonical_file || !is_inside_root(*canonical_file, *canonical_root)) return std::nullopt;
  return canonical_file;
}

// The records of the matches `ids` of one parsed file, or none when one of
// them has no readable range or text.
std::optional<std::vector<MatchRecord>> records_for(const ParsedRoot& root,
                                                    const std::vector<std::uint32_t>& ids,
                                                    std::string path, std::string sha,
                                                    const std::string& language) {
  MatchRecordBuilder builder(root, std::move(path), std::move(sha), language);
  std::vector<MatchRecord> records;
  records.reserve(ids.size());
  for (std::uint32_t id : ids) {
    Expected<MatchRecord> record = builder.record(id);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

bool is_inside_root(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto inside = path.begin();
  for (const std::filesystem::path& component : root) {
    if (component.empty()) continue;  // a trailing separator
    if (inside == path.end() || *inside != component) return false;
    ++inside;
  }
  return true;
}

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
  while (std::optional<std::uint32_t> id = next_scan_match_id(matches)) ids.push_back(*id);
  return ids;
}

std::optional<std::vector<MatchRecord>> scan_file_records(const ScanContext& context,
                                                          const std::filesystem::path& path) {
  // The cheap tests come before the file is touched.
  if (!has_language_extension(path, context.language)) return std::nullopt;
  std::optional<std::filesystem::path> canonical = canonical_inside(context.root, path);
  if (!canonical) return std::nullopt;
  // Most files of a search with a rare literal are read and dropped: one
  // buffer per worker thread holds them, and a file that goes on to be
  // parsed takes the buffer with it.
  thread_local std::string content;
  if (!scripting::read_workspace_bytes(*canonical, content)) return std::nullopt;
  // A text without what every match needs has no match: not parsed (and
  // not checked for UTF-8, which would turn it away all the same).
  if (context.skip_unmatchable && !context.requirement.may_match(content)) {
    // A large buffer is not kept for the next, mostly small, files.
    if (content.capacity() > kKeptReadBuffer) content = std::string();
    return std::vector<MatchRecord>{};
  }
  if (!is_valid_utf8(content)) return std::nullopt;
  std::string shown = display_path(path.native(), context.root.native());
  Expected<ParsedRoot> root =
      parse_source_with_injections(context.language_text, std::move(content), shown);
  content = std::string();
  if (!root) return std::nullopt;
  std::vector<std::uint32_t> ids = scan_match_ids(*root, *context.rule);
  // A file without matches sends nothing, so its digest is not needed.
  if (ids.empty()) return std::vector<MatchRecord>{};
  // The root holds the file's text unchanged.
  std::string sha = sha256_hex(root->text());
  return records_for(*root, ids, std::move(shown), std::move(sha), context.language_text);
}

WalkDecision scan_entry_with_rule(RuleScanState& visitor, WalkEntry entry) {
  if (!visitor.records.receiver_alive()) return WalkDecision::Quit;
  std::optional<std::filesystem::path> path = regular_file_path(std::move(entry));
  if (!path) return WalkDecision::Continue;
  // The context, and the rule behind it, stay alive for the whole call.
  std::shared_ptr<const ScanContext> context = visitor.context;
  std::optional<std::vector<MatchRecord>> records = scan_file_records(*context, *path);
  if (!records || records->empty()) return WalkDecision::Continue;
  return visitor.records.send(match_records_text(*records)) ? WalkDecision::Continue
                                                            : WalkDecision::Quit;
}

WalkDecision scan_entry_with_rule_once(RuleScanState visitor, WalkEntry entry) {
  return scan_entry_with_rule(visitor, std::move(entry));
}

}  // namespace syntria::runtime
