// The per-file rule scan's own tests: which files it takes, and a file
// reached through a symbolic link that leaves the workspace.
#include "runtime/commands/rule_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "json/reader.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/deserialize_env.h"
#include "walk_fixture.h"

namespace syntria::runtime {
namespace {

TEST(RuleScan, InsideRootByComponents) {
  struct Row {
    const char* path;
    const char* root;
    bool inside;
  };
  const Row rows[] = {
      {"/a/b/c.py", "/a/b", true}, {"/a/b", "/a/b", true}, {"/a/bc/d.py", "/a/b", false},
      {"/a/c.py", "/a/b", false},  {"/x/y.py", "/", true}, {"/a", "/a/b", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_inside_root(row.path, row.root), row.inside) << row.path;
}

TEST(RuleScan, LanguageExtensions) {
  struct Row {
    const char* path;
    Language language;
    bool taken;
  };
  const Row rows[] = {
      {"src/a.py", Language::Python, true},      {"src/a.PY", Language::Python, false},
      {"src/.py", Language::Python, false},      {"src/a.", Language::Python, false},
      {"src/a.py.txt", Language::Python, false}, {"src/a.pyi", Language::Python, true},
      {"x/makefile", Language::Make, false},     {"x/rules.makefile", Language::Make, true},
      {"x/b.mk", Language::Make, true},          {"..", Language::Python, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(has_language_extension(row.path, row.language), row.taken) << row.path;
  }
}

class RuleScanFiles : public walk_test::WalkFixture {};

TEST_F(RuleScanFiles, AFileOutsideTheRootThroughALinkIsSkipped) {
  make("w/in.py", "x = 1\n");
  make("outside/out.py", "x = 2\n");
  ASSERT_EQ(::symlink((root_ + "/outside").c_str(), (root_ + "/w/link").c_str()), 0);
  PreparedRuleSpec spec;
  spec.rule = rule_from_json(json::parse(R"({"kind":"integer"})").value()).value();
  auto rule = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::Python});
  ASSERT_TRUE(rule);
  ScanContext context{root_ + "/w", "python",
                      std::make_shared<const PreparedRule>(std::move(*rule)), Language::Python};
  auto inside = scan_file_records(context, root_ + "/w/in.py");
  ASSERT_TRUE(inside);
  ASSERT_EQ(inside->size(), 1u);
  EXPECT_EQ((*inside)[0].path, "in.py");
  EXPECT_EQ((*inside)[0].text, "1");
  EXPECT_FALSE(scan_file_records(context, root_ + "/w/link/out.py"));
  // A directory whose name only begins with the root's name is outside.
  make("w2/x.py", "x = 3\n");
  EXPECT_FALSE(scan_file_records(context, root_ + "/w2/x.py"));
}

}  // namespace
}  // namespace syntria::runtime
