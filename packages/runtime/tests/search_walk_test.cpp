// The workspace walker end to end: build_file_walker's two configurations,
// the per-entry rules, ignore files inside and outside git repositories
// (the git listing itself is checked in the walker package), odd roots,
// odd names and deep trees, walk errors and early stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/commands/search_walk.h"
#include "walk_fixture.h"

namespace syntria {
namespace {

using walk_test::WalkFixture;
using Paths = std::set<std::string>;
namespace fs = std::filesystem;

// Runs `walker` on a walk thread the way the script search does and returns
// the paths it sends, with `strip` taken off their front.
Paths collect(FileWalker walker, const std::string& strip = "") {
  auto [sender, receiver] = channel<fs::path>();
  std::jthread thread(path_walk_thread, std::move(walker), std::move(sender));
  Paths paths;
  while (auto path = receiver.recv()) {
    std::string text = path->string();
    if (!strip.empty() && text.compare(0, strip.size(), strip) == 0) text.erase(0, strip.size());
    EXPECT_TRUE(paths.insert(text).second) << "reported twice: " << text;
  }
  return paths;
}

// Changes the current directory for the length of a scope.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

class WalkerTest : public WalkFixture {
 protected:
  // A workspace with a file of each kind the filters tell apart.
  void make_workspace(bool git) {
    make("ws/");
    if (git) git_init("ws");
    for (const char* file : {"a.ts", "b.js", ".hidden.ts", ".hid/c.ts", "src/d.ts", "src/e.mts",
                             "node_modules/m.ts", "gen/g.ts", "skip.ts", "ig/i.ts"}) {
      make(std::string("ws/") + file);
    }
    make("ws/.gitignore", "gen/\nskip.ts\n");
    make("ws/.ignore", "ig/\n");
    fs::create_symlink("a.ts", root_ + "/ws/link.ts");
    fs::create_directory_symlink("src", root_ + "/ws/linkdir");
  }

  Paths walk(std::vector<std::string> include, std::vector<std::string> ignore,
             const std::string& rel_root = "ws") {
    auto walker = build_file_walker(root_ + "/" + rel_root, std::move(include), std::move(ignore),
                                    Language::TypeScript);
    EXPECT_TRUE(walker.has_value());
    if (!walker) return {};
    return collect(std::move(walker).value(), root_ + "/" + rel_root + "/");
  }
};

TEST_F(WalkerTest, IncludeAndIgnoreGlobsWithTheEntryRules) {
  struct Row {
    const char* what;
    bool git;
    std::vector<std::string> include, ignore;
    Paths expected;
  };
  const std::vector<Row> rows = {
      {"empty include: the root alone", false, {}, {"*.ts"}, {}},
      {"ts anywhere, a directory ignored", false, {"**/*.ts"}, {"src"},
       {"a.ts", ".hidden.ts", "node_modules/m.ts", "gen/g.ts", "skip.ts"}},
      {"the same glob in include and ignore", false, {"*.ts"}, {"*.ts"}, {}},
      {"match everything bypasses every filter", false, {"**"}, {},
       {"a.ts", "b.js", ".hidden.ts", ".hid/c.ts", "src/d.ts", "src/e.mts", "node_modules/m.ts",
        "gen/g.ts", "skip.ts", "ig/i.ts", ".gitignore", ".ignore"}},
      {"only ! globs, outside a repository", false, {"!node_modules"}, {},
       {"a.ts", ".hidden.ts", "src/d.ts", "src/e.mts", "gen/g.ts", "skip.ts"}},
      {"only ! globs, inside a repository", true, {"!node_modules"}, {},
       {"a.ts", ".hidden.ts", "src/d.ts", "src/e.mts"}},
      {"a plain glob reports a gitignored file", true, {"*.ts"}, {},
       {"a.ts", ".hidden.ts", "src/d.ts", "node_modules/m.ts", "skip.ts"}},
      {"a plain glob on a gitignored directory enters it", true, {"*.ts", "gen"}, {},
       {"a.ts", ".hidden.ts", "src/d.ts", "node_modules/m.ts", "skip.ts", "gen/g.ts"}},
      {"a plain glob on a hidden directory enters it", false, {"*.ts", ".hid"}, {"gen/", "ig"},
       {"a.ts", ".hidden.ts", "src/d.ts", "node_modules/m.ts", "skip.ts", ".hid/c.ts"}},
      {"anchored ignore glob", false, {"**/*.ts"}, {"/src/d.ts", "/m.ts"},
       {"a.ts", ".hidden.ts", "node_modules/m.ts", "gen/g.ts", "skip.ts"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    make_workspace(row.git);
    EXPECT_EQ(walk(row.include, row.ignore), row.expected);
  }
}

TEST_F(WalkerTest, RootsThatAreNotPlainDirectories) {
  make_workspace(false);
  // A file root is reported whatever the globs say, under the path as given.
  const std::string file = root_ + "/ws/b.js";
  for (const auto& include : {std::vector<std::string>{}, std::vector<std::string>{"*.ts"}}) {
    auto walker = build_file_walker(file, include, {"*.js"}, Language::TypeScript);
    ASSERT_TRUE(walker.has_value());
    EXPECT_EQ(collect(std::move(walker).value()), Paths{file});
  }
  // A symbolic link as the root is followed.
  auto linked = build_file_walker(root_ + "/ws/linkdir", {"*.ts"}, {}, Language::TypeScript);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(collect(std::move(linked).value(), root_ + "/ws/linkdir/"), Paths{"d.ts"});
  // Standard input yields nothing and reports nothing.
  ::testing::internal::CaptureStderr();
  auto stdin_walker = build_file_walker("-", {"**"}, {}, Language::TypeScript);
  ASSERT_TRUE(stdin_walker.has_value());
  EXPECT_EQ(collect(std::move(stdin_walker).value()), Paths{});
  // A missing root yields one error line and nothing else.
  auto missing = build_file_walker(root_ + "/nope", {"**"}, {}, Language::TypeScript);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(collect(std::move(missing).value()), Paths{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: " + root_ + "/nope: No such file or directory\n");
}

// A root text with a NUL byte names no path: the system calls would see only
// the part before the NUL (and a directory walk would then list that
// directory again at every level, without end). It is one walk error.
TEST_F(WalkerTest, RootWithANulByteIsOneError) {
  make_workspace(false);
  struct Row {
    std::string root;
    std::vector<std::string> include;
  };
  const std::vector<Row> rows = {
      {root_ + "/ws/a.ts" + std::string(1, '\0') + "x", {}},
      {root_ + "/ws/a.ts" + std::string(1, '\0') + "x", {"*.ts"}},
      {root_ + "/ws" + std::string(1, '\0') + "x", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.include.size());
    ::testing::internal::CaptureStderr();
    auto walker = build_file_walker(row.root, row.include, {}, Language::TypeScript);
    ASSERT_TRUE(walker.has_value());
    EXPECT_EQ(collect(std::move(walker).value()), Paths{});
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind("ERROR: " + row.root + ": ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  }
}

TEST_F(WalkerTest, RelativeRootsLoseOneLeadingDot) {
  make("ws/a.ts");
  make("ws/src/d.ts");
  struct Row {
    std::string cwd, root;
    Paths expected;
  };
  const std::vector<Row> rows = {
      {"ws", ".", {"a.ts", "src/d.ts"}},
      {"ws", "./", {"a.ts", "src/d.ts"}},
      {"ws", "./src", {"src/d.ts"}},
      {".", "ws", {"ws/a.ts", "ws/src/d.ts"}},
      {".", "./ws", {"ws/a.ts", "ws/src/d.ts"}},
      {".", "ws/", {"ws/a.ts", "ws/src/d.ts"}},
      {"ws", "./a.ts", {"a.ts"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.root);
    CurrentDir cwd(root_ + "/" + row.cwd);
    auto walker = build_file_walker(row.root, {"*.ts"}, {}, Language::TypeScript);
    ASSERT_TRUE(walker.has_value());
    EXPECT_EQ(collect(std::move(walker).value()), row.expected);
  }
}

TEST_F(WalkerTest, BrokenGlobsFailOnlyWhenCompiled) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> broken = {
      {{"*.ts"}, {"[abc"}}, {{"src/[z-a]"}, {}}, {{"*.ts"}, {"{a,b"}}, {{"a\\"}, {}}};
  for (const auto& [include, ignore] : broken) {
    auto walker = build_file_walker(root_, include, ignore, Language::TypeScript);
    ASSERT_FALSE(walker.has_value());
    EXPECT_EQ(walker.error(), kFailedToBuildGlobs);
  }
  EXPECT_TRUE(build_file_walker(root_, {}, {"[abc"}, Language::TypeScript).has_value());
}

// Ignore-file layouts whose outcome git does not define (".ignore" files) or
// that lie around the walk root.
TEST_F(WalkerTest, IgnoreFilePrecedence) {
  struct Row {
    const char* what;
    bool git;
    std::vector<std::pair<std::string, std::string>> files;  // under ws/
    std::string root;                                        // below ws/
    Paths expected;
  };
  const std::vector<Row> rows = {
      {".ignore wins over .gitignore in one directory", true,
       {{".gitignore", "x.ts\ny.ts\n"}, {".ignore", "!x.ts\n"}, {"x.ts", ""}, {"y.ts", ""}}, "",
       {"x.ts"}},
      {"the nearer directory wins", true,
       {{".ignore", "x.ts\n"}, {"sub/.gitignore", "!x.ts\n"}, {"x.ts", ""}, {"sub/x.ts", ""}}, "",
       {"sub/x.ts"}},
      {".ignore applies outside a repository, .gitignore does not", false,
       {{".ignore", "x.ts\n"}, {".gitignore", "y.ts\n"}, {"x.ts", ""}, {"y.ts", ""}}, "",
       {"y.ts"}},
      {"ignore files of the root's parents", true,
       {{".gitignore", "sub/g.ts\n"}, {".ignore", "/sub/i.ts\n"}, {"sub/g.ts", ""},
        {"sub/i.ts", ""}, {"sub/k.ts", ""}},
       "sub", {"k.ts"}},
      {"a root inside an ignored directory is walked", true,
       {{".gitignore", "sub/\n"}, {"sub/k.ts", ""}, {"sub/deeper/m.ts", ""}}, "sub",
       {"k.ts", "deeper/m.ts"}},
      {"a re-included hidden directory is entered", true,
       {{".gitignore", "!.hdir/\n"}, {".hdir/x.ts", ""}, {".other/y.ts", ""}, {".h.ts", ""}}, "",
       {".h.ts", ".hdir/x.ts"}},
      {"a nested repository does not see the outer .gitignore", true,
       {{".gitignore", "*.ts\n"}, {"inner/.git/info/exclude", "e.ts\n"}, {"inner/a.ts", ""},
        {"inner/e.ts", ""}, {"b.ts", ""}},
       "", {"inner/a.ts"}},
      {"a .git file leads to info/exclude", false,
       {{".git", "gitdir: ../real\n"}, {"x.ts", ""}, {"y.ts", ""}, {"../real/info/exclude", "x.ts\n"}},
       "", {"y.ts"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    make("ws/");
    if (row.git) git_init("ws");
    for (const auto& [name, text] : row.files) make("ws/" + name, text);
    EXPECT_EQ(walk({"!nothing"}, {}, row.root.empty() ? "ws" : "ws/" + row.root), row.expected);
  }
}

// Ignore files that are symbolic links are not read, so they never lead
// outside the tree; a linked exclude file is.
TEST_F(WalkerTest, LinkedIgnoreFilesAreNotRead) {
  make("ws/");
  git_init("ws");
  for (const char* file : {"a.ts", "b.ts", "c.ts", "sub/d.ts"}) make(std::string("ws/") + file);
  make("outside/ignore", "a.ts\n");
  make("outside/gitignore", "b.ts\n");
  make("outside/exclude", "c.ts\n");
  fs::create_symlink(root_ + "/outside/ignore", root_ + "/ws/.ignore");
  fs::create_symlink(root_ + "/outside/gitignore", root_ + "/ws/sub/.gitignore");
  fs::remove(root_ + "/ws/.git/info/exclude");
  fs::create_symlink(root_ + "/outside/exclude", root_ + "/ws/.git/info/exclude");
  EXPECT_EQ(walk({"!nothing"}, {}), (Paths{"a.ts", "b.ts", "sub/d.ts"}));
}

// A linked worktree's ".git" file names its own git dir, whose "commondir"
// leads to the main repository's info/exclude.
TEST_F(WalkerTest, WorktreeSharesTheMainExcludeFile) {
  make("main/");
  git_init("main");
  run("main", "git -c user.name=t -c user.email=t@t commit -q --allow-empty -m start && "
              "git worktree add -q ../tree 2>/dev/null");
  make("main/.git/info/exclude", "x.ts\n");
  make("tree/x.ts");
  make("tree/y.ts");
  EXPECT_EQ(walk({"!nothing"}, {}, "tree"), Paths{"y.ts"});
}

TEST_F(WalkerTest, DeepTreesAndOddNames) {
  // 300 short levels, then long names until the paths pass PATH_MAX: the
  // walk reports the levels it can reach, one error for the first directory
  // it cannot list, and ends.
  std::vector<std::string> names(300, "d");
  names.resize(316, std::string(250, 'n'));
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(::mkdirat(fd, names[i].c_str(), 0755), 0);
    if (i == 200) ::close(::openat(fd, "f.ts", O_CREAT | O_WRONLY, 0644));
    const int next = ::openat(fd, names[i].c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  make("odd/new\nline.ts");
  make("odd/bad\xff\xfe.ts");
  make("odd/sp ace.ts");
  ::testing::internal::CaptureStderr();
  auto walker = build_file_walker(root_, {"*.ts"}, {}, Language::TypeScript);
  ASSERT_TRUE(walker.has_value());
  const Paths paths = collect(std::move(walker).value(), root_ + "/");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "d/";
  EXPECT_EQ(paths, (Paths{"odd/new\nline.ts", "odd/bad\xff\xfe.ts", "odd/sp ace.ts", deep + "f.ts"}));
  EXPECT_EQ(errors.rfind("ERROR: ", 0), 0u);
  EXPECT_NE(errors.find("File name too long\n"), std::string::npos);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  // Cut the tree into pieces short enough for the fixture to remove.
  std::string from = root_;
  for (std::size_t i = 0; i < names.size(); i += 8) {
    std::string chunk = from;
    for (std::size_t j = i; j < i + 8 && j < names.size(); ++j) chunk += "/" + names[j];
    const std::string to = root_ + "/piece" + std::to_string(i);
    ASSERT_EQ(::rename(chunk.c_str(), to.c_str()), 0);
    from = to;
  }
}

// Ignore files and git's own files that are pipes hold no lines: opening one
// to read would wait for a writer that never comes. Should the walk block
// anyway, the test opens each pipe for writing once to let it go on, and
// fails.
TEST_F(WalkerTest, IgnoreFilesThatArePipesAreNotWaitedFor) {
  struct Row {
    bool git;
    std::string pipe;  // under ws/
  };
  const std::vector<Row> rows = {
      {false, ".ignore"},         {true, ".gitignore"},         {true, "sub/.ignore"},
      {true, ".git/info/exclude"}, {false, "sub/.git"},          {true, "../.ignore"},
      {true, "home/.gitconfig"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pipe);
    TearDown();
    SetUp();
    make("ws/a.ts");
    make("ws/sub/b.ts");
    if (row.git) git_init("ws");
    const std::string pipe =
        row.pipe.starts_with("home/") ? root_ + "/" + row.pipe : root_ + "/ws/" + row.pipe;
    fs::create_directories(fs::path(pipe).parent_path());
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    auto walker = build_file_walker(root_ + "/ws", {"!x"}, {}, Language::TypeScript);
    ASSERT_TRUE(walker.has_value());
    auto paths = std::async(std::launch::async, [&] {
      return collect(std::move(walker).value(), root_ + "/ws/");
    });
    if (paths.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the walk waits on a pipe";
      while (paths.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    EXPECT_EQ(paths.get(), (Paths{"a.ts", "sub/b.ts"}));
  }
}

TEST_F(WalkerTest, UnreadableDirectoryIsReportedAndSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  make("ws/ok.ts");
  make("ws/locked/x.ts");
  ::chmod((root_ + "/ws/locked").c_str(), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(walk({"*.ts"}, {}), Paths{"ok.ts"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: " + root_ + "/ws/locked: Permission denied\n");
  ::chmod((root_ + "/ws/locked").c_str(), 0755);
}

TEST_F(WalkerTest, QuitStopsEveryWorker) {
  for (int i = 0; i < 200; ++i) make("ws/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".ts");
  // A receiver that is gone makes the first send fail; the walk then ends
  // on every worker without visiting the rest.
  std::atomic<int> visits{0};
  auto [sender, receiver] = channel<fs::path>();
  { auto dropped = std::move(receiver); }
  auto walker = build_file_walker(root_ + "/ws", {"*.ts"}, {}, Language::TypeScript);
  ASSERT_TRUE(walker.has_value());
  std::move(walker).value().run([&, &paths = sender] {
    return WalkVisitor([&visits, visitor = make_path_visitor(paths)](WalkEntry entry) mutable {
      ++visits;
      return visitor(std::move(entry));
    });
  });
  EXPECT_LT(visits.load(), 100);
  EXPECT_FALSE(sender.send("x"));
}

TEST(RegularFilePathTest, KeepsOnlyRegularFiles) {
  struct Row {
    WalkEntry::Kind kind;
    WalkFileType type;
    std::string path;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {WalkEntry::Kind::Path, WalkFileType::Regular, "src/a.ts", "src/a.ts"},
      {WalkEntry::Kind::Path, WalkFileType::Regular, "./src/a.ts", "src/a.ts"},
      {WalkEntry::Kind::Path, WalkFileType::Regular, ".//a.ts", "a.ts"},
      {WalkEntry::Kind::Path, WalkFileType::Regular, "././a.ts", "./a.ts"},
      {WalkEntry::Kind::Path, WalkFileType::Regular, "../a.ts", "../a.ts"},
      {WalkEntry::Kind::Path, WalkFileType::Regular, ".a.ts", ".a.ts"},
      {WalkEntry::Kind::Path, WalkFileType::Directory, "./src", std::nullopt},
      {WalkEntry::Kind::Path, WalkFileType::Symlink, "link.ts", std::nullopt},
      {WalkEntry::Kind::Path, WalkFileType::Other, "fifo.ts", std::nullopt},
      {WalkEntry::Kind::Stdin, WalkFileType::Regular, "-", std::nullopt},
  };
  ::testing::internal::CaptureStderr();
  for (const Row& row : rows) {
    WalkEntry entry;
    entry.kind = row.kind;
    entry.type = row.type;
    entry.path = row.path;
    const std::optional<fs::path> path = regular_file_path(std::move(entry));
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, row.expected)
        << row.path;
  }
  WalkEntry error;
  error.kind = WalkEntry::Kind::Error;
  error.path = "gone";
  error.error = "gone: No such file or directory";
  EXPECT_FALSE(regular_file_path(std::move(error)).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: gone: No such file or directory\n");
}

// The rule search's shape of walk: a shared context read by every worker's
// visitor, released by all of them and by the thread once the walk is done.
struct SuffixContext {
  std::string suffix;
};

WalkDecision send_with_suffix(RuleScanVisitor<std::string, SuffixContext>& visitor, WalkEntry entry) {
  const std::optional<fs::path> path = regular_file_path(std::move(entry));
  if (!path || !path->string().ends_with(visitor.context->suffix)) return WalkDecision::Continue;
  return visitor.records.send(path->filename().string()) ? WalkDecision::Continue : WalkDecision::Quit;
}

TEST_F(WalkerTest, RuleWalkThreadReleasesItsContext) {
  for (const char* file : {"a.ts", "b.cts", "sub/c.ts", "sub/d.mts", "sub/e.js"}) {
    make(std::string("ws/") + file);
  }
  auto context = std::make_shared<const SuffixContext>(SuffixContext{".ts"});
  auto walker = build_file_walker(root_ + "/ws", {"!x"}, {}, Language::TypeScript);
  ASSERT_TRUE(walker.has_value());
  auto [sender, receiver] = channel<std::string>();
  auto thread = start_walk_thread(rule_walk_thread<send_with_suffix, std::string, SuffixContext>,
                                  std::move(walker).value(), std::move(sender), context);
  ASSERT_TRUE(thread.has_value());
  Paths names;
  while (auto name = receiver.recv()) names.insert(*name);
  thread->join();
  EXPECT_EQ(names, (Paths{"a.ts", "c.ts"}));
  EXPECT_EQ(context.use_count(), 1);
}

}  // namespace
}  // namespace syntria
