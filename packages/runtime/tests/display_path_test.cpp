// The workspace-relative paths that records show.
#include <gtest/gtest.h>

#include "runtime/commands/match_record.h"

namespace syntria::runtime {
namespace {

TEST(DisplayPath, RootComponentsComeOffTheFront) {
  struct Row {
    const char* path;
    const char* root;
    const char* shown;
  };
  const Row rows[] = {
      {"/w/src/a.ts", "/w", "src/a.ts"},
      {"/w/src/a.ts", "/w/", "src/a.ts"},
      {"/w/src/a.ts", "//w//", "src/a.ts"},
      {"w/src/a.ts", "w", "src/a.ts"},
      {"w/src/a.ts", "./w", "w/src/a.ts"},  // the walk drops the leading "./"
      {"src/a.ts", ".", "src/a.ts"},
      {"w/x/a.ts", "w/./x", "a.ts"},
      // Compared by component, not as text.
      {"/wide/a.ts", "/w", "/wide/a.ts"},
      {"/w/a.ts", "/w/a.ts", ""},
      {"/w/a.ts", "", "/w/a.ts"},
      // Invalid UTF-8: one U+FFFD per maximal ill-formed part.
      {"/w/a\xFF.ts", "/w", "a\xEF\xBF\xBD.ts"},
      {"/w/\xE2\x82.ts", "/w", "\xEF\xBF\xBD.ts"},
      {"/w/\xF0\x80.ts", "/w", "\xEF\xBF\xBD\xEF\xBF\xBD.ts"},
      {"/w/\xED\xA0\x80", "/w", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/w/\xC3\xA9\xF0\x9F\x98\x80", "/w", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"/x\xC0/a", "/w", "/x\xEF\xBF\xBD/a"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(display_path(row.path, row.root), row.shown) << row.path << " " << row.root;
  }
}

}  // namespace
}  // namespace syntria::runtime
