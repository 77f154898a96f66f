// The walk of the two workspace searches: the walker's configuration for a
// request, the entry filter and visitors, and the walk-thread bodies.
#include "runtime/commands/search_walk.h"

#include <unistd.h>

#include <mutex>

#include "main/stdio.h"

namespace syntria {
namespace {

// Lowers only the ASCII letters A to Z and leaves every other byte as it is, including the bytes
// of UTF-8 text; for example, "TypeScript" becomes "typescript".
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Writes all of `text` to standard error in one locked run of writes, so
// lines of different workers never mix. A failing standard error is not
// reported anywhere.
void write_stderr_line(const std::string& text) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  (void)runtime::write_all(STDERR_FILENO, text);
}

}  // namespace

Expected<FileWalker> build_file_walker(std::string root, std::vector<std::string> include,
                                       std::vector<std::string> ignore, Language language) {
  WalkOptions options;
  options.root = std::move(root);
  // With no include globs, only the depth and thread count are set, so none of the overrides, file
  // type, hidden-file or ignore-file options below apply to the walk.
  if (include.empty()) {
    options.max_depth = 0;
    options.threads = default_walk_threads();
    return FileWalker(std::move(options));
  }
  for (std::string& glob : ignore) include.push_back("!" + std::move(glob));
  FileTypeFilter file_type;
  file_type.name = lower_ascii(language_display_name(language));
  // Each of the language's extensions becomes a name glob; for example, "ts" gives "*.ts".
  for (std::string_view extension : language_extensions(language)) {
    file_type.globs.push_back("*." + std::string(extension));
  }
  options.threads = default_walk_threads();
  auto overrides = GlobSet::build(include, /*strict=*/true);
  // A glob set that fails to build in strict mode fails the whole walker with the fixed message,
  // rather than leaving out the glob.
  if (!overrides) return unexpected(std::string(kFailedToBuildGlobs));
  options.overrides = std::move(overrides).value();
  options.file_type = std::move(file_type);
  options.skip_hidden = true;
  options.ignore_files = true;
  return FileWalker(std::move(options));
}

void write_search_error(std::string_view text) {
  std::string line = "ERROR: ";
  line += text;
  line += '\n';
  write_stderr_line(line);
}

// Walk errors are written to standard error, and stdin entries and non-regular entries are passed
// over; each of these gives none, and none of them stops the walk.
std::optional<std::filesystem::path> regular_file_path(WalkEntry entry) {
  if (entry.kind == WalkEntry::Kind::Error) {
    write_search_error(entry.error);
    return std::nullopt;
  }
  if (entry.kind == WalkEntry::Kind::Stdin || entry.type != WalkFileType::Regular) {
    return std::nullopt;
  }
  std::string_view path = entry.path;
  // A leading "./" is dropped along with any slashes after it, while at least one character is
  // kept; for example, "./src/a.ts" gives "src/a.ts" and ".//x" gives "x". A bare "./" is too
  // short for this branch and is kept as it is.
  if (path.size() > 2 && path.substr(0, 2) == "./") {
    path.remove_prefix(2);
    while (path.size() > 1 && path[0] == '/') path.remove_prefix(1);
    return std::filesystem::path(std::string(path));
  }
  return std::filesystem::path(std::move(entry.path));
}

WalkDecision forward_entry_path(PathVisitor& visitor, WalkEntry entry) {
  std::optional<std::filesystem::path> path = regular_file_path(std::move(entry));
  if (!path) return WalkDecision::Continue;
  // Only a failed send, which means the receiver is gone, quits the walk; entries that are passed
  // over let it continue.
  return visitor.paths.send(std::move(*path)) ? WalkDecision::Continue : WalkDecision::Quit;
}

WalkDecision forward_entry_path_once(PathVisitor visitor, WalkEntry entry) {
  return forward_entry_path(visitor, std::move(entry));
}

WalkVisitor make_path_visitor(const Sender<std::filesystem::path>& paths) {
  // Each visitor made holds its own PathVisitor over `paths`; the lambda is mutable so that
  // forward_entry_path can take it by non-const reference.
  return [visitor = PathVisitor{paths}](WalkEntry entry) mutable {
    return forward_entry_path(visitor, std::move(entry));
  };
}

void path_walk_thread(FileWalker walker, Sender<std::filesystem::path> paths) {
  std::move(walker).run([&] { return make_path_visitor(paths); });
  // Moving the sender into a local releases it when this body returns, which is after the walk has
  // ended.
  Sender<std::filesystem::path> dropped = std::move(paths);
}

}  // namespace syntria
