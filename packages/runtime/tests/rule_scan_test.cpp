// The per-file rule scan's own tests: which files it takes, a file reached
// through a symbolic link that leaves the workspace, and that skipping the
// files that cannot match changes no record.
#include "runtime/commands/rule_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "runtime/commands/match_record_text.h"
#include "runtime/scripting/extensions/fs.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "walk/channel.h"
#include "walk_fixture.h"

namespace syntria::runtime {
namespace {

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

// The records of `path` as JSON texts; a skipped file has none.
std::vector<std::string> record_texts(const ScanContext& context, const std::filesystem::path& path) {
  std::vector<std::string> texts;
  if (auto records = scan_file_records(context, path)) {
    for (MatchRecord& record : *records) texts.push_back(json::to_string(match_record_to_json(std::move(record))));
  }
  return texts;
}

// Every `stride`-th file of `language` below `root` in path order of those
// up to 32 KiB, at most `limit` of them.
std::vector<std::filesystem::path> sample_files(const std::filesystem::path& root, Language language,
                                                std::size_t stride, std::size_t limit) {
  std::vector<std::filesystem::path> all;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; it != end; it.increment(error)) {
    if (error) break;
    if (it->is_regular_file(error) && has_language_extension(it->path(), language) &&
        it->file_size(error) <= 32 * 1024) {
      all.push_back(it->path());
    }
  }
  std::sort(all.begin(), all.end());
  std::vector<std::filesystem::path> sample;
  for (std::size_t i = 0; i < all.size() && sample.size() < limit; i += stride) sample.push_back(all[i]);
  return sample;
}

TEST(RuleScanSkipping, RecordsAreTheSameWithAndWithoutSkippingOverRealFiles) {
  struct Row {
    const char* root;
    Language language;
    const char* rule;
    const char* constraints;
  };
  const std::string deps = std::string(SYNTRIA_SOURCE_DIR) + "/deps/node_modules";
  const Row rows[] = {
      {"/usr/lib/python3.11", Language::Python, R"J({"pattern":"isinstance($A, $B)"})J", ""},
      {"/usr/lib/python3.11", Language::Python,
       R"J({"any":[{"pattern":"print($$$)"},{"pattern":"len($A)"}]})J", ""},
      {"/usr/lib/python3.11", Language::Python,
       R"J({"pattern":"self.$A","inside":{"kind":"class_definition","stopBy":"end"}})J", ""},
      {"/usr/lib/python3.11", Language::Python, R"J({"pattern":"$F($A)"})J",
       R"J({"F":{"regex":"^assert"}})J"},
      {"/usr/include", Language::C, R"J({"pattern":"memcpy($A, $B, $C)"})J", ""},
      {"/usr/include", Language::C, R"J({"kind":"identifier","regex":"^__attr"})J", ""},
      {"/usr/include", Language::C,
       R"J({"pattern":{"context":"sizeof(int)","strictness":"template"}})J", ""},
      {deps.c_str(), Language::JavaScript, R"J({"pattern":"require($A)"})J", ""},
      {deps.c_str(), Language::Markdown, R"J({"regex":"tree-sitter"})J", ""},
  };
  std::size_t skipped = 0;
  std::size_t with_records = 0;
  for (const Row& row : rows) {
    PreparedRuleSpec spec;
    spec.rule = rule_from_json(json::parse(row.rule).value()).value();
    if (*row.constraints) spec.constraints = rule_map_from_json(json::parse(row.constraints).value()).value();
    auto rule = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), row.language});
    ASSERT_TRUE(rule) << row.rule;
    auto shared = std::make_shared<const PreparedRule>(std::move(*rule));
    const std::string language(language_aliases(row.language).front());
    ScanContext skipping{row.root, language, shared, row.language,
                         prepared_rule_text_requirement(*shared, row.language)};
    ScanContext parsing{row.root, language, shared, row.language, prepared_rule_text_requirement(*shared), false};
    ASSERT_FALSE(skipping.requirement.requires_nothing()) << row.rule;
    for (const std::filesystem::path& path : sample_files(row.root, row.language, 17, 30)) {
      std::vector<std::string> parsed = record_texts(parsing, path);
      EXPECT_EQ(record_texts(skipping, path), parsed) << row.rule << " " << path;
      with_records += !parsed.empty();
      std::ifstream in(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      skipped += !skipping.requirement.may_match(text);
    }
  }
  EXPECT_GT(with_records, 10u);
  EXPECT_GT(skipped, 50u);
}

// The messages of a whole search, as they come.
std::vector<std::string> search_messages_in_order(const std::string& root,
                                                  const std::vector<std::string>& include,
                                                  std::shared_ptr<const ScanContext> context) {
  auto walker = build_file_walker(root, include, {}, context->language);
  EXPECT_TRUE(walker);
  auto [sender, receiver] = channel<FileRecords>();
  std::thread thread(rule_scan_thread, std::move(*walker), std::move(sender), std::move(context));
  std::vector<std::string> messages;
  while (auto message = receiver.recv()) messages.push_back(std::move(*message));
  thread.join();
  return messages;
}

// The same sorted: files of several walk workers come in no fixed order.
std::vector<std::string> search_messages(const std::string& root, const std::vector<std::string>& include,
                                         std::shared_ptr<const ScanContext> context) {
  std::vector<std::string> messages = search_messages_in_order(root, include, std::move(context));
  std::sort(messages.begin(), messages.end());
  return messages;
}

// A search whose requirement skips files walks first and parses the files
// let through afterwards: its messages are those of the search that parses
// every file as the walk meets it.
TEST(RuleScanSearch, ParsingAfterTheWalkSendsTheSameMessages) {
  struct Row {
    const char* root;
    std::vector<std::string> include;
    Language language;
    const char* rule;
  };
  const Row rows[] = {
      {"/usr/include/linux", {"**/*.h"}, Language::C, R"J({"pattern":"memcpy($A, $B, $C)"})J"},
      {"/usr/include/tcl8.6", {"**/*.h"}, Language::C, R"J({"pattern":"memcpy($A, $B, $C)"})J"},
      {"/usr/include/x86_64-linux-gnu", {"**/*.h"}, Language::C,
       R"J({"any":[{"pattern":"strlen($A)"},{"regex":"^__attribute"}]})J"},
      {"/usr/lib/python3.11", {"**/*.py"}, Language::Python, R"J({"pattern":"isinstance($A, $B)"})J"},
      {"/usr/lib/python3.11/json/decoder.py", {}, Language::Python, R"J({"pattern":"isinstance($A, $B)"})J"},
  };
  std::size_t messages = 0;
  for (const Row& row : rows) {
    if (!std::filesystem::exists(row.root)) continue;
    PreparedRuleSpec spec;
    spec.rule = rule_from_json(json::parse(row.rule).value()).value();
    auto rule = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), row.language});
    ASSERT_TRUE(rule) << row.rule;
    auto shared = std::make_shared<const PreparedRule>(std::move(*rule));
    const std::string language(language_aliases(row.language).front());
    auto skipping = std::make_shared<const ScanContext>(ScanContext{
        row.root, language, shared, row.language, prepared_rule_text_requirement(*shared, row.language)});
    auto parsing = std::make_shared<const ScanContext>(
        ScanContext{row.root, language, shared, row.language, TextRequirement(), false});
    ASSERT_FALSE(skipping->requirement.requires_nothing());
    std::vector<std::string> expected = search_messages(row.root, row.include, parsing);
    EXPECT_EQ(search_messages(row.root, row.include, skipping), expected) << row.rule;
    messages += expected.size();
  }
  EXPECT_GT(messages, 100u);
}

// A search whose reader is gone ends without parsing what it let through.
TEST(RuleScanSearch, ASearchWithoutReaderEnds) {
  PreparedRuleSpec spec;
  spec.rule = rule_from_json(json::parse(R"J({"pattern":"isinstance($A, $B)"})J").value()).value();
  auto rule = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::Python});
  ASSERT_TRUE(rule);
  auto shared = std::make_shared<const PreparedRule>(std::move(*rule));
  auto context = std::make_shared<const ScanContext>(
      ScanContext{"/usr/lib/python3.11", "python", shared, Language::Python,
                  prepared_rule_text_requirement(*shared, Language::Python)});
  auto walker = build_file_walker("/usr/lib/python3.11", {"**/*.py"}, {}, Language::Python);
  ASSERT_TRUE(walker);
  auto [sender, receiver] = channel<FileRecords>();
  { Receiver<FileRecords> dropped = std::move(receiver); }
  rule_scan_thread(std::move(*walker), std::move(sender), std::move(context));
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

// A file's records sent in pieces join, comma between pieces, into the text
// of its records written at once, for a file of a few records and one of
// megabytes; and no piece holds much more memory than its text, the weight
// the channel's bound counts.
TEST_F(RuleScanFiles, RecordPiecesJoinIntoTheFileRecordsText) {
  std::string large;
  for (int i = 0; i < 6000; ++i) large += "v" + std::to_string(i) + " = f(w, '\u00e9');\n";
  make("w/small.js", "a = b;\n");
  make("w/large.js", large);
  PreparedRuleSpec spec;
  spec.rule = rule_from_json(json::parse(R"({"kind":"identifier"})").value()).value();
  auto rule = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::JavaScript});
  ASSERT_TRUE(rule);
  ScanContext context{root_ + "/w", "javascript",
                      std::make_shared<const PreparedRule>(std::move(*rule)), Language::JavaScript};
  for (const char* name : {"small.js", "large.js"}) {
    const std::string path = root_ + "/w/" + name;
    auto records = scan_file_records(context, path);
    ASSERT_TRUE(records && !records->empty()) << name;
    auto matches = scan_file_matches(context, path);
    ASSERT_TRUE(matches) << name;
    auto [sender, receiver] = channel<FileRecords>();
    EXPECT_TRUE(send_file_records(sender, std::move(*matches), context.language_text));
    { auto gone = std::move(sender); }
    std::string joined;
    while (std::optional<FileRecords> piece = receiver.recv()) {
      EXPECT_LE(piece->capacity(), 2 * piece->size() + 15) << name;
      joined += (joined.empty() ? "" : ",") + *piece;
    }
    EXPECT_EQ(joined, match_records_text(*records)) << name;
  }
}

// A file whose scan passes the work budget of its text (lowered here) is
// skipped with one line on standard error naming it, and sends nothing,
// also when its records would have started to go out before the cut; the
// file scanned next is answered in full. Rows: a utility reaching nthChild
// lists nested five deep over a call of 24 arguments; identifiers of a
// file of megabytes of records.
TEST_F(RuleScanFiles, AFilePastItsWorkBudgetIsSkipped) {
  std::string wide = "f(";
  for (int i = 0; i < 24; ++i) wide += std::string(i ? ", " : "") + (i % 2 ? "x" : "1");
  wide += ");\n";
  std::string large;
  for (int i = 0; i < 6000; ++i) large += "v" + std::to_string(i) + " = f(w, 1);\n";
  make("w/wide.js", wide);
  make("w/large.js", large);
  make("w/small.js", "a = b;\n");
  std::string nested = R"({"any":[{"kind":"number"},{"matches":"U"}]})";
  for (int i = 0; i < 5; ++i) nested = R"({"nthChild":{"position":"n","ofRule":)" + nested + "}}";
  struct Row {
    const char* file;
    std::string rule;
    std::string utils;
  };
  const Row rows[] = {
      {"wide.js", R"({"matches":"U"})", R"({"U":{"nthChild":{"position":1,"ofRule":)" + nested + "}}}"},
      {"large.js", R"({"kind":"identifier"})", "{}"},
  };
  const WorkBudgetSize saved = work_budget_size();
  for (const Row& row : rows) {
    PreparedRuleSpec spec;
    spec.rule = rule_from_json(json::parse(row.rule).value()).value();
    spec.utils = rule_map_from_json(json::parse(row.utils).value()).value();
    auto rule = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::JavaScript});
    ASSERT_TRUE(rule);
    ScanContext context{root_ + "/w", "javascript", std::make_shared<const PreparedRule>(std::move(*rule)),
                        Language::JavaScript};
    const std::string path = root_ + "/w/" + row.file;
    // Three fifths of what the scan needs: the large file is cut past its
    // first megabyte of records.
    auto probe = scan_file_matches(context, path);
    ASSERT_TRUE(probe && probe->root);
    WorkBudget unlimited;
    RuleMatchIter scan(probe->root->main().root_node(), *context.rule, *probe->root, &unlimited);
    while (next_scan_match(scan)) {
    }
    set_work_budget_size(WorkBudgetSize{(~std::uint64_t{0} - unlimited.left()) * 3 / 5, 0});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(scan_file_records(context, path)) << row.file;
    auto matches = scan_file_matches(context, path);
    ASSERT_TRUE(matches) << row.file;
    auto [sender, receiver] = channel<FileRecords>();
    EXPECT_TRUE(send_file_records(sender, std::move(*matches), context.language_text));
    { auto gone = std::move(sender); }
    EXPECT_FALSE(receiver.recv()) << row.file;
    const std::string line = std::string("ERROR: ") + row.file + ": skipped, the search passed its work budget\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
    auto next = scan_file_records(context, root_ + "/w/small.js");
    EXPECT_TRUE(next && next->size() == (row.utils == "{}" ? 2u : 0u)) << row.file;
    // With the service's budget the same file is answered, its records sent
    // in full (those of the large file after a scan to its end).
    set_work_budget_size(saved);
    auto records = scan_file_records(context, path);
    ASSERT_TRUE(records) << row.file;
    EXPECT_EQ(records->size(), row.utils == "{}" ? 18000u : 1u) << row.file;
    matches = scan_file_matches(context, path);
    ASSERT_TRUE(matches);
    auto [all_sender, all_receiver] = channel<FileRecords>();
    EXPECT_TRUE(send_file_records(all_sender, std::move(*matches), context.language_text));
    { auto gone = std::move(all_sender); }
    std::string joined;
    while (std::optional<FileRecords> piece = all_receiver.recv()) joined += (joined.empty() ? "" : ",") + *piece;
    EXPECT_EQ(joined, match_records_text(*records)) << row.file;
  }
  set_work_budget_size(saved);
}

// The root and file paths as the walk and a request write them: each form
// reads the same file; a path through a link (which the walk never enters)
// is not read.
TEST_F(RuleScanFiles, RootAndPathForms) {
  make("w/in.py", "x = 1\n");
  make("w/sub/in2.py", "x = 2\n");
  ASSERT_EQ(::symlink((root_ + "/w/sub").c_str(), (root_ + "/w/inlink").c_str()), 0);
  PreparedRuleSpec spec;
  spec.rule = rule_from_json(json::parse(R"({"kind":"integer"})").value()).value();
  auto rule = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::Python});
  ASSERT_TRUE(rule);
  auto shared = std::make_shared<const PreparedRule>(std::move(*rule));
  struct Row {
    std::string root;
    std::string path;
    bool read;
  };
  const Row rows[] = {
      {root_ + "/w", root_ + "/w/in.py", true},
      {root_ + "/w/", root_ + "/w/in.py", true},
      {root_ + "/w//", root_ + "/w//in.py", true},
      {root_ + "/w/in.py", root_ + "/w/in.py", true},
      {root_ + "/w", root_ + "/w/./in.py", true},
      {root_ + "/w", root_ + "/w/sub/../in.py", true},
      {root_ + "/w", root_ + "/w/sub/in2.py", true},
      // Resolved component by component only where reads may follow links.
      {root_ + "/w", root_ + "/w/inlink/in2.py", !scripting::workspace_reads_refuse_links()},
      {root_ + "/w", root_ + "/w/missing.py", false},
      {root_ + "/w", root_ + "/wx/in.py", false},
  };
  for (const Row& row : rows) {
    ScanContext context{row.root, "python", shared, Language::Python};
    auto records = scan_file_records(context, row.path);
    EXPECT_EQ(records.has_value(), row.read) << row.root << " " << row.path;
    if (records && row.read) {
      EXPECT_EQ(records->size(), 1u) << row.path;
    }
  }
}

// A directory of no more files than one walk worker visits at a time is
// answered in listing order, as by the search that parses as it walks,
// whatever the sizes of the files the requirement lets through.
TEST_F(RuleScanFiles, ASmallWorkspaceAnswersInListingOrder) {
  for (const char* name : {"a.py", "b.py", "c.py", "d.py", "e.py", "f.py"}) make(std::string("w/") + name);
  // Sizes fall along the listing order: parsed at once on several threads,
  // the smallest would come first.
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(root_ + "/w")) {
    listed.push_back(entry.path().filename().string());
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    std::string text = "isinstance(a, b)\n";
    for (std::size_t line = 0; line < (listed.size() - i) * 3000; ++line) text += "x = 1\n";
    make("w/" + listed[i], text);
  }
  PreparedRuleSpec spec;
  spec.rule = rule_from_json(json::parse(R"J({"pattern":"isinstance($A, $B)"})J").value()).value();
  auto rule = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::Python});
  ASSERT_TRUE(rule);
  auto shared = std::make_shared<const PreparedRule>(std::move(*rule));
  const std::string root = root_ + "/w";
  auto skipping = std::make_shared<const ScanContext>(ScanContext{
      root, "python", shared, Language::Python, prepared_rule_text_requirement(*shared, Language::Python)});
  auto parsing =
      std::make_shared<const ScanContext>(ScanContext{root, "python", shared, Language::Python, TextRequirement(), false});
  ASSERT_FALSE(skipping->requirement.requires_nothing());
  const std::vector<std::string> expected = search_messages_in_order(root, {"**/*.py"}, parsing);
  ASSERT_EQ(expected.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_NE(expected[i].find("\"path\":\"" + listed[i] + "\""), std::string::npos) << i << ": " << expected[i];
  }
  EXPECT_EQ(search_messages_in_order(root, {"**/*.py"}, skipping), expected);
}

}  // namespace
}  // namespace syntria::runtime
