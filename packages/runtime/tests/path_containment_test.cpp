// The containment check of workspace paths: a table of the shapes callers
// pass, and every short path and root against a plain split on "/".
#include "runtime/path_containment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace syntria::runtime {
namespace {

TEST(PathContainment, InsideRootByComponents) {
  struct Row {
    const char* path;
    const char* root;
    bool inside;
  };
  const Row rows[] = {
      {"/a/b/c.py", "/a/b", true},   {"/a/b", "/a/b", true},        {"/a/bc/d.py", "/a/b", false},
      {"/a/c.py", "/a/b", false},    {"/x/y.py", "/", true},        {"/a", "/a/b", false},
      {"/a/b.py", "/a/b", false},    {"/", "/", true},              {"/", "/a", false},
      // A trailing separator: nothing in the root, no name in the path.
      {"/a/b/c.py", "/a/b/", true},  {"/a/bc", "/a/b/", false},     {"/a/b", "/a/b/", true},
      {"/a/b/", "/a/b", true},       {"/a/b/", "/a/b/", true},      {"/a/", "/a/b", false},
      {"/a/", "/a/b/", false},
      // Repeated separators count once; "." and ".." are names like others.
      {"/a//b/c.py", "/a/b", true},  {"/a/b", "/a//b//", true},     {"/a/./b", "/a/b", false},
      {"/a/b/../c", "/a/b", true},
      // Relative paths and roots.
      {"a/b", "/", false},           {"/a/b", "a", false},          {"a/b", "a", true},
      {"a", "a/", true},             {"ab", "a", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_inside_root(row.path, row.root), row.inside) << row.path << " in " << row.root;
  }
}

// The components of `path` split on "/": "/" for a leading separator, then
// the names between separators, empty ones dropped.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> components;
  if (path.starts_with('/')) components.push_back("/");
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) components.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return components;
}

TEST(PathContainment, AgreesWithASplitOnSeparatorsForEveryShortPath) {
  std::vector<std::string> texts{""};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() < 5) {
      for (char c : {'/', 'a', 'b'}) texts.push_back(texts[i] + c);
    }
  }
  for (const std::string& path : texts) {
    const std::vector<std::string_view> names = split_components(path);
    for (const std::string& root : texts) {
      const std::vector<std::string_view> prefix = split_components(root);
      const bool inside = prefix.size() <= names.size() &&
                          std::equal(prefix.begin(), prefix.end(), names.begin());
      ASSERT_EQ(is_inside_root(path, root), inside) << "[" << path << "] in [" << root << "]";
    }
  }
}

}  // namespace
}  // namespace syntria::runtime
