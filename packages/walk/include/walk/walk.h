// The workspace walker: a parallel directory walk that honours ignore files
// (as git reads them), hidden entries, override globs and a file-type
// filter.
//
// A walk visits its root first (always reported, whatever the filters say),
// then, when the root is a directory, every entry below it that the filters
// keep, on a pool of worker threads that share one queue of directories.
// Each worker owns one visitor and calls it for one entry at a time.
// Excluded directories are never listed; symbolic links are reported as
// such and never followed. Entries come in no fixed order.
//
// Typical use:
//
//   WalkOptions options;
//   options.root = "src";
//   options.threads = default_walk_threads();
//   options.ignore_files = true;
//   FileWalker(std::move(options)).run([&] {
//     return WalkVisitor([&](WalkEntry entry) { ...; return WalkDecision::Continue; });
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "walk/glob.h"

namespace syntria {

// The type of an entry as seen without following symbolic links (the root
// itself is examined through links).
enum class WalkFileType : std::uint8_t { Regular, Directory, Symlink, Other };

// A visitor's answer: go on, or stop the whole walk as soon as possible
// (every worker finishes its current entry and stops).
enum class WalkDecision : std::uint8_t { Continue, Quit };

// What the walker hands a visitor for one entry.
struct WalkEntry {
  enum class Kind : std::uint8_t {
    Error,  // an entry that cannot be read, listed or examined
    Path,   // an entry on disk
    Stdin,  // the root "-", read as standard input; no file on disk
  };
  Kind kind = Kind::Path;
  // Path: the root joined with the names below it (relative exactly when
  // the root is relative); may hold any bytes but NUL. Error: the path the
  // error is about.
  std::string path;
  // Error only: a text naming the path and the operating-system error.
  std::string error;
  WalkFileType type = WalkFileType::Other;
  // 0 for the root, 1 for the entries directly below it, and so on.
  std::size_t depth = 0;
};

// A visitor: called for one entry at a time by one worker.
using WalkVisitor = std::function<WalkDecision(WalkEntry)>;
// Makes one fresh visitor each time the walker asks: once for the visitor
// that receives the root and the errors about it, then once per worker
// thread. Called only from the thread that runs the walk.
using WalkVisitorFactory = std::function<WalkVisitor()>;

// A file-type filter: a file is kept when its name matches one of `globs`
// (each "*." followed by a literal extension); directories are not filtered.
struct FileTypeFilter {
  std::string name;
  std::vector<std::string> globs;

  // True when `file_name` matches one of the globs.
  bool matches(std::string_view file_name) const;
};

// The settings of one walk.
struct WalkOptions {
  std::string root;
  // Entries deeper than this are not visited (0: the root alone).
  std::optional<std::size_t> max_depth;
  // Worker threads (at least 1 is used).
  std::size_t threads = 1;
  // Skip entries whose name begins with "." (unless a filter selected them).
  bool skip_hidden = false;
  // Honour ".ignore" everywhere and ".gitignore", info/exclude and the global
  // excludes file inside git repositories, also in the root's parents.
  bool ignore_files = false;
  // Plain globs select (bypassing every other filter), "!" globs exclude;
  // matched against the path relative to the root.
  GlobSet overrides;
  // Kept file types; nothing means no file-type filter.
  std::optional<FileTypeFilter> file_type;
};

// A configured walk. Movable, not copyable; consumed by run().
class FileWalker {
 public:
  explicit FileWalker(WalkOptions options);
  FileWalker(FileWalker&&) noexcept;
  FileWalker& operator=(FileWalker&&) noexcept;
  ~FileWalker();

  // Runs the walk on the calling thread and its workers and returns when
  // every worker has finished (after the last entry or after a Quit). Each
  // worker's visitor is released as that worker ends. A root "-" yields one
  // Stdin entry; a root that cannot be examined yields one Error entry.
  void run(const WalkVisitorFactory& factory) &&;

  const WalkOptions& options() const { return options_; }

 private:
  WalkOptions options_;
};

// The number of processors the system reports, at most 12; 1 when the
// number cannot be read.
std::size_t default_walk_threads();

// The entries of one directory that one worker visits in listing order
// before it hands the rest to the queue, in batches of this many: a
// directory of at most this many entries is visited by one worker, in
// listing order.
inline constexpr std::size_t kWalkEntriesPerWork = 16;

}  // namespace syntria
