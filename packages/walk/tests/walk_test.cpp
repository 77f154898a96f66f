// The walker on its own, driven through its visitors: ignore files against
// git's listing of untracked files.
#include "walk/walk.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "walk_fixture.h"

namespace syntria {
namespace {

using walk_test::WalkFixture;
using Paths = std::set<std::string>;

// The regular files `walker` reports, with `strip` taken off their front;
// a path reported twice fails the test.
Paths collect(FileWalker walker, const std::string& strip) {
  std::mutex mutex;
  Paths paths;
  std::move(walker).run([&] {
    return WalkVisitor([&](WalkEntry entry) {
      // An error entry fails the test but is still passed on to the checks below, so one bad entry
      // does not stop the collection.
      EXPECT_NE(entry.kind, WalkEntry::Kind::Error) << entry.error;
      // Only regular files are counted, and directories must return Continue as well so that the
      // walk keeps going.
      if (entry.type != WalkFileType::Regular) return WalkDecision::Continue;
      std::string text = std::move(entry.path);
      // The prefix is cut only where it matches: with strip "<root>/repo/sub/",
      // "<root>/repo/sub/c.txt" becomes "c.txt", the same form git prints when run from repo/sub.
      if (text.compare(0, strip.size(), strip) == 0) text.erase(0, strip.size());
      std::lock_guard lock(mutex);
      // insert reports false for a path already in the set, which is how a duplicate report is
      // caught.
      EXPECT_TRUE(paths.insert(text).second) << "reported twice: " << text;
      return WalkDecision::Continue;
    });
  });
  return paths;
}

class FileWalkerTest : public WalkFixture {};

// The walker's ignore-file handling against git's own listing of the
// untracked, not ignored files, also from a subdirectory as the root.
TEST_F(FileWalkerTest, IgnoreFilesAgreeWithGit) {
  struct Config {
    const char* what;
    std::vector<std::pair<std::string, std::string>> home_files;  // under HOME
    bool separate_git_dir;
  };
  const std::vector<Config> configs = {
      {"core.excludesFile in ~/.gitconfig", {{".gitconfig", "[core]\n\texcludesFile = ~/global\n"},
                                             {"global", "*.glob\n"}}, false},
      {"core.excludesFile quoted, in XDG config",
       {{".config/git/config", "[Core]\n  ExcludesFile = \"~/my global\" ; note\n"},
        {"my global", "*.glob\n"}}, false},
      {"the default XDG ignore file, separate git dir", {{".config/git/ignore", "*.glob\n"}}, true},
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {".gitignore", "*.log\n!keep.log\nbuild/\n/top.txt\n# comment\nspace\\ \n"},
      {"sub/.gitignore", "!*.log\n*.tmp\n"},
      {"deep/er/.gitignore", "/anchored\n*\n!*/\n!*.c\n"},
      {"sub/a.log", ""}, {"sub/b.tmp", ""}, {"sub/c.txt", ""}, {"x.log", ""}, {"keep.log", ""},
      {"build/o.txt", ""}, {"sub/build/o.txt", ""}, {"top.txt", ""}, {"sub/top.txt", ""},
      {"e.excl", ""}, {"sub/e.excl", ""}, {"g.glob", ""}, {"deep/er/anchored", ""},
      {"deep/er/x/anchored", ""}, {"deep/er/x/y.c", ""}, {"deep/er/x/y.h", ""},
      {"space ", ""}, {"space", ""}, {".hidden", ""}, {"odd\nname", ""}, {"bad\xff.c", ""},
  };
  for (const Config& config : configs) {
    SCOPED_TRACE(config.what);
    // A fresh temporary folder and HOME for each config, so home files and git dirs from the
    // previous config cannot leak into this one.
    TearDown();
    SetUp();
    for (const auto& [name, text] : config.home_files) make("home/" + name, text);
    make("repo/");
    run("repo", config.separate_git_dir ? "git init -q --separate-git-dir ../sep ." : "git init -q .");
    // info/exclude belongs to the git dir, which is ../sep when the repository was made with a
    // separate git dir.
    make((config.separate_git_dir ? "sep" : "repo/.git") + std::string("/info/exclude"), "*.excl\n");
    for (const auto& [name, text] : files) make("repo/" + name, text);
    for (const std::string dir : {"", "sub"}) {
      SCOPED_TRACE("root: repo/" + dir);
      const std::string git_dir = dir.empty() ? "repo" : "repo/" + dir;
      const std::vector<std::string> listed =
          walk_test::split_nul(run(git_dir, "git ls-files --others --exclude-standard -z"));
      const Paths expected(listed.begin(), listed.end());
      ASSERT_FALSE(expected.empty());
      WalkOptions options;
      options.root = root_ + "/" + git_dir;
      options.threads = 4;
      options.ignore_files = true;
      // git's listing never contains .git (a directory, or a plain file with a separate git dir),
      // so the walker needs this override for the two sets to be equal.
      const std::vector<std::string> no_git_dir = {"!.git"};
      options.overrides = std::move(GlobSet::build(no_git_dir, true)).value();
      EXPECT_EQ(collect(FileWalker(std::move(options)), root_ + "/" + git_dir + "/"), expected);
    }
  }
}

}  // namespace
}  // namespace syntria
