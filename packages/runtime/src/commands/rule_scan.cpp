// The per-file rule scan run by the walk's worker threads.
#include "runtime/commands/rule_scan.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "runtime/commands.h"
#include "runtime/commands/match_record_text.h"
#include "runtime/scripting/extensions/fs.h"
#include "syntria-config/rule.h"

namespace syntria::runtime {
namespace {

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

// A file's record text goes to the channel in pieces of about this size,
// below the size from which the allocator maps memory of its own.
constexpr std::size_t kRecordPiece = std::size_t{64} << 10;

// How much of a file's record text a worker keeps before it takes the
// channel for the rest of the file: the text of most files is sent whole
// once the file is done, while a file of more text goes out as it is
// written and holds back the other workers' files meanwhile.
constexpr std::size_t kRecordTextKept = std::size_t{1} << 20;

// The pieces of record text of one file on their way to the channel: kept
// until there are kRecordTextKept bytes of them, then sent through a run
// of the channel, which stays open until the file's last piece.
class FileRecordPieces {
 public:
  explicit FileRecordPieces(const Sender<FileRecords>& records) : records_(records) {}

  // Hands over the next piece. False when the receiver is gone.
  bool put(std::string piece) {
    if (run_) return run_->send(std::move(piece));
    kept_bytes_ += piece.size();
    kept_.push_back(std::move(piece));
    return kept_bytes_ < kRecordTextKept || send_kept();
  }

  // Sends what is kept, after the file's last piece. False when the
  // receiver is gone.
  bool finish() { return kept_.empty() || send_kept(); }

 private:
  bool send_kept() {
    if (!run_) run_.emplace(records_.open_run());
    for (std::string& piece : kept_) {
      if (!run_->send(std::move(piece))) return false;
    }
    kept_.clear();
    kept_bytes_ = 0;
    return true;
  }

  const Sender<FileRecords>& records_;
  std::optional<SenderRun<FileRecords>> run_;
  std::vector<std::string> kept_;
  std::size_t kept_bytes_ = 0;
};

}  // namespace

bool send_file_records(const Sender<FileRecords>& records, FileMatches matches,
                       const std::string& language) {
  FileRecordPieces pieces(records);
  {
    // The root holds the file's text unchanged.
    std::string sha = sha256_hex(matches.root->text());
    MatchRecordBuilder builder(*matches.root, std::move(matches.path), std::move(sha), language);
    // Room for a piece and the record that takes it past its size, so
    // that a piece is allocated once.
    const std::size_t room = kRecordPiece + kRecordPiece / 4;
    std::string piece;
    piece.reserve(room);
    for (std::uint32_t id : matches.ids) {
      // Cannot fail: scan_file_matches has found every node.
      Expected<MatchRecord> record = builder.record(id);
      if (!record) continue;
      if (!piece.empty()) piece += ',';
      append_match_record_json(*record, piece);
      if (piece.size() >= kRecordPiece) {
        if (!pieces.put(std::move(piece))) return false;
        piece = std::string();
        piece.reserve(room);
      }
    }
    if (!piece.empty()) {
      // The last piece, often a record or two, is let go of the room it was
      // given: it may wait in the channel's queue, which counts only text.
      piece.shrink_to_fit();
      if (!pieces.put(std::move(piece))) return false;
    }
  }
  // The tree is gone before a worker waits to send what it kept.
  matches.root.reset();
  return pieces.finish();
}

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

std::optional<FileMatches> scan_file_matches(const ScanContext& context,
                                             const std::filesystem::path& path) {
  // The cheap tests come before the file is touched.
  std::optional<std::filesystem::path> canonical = canonical_inside(context.root, path);
  if (!canonical || !has_language_extension(path, context.language)) return std::nullopt;
  Expected<std::string, std::string> content = scripting::read_workspace_file(*canonical);
  if (!content) return std::nullopt;
  // A text without what every match needs has no match: not parsed.
  if (context.skip_unmatchable && !context.requirement.may_match(*content)) {
    return FileMatches{};
  }
  std::string shown = display_path(path.native(), context.root.native());
  Expected<ParsedRoot> root =
      parse_source_with_injections(context.language_text, std::move(*content), shown);
  if (!root) return std::nullopt;
  std::vector<std::uint32_t> ids = scan_match_ids(*root, *context.rule);
  if (ids.empty()) return FileMatches{};
  // Every record is built later from the root and its node id: a file with
  // a match whose node cannot be found again is dropped here, before any
  // of its records is made.
  for (std::uint32_t id : ids) {
    if (!node_by_id(*root, id)) return std::nullopt;
  }
  return FileMatches{std::move(*root), std::move(shown), std::move(ids)};
}

std::optional<std::vector<MatchRecord>> scan_file_records(const ScanContext& context,
                                                          const std::filesystem::path& path) {
  std::optional<FileMatches> matches = scan_file_matches(context, path);
  if (!matches) return std::nullopt;
  // A file without matches has no records, so its digest is not needed.
  if (matches->ids.empty()) return std::vector<MatchRecord>{};
  // The root holds the file's text unchanged.
  std::string sha = sha256_hex(matches->root->text());
  return records_for(*matches->root, matches->ids, std::move(matches->path), std::move(sha),
                     context.language_text);
}

WalkDecision scan_entry_with_rule(RuleScanState& visitor, WalkEntry entry) {
  if (!visitor.records.receiver_alive()) return WalkDecision::Quit;
  std::optional<std::filesystem::path> path = regular_file_path(std::move(entry));
  if (!path) return WalkDecision::Continue;
  // The context, and the rule behind it, stay alive for the whole call.
  std::shared_ptr<const ScanContext> context = visitor.context;
  std::optional<FileMatches> matches = scan_file_matches(*context, *path);
  if (!matches || matches->ids.empty()) return WalkDecision::Continue;
  return send_file_records(visitor.records, std::move(*matches), context->language_text)
             ? WalkDecision::Continue
             : WalkDecision::Quit;
}

WalkDecision scan_entry_with_rule_once(RuleScanState visitor, WalkEntry entry) {
  return scan_entry_with_rule(visitor, std::move(entry));
}

}  // namespace syntria::runtime
