// Ignore files as the workspace walker honours them.
//
// Every directory may hold a ".ignore" file, honoured everywhere, and a
// ".gitignore" file, honoured only inside a git repository (a directory with
// a ".git" entry, or below one). A repository adds its "info/exclude" file
// (found through a ".git" file's "gitdir:" line for worktrees and
// submodules) and the user's global excludes file. A path is decided by the
// nearest directory whose ignore files match it; within one directory a
// ".ignore" match wins over a ".gitignore" match; the repository's exclude
// file and then the global excludes file come after every directory. Within
// one file the last matching line wins.
//
// Every ignore file is read as git reads it (GlobSet::from_file_text). A
// ".gitignore" or ".ignore" that is a symbolic link is not read, as git does
// not follow a linked .gitignore in the working tree; so these files never
// lead outside the tree. The exclude and global files are read through
// links.
//
// The nodes form an immutable chain from a directory to its parents and are
// shared between the walker's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "walk/glob.h"

namespace syntria {

// How an ignore file's directory sees a path that is given relative to the
// walk root: `prefix` is put in front (for directories above the root) after
// `strip` bytes are taken off the front (for directories below it).
struct PathBase {
  std::string prefix;
  std::size_t strip = 0;

  // The path relative to the base directory; `scratch` holds the text when
  // a prefix has to be added.
  std::string_view apply(std::string_view rel, std::string& scratch) const;
};

// One git repository met by a walk.
struct GitRepo {
  PathBase base;                         // the repository's top directory
  GlobSet exclude;                       // its info/exclude file
  std::shared_ptr<const GlobSet> global; // the user's global excludes file
};

// The ignore files of one directory, linked to the nearest parent directory
// that has any (or that starts a repository).
struct IgnoreNode {
  std::shared_ptr<const IgnoreNode> parent;
  PathBase base;
  GlobSet dot_ignore;
  GlobSet gitignore;
  std::shared_ptr<const GitRepo> repo;  // null outside any repository
};

// What the ignore files say about a path.
enum class IgnoreMatch : std::uint8_t {
  None,       // no ignore file matches
  Ignore,     // ignored
  Whitelist,  // re-included by a "!" line
};

// Decides `rel` (relative to the walk root) for an entry whose directory's
// ignore chain is `node` (null: no ignore files at all).
IgnoreMatch ignore_match(const IgnoreNode* node, std::string_view rel, bool is_dir);

// Which ignore-related names a directory listing holds.
struct IgnoreNames {
  bool dot_ignore = false;
  bool gitignore = false;
  bool git = false;
};

// The node for a directory at `dir` (path as the walker opens it) whose path
// relative to the walk root is `rel` ("" for the root), below `parent`.
// Reads only the files that `names` says exist; returns `parent` itself when
// the directory adds nothing. Unreadable ignore files count as empty.
std::shared_ptr<const IgnoreNode> descend_ignores(std::shared_ptr<const IgnoreNode> parent,
                                                  const std::string& dir, std::string_view rel,
                                                  IgnoreNames names,
                                                  const std::shared_ptr<const GlobSet>& global);

// The chain of the directories above the walk root `root` (the root's
// absolute form is taken lexically against the current directory), nearest
// last: their ".ignore" files, and, when the root lies in a repository,
// the ".gitignore" files from the repository's top down. Null when none
// apply.
std::shared_ptr<const IgnoreNode> parent_ignores(const std::string& root,
                                                 const std::shared_ptr<const GlobSet>& global);

// The user's global git excludes file, compiled: core.excludesFile from
// $HOME/.gitconfig, else from $XDG_CONFIG_HOME/git/config (or
// ~/.config/git/config), else $XDG_CONFIG_HOME/git/ignore (or
// ~/.config/git/ignore). Empty when there is none.
std::shared_ptr<const GlobSet> global_git_excludes();

// The path of the user's global excludes file, as found above; nothing when
// neither HOME nor XDG_CONFIG_HOME is set and no config names one.
std::optional<std::string> global_git_excludes_path();

// Whether a symbolic link at the last component of a path is followed.
enum class LinkPolicy : std::uint8_t { Follow, NoFollow };

// Reads a regular file of at most 16 MiB whole; nothing when it cannot be
// read, is not a regular file (a pipe is never waited for), or, with
// NoFollow, is a symbolic link.
std::optional<std::string> read_small_file(const std::string& path,
                                           LinkPolicy links = LinkPolicy::Follow);

}  // namespace syntria
