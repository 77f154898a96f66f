// The rule matcher against the plain form of rule matching (rule_reference.h)
// over random rule documents and texts: the same reported node and the same
// captures, "secondary" order included, at every node, for a match alone
// and for the matches of one scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "rule_reference.h"

namespace syntria {
namespace {

// Matches the documents of `rounds` random inputs of `size` bytes against
// the plain matcher through `difference`, failing on the first three that
// differ; what was built and matched.
template <class Difference>
reference::Tally agree_over(unsigned seed, int rounds, std::size_t size, Difference difference) {
  std::mt19937 random(seed);
  int differences = 0;
  reference::Tally tally;
  for (int round = 0; round < rounds && differences < 3; ++round) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    if (auto found = difference(bytes.data(), bytes.size(), &tally)) {
      ADD_FAILURE() << *found;
      ++differences;
    }
  }
  std::printf("%d documents, %d matches, %d judged to match nowhere\n", tally.documents, tally.matches,
              tally.unmatchable);
  return tally;
}

TEST(RuleDifferential, RandomDocumentsAgreeWithThePlainMatcher) {
  const reference::Tally tally = agree_over(26, 3000, 96, reference::first_difference);
  // Most documents build, and many match somewhere.
  EXPECT_GT(tally.documents, 1500);
  EXPECT_GT(tally.matches, 3000);
}

// Utilities that reach themselves and one another through relations whose
// stop rules reach them again: outcomes computed while loops were cut short
// are shared within a match, and must answer as the plain matcher does.
TEST(RuleDifferential, LoopingUtilitiesAgreeWithThePlainMatcher) {
  const reference::Tally tally = agree_over(2626, 600, 80, reference::first_looping_difference);
  EXPECT_GT(tally.documents, 400);
  EXPECT_GT(tally.matches, 1000);
}

// Utilities behind stop rules that can match nowhere, and rules that leave
// captures when they fail: stop rules answered without evaluation, and
// those that must still be evaluated, answer as the plain matcher does.
TEST(RuleDifferential, UtilitiesBehindStopRulesThatMatchNowhereAgreeWithThePlainMatcher) {
  const reference::Tally tally = agree_over(2627, 600, 80, reference::first_dead_end_difference);
  EXPECT_GT(tally.documents, 400);
  EXPECT_GT(tally.matches, 1000);
}

// Documents whose matches share lists of related nodes between
// environments: a utility's answer replayed within one match, nthChild
// lists kept and replayed for the candidates of a scan that labels,
// composites that drop a failed member over a long list, remembered
// searches replayed at other nodes, and lists that grow as the siblings
// to the power of the depth. Each matches somewhere, and every node agrees
// with the plain matcher, alone and in a scan.
TEST(RuleDifferential, SharedListsOfRelatedNodesAgreeWithThePlainMatcher) {
  auto wide = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i % 3 == 0 ? "[1], " : i % 3 == 1 ? "x, " : "[[2, y]], ";
    return out + "];";
  };
  auto sibling_arrays = [](int depth) {
    std::string code = "1";
    for (int i = 0; i < depth; ++i) code = "[1, 1, " + code + "]";
    return "x = " + code + ";";
  };
  const std::string siblings_utility =
      R"({"U":{"nthChild":{"position":"n","ofRule":{"any":[{"inside":{"kind":"program"}},{"inside":{"matches":"U"}}]}}}})";
  const std::string ten_arrays_utility =
      R"({"U":{"nthChild":{"position":"n","ofRule":{"kind":"array","has":{"kind":"number","stopBy":"end"}}}}})";
  struct Row {
    std::string rule;
    std::string utils;
    std::string code;
  };
  const std::vector<Row> rows = {
      {R"({"all":[{"matches":"U"},{"not":{"kind":"program"}},{"matches":"U"}]})",
       R"({"U":{"inside":{"kind":"array","stopBy":"end","has":{"kind":"number"}}}})", "[[1, [2, x]], 3, [[y]]];"},
      {R"({"nthChild":{"position":"2n+1","ofRule":{"kind":"array","has":{"kind":"number","stopBy":"end"}}}})", "",
       "[[1], [x], [2, [3]], [4], [[5]]];"},
      {R"({"nthChild":{"position":"2n","ofRule":{"matches":"U"}}})",
       R"({"U":{"any":[{"kind":"number"},{"has":{"matches":"U"}}]}})", "[[1], [x], [[2, [3]]], [y, [4]]];"},
      {R"({"all":[{"nthChild":{"position":"n","ofRule":{"not":{"kind":"identifier"},"inside":{"kind":"array"}}}},)"
       R"({"any":[{"all":[{"has":{"kind":"number"}},{"kind":"identifier"}]},{"has":{"kind":"number","stopBy":"end"}}]}]})",
       "", wide(80)},
      {R"({"any":[{"all":[{"inside":{"kind":"array","stopBy":"end"}},{"kind":"string"}]},)"
       R"({"all":[{"nthChild":{"position":"n","ofRule":{"kind":"array","has":{"kind":"number","stopBy":"end"}}}},)"
       R"({"pattern":"$A"}]}]})",
       "", wide(70)},
      {R"({"all":[{"matches":"U"},{"has":{"matches":"U","stopBy":"end"}}]})",
       R"({"U":{"any":[{"kind":"number"},{"has":{"matches":"U"}}]}})", "[[1, [2]], [[x, [3]]]];"},
      // Lists of ten related nodes after one labelled before them, so that
      // appending them refers to the part after that node rather than
      // copying it: a utility's answer replayed in the
      // same match, replayed after the member of an any that first
      // evaluated it was dropped (the part goes on from the very list it
      // is appended to), lists kept for each value the ofRule reads, and
      // searches reaching the utility remembered across the scan.
      {R"({"all":[{"inside":{"kind":"program","stopBy":"end"}},{"matches":"U"},{"not":{"kind":"program"}},)"
       R"({"matches":"U"}]})",
       ten_arrays_utility,
       "[[1], [2], [3], [4], [5], [6], [7], [8], [9], [10]];"},
      {R"({"all":[{"inside":{"kind":"program","stopBy":"end"}},)"
       R"({"any":[{"all":[{"matches":"U"},{"kind":"string"}]},{"matches":"U"}]}]})",
       ten_arrays_utility,
       "[[1], [2], [3], [4], [5], [6], [7], [8], [9], [10]];"},
      {R"({"all":[{"pattern":"$A"},{"nthChild":{"position":"n","ofRule":{"any":[)"
       R"({"kind":"array","has":{"pattern":"$A","stopBy":"end"}},{"kind":"array","has":{"kind":"number","stopBy":"end"}}]}}}]})",
       "", "[[[1]], [1], [[1]], [1], [[2]], [2], [[[2]]], [2], [[1, 2]], [1, 2], [[1, 2]], [[1]], [[2]]];"},
      {R"({"any":[{"all":[{"inside":{"matches":"U","stopBy":"end"}},{"kind":"string"}]},)"
       R"({"inside":{"matches":"U","stopBy":"end"}}]})",
       ten_arrays_utility,
       "[[[1], [2], [3], [4], [5], [6], [7], [8], [9], [10]], [[1], [2], [3], [4], [5], [6], [7], [8], [9], [x]]];"},
      {R"({"matches":"U"})", siblings_utility, sibling_arrays(5)},
      {R"({"all":[{"pattern":"$A"},{"matches":"U"}]})", siblings_utility, sibling_arrays(4)},
  };
  for (const Row& row : rows) {
    reference::Tally tally;
    const std::optional<std::string> difference =
        reference::document_difference(reference::RandomDocument{row.rule, row.utils}, row.code, &tally);
    EXPECT_FALSE(difference) << *difference;
    EXPECT_EQ(tally.documents, 1) << row.rule;
    EXPECT_GT(tally.matches, 0) << row.rule;
  }
}

// A rule object means the same wherever it stands: alone, as the one
// member of an `all`, as a utility's rule and behind `not` twice, the same
// nodes match, with the same captures and related nodes, as the plain
// matcher answers. For a relation that node is the one it is tried at.
TEST(RuleDifferential, ARelationMeansTheSameAloneAndInsideOtherRules) {
  const std::vector<std::string> relations = {
      R"({"inside":{"kind":"arguments"}})",
      R"({"inside":{"pattern":"[$$$, $A]","stopBy":"end"}})",
      R"({"inside":{"kind":"call_expression","field":"arguments","stopBy":{"kind":"expression_statement"}}})",
      R"({"has":{"kind":"identifier"}})",
      R"({"has":{"pattern":"$A","stopBy":{"kind":"array"}}})",
      R"({"has":{"kind":"number","field":"arguments","stopBy":"end"}})",
      R"({"precedes":{"kind":"identifier"}})",
      R"({"precedes":{"pattern":"[$$$]","stopBy":"end"}})",
      R"({"follows":{"regex":"^,$","stopBy":{"kind":"number"}}})",
      R"({"follows":{"has":{"kind":"number"},"stopBy":"end"}})",
  };
  const std::string code = "f(a, [1, x]);\ng([y, [2]], f(3), z);\n[1, [x, y]];\n";
  auto tree = parse_source(code, Language::JavaScript);
  ASSERT_TRUE(tree.has_value());
  auto prepared = [](const std::string& rule, const std::string& utils) {
    PreparedRuleSpec spec;
    spec.rule = *reference::rule_of(rule);
    if (!utils.empty()) spec.utils = *reference::rule_map_of(utils);
    auto built = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::JavaScript});
    EXPECT_TRUE(built.has_value()) << rule;
    return std::move(*built);
  };
  for (const std::string& relation : relations) {
    const std::vector<std::pair<std::string, std::string>> forms = {
        {relation, ""},
        {R"({"all":[)" + relation + "]}", ""},
        {R"({"matches":"U"})", R"({"U":)" + relation + "}"},
        {R"({"not":{"not":)" + relation + "}}", ""},
    };
    const PreparedRule alone = prepared(relation, "");
    std::size_t matched = 0;
    for (const auto& [rule, utils] : forms) {
      EXPECT_EQ(reference::document_difference({rule, utils}, code), std::nullopt);
      const PreparedRule form = prepared(rule, utils);
      PreOrderWalk walk(tree->root_node());
      while (auto node = walk.next()) {
        const std::optional<MatchedNode> want = match_prepared_rule_at(alone, *node);
        const std::optional<MatchedNode> got = match_prepared_rule_at(form, *node);
        ASSERT_EQ(got.has_value(), want.has_value()) << rule << " at " << node->text();
        if (!want) continue;
        ++matched;
        EXPECT_TRUE(want->node == *node) << relation << " at " << node->text();
        EXPECT_TRUE(got->node == *node) << rule << " at " << node->text();
        EXPECT_EQ(reference::picture(got->node, got->env), reference::picture(want->node, want->env))
            << rule << " at " << node->text();
      }
    }
    EXPECT_GT(matched, 0u) << relation;
  }
}

// Searches cut short by a loop under bound values are kept for the match
// by those values and the other captures bound when they started. In these
// documents (found with the other captures left out of that key) one
// search is reached with $A alike and $B bound to other nodes, and must
// not take the outcome kept under the other $B.
TEST(RuleDifferential, SearchesCutShortUnderBoundValuesKeepTheirContext) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"U0":{"any":[{"kind":"number"},{"has":{"all":[{"pattern":"$B"},{"inside":{"not":{"matches":"U0"},)"
       R"("stopBy":{"matches":"U1"}}}],"stopBy":"end"}}]},"U1":{"precedes":{"has":{"not":{"matches":"U1"},)"
       R"("stopBy":"end"},"stopBy":{"follows":{"not":{"matches":"U0"}}}}}})",
       "f;\nf + f();\n1 + [];\n"},
      {R"({"U0":{"precedes":{"all":[{"pattern":"$B"},{"follows":{"not":{"matches":"U0"},"stopBy":{"matches":"U0"}}}],)"
       R"("stopBy":{"any":[{"kind":"expression_statement"},{"not":{"not":{"matches":"U0"}}}]}}}})",
       "1;\nx;\n1;\n"},
  };
  for (const auto& [utils, code] : rows) {
    reference::Tally tally;
    const std::optional<std::string> difference = reference::document_difference(
        reference::RandomDocument{R"({"all":[{"pattern":"$A"},{"matches":"U0"}]})", utils}, code, &tally);
    EXPECT_FALSE(difference) << *difference;
    EXPECT_EQ(tally.documents, 1) << utils;
  }
}

}  // namespace
}  // namespace syntria
