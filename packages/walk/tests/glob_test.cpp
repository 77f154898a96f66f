// Glob semantics of ignore files, checked against git itself: for each row
// a repository holds one .gitignore and the listed paths, and every path's
// verdict must equal `git check-ignore --no-index`. The .gitignore is read
// the way the walker reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "walk/glob.h"
#include "walk/ignore.h"
#include "walk_fixture.h"

namespace syntria {
namespace {

using walk_test::WalkFixture;
namespace fs = std::filesystem;

// What git (or the glob set) says about one path.
std::string verdict_name(GlobHit hit) {
  switch (hit) {
    case GlobHit::None: return "none";
    case GlobHit::Plain: return "ignored";
    case GlobHit::Negated: return "included";
  }
  return "?";
}

// The verdict of a .gitignore at the repository top on `path` (a trailing
// "/" marks a directory): a path below an ignored directory is ignored, as
// neither git nor the walker looks inside one.
GlobHit verdict_of(const GlobSet& set, const std::string& path) {
  const bool is_dir = !path.empty() && path.back() == '/';
  const std::string bare = is_dir ? path.substr(0, path.size() - 1) : path;
  for (std::size_t slash = bare.find('/'); slash != std::string::npos;
       slash = bare.find('/', slash + 1)) {
    if (set.matched(bare.substr(0, slash), true) == GlobHit::Plain) return GlobHit::Plain;
  }
  return set.matched(bare, is_dir);
}

struct OracleRow {
  std::string gitignore;
  std::vector<std::string> paths;
  // The .gitignore is a symbolic link to a file outside the repository
  // holding the text.
  bool linked = false;
};

class GlobOracleTest : public WalkFixture {};

TEST_F(GlobOracleTest, IgnoreFileLinesMatchLikeGit) {
  const std::vector<OracleRow> rows = {
      // comments, blank lines, "\#"
      {"# comment\n\n\\#hash\n", {"#hash", "# comment", "comment", "hash"}},
      // trailing spaces dropped unless escaped
      {"trail   \nkeep\\ \n", {"trail", "keep ", "keep"}},
      // negation, last line wins, "\!"
      {"*.log\n!keep.log\n\\!bang\n", {"a.log", "keep.log", "d/keep.log", "d/b.log", "!bang", "bang"}},
      {"!keep.log\n*.log\n", {"keep.log", "x.log"}},
      // anchoring by a leading or middle slash
      {"/top\nmid/dir\ndoc/*.txt\n",
       {"top", "d/top", "mid/dir", "x/mid/dir", "doc/a.txt", "doc/x/a.txt", "y/doc/a.txt"}},
      // trailing slash: directories only
      {"build/\n", {"build/", "x/build/", "f/build"}},
      // "**" as a whole component, elsewhere a plain "*"
      {"**/deep\na/**/b\nc/**\n", {"deep", "x/y/deep", "a/b", "a/x/y/b", "ab", "c/", "c/x", "c/y/z"}},
      {"x**y\n", {"xy", "xaay", "d/xay", "xa/by"}},
      {"**\n", {"any", "d/deep/file"}},
      // classes: ranges, negation by "!" and "^", POSIX names, "]" first
      {"[a-c]at\n[!x]og\n[^y]ig\n[[:digit:]]n\n[]]z\n",
       {"bat", "dat", "xog", "dog", "yig", "pig", "5n", "an", "]z", "az"}},
      // escapes and "?"
      {"\\*star\nq\\?\n?.txt\n", {"*star", "xstar", "q?", "qa", "a.txt", "ab.txt", "d/a.txt"}},
      // a file cannot be re-included inside an ignored directory
      {"dir/\n!dir/keep\n", {"dir/keep", "dir/other", "dir/"}},
      {"dir/*\n!dir/keep\n", {"dir/keep", "dir/other"}},
      // a broken line matches nothing, the others still apply
      {"[abc\nz\n", {"[abc", "a", "z"}},
      // bytes that are not UTF-8, and a newline in a name
      {"\xff*\na?b\n", {"\xff" "a", "a", "a\nb"}},
      {"q?x\n", {"q/x", "qax"}},
      // lines that hold no glob, directory-only stars, odd stars and classes
      {"/\n!\n\\ \n", {" ", "x"}},
      {"*/\n", {"d/", "f", "d/e/", "d/g"}},
      {"**/\n", {"d/", "f"}},
      {"**a\na/**b\n", {"xa", "a/xb", "a/x/yb"}},
      {"*.[ch]\n[[:upper:]][[:space:]]x\n", {"m.c", "m.h", "m.o", "A x", "a x"}},
      {"a[/]b\n[a-]z\n", {"a/b", "-z", "az", "bz"}},
      {"foo\\\nbar\n", {"foo", "bar"}},
      // CRLF line ends
      {"crlf\r\nother\r\n", {"crlf", "other", "crlf\r"}},
      // braces are ordinary characters, also a lone "{" line
      {"*.{o,a}\n{\n", {"x.o", "x.a", "x.{o,a}", "{", "a,b"}},
      // a byte-order mark before the first line is skipped, elsewhere kept
      {"\xEF\xBB\xBFx.o\n\xEF\xBB\xBFy.o\n", {"x.o", "y.o", "\xEF\xBB\xBFy.o"}},
      // a reversed range holds only its first character, the rest of its
      // class still counts
      {"[z-ab]\n[c-a]\n", {"b", "a", "z", "-", "c", "y"}},
      // a .gitignore that is a symbolic link is not read
      {"x.o\n", {"x.o", "y.o"}, true},
  };
  int index = 0;
  for (const OracleRow& row : rows) {
    const std::string repo = "repo" + std::to_string(index++);
    make(repo + "/");
    git_init(repo);
    if (row.linked) {
      make(repo + ".target", row.gitignore);
      fs::create_symlink("../" + repo + ".target", root_ + "/" + repo + "/.gitignore");
    } else {
      make(repo + "/.gitignore", row.gitignore);
    }
    std::string input;
    for (const std::string& path : row.paths) {
      make(repo + "/" + path);
      input += path.back() == '/' ? path.substr(0, path.size() - 1) : path;
      input += '\0';
    }
    make(repo + ".paths", input);
    const std::vector<std::string> fields = walk_test::split_nul(
        run(repo, "git check-ignore --no-index -v -n -z --stdin < ../" + repo + ".paths; "
                  "[ $? -le 1 ]"));
    ASSERT_EQ(fields.size(), row.paths.size() * 4) << row.gitignore;
    const IgnoreNames names{.dot_ignore = false, .gitignore = true, .git = true};
    const std::shared_ptr<const IgnoreNode> node =
        descend_ignores(nullptr, root_ + "/" + repo, "", names, nullptr);
    ASSERT_NE(node, nullptr);
    const GlobSet& set = node->gitignore;
    for (std::size_t i = 0; i < row.paths.size(); ++i) {
      const std::string& pattern = fields[i * 4 + 2];
      const GlobHit git = fields[i * 4].empty() ? GlobHit::None
                          : (!pattern.empty() && pattern[0] == '!') ? GlobHit::Negated
                                                                    : GlobHit::Plain;
      EXPECT_EQ(verdict_name(verdict_of(set, row.paths[i])), verdict_name(git))
          << "ignore file:\n" << row.gitignore << "path: " << row.paths[i];
    }
  }
}

TEST(GlobSetTest, StrictBuildRejectsBrokenGlobs) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"[abc", "unclosed character class"},
      {"a[!", "unclosed character class"},
      {"[z-a]", "invalid character range"},
      {"[[:nope:]]", "unknown character class name"},
      {"{a,b", "unclosed alternate group"},
      {"{a,{b,c}}", "nested alternate group"},
      {"abc\\", "dangling escape"},
      {"[a\\", "dangling escape"},
  };
  for (const auto& [glob, reason] : rows) {
    const std::vector<std::string> lines = {"fine", glob};
    const auto set = GlobSet::build(lines, /*strict=*/true);
    ASSERT_FALSE(set.has_value()) << glob;
    EXPECT_EQ(set.error(), glob + ": " + reason);
    const auto lenient = GlobSet::build(lines, /*strict=*/false);
    ASSERT_TRUE(lenient.has_value()) << glob;
    EXPECT_EQ(lenient->matched("fine", false), GlobHit::Plain);
  }
}

// Large ignore files (generated ones run to many thousand lines) and absurdly
// long lines: every line that compiles still applies, the last matching line
// still decides, and nothing is written to standard error.
TEST(GlobSetTest, LargeSetsKeepEveryLineAndStayQuiet) {
  std::string many = "*.ts\n";
  for (int i = 0; i < 60000; ++i) many += "**/d*ir" + std::to_string(i) + "/**/*.tmp[0-9]\n";
  many += "!keep.ts\n";
  std::string long_line;
  for (int i = 0; i < 400000; ++i) long_line += "a*";
  struct Row {
    std::string path;
    GlobHit hit;
  };
  const std::vector<std::pair<std::string, std::vector<Row>>> sets = {
      {many,
       {{"a.ts", GlobHit::Plain},
        {"keep.ts", GlobHit::Negated},
        {"x/dir59999/y/z.tmp5", GlobHit::Plain},
        {"x/dir60000/y/z.tmp5", GlobHit::None}}},
      {long_line + "\nx\n", {{"x", GlobHit::Plain}, {"a", GlobHit::None}}},
  };
  for (const auto& [text, rows] : sets) {
    ::testing::internal::CaptureStderr();
    const GlobSet set = GlobSet::from_file_text(text);
    for (const Row& row : rows) {
      EXPECT_EQ(verdict_name(set.matched(row.path, false)), verdict_name(row.hit)) << row.path;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  const std::vector<std::string> strict = {"fine", long_line};
  ::testing::internal::CaptureStderr();
  const auto set = GlobSet::build(strict, /*strict=*/true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().ends_with(": glob too long")) << set.error().substr(0, 40);
}

TEST(GlobSetTest, AlternatesAndOrderOfLines) {
  struct Row {
    std::vector<std::string> lines;
    std::string path;
    bool is_dir;
    GlobHit hit;
  };
  const std::vector<Row> rows = {
      {{"*.{ts,tsx}"}, "src/a.tsx", false, GlobHit::Plain},
      {{"*.{ts,tsx}"}, "src/a.js", false, GlobHit::None},
      {{"{src,lib}/*.c"}, "lib/a.c", false, GlobHit::Plain},
      {{"{src,lib}/*.c"}, "x/lib/a.c", false, GlobHit::None},
      {{"a,b"}, "a,b", false, GlobHit::Plain},
      {{"*.ts", "!*.ts"}, "a.ts", false, GlobHit::Negated},
      {{"!*.ts", "*.ts"}, "a.ts", false, GlobHit::Plain},
      {{"*.ts", "!gen/"}, "gen", true, GlobHit::Negated},
      {{"*.ts", "!gen/"}, "gen", false, GlobHit::None},
      {{"#*.ts", "  "}, "#x.ts", false, GlobHit::None},
  };
  for (const Row& row : rows) {
    const auto set = GlobSet::build(row.lines, /*strict=*/true);
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(verdict_name(set->matched(row.path, row.is_dir)), verdict_name(row.hit))
        << row.lines[0] << " on " << row.path;
  }
}

}  // namespace
}  // namespace syntria
