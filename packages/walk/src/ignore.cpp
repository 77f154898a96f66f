// Reads ignore files, finds git repositories and the user's global excludes
// file, and decides a path against a chain of ignore nodes.
#include "walk/ignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace syntria {
namespace {

// Upper bound of 16 MiB (16 << 20 bytes) on any ignore or config file; read_small_file refuses
// anything larger.
constexpr std::size_t kMaxIgnoreFileSize = 16u << 20;

// Adds a slash only when `dir` does not already end in one: "/" and "x" give "/x", "a" and "x"
// give "a/x", and an empty `dir` gives "/x".
std::string join_path(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Uses stat, so links are followed and a dangling link counts as absent.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Each byte is cast to unsigned char before isspace, so bytes above 127 never reach it as negative
// values.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// An absolute `path` is kept as given; otherwise it is joined under `base` with no normalisation,
// so "/r" and "../x" give "/r/../x".
std::string relative_to(const std::string& base, std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  return join_path(base, path);
}

// The directory whose "info/exclude" serves a repository whose ".git" entry
// is `git_entry`: the entry itself when it is a directory, else the
// "gitdir:" it names, and then that directory's "commondir" when present.
std::optional<std::string> git_common_dir(const std::string& dir, const std::string& git_entry) {
  struct stat st;
  if (::stat(git_entry.c_str(), &st) != 0) return std::nullopt;
  std::string git_dir = git_entry;
  if (!S_ISDIR(st.st_mode)) {
    const std::optional<std::string> text = read_small_file(git_entry);
    if (!text) return std::nullopt;
    // Only the first line of a ".git" file is read, and it must begin with "gitdir:".
    std::string_view line = trim(std::string_view(*text).substr(0, text->find('\n')));
    constexpr std::string_view kGitDir = "gitdir:";
    if (line.substr(0, kGitDir.size()) != kGitDir) return std::nullopt;
    git_dir = relative_to(dir, trim(line.substr(kGitDir.size())));
  }
  // A "commondir" file is read relative to the git directory it sits in; an empty or missing one
  // leaves that directory as the answer.
  if (const std::optional<std::string> common = read_small_file(join_path(git_dir, "commondir"))) {
    const std::string_view name = trim(*common);
    if (!name.empty()) return relative_to(git_dir, name);
  }
  return git_dir;
}

// A repo is returned even when no git directory or exclude file is found, so `base` and `global`
// still take part in matching.
std::shared_ptr<const GitRepo> open_repo(const std::string& dir, PathBase base,
                                         const std::shared_ptr<const GlobSet>& global) {
  auto repo = std::make_shared<GitRepo>();
  repo->base = std::move(base);
  repo->global = global;
  if (const std::optional<std::string> common = git_common_dir(dir, join_path(dir, ".git"))) {
    if (const std::optional<std::string> text = read_small_file(*common + "/info/exclude")) {
      repo->exclude = GlobSet::from_file_text(*text);  // through links, as git reads it
    }
  }
  return repo;
}

// A missing, unreadable, non-regular or oversized file yields an empty set, the same as a file
// with no globs.
GlobSet read_glob_file(const std::string& path, LinkPolicy links) {
  const std::optional<std::string> text = read_small_file(path, links);
  return text ? GlobSet::from_file_text(*text) : GlobSet();
}

// The ".ignore" and ".gitignore" files of one directory, never read through
// a link.
GlobSet read_dot_ignore(const std::string& dir) {
  return read_glob_file(join_path(dir, ".ignore"), LinkPolicy::NoFollow);
}
GlobSet read_gitignore(const std::string& dir) {
  return read_glob_file(join_path(dir, ".gitignore"), LinkPolicy::NoFollow);
}

// Indexes the table by GlobHit's numeric value, so the table's order must follow the order in
// which GlobHit declares its values.
IgnoreMatch from_hit(GlobHit hit) {
  static constexpr IgnoreMatch kByHit[] = {IgnoreMatch::None, IgnoreMatch::Ignore,
                                           IgnoreMatch::Whitelist};
  return kByHit[static_cast<std::size_t>(hit)];
}

// Reads one value of a git config line: quotes, backslash escapes and a
// comment after "#" or ";" outside quotes.
std::string config_value(std::string_view text) {
  // `kept` is the length to keep, which trims trailing unquoted spaces: for `"a b"  # c` the
  // quotes set it to 3, the spaces after them are appended but not kept, "#" ends the scan, and
  // the result is "a b".
  std::string value;
  bool quoted = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
      kept = value.size();
      continue;
    }
    if (!quoted && (c == '#' || c == ';')) break;
    // A backslash as the last character has nothing to escape and falls through to be kept as a
    // literal backslash.
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      value += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      kept = value.size();
      continue;
    }
    value += c;
    if (quoted || !std::isspace(static_cast<unsigned char>(c))) kept = value.size();
  }
  value.resize(kept);
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// core.excludesFile of one git config text, the last one set.
std::optional<std::string> config_excludes_file(std::string_view text) {
  // Each matching key overwrites `found`, so the last excludesfile in any core section wins, and
  // an empty value is returned as an empty string.
  std::optional<std::string> found;
  bool in_core = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // Consumes the newline as well, or the whole rest when there is none.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      // Section names compare case-insensitively, so "[Core]" counts; "[core "x"]" trims to `core
      // "x"` and does not.
      in_core = close != std::string_view::npos && lower(trim(line.substr(1, close - 1))) == "core";
      // Text after "]" on the same line is parsed as a key line; a "[" with no "]" leaves nothing
      // to parse.
      line = close == std::string_view::npos ? std::string_view() : trim(line.substr(close + 1));
      if (line.empty()) continue;
    }
    if (!in_core) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim(line.substr(0, eq))) == "excludesfile") found = config_value(trim(line.substr(eq + 1)));
  }
  return found;
}

// An unset variable and one set to the empty string give the same result.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

// The match path for one node: with strip 4, "src/a.c" becomes "a.c", and with prefix "sub/" it
// becomes "sub/a.c". When a prefix is set, the view points into `scratch` and is valid only until
// `scratch` is written again.
std::string_view PathBase::apply(std::string_view rel, std::string& scratch) const {
  rel.remove_prefix(std::min(strip, rel.size()));
  if (prefix.empty()) return rel;
  scratch = prefix;
  scratch += rel;
  return scratch;
}

std::optional<std::string> read_small_file(const std::string& path, LinkPolicy links) {
  // O_NONBLOCK: opening a pipe or a device to read must not wait for a
  // writer; such files are refused below. Regular files ignore the flag.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (links == LinkPolicy::NoFollow) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // The checks use the open descriptor, so they apply to the file actually read, not to whatever
  // the path names later.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxIgnoreFileSize) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // A file that grows after fstat stops being read once past the cap, so the text can exceed it
    // by less than one buffer.
    if (text.size() > kMaxIgnoreFileSize) break;
  }
  ::close(fd);
  return text;
}

// The chain is walked from the nearest node outward, and the first hit decides, so deeper files
// override shallower ones; within a node ".ignore" is tried before ".gitignore".
IgnoreMatch ignore_match(const IgnoreNode* node, std::string_view rel, bool is_dir) {
  if (!node) return IgnoreMatch::None;
  const GitRepo* repo = node->repo.get();
  std::string scratch;
  for (const IgnoreNode* n = node; n; n = n->parent.get()) {
    // A ".gitignore" counts only in nodes of the same repository as the nearest node, so those of
    // an enclosing outer repository are skipped while their ".ignore" still applies.
    const bool use_git = repo && n->repo.get() == repo && !n->gitignore.empty();
    if (n->dot_ignore.empty() && !use_git) continue;
    const std::string_view path = n->base.apply(rel, scratch);
    if (GlobHit hit = n->dot_ignore.matched(path, is_dir); hit != GlobHit::None) return from_hit(hit);
    if (use_git) {
      if (GlobHit hit = n->gitignore.matched(path, is_dir); hit != GlobHit::None) return from_hit(hit);
    }
  }
  // After the chain, the repository's "info/exclude" and then the global excludes decide, both on
  // paths rebased by the repository's own base.
  if (!repo) return IgnoreMatch::None;
  const std::string_view path = repo->base.apply(rel, scratch);
  if (GlobHit hit = repo->exclude.matched(path, is_dir); hit != GlobHit::None) return from_hit(hit);
  if (repo->global) return from_hit(repo->global->matched(path, is_dir));
  return IgnoreMatch::None;
}

std::shared_ptr<const IgnoreNode> descend_ignores(std::shared_ptr<const IgnoreNode> parent,
                                                  const std::string& dir, std::string_view rel,
                                                  IgnoreNames names,
                                                  const std::shared_ptr<const GlobSet>& global) {
  // The parent is returned unchanged when the directory holds none of the names, so the chain
  // grows only where something may change.
  if (!names.dot_ignore && !names.gitignore && !names.git) return parent;
  auto node = std::make_shared<IgnoreNode>();
  // Strips the directory's relative path and its slash: for rel "src", entry "src/a.c" is matched
  // as "a.c"; at the root (empty rel) nothing is stripped.
  node->base.strip = rel.empty() ? 0 : rel.size() + 1;
  node->repo = parent ? parent->repo : nullptr;
  if (names.git) node->repo = open_repo(dir, node->base, global);
  if (names.dot_ignore) node->dot_ignore = read_dot_ignore(dir);
  if (names.gitignore && node->repo) node->gitignore = read_gitignore(dir);
  // Without a parent, "same" means no repository was opened; a directory that only starts a new
  // repository still gets a node, so its subtree sees that repository.
  const bool same_repo = parent ? parent->repo == node->repo : !node->repo;
  if (node->dot_ignore.empty() && node->gitignore.empty() && same_repo) return parent;
  node->parent = std::move(parent);
  return node;
}

// Builds nodes for the root's ancestors, linked so that the nearest one is the head and its
// parents are farther up.
std::shared_ptr<const IgnoreNode> parent_ignores(const std::string& root,
                                                 const std::shared_ptr<const GlobSet>& global) {
  std::error_code error;
  std::string abs = std::filesystem::absolute(root, error).lexically_normal().string();
  if (error || abs.empty()) return nullptr;
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  // Ancestors of the root, nearest first.
  std::vector<std::string> ancestors;
  // Nearest first, "/" last: "/a/b" gives "/a", then "/".
  for (std::string dir = abs; dir.size() > 1;) {
    const std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos) break;
    dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
    ancestors.push_back(dir);
  }
  std::size_t repo_top = ancestors.size();
  // When the root holds ".git" itself, no ancestor repository is used; `repo_top` stays past the
  // end.
  if (!path_exists(abs + "/.git")) {
    for (std::size_t i = 0; i < ancestors.size(); ++i) {
      if (path_exists(join_path(ancestors[i], ".git"))) {
        repo_top = i;
        break;
      }
    }
  }
  std::shared_ptr<const IgnoreNode> chain;
  std::shared_ptr<const GitRepo> repo;
  // Runs from the farthest ancestor down, so each new node wraps the chain built so far.
  for (std::size_t i = ancestors.size(); i-- > 0;) {
    const std::string& dir = ancestors[i];
    auto node = std::make_shared<IgnoreNode>();
    // Entry paths are relative to the root, so each ancestor's prefix is the root's path below it:
    // for root "/h/p/src" and ancestor "/h/p" the prefix is "src/", and for "/" it is "h/p/src/".
    node->base.prefix = abs.substr(dir == "/" ? 1 : dir.size() + 1) + "/";
    if (i == repo_top) repo = open_repo(dir, node->base, global);
    node->repo = repo;
    node->dot_ignore = read_dot_ignore(dir);
    if (repo) node->gitignore = read_gitignore(dir);
    // The node at `repo_top` is kept even when it read nothing, so the repository reaches the
    // chain.
    if (node->dot_ignore.empty() && node->gitignore.empty() && i != repo_top) continue;
    node->parent = std::move(chain);
    chain = std::move(node);
  }
  return chain;
}

std::optional<std::string> global_git_excludes_path() {
  const std::string home = env_or_empty("HOME");
  std::string xdg = env_or_empty("XDG_CONFIG_HOME");
  if (xdg.empty() && !home.empty()) xdg = home + "/.config";
  std::optional<std::string> path;
  if (!home.empty()) {
    // ~/.gitconfig is read first; the XDG config is read only when ~/.gitconfig names no excludes
    // file.
    if (auto text = read_small_file(home + "/.gitconfig")) path = config_excludes_file(*text);
  }
  if (!path && !xdg.empty()) {
    if (auto text = read_small_file(xdg + "/git/config")) path = config_excludes_file(*text);
  }
  // Only a leading "~/" is expanded, using HOME; without HOME there is no path.
  if (path && path->size() >= 2 && (*path)[0] == '~' && (*path)[1] == '/') {
    if (home.empty()) return std::nullopt;
    path = home + path->substr(1);
  }
  // When no config names a file, the default is "$XDG_CONFIG_HOME/git/ignore", or
  // "~/.config/git/ignore".
  if (!path && !xdg.empty()) path = xdg + "/git/ignore";
  // An empty configured value disables the global excludes.
  if (path && path->empty()) return std::nullopt;
  return path;
}

std::shared_ptr<const GlobSet> global_git_excludes() {
  const std::optional<std::string> path = global_git_excludes_path();
  if (!path) return nullptr;
  // Links are followed here, unlike for per-directory ignore files. A null result means there is
  // nothing to match, so callers need test only the pointer.
  GlobSet set = read_glob_file(*path, LinkPolicy::Follow);
  if (set.empty()) return nullptr;
  return std::make_shared<const GlobSet>(std::move(set));
}

}  // namespace syntria
