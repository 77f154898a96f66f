// The per-file rule scan run by the walk's worker threads.
#include "runtime/commands/rule_scan.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "runtime/commands.h"
#include "runtime/commands/match_record_text.h"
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

// Most files of a search with a rare literal are read and dropped: one
// buffer per worker thread holds them, and a file that goes on to be
// parsed takes the buffer with it.
thread_local std::string read_buffer;

}  // namespace

std::optional<std::vector<MatchRecord>> scan_file_records(const ScanContext& context,
                                                          const std::filesystem::path& path) {
  switch (admit_file(context, path, read_buffer)) {
    case Admission::Refused: return std::nullopt;
    case Admission::Unmatchable: return std::vector<MatchRecord>{};
    case Admission::Parse: break;
  }
  std::string content = std::move(read_buffer);
  read_buffer = std::string();
  if (!is_valid_utf8(content)) return std::nullopt;
  std::string shown = display_path(path.native(), context.root.native());
  Expected<ParsedRoot> root =
      parse_source_with_injections(context.language_text, std::move(content), shown);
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
  std::optional<std::vector<MatchRecord>> found = scan_file_records(context, path);
  if (!found || found->empty()) return true;
  return records.send(match_records_text(*found));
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
      if (admit_file(scan, *path, read_buffer) != Admission::Parse) return WalkDecision::Continue;
      const std::size_t size = read_buffer.size();
      if (read_buffer.capacity() > kKeptReadBuffer) read_buffer = std::string();
      if (deferred.add(*path, size)) return WalkDecision::Continue;
      return scan_and_send(scan, *path, visitor.records) ? WalkDecision::Continue
                                                         : WalkDecision::Quit;
    });
  });
  if (records.receiver_alive()) scan_files(deferred.parse_order(), threads, records, *context);
  { Sender<FileRecords> dropped = std::move(records); }
  context.reset();
}

}  // namespace syntria::runtime
