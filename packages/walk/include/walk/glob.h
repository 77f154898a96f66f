// Globs in gitignore syntax, compiled into one set per list of lines.
//
// A line is read the way git reads a line of a .gitignore file, in one of
// two syntaxes (GlobSyntax) that differ only where noted:
//   - a blank line, or one whose first character is "#", holds no glob;
//   - trailing spaces are dropped unless escaped with a backslash;
//   - a leading "!" negates the glob ("\!" and "\#" start a literal "!"/"#");
//   - a trailing "/" makes the glob match directories only;
//   - a glob with a "/" at its start or in its middle is anchored at the base
//     directory; any other glob matches a name at any depth;
//   - "*" matches any run of characters but "/", "?" one character but "/",
//     "[...]" one character of a class ("!" or "^" negates, "a-z" ranges,
//     "[:alpha:]" and the other POSIX names), "\x" the character x;
//   - "**" as a whole path component spans any number of directories
//     ("**/x", "x/**", "x/**/y"); elsewhere it is an ordinary "*";
//   - request globs only: "{a,b}" matches either alternative, and a
//     reversed range ("[z-a]") is an error; in ignore files braces are
//     ordinary characters and a reversed range matches nothing while the
//     rest of its class still counts, as git has it.
// Matching is byte-wise and case-sensitive, so paths that are not valid UTF-8
// are matched like any others.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace syntria {

// One line of gitignore syntax, compiled. `regex` is an RE2 expression (for
// Latin-1 byte matching) that matches a whole path relative to the base.
struct GlobLine {
  std::string regex;
  bool negated = false;
  bool dir_only = false;
};

// The two readings of a glob line.
enum class GlobSyntax : std::uint8_t {
  Request,     // the include and ignore globs of a request
  IgnoreFile,  // the lines of .gitignore, .ignore and git's exclude files
};

// Parses one line. Returns nothing for a blank or comment line, or an error
// "{line}: {reason}" for an unclosed class, a bad range (request syntax
// only), an unknown class name, an unclosed or nested alternate group
// (request syntax only), a dangling backslash or a glob whose expression
// would pass 128 KiB.
Expected<std::optional<GlobLine>> parse_glob_line(std::string_view line,
                                                  GlobSyntax syntax = GlobSyntax::Request);

// Which line of a set matched a path last.
enum class GlobHit : std::uint8_t {
  None,     // no line matched
  Plain,    // the last matching line is a plain glob
  Negated,  // the last matching line is a "!" glob
};

// An ordered list of compiled lines. Movable, not copyable; matching is safe
// from several threads at once.
class GlobSet {
 public:
  GlobSet();
  GlobSet(GlobSet&&) noexcept;
  GlobSet& operator=(GlobSet&&) noexcept;
  ~GlobSet();

  // Compiles `lines` in order. With `strict`, the first line that does not
  // compile fails the whole set with its error; otherwise such lines are left
  // out (as git leaves out broken lines of an ignore file).
  static Expected<GlobSet> build(std::span<const std::string> lines, bool strict,
                                 GlobSyntax syntax = GlobSyntax::Request);
  // The set of an ignore file's text: a leading UTF-8 byte-order mark is
  // skipped, the rest split into lines (LF, with a CR before it dropped) and
  // built leniently in the ignore-file syntax.
  static GlobSet from_file_text(std::string_view text);

  // The last line that matches `path` (relative to the base directory, no
  // leading "./" or "/"); lines ending in "/" only match when `is_dir`.
  GlobHit matched(std::string_view path, bool is_dir) const;

  // True when the set holds no line.
  bool empty() const { return lines_ == 0; }
  // True when at least one line is a plain (not "!") glob.
  bool has_plain() const { return has_plain_; }

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
  std::size_t lines_ = 0;
  bool has_plain_ = false;
};

}  // namespace syntria
