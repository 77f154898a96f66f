// Walked files read through their canonical paths into one buffer per thread.
#include "workspace_file_read.h"

#include <system_error>
#include <utility>

#include "runtime/path_containment.h"
#include "runtime/scripting/extensions/fs.h"

namespace syntria::runtime {
namespace {

// The largest read buffer a thread keeps between files.
constexpr std::size_t kKeptReadBuffer = std::size_t{4} << 20;

// The buffer of the calling thread (see the header).
thread_local std::string read_buffer;

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// The canonical form of `path` when it is a file below the canonical form of
// the workspace root.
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

// The canonical form of a walked file below the workspace root: the
// canonical root joined with the names below it where they hold no link and
// reads refuse every link, else resolved component by component (see
// read_file_below_root).
std::optional<std::filesystem::path> canonical_walked(const std::filesystem::path& root,
                                                      const std::filesystem::path& path) {
  std::optional<std::string_view> names = names_below_root(path.native(), root.native());
  if (!names || !scripting::workspace_reads_refuse_links()) return canonical_inside(root, path);
  std::optional<std::filesystem::path> canonical_root = canonical_path(root);
  if (!canonical_root || names->empty()) return canonical_root;
  return *canonical_root / *names;
}

}  // namespace

std::optional<std::string_view> read_file_below_root(const std::filesystem::path& root,
                                                     const std::filesystem::path& path) {
  std::optional<std::filesystem::path> canonical = canonical_walked(root, path);
  if (!canonical) return std::nullopt;
  if (!scripting::read_workspace_bytes(*canonical, read_buffer)) return std::nullopt;
  return read_buffer;
}

std::string_view last_read_text() { return read_buffer; }

std::string take_read_text() {
  std::string text = std::move(read_buffer);
  read_buffer = std::string();
  return text;
}

void trim_read_buffer() {
  if (read_buffer.capacity() > kKeptReadBuffer) read_buffer = std::string();
}

}  // namespace syntria::runtime
