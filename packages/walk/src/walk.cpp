// The parallel workspace walker: a shared stack of directories served by a
// pool of worker threads, and the per-entry filter rules.
#include "walk/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/os_error.h"
#include "walk/ignore.h"

namespace syntria {
namespace {

constexpr std::size_t kMaxWalkThreads = 12;

// "{path}: {the system's description of error}".
std::string path_error_text(const std::string& path, int error) {
  return path + ": " + os_error_description(error);
}

WalkEntry error_entry(std::string path, int error) {
  WalkEntry entry;
  entry.kind = WalkEntry::Kind::Error;
  entry.error = path_error_text(path, error);
  entry.path = std::move(path);
  return entry;
}

WalkFileType type_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return WalkFileType::Regular;
  if (S_ISDIR(mode)) return WalkFileType::Directory;
  if (S_ISLNK(mode)) return WalkFileType::Symlink;
  return WalkFileType::Other;
}

std::optional<WalkFileType> type_from_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return WalkFileType::Regular;
    case DT_DIR: return WalkFileType::Directory;
    case DT_LNK: return WalkFileType::Symlink;
    case DT_UNKNOWN: return std::nullopt;
    default: return WalkFileType::Other;
  }
}

// ---- The per-entry filter -------------------------------------------------

// What one filter rule says about an entry.
enum class Verdict : std::uint8_t {
  Pass,     // no opinion; the next rule decides
  Select,   // reported, no later rule applies
  Exclude,  // not reported (a directory is not entered)
  Exempt,   // no opinion, but exempt from the hidden-entry rule
};

struct EntryFacts {
  std::string_view rel;   // relative to the root
  std::string_view name;  // last component
  bool is_dir;
  const IgnoreNode* ignores;
};

Verdict override_rule(const WalkOptions& options, const EntryFacts& entry) {
  if (options.overrides.empty()) return Verdict::Pass;
  switch (options.overrides.matched(entry.rel, entry.is_dir)) {
    case GlobHit::Plain: return Verdict::Select;
    case GlobHit::Negated: return Verdict::Exclude;
    case GlobHit::None: break;
  }
  return !entry.is_dir && options.overrides.has_plain() ? Verdict::Exclude : Verdict::Pass;
}

Verdict ignore_rule(const WalkOptions& options, const EntryFacts& entry) {
  if (!options.ignore_files) return Verdict::Pass;
  static constexpr Verdict kByMatch[] = {Verdict::Pass, Verdict::Exclude, Verdict::Exempt};
  return kByMatch[static_cast<std::size_t>(ignore_match(entry.ignores, entry.rel, entry.is_dir))];
}

Verdict file_type_rule(const WalkOptions& options, const EntryFacts& entry) {
  if (!options.file_type || entry.is_dir) return Verdict::Pass;
  return options.file_type->matches(entry.name) ? Verdict::Exempt : Verdict::Exclude;
}

// The rules in the order in which they decide; the hidden-entry rule runs
// after them unless one of them exempted the entry.
using FilterRule = Verdict (*)(const WalkOptions&, const EntryFacts&);
constexpr FilterRule kFilterRules[] = {override_rule, ignore_rule, file_type_rule};

bool keep_entry(const WalkOptions& options, const EntryFacts& entry) {
  bool exempt = false;
  for (FilterRule rule : kFilterRules) {
    switch (rule(options, entry)) {
      case Verdict::Select: return true;
      case Verdict::Exclude: return false;
      case Verdict::Exempt: exempt = true; break;
      case Verdict::Pass: break;
    }
  }
  return exempt || !options.skip_hidden || entry.name.empty() || entry.name[0] != '.';
}

// ---- The walk -------------------------------------------------------------

// A directory waiting to be listed, or, when `entries` is not empty, listed
// entries waiting to be visited.
struct DirWork {
  std::string path;    // as opened and as its entries' paths begin
  bool is_root = false;
  std::size_t depth = 0;  // depth of the directory itself
  std::shared_ptr<const IgnoreNode> ignores;  // the chain of its parent
  std::vector<WalkEntry> entries;
};

// The entries of one directory that one worker visits before it hands the
// rest to the queue: a large directory is shared by every idle worker, so
// one directory of thousands of files does not keep the walk on one thread.
constexpr std::size_t kEntriesPerWork = kWalkEntriesPerWork;

// One listed name.
struct Listed {
  std::string name;
  WalkFileType type;
};

class Walk {
 public:
  Walk(const WalkOptions& options, std::shared_ptr<const GlobSet> global)
      : options_(options), global_(std::move(global)) {
    root_join_ = options.root;
    if (root_join_.empty() || root_join_.back() != '/') root_join_ += '/';
  }

  void push(std::vector<DirWork> work) {
    if (work.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ += work.size();
      for (DirWork& item : work) stack_.push_back(std::move(item));
    }
    if (work.size() == 1) {
      ready_.notify_one();
    } else {
      ready_.notify_all();
    }
  }

  // The loop of one worker thread.
  void work(WalkVisitor& visitor) {
    for (;;) {
      DirWork item;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !stack_.empty() || pending_ == 0 || stopped(); });
        if (stopped() || stack_.empty()) return;
        item = std::move(stack_.back());
        stack_.pop_back();
      }
      // A failure to allocate while listing or visiting loses this item's
      // entries, reported as one error entry, and the walk goes on: an
      // exception may not leave the thread, and the item must be counted
      // as done for the walk to end.
      try {
        if (item.entries.empty()) {
          list_directory(item, visitor);
        } else {
          visit_entries(std::move(item.entries), visitor);
        }
      } catch (const std::exception& failure) {
        report_failure(item.path, failure, visitor);
      }
      bool done = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done = --pending_ == 0;
      }
      if (done) ready_.notify_all();
    }
  }

 private:
  void report_failure(const std::string& path, const std::exception& failure, WalkVisitor& visitor) {
    try {
      WalkEntry entry;
      entry.kind = WalkEntry::Kind::Error;
      entry.path = path;
      entry.error = path + ": " + (dynamic_cast<const std::bad_alloc*>(&failure) ? "out of memory" : failure.what());
      if (visitor(std::move(entry)) == WalkDecision::Quit) stop();
    } catch (const std::exception&) {
      // Nothing more can be done for this entry.
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    ready_.notify_all();
  }

  bool stopped() const { return quit_.load(std::memory_order_relaxed); }

  std::string_view rel_of(const std::string& path) const {
    return path.size() >= root_join_.size() ? std::string_view(path).substr(root_join_.size())
                                            : std::string_view();
  }

  // Lists `dir`, noting which ignore-related names it holds. Errors are
  // reported to `visitor`; returns false when the walk must stop.
  bool read_directory(const DirWork& dir, WalkVisitor& visitor, std::vector<Listed>& listed,
                      IgnoreNames& names) {
    DIR* handle = ::opendir(dir.path.c_str());
    if (!handle) {
      return visitor(error_entry(dir.path, errno)) == WalkDecision::Continue;
    }
    const std::string& prefix = dir.is_root ? root_join_ : dir.path;
    bool go_on = true;
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(handle);
      if (!d) {
        if (errno != 0) go_on = visitor(error_entry(dir.path, errno)) == WalkDecision::Continue;
        break;
      }
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      std::optional<WalkFileType> type = type_from_dirent(d->d_type);
      if (!type) {
        struct stat st;
        if (::fstatat(::dirfd(handle), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          std::string path = dir.is_root ? prefix + std::string(name) : prefix + "/" + std::string(name);
          if (visitor(error_entry(std::move(path), errno)) == WalkDecision::Quit) {
            go_on = false;
            break;
          }
          continue;
        }
        type = type_from_mode(st.st_mode);
      }
      if (name == ".ignore") names.dot_ignore = true;
      if (name == ".gitignore") names.gitignore = true;
      if (name == ".git") names.git = true;
      listed.push_back({std::string(name), *type});
    }
    ::closedir(handle);
    return go_on;
  }

  void list_directory(const DirWork& dir, WalkVisitor& visitor) {
    std::vector<Listed> listed;
    IgnoreNames names;
    if (!read_directory(dir, visitor, listed, names)) return stop();
    std::shared_ptr<const IgnoreNode> ignores = dir.ignores;
    if (options_.ignore_files) {
      ignores = descend_ignores(std::move(ignores), dir.path, dir.is_root ? "" : rel_of(dir.path),
                                names, global_);
    }
    const bool enter = !options_.max_depth || dir.depth + 1 < *options_.max_depth;
    std::vector<DirWork> work;
    std::vector<WalkEntry> entries;
    for (Listed& entry : listed) {
      std::string path = dir.is_root ? root_join_ + entry.name : dir.path + "/" + entry.name;
      const bool is_dir = entry.type == WalkFileType::Directory;
      if (!keep_entry(options_, {rel_of(path), entry.name, is_dir, ignores.get()})) continue;
      if (is_dir && enter) work.push_back({path, false, dir.depth + 1, ignores, {}});
      WalkEntry walk_entry;
      walk_entry.path = std::move(path);
      walk_entry.type = entry.type;
      walk_entry.depth = dir.depth + 1;
      entries.push_back(std::move(walk_entry));
    }
    // Subdirectories and the entries past the first batch are queued before
    // this worker visits its batch, so that idle workers start on them.
    for (std::size_t from = kEntriesPerWork; from < entries.size(); from += kEntriesPerWork) {
      const std::size_t to = std::min(from + kEntriesPerWork, entries.size());
      auto begin = entries.begin() + static_cast<std::ptrdiff_t>(from);
      auto end = entries.begin() + static_cast<std::ptrdiff_t>(to);
      work.push_back({dir.path, false, dir.depth, nullptr,
                      {std::make_move_iterator(begin), std::make_move_iterator(end)}});
    }
    entries.resize(std::min(entries.size(), kEntriesPerWork));
    push(std::move(work));
    visit_entries(std::move(entries), visitor);
  }

  void visit_entries(std::vector<WalkEntry> entries, WalkVisitor& visitor) {
    for (WalkEntry& entry : entries) {
      if (stopped()) return;
      if (visitor(std::move(entry)) == WalkDecision::Quit) return stop();
    }
  }

  const WalkOptions& options_;
  std::shared_ptr<const GlobSet> global_;
  std::string root_join_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<DirWork> stack_;
  std::size_t pending_ = 0;
  std::atomic<bool> quit_{false};
};

// Visits the root; returns its type when the walk goes on below it.
std::optional<WalkFileType> visit_root(const WalkOptions& options, WalkVisitor visitor) {
  if (options.root == "-") {
    WalkEntry entry;
    entry.kind = WalkEntry::Kind::Stdin;
    entry.path = options.root;
    visitor(std::move(entry));
    return std::nullopt;
  }
  // A NUL byte would cut the path short in every system call (and a walk
  // below it would list the same directory at every level without end).
  if (options.root.find('\0') != std::string::npos) {
    visitor(error_entry(options.root, EINVAL));
    return std::nullopt;
  }
  struct stat st;
  if (::stat(options.root.c_str(), &st) != 0) {
    visitor(error_entry(options.root, errno));
    return std::nullopt;
  }
  WalkEntry entry;
  entry.path = options.root;
  entry.type = type_from_mode(st.st_mode);
  const WalkFileType type = entry.type;
  if (visitor(std::move(entry)) == WalkDecision::Quit) return std::nullopt;
  return type;
}


}  // namespace

bool FileTypeFilter::matches(std::string_view file_name) const {
  for (const std::string& glob : globs) {
    // "*.ext": the name ends in ".ext" ("*" also matches the empty text).
    const std::string_view suffix = std::string_view(glob).substr(1);
    if (file_name.size() >= suffix.size() &&
        file_name.compare(file_name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

FileWalker::FileWalker(WalkOptions options) : options_(std::move(options)) {}
FileWalker::FileWalker(FileWalker&&) noexcept = default;
FileWalker& FileWalker::operator=(FileWalker&&) noexcept = default;
FileWalker::~FileWalker() = default;

void FileWalker::run(const WalkVisitorFactory& factory) && {
  const std::optional<WalkFileType> root_type = visit_root(options_, factory());
  if (root_type != WalkFileType::Directory) return;
  if (options_.max_depth && *options_.max_depth == 0) return;

  std::shared_ptr<const GlobSet> global;
  std::shared_ptr<const IgnoreNode> parents;
  if (options_.ignore_files) {
    global = global_git_excludes();
    parents = parent_ignores(options_.root, global);
  }
  Walk walk(options_, global);
  std::vector<DirWork> first;
  first.push_back({options_.root, true, 0, std::move(parents), {}});
  walk.push(std::move(first));

  const std::size_t count = std::max<std::size_t>(options_.threads, 1);
  std::vector<WalkVisitor> visitors;
  visitors.reserve(count);
  for (std::size_t i = 0; i < count; ++i) visitors.push_back(factory());
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (WalkVisitor& visitor : visitors) {
    try {
      workers.emplace_back([&walk, visitor = std::move(visitor)]() mutable {
        walk.work(visitor);
        visitor = nullptr;
      });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for; the ones running finish the walk
    }
  }
  if (workers.empty()) {
    WalkVisitor visitor = factory();
    walk.work(visitor);
  }
  visitors.clear();
  for (std::thread& worker : workers) worker.join();
}

std::size_t default_walk_threads() {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors == 0) return 1;
  return std::min<std::size_t>(processors, kMaxWalkThreads);
}

}  // namespace syntria
