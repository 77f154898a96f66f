// Rules whose answer at a node depends on its siblings, its line or its
// surroundings: nthChild (with and without ofRule) over lists of 100,000
// elements, range over a one-line file of a megabyte, and unfiltered
// ancestor searches over such a list, each answering at once; and these
// rules and searches below every node against the plain matcher over random
// texts with multi-byte characters and unfinished statements, alone and
// within one scan, also over several trees and out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "rule_reference.h"
#include "rule_support.h"
#include "syntria-core/node_store.h"

namespace syntria {
namespace {

using testing::doc;
using testing::fresh_env;

PreparedRule prepare(std::string_view rule, std::string_view utils = {}) {
  PreparedRuleSpec spec;
  spec.rule = doc(rule);
  if (!utils.empty()) spec.utils = testing::rule_map(utils);
  auto prepared = build_prepared_rule(spec, fresh_env(Language::JavaScript));
  EXPECT_TRUE(prepared.has_value()) << rule;
  return std::move(*prepared);
}

ParsedRoot parse_root(std::string text) {
  auto root = parse_source_with_injections("javascript", std::move(text), "test.js");
  EXPECT_TRUE(root.has_value());
  return std::move(*root);
}

// The start bytes of the nodes a findAllByRule scan reports, in order.
std::vector<std::uint32_t> scan_starts(const PreparedRule& rule, const ParsedRoot& root) {
  RuleMatchIter iter(root.main().root_node(), rule, root);
  std::vector<std::uint32_t> starts;
  while (auto id = next_match_node_id(iter))
    starts.push_back(static_cast<std::uint32_t>(node_info_by_id(root, *id)->start_byte));
  return starts;
}

// `[1, x, 1, x, ...]` with n elements: element i starts at byte 5 + 3 i.
std::string wide_list(int n) {
  std::string text = "x = [";
  for (int i = 0; i < n; ++i) text += i % 2 == 0 ? "1, " : "x, ";
  return text + "];";
}

TEST(WideTextRules, SiblingRulesOverAWideListAnswerAtOnce) {
  constexpr int kWidth = 100000;
  const ParsedRoot root = parse_root(wide_list(kWidth));
  auto element = [](int i) { return static_cast<std::uint32_t>(5 + 3 * i); };
  struct Row {
    const char* rule;
    std::vector<int> elements;  // the matches, as element numbers; -1 for the `x` before the list
  };
  const std::vector<Row> rows = {
      // Numbers are the elements 0, 2, 4, ...: the third number is element 4.
      {R"({"kind":"number","nthChild":{"position":3,"ofRule":{"kind":"number"}}})", {4}},
      {R"({"nthChild":{"position":2,"ofRule":{"kind":"number"},"reverse":true}})", {kWidth - 4}},
      {R"({"kind":"identifier","nthChild":{"position":"-n+2","ofRule":{"pattern":"x"}}})", {-1, 1, 3}},
      {R"({"nthChild":{"position":2,"reverse":true},"inside":{"kind":"array"}})", {kWidth - 2}},
      {R"({"kind":"number","nthChild":50001})", {50000}},
      // ofRule with a search, and ofRule binding a capture: every element is
      // outside the program's own children; the first binds $A to `1`.
      {R"({"kind":"number","nthChild":{"position":3,"ofRule":{"not":{"inside":{"kind":"program"}}}}})", {2}},
      {R"({"kind":"number","nthChild":{"position":3,"ofRule":{"pattern":"$A"}}})", {4}},
      {R"({"nthChild":{"position":2,"reverse":true,"ofRule":{"all":[{"pattern":"$A"},{"inside":{"kind":"array"}}]}}})",
       {kWidth - 4}},
  };
  for (const Row& row : rows) {
    std::vector<std::uint32_t> want;
    for (int i : row.elements) want.push_back(i < 0 ? 0 : element(i));
    EXPECT_EQ(scan_starts(prepare(row.rule), root), want) << row.rule;
  }
  // Where related nodes are labelled, each try of a list's ofRule that
  // matched labels the array; a match carries the labels of its list.
  {
    constexpr int kLabelled = 10000;
    const ParsedRoot labelled = parse_root(wide_list(kLabelled));
    const PreparedRule rule =
        prepare(R"({"nthChild":{"position":2,"reverse":true,"ofRule":{"all":[{"pattern":"$A"},{"inside":{"kind":"array"}}]}}})");
    rule_match::MatchState scope(*rule.analysis);
    std::vector<std::pair<std::uint32_t, std::size_t>> matches;  // start, "secondary" count
    PreOrderWalk walk(labelled.main().root_node());
    while (auto node = walk.next()) {
      CaptureEnvHandle env;
      if (auto reported = rule_match::match_prepared_in(rule, *node, env, nullptr, scope)) {
        matches.emplace_back(static_cast<std::uint32_t>(reported->start_byte()), env.read().secondary.size());
      }
      scope.end_match();
    }
    EXPECT_EQ(matches, (std::vector<std::pair<std::uint32_t, std::size_t>>{
                           {element(kLabelled - 4), static_cast<std::size_t>(kLabelled / 2)}}));
  }
  // A try that does not match may label a node all the same (a `not` over
  // a search that found one): the list of the one `y` is built by tries
  // that labelled the array at every other element. A match carries all
  // those labels, as a fresh build leaves them, over a short list (where
  // the plain matcher tells at every node) and a wide one.
  {
    const PreparedRule rule = prepare(
        R"({"nthChild":{"position":1,"ofRule":{"not":{"all":[{"inside":{"kind":"array"}},{"not":{"pattern":"y"}}]}}}})");
    for (int width : {60, 10000}) {
      std::string text = wide_list(width);
      text[element(width / 2)] = 'y';
      const ParsedRoot parsed = parse_root(text);
      rule_match::MatchState scope(*rule.analysis);
      std::vector<std::pair<std::uint32_t, std::size_t>> matches;  // start, "secondary" count
      PreOrderWalk walk(parsed.main().root_node());
      while (auto node = walk.next()) {
        CaptureEnvHandle env;
        const std::optional<SyntaxNode> reported = rule_match::match_prepared_in(rule, *node, env, nullptr, scope);
        scope.end_match();
        if (width < 100) {
          const std::optional<MatchedNode> expected = reference::match_at(rule, *node);
          ASSERT_EQ(reference::picture(reported, env.read()),
                    expected ? reference::picture(expected->node, expected->env) : "none")
              << node->kind() << "@" << node->start_byte();
        }
        if (!reported) continue;
        matches.emplace_back(static_cast<std::uint32_t>(reported->start_byte()), env.read().secondary.size());
      }
      // The statement, the assignment and the `x` before the list start
      // the lists of their parents, outside any array.
      EXPECT_EQ(matches, (std::vector<std::pair<std::uint32_t, std::size_t>>{
                             {0, 0}, {0, 0}, {0, 0}, {element(width / 2), static_cast<std::size_t>(width - 1)}}));
    }
  }
  // Every node below the list searches its ancestors.
  const std::vector<std::uint32_t> inside =
      scan_starts(prepare(R"({"kind":"identifier","inside":{"kind":"array","stopBy":"end"}})"), root);
  EXPECT_EQ(inside.size(), static_cast<std::size_t>(kWidth / 2));
}

TEST(WideTextRules, RangeOverAMegabyteLineAnswersAtOnce) {
  // One line of `f("é", 1); ` statements (12 bytes, 11 characters each).
  std::string text;
  constexpr int kStatements = 90000;
  for (int i = 0; i < kStatements; ++i) text += "f(\"\xC3\xA9\", 1); ";
  const ParsedRoot root = parse_root(text);
  // The number of statement i is at byte 12 i + 8 and column 11 i + 7.
  const int last = kStatements - 1;
  const std::string at_last = R"({"range":{"start":{"line":0,"column":)" + std::to_string(11 * last + 7) +
                              R"(},"end":{"line":0,"column":)" + std::to_string(11 * last + 8) + "}}}";
  EXPECT_EQ(scan_starts(prepare(at_last), root),
            (std::vector<std::uint32_t>{static_cast<std::uint32_t>(12 * last + 8)}));
  // At its byte columns no number is found.
  const std::string bytes = R"({"kind":"number","range":{"start":{"line":0,"column":)" + std::to_string(12 * last + 8) +
                            R"(},"end":{"line":0,"column":)" + std::to_string(12 * last + 9) + "}}}";
  EXPECT_TRUE(scan_starts(prepare(bytes), root).empty());
}

// A JavaScript text of lists, calls and strings with multi-byte characters,
// tabs and line ends of both kinds.
std::string random_text(std::mt19937& random) {
  static const char* const kAtoms[] = {
      "1", "x", "\"\xC3\xA9\"", "'\xE6\x97\xA5\xE6\x9C\xAC'", "\"\xF0\x9F\x98\x80\"", "f(x)", "y"};
  static const char* const kBreaks[] = {", ", ",\n", ",\t", ",\r\n"};
  std::string text;
  const int statements = 1 + static_cast<int>(random() % 3);
  for (int s = 0; s < statements; ++s) {
    text += "[";
    const int n = static_cast<int>(random() % 7);
    for (int i = 0; i < n; ++i) {
      if (i) text += kBreaks[random() % 4];
      if (random() % 4 == 0) {
        text += "[" + std::string(kAtoms[random() % 7]) + ", " + kAtoms[random() % 7] + "]";
      } else {
        text += kAtoms[random() % 7];
      }
    }
    text += "];\n";
  }
  // Now and then an unfinished statement: error and empty nodes.
  if (random() % 4 == 0) text += random() % 2 ? "f(x, [1" : "[\"\xC3\xA9\", ";
  return text;
}

// Range documents for some nodes of the tree, at their own positions and
// one column off.
std::vector<std::string> range_documents(const SyntaxTree& tree, std::mt19937& random) {
  std::vector<std::string> out;
  PreOrderWalk walk(tree.root_node());
  while (auto node = walk.next()) {
    if (random() % 5 != 0) continue;
    const std::uint32_t start = char_column_of(tree.text(), node->start_byte());
    const std::uint32_t end = char_column_of(tree.text(), node->end_byte()) + (random() % 4 == 0 ? 1 : 0);
    out.push_back(R"({"range":{"start":{"line":)" + std::to_string(node->start_point().row) + R"(,"column":)" +
                  std::to_string(start) + R"(},"end":{"line":)" + std::to_string(node->end_point().row) +
                  R"(,"column":)" + std::to_string(end) + "}}}");
  }
  return out;
}

TEST(WideTextRules, SiblingAndRangeRulesAgreeWithThePlainMatcher) {
  const std::vector<std::string> sibling_documents = {
      R"({"nthChild":1})",
      R"({"nthChild":{"position":2,"reverse":true}})",
      R"({"nthChild":{"position":"2n+1","ofRule":{"kind":"number"}}})",
      R"({"nthChild":{"position":"-n+2","ofRule":{"any":[{"kind":"string"},{"regex":"^f"}]},"reverse":true}})",
      R"({"nthChild":{"position":1,"ofRule":{"not":{"pattern":"x"}}}})",
      R"({"kind":"string","nthChild":{"position":"n","ofRule":{"nthChild":{"position":"2n"}}}})",
      // ofRule reading captures, and ofRule with a search: counted at each try.
      R"({"all":[{"pattern":"$A"},{"nthChild":{"position":1,"ofRule":{"pattern":"$A"}}}]})",
      R"({"nthChild":{"position":1,"ofRule":{"has":{"kind":"number"}}}})",
      R"({"nthChild":{"position":2,"ofRule":{"inside":{"kind":"array","stopBy":"end"}}}})",
      R"({"kind":"number","inside":{"nthChild":{"position":2,"reverse":true},"stopBy":"end"}})",
      // ofRule with searches, binding captures or reading bound ones, nested,
      // and looping back through a utility.
      R"({"nthChild":{"position":2,"ofRule":{"not":{"inside":{"kind":"program"}}}}})",
      R"({"kind":"number","nthChild":{"position":3,"ofRule":{"pattern":"$A"}}})",
      R"({"nthChild":{"position":"2n","ofRule":{"all":[{"pattern":"$A"},{"inside":{"kind":"array"}}]},"reverse":true}})",
      R"({"nthChild":{"position":"n+2","ofRule":{"any":[{"has":{"pattern":"$A"}},{"inside":{"pattern":"[$$$B]"}}]}}})",
      R"({"all":[{"has":{"pattern":"$B","stopBy":"end"}},{"nthChild":{"position":1,"ofRule":{"any":[{"pattern":"$B"},{"has":{"pattern":"$B"}}]}}}]})",
      R"({"all":[{"pattern":"$A"},{"nthChild":{"position":"n","ofRule":{"has":{"pattern":"$A","stopBy":"end"}}}}]})",
      R"({"nthChild":{"position":1,"ofRule":{"has":{"nthChild":{"position":2,"ofRule":{"inside":{"kind":"array"}}}}}}})",
      R"({"inside":{"nthChild":{"position":1,"ofRule":{"pattern":"$A"}},"stopBy":"end"}})",
      R"({"matches":"Loop"})",
      R"({"nthChild":{"position":2,"ofRule":{"matches":"Loop"}}})",
      R"({"matches":"M"})",
      R"({"matches":"N"})",
      R"({"has":{"matches":"P"}})",
      R"({"nthChild":{"position":1,"ofRule":{"matches":"N"}}})",
      // Searches below every node for a rule of the node alone, within the
      // scan one forward search.
      R"({"has":{"kind":"number","stopBy":"end"}})",
      R"({"kind":"array","has":{"regex":"^f","stopBy":"end"}})",
      R"({"has":{"nthChild":{"position":2},"stopBy":"end"}})",
      R"({"has":{"field":"arguments","kind":"string","stopBy":"end"}})",
      R"({"not":{"has":{"kind":"identifier","stopBy":"end"}}})",
      R"({"inside":{"has":{"kind":"string","stopBy":"end"},"stopBy":"end"}})",
  };
  // A utility whose lists at a parent are built while it is being
  // evaluated at one of their nodes: loops cut short.
  const std::string_view kUtils =
      R"({"Loop":{"any":[{"kind":"number"},{"nthChild":{"position":1,"ofRule":{"matches":"Loop"}}}]},)"
      R"("M":{"nthChild":{"position":2,"ofRule":{"matches":"L"}}},"L":{"any":[{"kind":"number"},{"not":{"matches":"M"}}]},)"
      R"("N":{"nthChild":{"position":"2n","reverse":true,"ofRule":{"not":{"matches":"N"}}}},)"
      R"("P":{"any":[{"kind":"string"},{"nthChild":{"position":1,"reverse":true,"ofRule":{"matches":"P"}}}]}})";
  std::mt19937 random(110);
  int compared = 0;
  int matched = 0;
  for (int round = 0; round < 150; ++round) {
    const std::string code = random_text(random);
    const ParsedRoot root = parse_root(code);
    const SyntaxTree* tree = &root.main();
    std::vector<std::string> documents = sibling_documents;
    for (std::string& range : range_documents(*tree, random)) documents.push_back(std::move(range));
    for (const std::string& document : documents) {
      const PreparedRule rule = prepare(document, kUtils);
      rule_match::MatchState scan(*rule.analysis);
      PreOrderWalk walk(tree->root_node());
      // The nodes findAllByRule reports, as start, end and kind.
      std::vector<std::string> reported;
      while (auto node = walk.next()) {
        std::optional<MatchedNode> expected = reference::match_at(rule, *node);
        if (expected) reported.push_back(reference::picture(expected->node, CaptureEnv{}));
        const std::string want = expected ? reference::picture(expected->node, expected->env) : "none";
        std::optional<MatchedNode> alone = match_prepared_rule_at(rule, *node);
        const std::string got_alone = alone ? reference::picture(alone->node, alone->env) : "none";
        CaptureEnvHandle env;
        std::optional<SyntaxNode> shared = rule_match::match_prepared_in(rule, *node, env, nullptr, scan);
        const std::string got_shared = reference::picture(shared, env.read());
        scan.end_match();
        ASSERT_EQ(got_alone, want) << document << "\n" << code << "\nat " << node->kind() << "@" << node->start_byte();
        ASSERT_EQ(got_shared, want) << document << "\n" << code << "\nat " << node->kind() << "@" << node->start_byte();
        ++compared;
        if (expected) ++matched;
      }
      std::vector<std::string> scanned;
      RuleMatchIter iter(tree->root_node(), rule, root);
      while (auto id = next_match_node_id(iter)) {
        scanned.push_back(reference::picture(*node_by_id(root, *id), CaptureEnv{}));
      }
      ASSERT_EQ(scanned, reported) << document << "\n" << code;
    }
  }
  EXPECT_GT(matched, compared / 50);
}

// One scope asked about the nodes of a page and of its script trees, tree
// after tree interleaved or in no order at all: the cursor and the forward
// searches it keeps for one tree are not taken for another, and a node
// behind them is answered all the same.
TEST(WideTextRules, OneScopeOverSeveralTreesInAnyOrderAgreesWithThePlainMatcher) {
  const std::vector<std::string> documents = {
      R"({"nthChild":{"position":2,"reverse":true}})",
      R"({"nthChild":{"position":"2n+1","ofRule":{"regex":"^[a-z\\[]"}}})",
      R"({"has":{"regex":"^1$","stopBy":"end"}})",
      R"({"has":{"nthChild":2,"stopBy":"end"}})",
      R"({"inside":{"regex":"^\\[","stopBy":"end"}})",
      R"({"inside":{"nthChild":1,"stopBy":"end"}})",
      R"({"range":{"start":{"line":1,"column":16},"end":{"line":1,"column":17}}})",
  };
  std::vector<PreparedRule> rules;
  for (const std::string& document : documents) rules.push_back(prepare(document));
  std::mt19937 random(26);
  for (int round = 0; round < 60; ++round) {
    const std::string page = "<div><script>" + random_text(random) + "</script>\n<p>\xC3\xA9</p><script>" +
                             random_text(random) + "</script></div>";
    auto root = parse_source_with_injections("html", page, "test.html");
    ASSERT_TRUE(root.has_value());
    std::vector<std::vector<SyntaxNode>> trees;
    auto add_tree = [&](const SyntaxTree& tree) {
      trees.emplace_back();
      PreOrderWalk walk(tree.root_node());
      while (auto node = walk.next()) trees.back().push_back(*node);
    };
    add_tree(root->main());
    for (const InjectedTree& injected : root->injected()) add_tree(injected.tree);
    ASSERT_GE(trees.size(), 2u) << page;
    // Each tree in pre-order, the trees taken by turns; or all in no order.
    std::vector<SyntaxNode> nodes;
    std::vector<std::size_t> next(trees.size(), 0);
    for (bool more = true; more;) {
      more = false;
      for (std::size_t t = 0; t < trees.size(); ++t) {
        for (int step = static_cast<int>(random() % 3); step >= 0 && next[t] < trees[t].size(); --step) {
          nodes.push_back(trees[t][next[t]++]);
        }
        more = more || next[t] < trees[t].size();
      }
    }
    if (round % 2 == 1) std::shuffle(nodes.begin(), nodes.end(), random);
    for (std::size_t r = 0; r < rules.size(); ++r) {
      rule_match::MatchState scan(*rules[r].analysis);
      for (const SyntaxNode& node : nodes) {
        std::optional<MatchedNode> expected = reference::match_at(rules[r], node);
        CaptureEnvHandle env;
        std::optional<SyntaxNode> shared = rule_match::match_prepared_in(rules[r], node, env, nullptr, scan);
        scan.end_match();
        ASSERT_EQ(reference::picture(shared, env.read()),
                  expected ? reference::picture(expected->node, expected->env) : "none")
            << documents[r] << "\n" << page << "\nat " << node.kind() << "@" << node.start_byte();
      }
    }
  }
}

}  // namespace
}  // namespace syntria
