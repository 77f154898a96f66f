// The per-file rule scan run by the walk's worker threads.
#include "runtime/commands/rule_scan.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "runtime/commands.h"
#include "runtime/commands/match_record_text.h"
#include "runtime/commands/match_record_writer.h"
#include "runtime/scripting/extensions/fs.h"
#include "walk/walk.h"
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

// The names of a walked file below the workspace root, when `path` is the
// root's text joined with plain names (as the walk makes them): none of
// them empty, "." or "..". Empty for the root itself.
std::optional<std::string_view> names_below_root(std::string_view path, std::string_view root) {
  if (root.empty() || path.substr(0, root.size()) != root) return std::nullopt;
  std::string_view names = path.substr(root.size());
  if (names.empty()) return names;
  if (root.back() != '/') {
    if (names.front() != '/') return std::nullopt;
    names.remove_prefix(1);
  }
  for (std::string_view rest = names;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return names;
}

// The canonical form of a walked file below the workspace root. The walk
// enters no symbolic link, so the names below the root hold none, and the
// canonical root joined with them is the file's canonical form; a link
// swapped in since is met by the read, which then follows none. Paths of
// another shape, and every path where reads may follow links on the way,
// are resolved component by component.
std::optional<std::filesystem::path> canonical_walked(const std::filesystem::path& root,
                                                      const std::filesystem::path& path) {
  std::optional<std::string_view> names = names_below_root(path.native(), root.native());
  if (!names || !scripting::workspace_reads_refuse_links()) return canonical_inside(root, path);
  std::optional<std::filesystem::path> canonical_root = canonical_path(root);
  if (!canonical_root || names->empty()) return canonical_root;
  return *canonical_root / *names;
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

  // True when handing over `piece_bytes` more would start sending.
  bool would_send(std::size_t piece_bytes) const {
    return run_ || kept_bytes_ + piece_bytes >= kRecordTextKept;
  }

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

// The reasons, on standard error, for a file left out of the search:
// "ERROR: {path}: {reason}", the path as records show it.
constexpr std::string_view kSkippedWorkBudget = "skipped, the search passed its work budget";
constexpr std::string_view kSkippedParseBudget = "skipped, its parse passed the work budget";
constexpr std::string_view kSkippedMemoryBudget = "skipped, its syntax tree passed the memory budget";
constexpr std::string_view kSkippedOutOfMemory = "skipped, out of memory";
// Followed by the exception's own text.
constexpr std::string_view kSkippedFailure = "skipped, ";

void report_skipped(std::string_view path, std::string_view reason) {
  std::string text(path);
  text += ": ";
  text += reason;
  write_search_error(text);
}

}  // namespace

bool send_file_records(const Sender<FileRecords>& records, FileMatches matches,
                       const std::string& language) {
  if (!matches.root) return true;
  FileRecordPieces pieces(records);
  {
    const ParsedRoot& root = *matches.root;
    // The main tree's root node is the node of id 0; taken from the tree, it
    // needs no lookup in the node store.
    WorkBudget budget = work_budget_for_text(root.text().size());
    RuleMatchIter scan(root.main().root_node(), *matches.rule, root, &budget);
    // The matches not yet written once the scan has been run to its end
    // (below), and the next of them.
    std::optional<std::vector<SyntaxNode>> rest;
    std::size_t next_rest = 0;
    auto next_match = [&]() -> std::optional<SyntaxNode> {
      if (!rest) return next_scan_match(scan);
      if (next_rest < rest->size()) return (*rest)[next_rest++];
      return std::nullopt;
    };
    std::optional<SyntaxNode> node = next_match();
    // A file without matches has no records, so its digest is not needed.
    if (!node) {
      if (scan.out_of_work()) report_skipped(matches.path, kSkippedWorkBudget);
      return true;
    }
    // The root holds the file's text unchanged.
    const std::string sha = sha256_hex(root.text());
    // Each record is written as its match is found, and nothing of it but
    // its text is kept. Nothing can fail on the way, so a file that has
    // started sending never needs to be taken back: a record is made from
    // the node itself, and even through the node store the range and text
    // of a main-tree node cannot fail, since the id registered for it keeps
    // that node (node_by_id answers it, or the first node with its triple).
    MatchRecordWriter writer(root, matches.path, sha, language);
    // Room for a piece and the record that takes it past its size, so
    // that a piece is allocated once.
    const std::size_t room = kRecordPiece + kRecordPiece / 4;
    std::string piece;
    piece.reserve(room);
    for (; node; node = next_match()) {
      if (!piece.empty()) piece += ',';
      writer.append(*node, piece);
      if (piece.size() >= kRecordPiece) {
        if (!rest && pieces.would_send(piece.size())) {
          // What is sent cannot be taken back, and a file past its budget
          // sends nothing: the scan is run to its end first, keeping the
          // nodes it reports (far smaller than their records).
          rest.emplace();
          while (std::optional<SyntaxNode> more = next_scan_match(scan)) rest->push_back(*more);
          if (scan.out_of_work()) {
            report_skipped(matches.path, kSkippedWorkBudget);
            return true;
          }
        }
        if (!pieces.put(std::move(piece))) return false;
        piece = std::string();
        piece.reserve(room);
      }
    }
    if (scan.out_of_work()) {
      // Nothing of the file was sent: what was kept is dropped.
      report_skipped(matches.path, kSkippedWorkBudget);
      return true;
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
  while (std::optional<std::uint32_t> id = next_match_node_id(matches)) ids.push_back(*id);
  return ids;
}

namespace {

// What the steps before the parse say about a file.
enum class Admission : std::uint8_t {
  Refused,      // not a file of the search, or unreadable: no records
  Unmatchable,  // its text cannot meet the requirement: no records
  Parse,        // `content` holds its text, to be parsed
};

// The tests before the parse, cheap ones first, then the read into
// `content` and the requirement.
Admission admit_file(const ScanContext& context, const std::filesystem::path& path,
                     std::string& content) {
  if (!has_language_extension(path, context.language)) return Admission::Refused;
  std::optional<std::filesystem::path> canonical = canonical_walked(context.root, path);
  if (!canonical) return Admission::Refused;
  if (!scripting::read_workspace_bytes(*canonical, content)) return Admission::Refused;
  // A text without what every match needs has no match: not parsed (and
  // not checked for UTF-8, which would turn it away all the same).
  if (context.skip_unmatchable && !context.requirement.may_match(content)) {
    // A large buffer is not kept for the next, mostly small, files.
    if (content.capacity() > kKeptReadBuffer) content = std::string();
    return Admission::Unmatchable;
  }
  return Admission::Parse;
}

// A parse that failed on a budget is reported; a file that fails for its
// content (an embedded region of an unknown language) is skipped silently.
void report_failed_parse(std::string_view path, std::string_view error) {
  const std::optional<TreeParseError> parse_error = parse_error_of_text(error);
  if (!parse_error) return;
  if (*parse_error == TreeParseError::ParserFailed) report_skipped(path, kSkippedParseBudget);
  if (is_memory_budget_error(*parse_error)) report_skipped(path, kSkippedMemoryBudget);
}

// Runs the scan of one file, `scan` returning whether the walk goes on. An
// allocation that fails while the file is read, parsed, matched or written
// skips the file (its memory is released as the exception leaves) and the
// walk goes on with the next; so does any other exception, which would
// otherwise end the process from a worker thread.
template <class Scan>
bool skipping_failed_file(const ScanContext& context, const std::filesystem::path& path, Scan scan) {
  try {
    return scan();
  } catch (const std::exception& failure) {
    try {
      const bool memory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
      report_skipped(display_path(path.native(), context.root.native()),
                     memory ? std::string(kSkippedOutOfMemory) : std::string(kSkippedFailure) + failure.what());
    } catch (const std::exception&) {
      // Not even the line could be made; the file is skipped all the same.
    }
    return true;
  }
}

// Most files of a search with a rare literal are read and dropped: one
// buffer per worker thread holds them, and a file that goes on to be
// parsed takes the buffer with it.
thread_local std::string read_buffer;

}  // namespace

std::optional<FileMatches> scan_file_matches(const ScanContext& context,
                                             const std::filesystem::path& path) {
  switch (admit_file(context, path, read_buffer)) {
    case Admission::Refused: return std::nullopt;
    case Admission::Unmatchable: return FileMatches{};
    case Admission::Parse: break;
  }
  std::string content = std::move(read_buffer);
  read_buffer = std::string();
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

namespace {

// Scans `path` and sends its records; false when the receiver is gone.
bool scan_then_send(const ScanContext& context, const std::filesystem::path& path,
                    const Sender<FileRecords>& records) {
  std::optional<FileMatches> matches = scan_file_matches(context, path);
  if (!matches) return true;
  return send_file_records(records, std::move(*matches), context.language_text);
}

}  // namespace

WalkDecision scan_entry_with_rule(RuleScanState& visitor, WalkEntry entry) {
  if (!visitor.records.receiver_alive()) return WalkDecision::Quit;
  std::optional<std::filesystem::path> path = regular_file_path(std::move(entry));
  if (!path) return WalkDecision::Continue;
  // The context, and the rule behind it, stay alive for the whole call.
  std::shared_ptr<const ScanContext> context = visitor.context;
  const bool go_on =
      skipping_failed_file(*context, *path, [&] { return scan_then_send(*context, *path, visitor.records); });
  return go_on ? WalkDecision::Continue : WalkDecision::Quit;
}

WalkDecision scan_entry_with_rule_once(RuleScanState visitor, WalkEntry entry) {
  return scan_entry_with_rule(visitor, std::move(entry));
}

namespace {

// The files let through, in the order they are parsed: runs of files, each
// run parsed in order on one thread, the runs taken by the threads one
// after another. Run i ends before files[ends[i]].
struct ParseOrder {
  std::vector<std::filesystem::path> files;
  std::vector<std::size_t> ends;
};

// The files a requirement let through during the walk, parsed after it.
class DeferredFiles {
 public:
  // False when the list is full: the caller scans the file at once.
  bool add(std::filesystem::path path, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_.size() >= kMaxDeferredFiles) return false;
    files_.push_back({size, std::this_thread::get_id(), std::move(path)});
    return true;
  }

  // No more files than one walk worker visits at a time: each worker's
  // files in the order it met them, one run per worker, so a small
  // workspace answers in the order and on the threads of a search that
  // parses as it walks. More: the files largest first, one run each, so
  // that the longest parses start first and no large file is left to run
  // alone at the end.
  ParseOrder parse_order() {
    std::lock_guard<std::mutex> lock(mutex_);
    ParseOrder order;
    order.files.reserve(files_.size());
    if (files_.size() <= kWalkEntriesPerWork) {
      std::vector<bool> taken(files_.size(), false);
      for (std::size_t first = 0; first < files_.size(); ++first) {
        if (taken[first]) continue;
        for (std::size_t i = first; i < files_.size(); ++i) {
          if (taken[i] || files_[i].worker != files_[first].worker) continue;
          taken[i] = true;
          order.files.push_back(std::move(files_[i].path));
        }
        order.ends.push_back(order.files.size());
      }
    } else {
      std::stable_sort(files_.begin(), files_.end(),
                       [](const File& a, const File& b) { return a.size > b.size; });
      for (File& file : files_) {
        order.files.push_back(std::move(file.path));
        order.ends.push_back(order.files.size());
      }
    }
    files_.clear();
    return order;
  }

 private:
  struct File {
    std::size_t size;
    std::thread::id worker;  // the walk worker that met it
    std::filesystem::path path;
  };
  // Bounds the memory the list takes; further files are scanned at once.
  static constexpr std::size_t kMaxDeferredFiles = 16384;
  std::mutex mutex_;
  std::vector<File> files_;
};

// Sends the records of `path`; false when the receiver is gone.
bool scan_and_send(const ScanContext& context, const std::filesystem::path& path,
                   const Sender<FileRecords>& records) {
  return skipping_failed_file(context, path, [&] { return scan_then_send(context, path, records); });
}

// Parses the runs of `order` on up to `threads` threads, each taking the
// next run not yet taken and parsing its files in order; stops once the
// receiver is gone.
void scan_files(const ParseOrder& order, std::size_t threads, const Sender<FileRecords>& records,
                const ScanContext& context) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&](Sender<FileRecords> sender) {
    for (std::size_t run = next++; run < order.ends.size() && !stop; run = next++) {
      for (std::size_t i = run == 0 ? 0 : order.ends[run - 1]; i < order.ends[run] && !stop; ++i) {
        if (!sender.receiver_alive() || !scan_and_send(context, order.files[i], sender)) stop = true;
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t count = std::min(threads, order.ends.size());
  for (std::size_t i = 1; i < count; ++i) {
    try {
      workers.emplace_back(work, records);
    } catch (const std::system_error&) {
      break;  // the threads running, and this one, take every run
    }
  }
  work(records);
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

void rule_scan_thread(FileWalker walker, Sender<FileRecords> records,
                      std::shared_ptr<const ScanContext> context) {
  if (!context->skip_unmatchable || context->requirement.requires_nothing()) {
    rule_walk_thread<scan_entry_with_rule, FileRecords, ScanContext>(
        std::move(walker), std::move(records), std::move(context));
    return;
  }
  // The walk reads and tests every file and parses none: it ends soon, and
  // the files let through are then parsed on every thread (see
  // DeferredFiles::parse_order).
  const std::size_t threads = std::max<std::size_t>(walker.options().threads, 1);
  DeferredFiles deferred;
  std::move(walker).run([&] {
    return WalkVisitor([visitor = RuleScanState{records, context}, &deferred](WalkEntry entry) mutable {
      if (!visitor.records.receiver_alive()) return WalkDecision::Quit;
      std::optional<std::filesystem::path> path = regular_file_path(std::move(entry));
      if (!path) return WalkDecision::Continue;
      const ScanContext& scan = *visitor.context;
      const bool go_on = skipping_failed_file(scan, *path, [&] {
        if (admit_file(scan, *path, read_buffer) != Admission::Parse) return true;
        const std::size_t size = read_buffer.size();
        if (read_buffer.capacity() > kKeptReadBuffer) read_buffer = std::string();
        if (deferred.add(*path, size)) return true;
        return scan_then_send(scan, *path, visitor.records);
      });
      return go_on ? WalkDecision::Continue : WalkDecision::Quit;
    });
  });
  if (records.receiver_alive()) scan_files(deferred.parse_order(), threads, records, *context);
  { Sender<FileRecords> dropped = std::move(records); }
  context.reset();
}

}  // namespace syntria::runtime
