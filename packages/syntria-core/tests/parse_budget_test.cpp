// The budgets of a parse: its memory, counted through tree-sitter's
// allocator, and its work, counted in tree-sitter's progress reports.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "syntria-core/lang/core.h"
#include "syntria-core/node_store.h"
#include "syntria-core/tree_memory.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Puts back the budgets in force when the test began.
class BudgetGuard {
 public:
  ~BudgetGuard() {
    set_parse_budget(parse_);
    set_tree_memory_budget(TreeMemoryBudget{});
  }

 private:
  ParseBudget parse_ = parse_budget();
};

// The texts whose trees outgrow a small memory budget: deep nesting, many
// tiny statements, and a markup document whose embedded script is the large
// part (the main tree is small).
struct MemoryRow {
  const char* label;
  std::string language;
  std::string text;
};

std::vector<MemoryRow> memory_rows() {
  return {
      {"nested flow sequences", "yaml", repeat("[", 20000) + "1" + repeat("]", 20000) + "\n"},
      {"tiny statements", "javascript", repeat("a;", 100000)},
      {"embedded script", "html", "<script>" + repeat("a;", 100000) + "</script>\n"},
  };
}

TEST(ParseMemory, ParseOverItsBudgetFailsWithTheBudgetTextAndReleasesItsMemory) {
  BudgetGuard guard;
  set_tree_memory_budget(TreeMemoryBudget{4 * kMiB, 0});
  for (const MemoryRow& row : memory_rows()) {
    SCOPED_TRACE(row.label);
    const std::size_t before = tree_memory_in_use();
    Expected<ParsedRoot> refused = parse_source_with_injections(row.language, row.text, "a");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the syntax tree needs more memory than the budget of 4 MiB");
    EXPECT_EQ(parse_error_of_text(refused.error()), TreeParseError::OverTreeMemoryBudget);
    // What the cancelled parse held is given back.
    EXPECT_LT(tree_memory_in_use(), before + kMiB);
    // The next parse is served.
    EXPECT_TRUE(parse_source_with_injections(row.language, "x", "b").has_value());
  }
  // Within a budget that fits them, the same texts parse.
  set_tree_memory_budget(TreeMemoryBudget{512 * kMiB, 0});
  for (const MemoryRow& row : memory_rows()) {
    EXPECT_TRUE(parse_source_with_injections(row.language, row.text, "a").has_value()) << row.label;
  }
}

TEST(ParseMemory, ParsesAreRefusedWhileTheProcessTreesFillTheirBudget) {
  BudgetGuard guard;
  Expected<SyntaxTree, TreeParseError> held = parse_source(repeat("a;", 50000), Language::JavaScript);
  ASSERT_TRUE(held.has_value());
  set_tree_memory_budget(TreeMemoryBudget{0, tree_memory_in_use() - kMiB});
  Expected<SyntaxTree, TreeParseError> refused = parse_source("a;", Language::JavaScript);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), TreeParseError::OverProcessMemoryBudget);
  EXPECT_EQ(parse_error_string(refused.error()),
            "the syntax trees in memory take more than the budget of " +
                std::to_string(tree_memory_budget().process / kMiB) + " MiB");
  // Once the held tree is dropped there is room again.
  { SyntaxTree dropped = std::move(*held); }
  EXPECT_TRUE(parse_source("a;", Language::JavaScript).has_value());
}

// A tree made on one thread and dropped on another leaves the process
// count where it was.
TEST(ParseMemory, FreesOnAnotherThreadAreCounted) {
  const std::size_t before = tree_memory_in_use();
  std::optional<SyntaxTree> tree;
  std::thread([&] { tree.emplace(*parse_source(repeat("a;", 50000), Language::JavaScript)); }).join();
  const std::size_t holding = tree_memory_in_use();
  EXPECT_GT(holding, before + 8 * kMiB);
  std::thread([&] { tree.reset(); }).join();
  EXPECT_LT(tree_memory_in_use(), before + kMiB);
}

// The reports tree-sitter gives while it parses `text`, counted with a
// parser of its own exactly as parse_source sets one up.
std::uint64_t progress_reports(const std::string& text, Language language) {
  const TSLanguage* grammar = language_grammar(language);
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, grammar);
  std::uint64_t reports = 0;
  struct Read {
    const std::string* text;
  } read{&text};
  TSInput input{&read,
                [](void* payload, std::uint32_t at, TSPoint, std::uint32_t* length) -> const char* {
                  const std::string& all = *static_cast<Read*>(payload)->text;
                  if (at >= all.size()) {
                    *length = 0;
                    return "";
                  }
                  *length = static_cast<std::uint32_t>(all.size() - at);
                  return all.data() + at;
                },
                TSInputEncodingUTF8, nullptr};
  TSParseOptions options{&reports, [](TSParseState* state) {
                           ++*static_cast<std::uint64_t*>(state->payload);
                           return false;
                         }};
  TSTree* tree = ts_parser_parse_with_options(parser, nullptr, input, options);
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  ts_language_delete(grammar);
  return reports;
}

// The work budget cuts a parse at a count of parser operations, so the
// same text is cut, or not, on every run whatever the machine's speed: with
// a budget of exactly the reports it needs it parses, with one
// millisecond's worth less it fails. The processor-time backstop is set far
// away so that only the count decides.
TEST(ParseBudget, TheCutDependsOnTheCountOfParserWork) {
  BudgetGuard guard;
  struct Row {
    const char* label;
    Language language;
    std::string text;
  };
  const Row rows[] = {
      {"statements", Language::JavaScript, repeat("a;", 5000)},
      {"nested flow sequences", Language::Yaml, repeat("[", 3000) + "1" + repeat("]", 3000)},
      {"error recovery", Language::Cpp, repeat("a<", 3000)},
      {"unclosed comments", Language::Swift, repeat("/*", 200)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::uint64_t reports = progress_reports(row.text, row.language);
    ASSERT_GT(reports, 2 * kProgressReportsPerMs);
    const auto enough_ms = static_cast<std::uint32_t>((reports + kProgressReportsPerMs - 1) / kProgressReportsPerMs);
    const auto short_ms = static_cast<std::uint32_t>((reports - 1) / kProgressReportsPerMs);
    for (int run = 0; run < 3; ++run) {
      set_parse_budget(ParseBudget{enough_ms, 0, 1000});
      EXPECT_TRUE(parse_source(row.text, row.language).has_value());
      set_parse_budget(ParseBudget{short_ms, 0, 1000});
      Expected<SyntaxTree, TreeParseError> cut = parse_source(row.text, row.language);
      ASSERT_FALSE(cut.has_value());
      EXPECT_EQ(parse_error_string(cut.error()), "general error when tree-sitter fails to parse.");
    }
  }
}

// The budget grows with the text: base plus the share of each MiB.
TEST(ParseBudget, AllowanceIsTheBudgetAtTheCalibratedRate) {
  BudgetGuard guard;
  set_parse_budget(ParseBudget{10000, 5000, 4});
  EXPECT_EQ(parse_progress_allowance(0), 10000 * kProgressReportsPerMs);
  EXPECT_EQ(parse_progress_allowance(2 * kMiB), 20000 * kProgressReportsPerMs);
}

}  // namespace
}  // namespace syntria
