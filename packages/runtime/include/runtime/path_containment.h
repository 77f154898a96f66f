// Whether a path lies inside a directory, decided on the two paths'
// components alone: no file is looked at and no link resolved, so a caller
// that must not be led outside by a link, "." or ".." canonicalises both
// paths first. The rule search asks it of a walked file it canonicalises
// (one whose path it cannot place below the root by its names alone), the
// script file system of each path a script reads. It keeps nothing between
// calls and may be called from any thread.
#pragma once

#include <filesystem>

namespace syntria::runtime {

// Whether `path` lies at or below `root`, compared component by component:
// "/a/b" and "/a/b/c.py" lie inside "/a/b", "/a/bc/d.py" and "/a" do not;
// every absolute path lies inside "/", no relative one does. A path holds an
// empty component only last, where a trailing separator leaves it: in
// `root` it counts for nothing ("/a/b/" is the root "/a/b"), in `path` it
// is no name ("/a/" does not lie inside "/a/b", "/a/b/" does).
bool is_inside_root(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace syntria::runtime
