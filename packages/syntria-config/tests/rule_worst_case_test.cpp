// Rule documents whose plain evaluation takes exponential time, repeats
// whole searches at every node or nests evaluations thousands of levels
// deep: each answers, and answers as the plain matcher does where that one
// can be run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rule_reference.h"
#include "rule_support.h"
#include "syntria-core/node_store.h"

namespace syntria {
namespace {

using testing::doc;
using testing::fresh_env;
using testing::rule_map;

PreparedRule prepare(std::string_view rule, std::string_view utils = {}) {
  PreparedRuleSpec spec;
  spec.rule = doc(rule);
  if (!utils.empty()) spec.utils = rule_map(utils);
  auto prepared = build_prepared_rule(spec, fresh_env(Language::JavaScript));
  if (!prepared) {
    ADD_FAILURE() << rule << ": " << prepared_rule_error_text(prepared.error());
    return *build_prepared_rule(PreparedRuleSpec{doc(R"j({"any": []})j"), {}, {}, {}, {}},
                                fresh_env(Language::JavaScript));
  }
  return std::move(*prepared);
}

ParsedRoot parse_root(std::string text) {
  auto root = parse_source_with_injections("javascript", std::move(text), "test.js");
  EXPECT_TRUE(root.has_value());
  return std::move(*root);
}

// The work units a findAllByRule scan of `root` spends, to its end (it
// finds nothing).
std::uint64_t work_of_scan(const PreparedRule& rule, const ParsedRoot& root) {
  WorkBudget budget(std::uint64_t{1} << 40);
  const std::uint64_t given = budget.left();
  RuleMatchIter iter(root.main().root_node(), rule, root, &budget);
  EXPECT_FALSE(next_match_node_id(iter));
  return given - budget.left();
}

std::uint64_t node_count(const ParsedRoot& root) {
  std::uint64_t nodes = 0;
  PreOrderWalk walk(root.main().root_node());
  while (walk.next()) ++nodes;
  return nodes;
}

// The memory the memo may hold per node tried under bound values: some
// two dozen outcomes of searches.
constexpr std::size_t kOutcomeBytesPerNode = 24 * 256;

// The memory a match under a list capture of 600 nodes may keep: a few
// copies of the list, where a copy per evaluation would take megabytes.
constexpr std::size_t kLongListBytes = std::size_t{1} << 20;

// Scans `root` with one scope, node by node as each node evaluated alone
// (in a scope of its own), up to the first difference; the matches found.
std::size_t scan_as_alone(const PreparedRule& rule, const ParsedRoot& root) {
  rule_match::MatchState scan(*rule.analysis);
  PreOrderWalk walk(root.main().root_node());
  std::size_t matches = 0;
  while (auto node = walk.next()) {
    CaptureEnvHandle env;
    const std::optional<SyntaxNode> shared = rule_match::match_prepared_in(rule, *node, env, nullptr, scan);
    scan.end_match();
    const std::optional<MatchedNode> alone = match_prepared_rule_at(rule, *node);
    const std::string want =
        alone ? reference::picture(alone->node, alone->env) : reference::picture(std::nullopt, {});
    EXPECT_EQ(reference::picture(shared, env.read()), want);
    if (reference::picture(shared, env.read()) != want) break;
    if (shared) ++matches;
  }
  return matches;
}

std::string nested_arrays(int depth, std::string_view core) {
  return "x = " + std::string(depth, '[') + std::string(core) + std::string(depth, ']') + ";";
}

// The texts of the nodes a findAllByRule scan reports, in order.
std::vector<std::string> scan_texts(const PreparedRule& rule, const ParsedRoot& root) {
  RuleMatchIter iter(root.main().root_node(), rule, root);
  std::vector<std::string> texts;
  while (auto id = next_match_node_id(iter)) texts.emplace_back(*node_text(root, *id));
  return texts;
}

// The same from the plain matcher, node by node.
std::vector<std::string> reference_texts(const PreparedRule& rule, const ParsedRoot& root) {
  std::vector<std::string> texts;
  PreOrderWalk walk(root.main().root_node());
  while (auto node = walk.next()) {
    if (auto match = reference::match_at(rule, *node)) texts.emplace_back(match->node.text());
  }
  return texts;
}

// k `inside` rules with stopBy end nested in one another, the outermost of
// kind `outer`, the innermost tried at numbers.
std::string nested_insides(int k, const std::string& outer) {
  std::string rule = R"({"kind":")" + outer + R"(","stopBy":"end"})";
  for (int i = 1; i < k; ++i) rule = R"({"kind":"array","stopBy":"end","inside":)" + rule + "}";
  return R"({"kind":"number","inside":)" + rule + "}";
}

TEST(WorstCaseRules, NestedInsideSearchesAtDepth) {
  struct Case {
    int depth;
    int rules;
    std::string outer;
    std::size_t matches;
  };
  // The plain search tries every ancestor at every level: about depth^k.
  const std::vector<Case> cases = {
      {40, 12, "class_declaration", 0},
      {40, 12, "program", 1},
      {400, 40, "program", 1},
      // More arrays asked for than there are.
      {30, 40, "program", 0},
  };
  for (const Case& c : cases) {
    const ParsedRoot root = parse_root(nested_arrays(c.depth, "1"));
    const PreparedRule rule = prepare(nested_insides(c.rules, c.outer));
    EXPECT_EQ(scan_texts(rule, root).size(), c.matches) << c.depth << " " << c.rules << " " << c.outer;
  }
  // Kind selectors of descendants are the same searches.
  const ParsedRoot arrays = parse_root(nested_arrays(256, "1"));
  for (const auto& [names, matches] : std::vector<std::pair<int, std::size_t>>{{256, 1}, {257, 0}}) {
    std::string selector = "array";
    for (int i = 1; i < names; ++i) selector += " array";
    EXPECT_EQ(scan_texts(prepare(R"({"kind":")" + selector + "\"}"), arrays).size(), matches) << names;
  }
  // Small enough for the plain matcher: the same answers.
  const ParsedRoot root = parse_root(nested_arrays(8, "1, [2], 3"));
  const PreparedRule rule = prepare(nested_insides(4, "expression_statement"));
  EXPECT_EQ(scan_texts(rule, root), reference_texts(rule, root));
}

// k `has` rules with stopBy end nested in one another below arrays, the
// innermost of kind `inner`.
std::string nested_hases(int k, const std::string& inner) {
  std::string rule = R"({"kind":")" + inner + R"(","stopBy":"end"})";
  for (int i = 1; i < k; ++i) rule = R"({"kind":"array","stopBy":"end","has":)" + rule + "}";
  return R"({"kind":"expression_statement","has":)" + rule + "}";
}

// The same nested searches after a meta-variable is bound: their rules
// read no capture, so what is bound changes nothing in their answers.
TEST(WorstCaseRules, NestedSearchesAfterABinding) {
  auto bound = [](const std::string& rule) { return R"({"all":[{"pattern":"$A"},)" + rule + "]}"; };
  struct Case {
    std::string rule;
    std::size_t matches;
  };
  const std::vector<Case> cases = {
      {bound(nested_insides(12, "class_declaration")), 0},
      {bound(nested_insides(12, "program")), 1},
      {bound(nested_hases(12, "class_declaration")), 0},
      {bound(nested_hases(12, "number")), 1},
      // Bound to a node below, then read by nothing the searches ask.
      {R"({"all":[{"has":{"pattern":"$A","stopBy":"end"}},)" + nested_hases(12, "class_declaration") + "]}", 0},
  };
  const ParsedRoot root = parse_root(nested_arrays(40, "1"));
  for (const Case& c : cases) {
    EXPECT_EQ(scan_texts(prepare(c.rule), root).size(), c.matches) << c.rule;
  }
  // Small enough for the plain matcher: the same answers, with searches
  // that read the binding among them.
  const ParsedRoot small = parse_root(nested_arrays(7, "1, [x], 3"));
  for (const std::string& rule :
       {bound(nested_insides(4, "expression_statement")), bound(nested_hases(3, "number")),
        std::string(R"({"all":[{"pattern":"$A"},{"inside":{"kind":"array","stopBy":"end","has":{"pattern":"$A"}}},)") +
            nested_insides(3, "program") + "]}"}) {
    EXPECT_EQ(scan_texts(prepare(rule), small), reference_texts(prepare(rule), small)) << rule;
  }
}

// The same nested searches when their innermost rule reads the binding:
// each search is keyed by the node and what is bound to $A, so none is
// repeated. The plain search takes about depth^k.
TEST(WorstCaseRules, NestedSearchesThatReadABinding) {
  auto reading = [](std::string nested, const std::string& inner) {
    // The innermost rule of `nested` becomes `inner`, which reads $A.
    const std::string last = nested.substr(nested.rfind("{\"kind\":"));
    nested.replace(nested.rfind("{\"kind\":"), last.size(), inner + last.substr(last.find('}') + 1));
    return R"({"all":[{"pattern":"$A"},)" + nested + "]}";
  };
  const std::string number_is_a = R"({"kind":"program","has":{"stopBy":"end","pattern":"$A"},"stopBy":"end"})";
  const std::string name_is_a = R"({"kind":"class_declaration","has":{"stopBy":"end","pattern":"$A"},"stopBy":"end"})";
  struct Case {
    std::string rule;
    std::size_t matches;
  };
  const std::vector<Case> cases = {
      {reading(nested_insides(12, "program"), name_is_a), 0},
      {reading(nested_insides(12, "program"), number_is_a), 1},
      {reading(nested_insides(40, "program"), number_is_a), 1},
      {reading(nested_hases(12, "number"), R"({"kind":"identifier","pattern":"$A","stopBy":"end"})"), 0},
      {reading(nested_hases(12, "number"), R"({"kind":"array","has":{"pattern":"$A"},"stopBy":"end"})"), 0},
  };
  const ParsedRoot root = parse_root(nested_arrays(40, "1"));
  for (const Case& c : cases) {
    EXPECT_EQ(scan_texts(prepare(c.rule), root).size(), c.matches) << c.rule;
  }
  // Small enough for the plain matcher: the same answers and captures.
  const ParsedRoot small = parse_root(nested_arrays(6, "1, [x], 1"));
  for (const std::string& rule :
       {reading(nested_insides(3, "program"), number_is_a), reading(nested_insides(3, "program"), name_is_a),
        reading(nested_hases(3, "number"), R"({"kind":"number","pattern":"$A","stopBy":"end"})"),
        reading(nested_hases(3, "number"), R"({"kind":"array","has":{"pattern":"[$$$, $A]"},"stopBy":"end"})"),
        // Reads $A and writes $B: replays leave $B as the search left it.
        reading(nested_hases(3, "number"),
                R"({"pattern":"[$$$B]","has":{"pattern":"$A","stopBy":"end"},"stopBy":"end"})")}) {
    const PreparedRule prepared = prepare(rule);
    EXPECT_EQ(scan_texts(prepared, small), reference_texts(prepared, small)) << rule;
    PreOrderWalk walk(small.main().root_node());
    while (auto node = walk.next()) {
      const auto want = reference::match_at(prepared, *node);
      const auto got = match_prepared_rule_at(prepared, *node);
      EXPECT_EQ(reference::picture(got ? std::optional(got->node) : std::nullopt, got ? got->env : CaptureEnv{}),
                reference::picture(want ? std::optional(want->node) : std::nullopt, want ? want->env : CaptureEnv{}))
          << rule << " at " << node->kind() << "@" << node->start_byte();
    }
  }
}

// Searches under every node that binds $A to another node, each through a
// large subtree for what $A holds: the memory the memo holds under those
// values stays within a bound, whether the bindings come from the matches
// of a scan (nothing of them is kept past the match) or from one match
// that binds them all (a memo that kept it all would grow with the nodes
// tried times the subtrees searched).
TEST(WorstCaseRules, OutcomesPerBoundValueStayFew) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "f(a" + std::to_string(i) + ", b, c, d, e, g, h, i, j);\n";
  const ParsedRoot root = parse_root(text);
  const std::string search = R"j({"kind": "identifier", "pattern": "$A", "inside": {"stopBy": "end", "kind": "program",
      "has": {"stopBy": "end", "all": [{"kind": "string"}, {"pattern": "$A"}]}}})j";
  for (const std::string& document : {search, R"j({"kind": "program", "has": {"stopBy": "end", "all": [)j" + search + "]}}"}) {
    const PreparedRule rule = prepare(document);
    rule_match::MatchState scan(*rule.analysis);
    std::size_t nodes = 0;
    std::size_t most = 0;
    PreOrderWalk walk(root.main().root_node());
    while (auto node = walk.next()) {
      ++nodes;
      CaptureEnvHandle env;
      EXPECT_FALSE(rule_match::match_prepared_in(rule, *node, env, nullptr, scan));
      most = std::max(most, scan.memo().footprint_bytes());
      scan.end_match();
    }
    EXPECT_LT(most, nodes * kOutcomeBytesPerNode) << document;
  }
}

// One match that evaluates a utility under every value it binds, each
// through the whole text: a match of many utility evaluations in which no
// loop is cut short keeps no memory of them once they end, while one whose
// loops are cut short answers as the plain matcher does.
TEST(WorstCaseRules, UtilityEvaluationsOfOneMatchAreNotKept) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "f(a" + std::to_string(i) + ", b, c, d);\n";
  const ParsedRoot root = parse_root(text);
  const std::string_view utils = R"j({"S": {"all": [{"kind": "identifier"}, {"pattern": "$A"},
      {"inside": {"kind": "program", "stopBy": "end"}}]}})j";
  const PreparedRule rule = prepare(R"j({"kind": "program", "has": {"stopBy": "end", "all": [{"kind": "identifier",
      "pattern": "$A", "inside": {"stopBy": "end", "kind": "program", "has": {"stopBy": "end", "all": [
      {"matches": "S"}, {"regex": "^q"}]}}}]}})j", utils);
  rule_match::MatchState scope(*rule.analysis);
  CaptureEnvHandle env;
  EXPECT_FALSE(rule_match::match_prepared_in(rule, root.main().root_node(), env, nullptr, scope));
  EXPECT_EQ(scope.stack().footprint_bytes(), 0u);
  scope.end_match();
  // Evaluations that were cut short stay as long as the outcomes kept for
  // the match may depend on them.
  const PreparedRule looping = prepare(R"j({"matches": "U0"})j", R"j({"U0": {"inside": {"matches": "U0",
      "stopBy": {"has": {"matches": "U0", "stopBy": {"matches": "U0"}}}}}})j");
  const ParsedRoot small = parse_root("f([x, 1], [[y]]);\nf(2);");
  EXPECT_EQ(scan_texts(looping, small), reference_texts(looping, small));
}

// A chain of utilities, each asking the next twice with a search between
// them that evaluates another utility at 600 nodes under the bound list
// $$$A (of 600 nodes): each search keeps more words of outcomes under
// bound values than one match keeps of searches (2^18). Utility outcomes
// are kept for the match, so each level is evaluated once; dropped with
// the searches', every level doubled the work (24 levels: hours). Each
// level also labels its related nodes twice over, so the plain matcher
// checks a short chain and the scan, which labels nothing, a long one.
TEST(WorstCaseRules, UtilityOutcomesUnderBoundValuesOutlastTheSearchesKept) {
  std::string text = "[";
  for (int i = 0; i < 600; ++i) text += "1, ";
  text += "7];";
  const ParsedRoot root = parse_root(text);
  auto chain = [](int levels) {
    std::string utils = "{";
    for (int i = 0; i < levels; ++i) {
      const std::string next = "U" + std::to_string(i + 1);
      utils += "\"U" + std::to_string(i) + R"j(": {"all": [{"matches": ")j" + next +
               R"j("}, {"has": {"stopBy": "end", "all": [{"kind": "number"}, {"matches": "W"}, {"regex": "^7$"}]}},
               {"matches": ")j" + next + "\"}]},";
    }
    utils += "\"U" + std::to_string(levels) + R"j(": {"kind": "expression_statement"},
        "W": {"not": {"has": {"pattern": "[$$$A]"}}}})j";
    return prepare(R"j({"all": [{"pattern": "[$$$A]"}, {"inside": {"kind": "expression_statement",
        "matches": "U0"}}]})j", utils);
  };
  const SyntaxNode array = *root.main().root_node().child(0)->child(0);
  const PreparedRule short_chain = chain(4);
  const auto got = match_prepared_rule_at(short_chain, array);
  const auto want = reference::match_at(short_chain, array);
  ASSERT_TRUE(want.has_value());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(reference::picture(got->node, got->env), reference::picture(want->node, want->env));
  EXPECT_EQ(scan_texts(chain(24), root), std::vector<std::string>{std::string(array.text())});
}

// A search under a list capture of 600 statements asks a utility at every
// node below: each answer kept for the match would hold what it was keyed
// by or started from, 600 nodes a copy (a file of 150,000 nodes under one
// such match took 3.8 GB for a utility that searches, and more than the
// machine for one that does not). A utility that searches keeps its values
// once for all its outcomes; one that makes no search keeps no answers,
// since it can be re-entered by nothing and answers again as fast. Both as
// the plain matcher answers, on a shorter list. A utility cut short by a
// loop keeps its answers, which share one copy of the captures.
TEST(WorstCaseRules, UtilitiesAskedUnderALongListKeepItOnce) {
  auto text = [](int statements) {
    std::string out = "f(function() {";
    for (int i = 0; i < statements; ++i) out += " a" + std::to_string(i) + ";";
    return out + " });";
  };
  const std::string rule = R"j({"all": [{"pattern": "f(function() { $$$BODY })"},
      {"has": {"stopBy": "end", "matches": "SAME"}}]})j";
  const std::string searching = R"j({"SAME": {"all": [{"kind": "statement_block"}, {"pattern": "{ $$$BODY }"},
      {"inside": {"stopBy": "end", "kind": "throw_statement"}}]}})j";
  const std::string plain = R"j({"SAME": {"all": [{"kind": "statement_block"}, {"pattern": "{ $$$BODY }"},
      {"regex": "^q"}]}})j";
  const ParsedRoot small = parse_root(text(12));
  const ParsedRoot root = parse_root(text(600));
  const SyntaxNode call = *root.main().root_node().child(0)->child(0);
  for (const std::string& utils : {searching, plain}) {
    const PreparedRule prepared = prepare(rule, utils);
    EXPECT_EQ(scan_texts(prepared, small), reference_texts(prepared, small)) << utils;
    rule_match::MatchState scope(*prepared.analysis);
    CaptureEnvHandle env;
    EXPECT_FALSE(rule_match::match_prepared_in(prepared, call, env, nullptr, scope));
    EXPECT_LT(scope.memo().footprint_bytes(), kLongListBytes) << utils;
    EXPECT_EQ(scope.utility_answers().footprint_bytes(), 0u) << utils;
  }
  // A utility that reaches itself at the same node (through has, then
  // inside) is cut short there: its answers stay in the match's table,
  // and share the copies of the captures they started from and left.
  const PreparedRule looping =
      prepare(rule, R"j({"SAME": {"any": [{"kind": "regex"}, {"has": {"matches": "SAME"}},
          {"inside": {"matches": "SAME"}}]}})j");
  EXPECT_EQ(scan_texts(looping, small), reference_texts(looping, small));
  rule_match::MatchState scope(*looping.analysis);
  CaptureEnvHandle env;
  EXPECT_FALSE(rule_match::match_prepared_in(looping, call, env, nullptr, scope));
  EXPECT_GT(scope.utility_answers().footprint_bytes(), 1000 * sizeof(rule_match::UtilityAnswer));
  EXPECT_LT(scope.utility_answers().footprint_bytes(), kLongListBytes);
}

// A utility whose stop rule is itself: each search asks the utility at
// every node below, and a scan asks at every node again.
TEST(WorstCaseRules, UtilityThatStopsAtItself) {
  const std::string_view utils = R"j({"A": {"has": {"kind": "number", "stopBy": {"matches": "A"}}}})j";
  const PreparedRule rule = prepare(R"j({"matches": "A"})j", utils);
  for (const std::string core : {"1", "x, [1, [2]], [[x]]"}) {
    const ParsedRoot small = parse_root(nested_arrays(12, core));
    EXPECT_EQ(scan_texts(rule, small), reference_texts(rule, small)) << core;
  }
  const ParsedRoot deep = parse_root(nested_arrays(1000, "1"));
  // Only the innermost array holds the number directly; every array
  // around it stops at the array below, which the utility matches.
  EXPECT_EQ(scan_texts(rule, deep), std::vector<std::string>{"[1]"});
}

// Utilities that reach themselves through relations whose stop rules reach
// them again: every outcome is computed while loops are cut short, and the
// plain evaluation repeats each search at every level of every other one
// (minutes at the large sizes below).
TEST(WorstCaseRules, UtilitiesReachingThemselvesThroughStopRules) {
  struct Case {
    const char* utils;
    int depth;
  };
  const std::vector<Case> cases = {
      {R"j({"U0": {"inside": {"matches": "U0", "stopBy": {"has": {"matches": "U0", "stopBy": {"matches": "U0"}}}}}})j",
       64},
      {R"j({"U0": {"has": {"matches": "U0", "stopBy": {"inside": {"matches": "U0", "stopBy": {"matches": "U0"}}}}}})j",
       128},
      {R"j({"U0": {"inside": {"matches": "U1", "stopBy": {"matches": "U1"}}},
            "U1": {"has": {"matches": "U0", "stopBy": {"matches": "U0"}}}})j",
       128},
  };
  // [x, [x, ... [x]]]
  auto nested = [](int depth) {
    std::string code = "x";
    for (int i = 0; i < depth; ++i) code = "[x, " + code + "]";
    return code + ";";
  };
  for (const Case& c : cases) {
    const PreparedRule rule = prepare(R"j({"matches": "U0"})j", c.utils);
    for (const std::string& code : {nested(3), std::string("f([x, 1], [[y]]);\nf(2);")}) {
      const ParsedRoot small = parse_root(code);
      EXPECT_EQ(scan_texts(rule, small), reference_texts(rule, small)) << c.utils << "\n" << code;
    }
    EXPECT_TRUE(scan_texts(rule, parse_root(nested(c.depth))).empty()) << c.utils;
  }
  // A utility that fails after labelling nodes (`not` over a search that
  // found one), re-entered by searches that are then remembered: after it
  // fails, those no longer answer as a fresh search would. Node by node,
  // with every capture and label.
  const PreparedRule labelling = prepare(R"j({"not": {"precedes": {"matches": "U0"}}})j", R"j({
      "U0": {"inside": {"not": {"has": {"matches": "U0", "stopBy": {"not": {"matches": "U0"}}}}, "stopBy": "end"}},
      "U1": {"precedes": {"any": [{"kind": "identifier"}, {"not": {"matches": "U0"}}], "stopBy": {"matches": "U1"}}}})j");
  for (const std::string code : {"1;\n[x, [x]] + f;\n[x];", "[[x, x], x + x];\n[x];", "1;\n[x, x + x] + f;"}) {
    const ParsedRoot small = parse_root(code);
    PreOrderWalk walk(small.main().root_node());
    while (auto node = walk.next()) {
      const auto want = reference::match_at(labelling, *node);
      const auto got = match_prepared_rule_at(labelling, *node);
      EXPECT_EQ(reference::picture(got ? std::optional(got->node) : std::nullopt, got ? got->env : CaptureEnv{}),
                reference::picture(want ? std::optional(want->node) : std::nullopt, want ? want->env : CaptureEnv{}))
          << code << " at " << node->kind() << "@" << node->start_byte();
    }
  }
  // With a `not` the utility matches at most nodes.
  const PreparedRule with_not = prepare(R"j({"matches": "U0"})j", R"j({"U0": {"inside": {"not": {"matches": "U0"},
      "stopBy": {"has": {"matches": "U0", "stopBy": {"not": {"matches": "U0"}}}}}}})j");
  for (const std::string& code : {nested(4), std::string("f([x, 1], [[y]]);\nf(2);")}) {
    const ParsedRoot small = parse_root(code);
    EXPECT_EQ(scan_texts(with_not, small), reference_texts(with_not, small)) << code;
  }
}

// Utilities that reach themselves with no way out (every match they could
// report needs a match of their own first) match nowhere: they are not
// evaluated, so a scan over a large text does no search at all. One that
// may match, or that reaches one that may (its stop rule would record that
// one's answers for the rest of the match), is evaluated as before. Node by
// node, with every capture and label, as the plain matcher answers.
TEST(WorstCaseRules, UtilitiesThatMatchNowhereAreNotEvaluated) {
  struct Case {
    const char* utils;
    bool never;
  };
  const std::vector<Case> cases = {
      {R"j({"U0": {"inside": {"matches": "U0", "stopBy": {"has": {"matches": "U0", "stopBy": {"matches": "U0"}}}}}})j",
       true},
      {R"j({"U0": {"inside": {"matches": "U1", "stopBy": {"matches": "U1"}}},
            "U1": {"has": {"all": [{"pattern": "$A"}, {"matches": "U0"}], "stopBy": {"matches": "U0"}}}})j",
       true},
      {R"j({"U0": {"all": [{"not": {"kind": "number"}}, {"precedes": {"matches": "U0", "stopBy": {"matches": "U2"}}}]},
            "U2": {"any": [{"follows": {"matches": "U2"}}, {"has": {"matches": "Missing"}}]}})j",
       true},
      {R"j({"U0": {"has": {"all": [{"kind": "number"}, {"kind": "identifier"}]}}})j", true},
      {R"j({"U0": {"inside": {"any": []}}})j", true},
      // Ways out: a kind, a `not`, an nthChild.
      {R"j({"U0": {"any": [{"kind": "number"}, {"inside": {"matches": "U0", "stopBy": {"has": {"matches": "U0"}}}}]}})j",
       false},
      {R"j({"U0": {"inside": {"not": {"matches": "U0"}, "stopBy": {"has": {"matches": "U0", "stopBy": {"not": {"matches": "U0"}}}}}}})j",
       false},
      {R"j({"U0": {"inside": {"nthChild": {"position": 1, "ofRule": {"matches": "U0"}}, "stopBy": {"matches": "U0"}}}})j",
       false},
      // No way out, but its stop rule reaches a utility that matches.
      {R"j({"U0": {"inside": {"matches": "U0", "stopBy": {"all": [{"pattern": "$B"}, {"not": {"matches": "U1"}}]}}},
            "U1": {"any": [{"kind": "number"}, {"has": {"precedes": {"follows": {"not": {"matches": "U1"}, "stopBy": {"matches": "U2"}}}, "stopBy": "end"}}]},
            "U2": {"any": [{"kind": "number"}, {"inside": {"any": [{"kind": "array"}, {"matches": "U1"}], "stopBy": "end"}}]}})j",
       false},
  };
  std::string calls;
  for (int i = 0; i < 80; ++i) calls += i % 2 ? "f([x, [1, [y]]], 2);\n" : "g(x + [[1], y]);\n";
  const ParsedRoot large = parse_root(calls);
  const std::vector<std::string> small = {"f + f(f, f(f(f, f), 1));\n1 + f;\nx;\n", "[x, [x, [x]]];",
                                          "f([x, 1], [[y]]);\nf(2);"};
  for (const Case& c : cases) {
    const PreparedRule rule = prepare(R"j({"matches": "U0"})j", c.utils);
    const std::shared_ptr<const UtilityMap> utils = resolve_local_utilities(rule.rule.get<RuleTag::Matches>());
    EXPECT_EQ(rule.analysis->never_matches(utils->at("U0")), c.never) << c.utils;
    for (const std::string& code : small) {
      for (const char* top : {R"j({"matches": "U0"})j", R"j({"any": [{"kind": "identifier"}, {"has": {"matches": "U0", "stopBy": "end"}}]})j",
                              R"j({"follows": {"has": {"matches": "U2", "stopBy": "end"}, "stopBy": {"any": [{"kind": "identifier"}, {"matches": "U0"}]}}})j"}) {
        const auto difference = reference::document_difference({top, c.utils}, code);
        EXPECT_FALSE(difference.has_value()) << *difference;
      }
    }
    if (!c.never) continue;
    // At most the `matches` itself is evaluated at each node.
    EXPECT_LE(work_of_scan(rule, large), node_count(large)) << c.utils;
  }
}

// A chain of utilities, each naming the next, that the rule lists from
// its end to its start, and two that reach it through their stop rules:
// the analysis made when the rule is prepared knows every utility of the
// chain, whichever end the rule names first. The second half of the chain
// matches nowhere; the first half matches at numbers, so the utility that
// reaches it (V) is evaluated, and the one that reaches only the second
// half (W) is not. Node by node, as the plain matcher answers.
TEST(WorstCaseRules, UtilityChainsAreAnalysedWhicheverEndTheRuleNames) {
  constexpr int kChain = 400;
  auto name = [](int i) { return "\"U" + std::to_string(i) + "\""; };
  std::string utils = "{";
  std::string rule = R"j({"any": [)j";
  for (int i = 0; i < kChain; ++i) {
    const std::string next = R"j({"all": [{"regex": "^z"}, {"inside": {"matches": )j" + name(i + 1) + "}}]}";
    std::string body = i < kChain / 2 ? R"j({"any": [{"kind": "number"}, )j" + next + "]}" : next;
    if (i == kChain - 1) body = R"j({"inside": {"matches": )j" + name(i) + R"j(, "stopBy": {"matches": )j" + name(i) + "}}}";
    utils += name(i) + ": " + body + ",\n";
    rule += R"j({"matches": )j" + name(kChain - 1 - i) + "}, ";
  }
  utils += R"j("V": {"has": {"matches": "V", "stopBy": {"matches": "U0"}}},
      "W": {"has": {"matches": "W", "stopBy": {"matches": )j" + name(kChain - 1) + "}}}}";
  rule += R"j({"matches": "V"}, {"matches": "W"}]})j";
  const std::string code = "f(x, [1, [y, 2]]);";
  const auto difference = reference::document_difference({rule, utils}, code);
  EXPECT_FALSE(difference.has_value()) << *difference;
  const PreparedRule prepared = prepare(rule, utils);
  const rule_match::RuleAnalysis& analysis = *prepared.analysis;
  const UtilityMap& map = *prepared.registration.local_utilities;
  // Every utility of the chain, whatever order the rule names them in.
  for (int i = kChain - 1; i >= 0; --i) {
    const Rule& utility = map.at("U" + std::to_string(i));
    EXPECT_EQ(analysis.can_match(utility), i < kChain / 2) << i;
    EXPECT_EQ(analysis.never_matches(utility), i >= kChain / 2) << i;
  }
  const std::vector<std::pair<std::string, bool>> never = {{"V", false}, {"W", true}};
  for (const auto& [id, expected] : never) EXPECT_EQ(analysis.never_matches(map.at(id)), expected) << id;
  // The stop rule of V can match (U0 matches at numbers); that of W
  // cannot, but reaches the end of the chain, which reaches itself: both
  // are evaluated.
  for (const char* id : {"V", "W"}) {
    EXPECT_FALSE(analysis.stop_needs_no_evaluation(*map.at(id).relation()->stop_by.rule)) << id;
  }
}

// A chain of utilities, each binding a name of its own and asking the next,
// named from its far end: each utility reads the names of all those after
// it, more than the analysis keeps lists for. Those past the bound are
// keyed as rules whose names are unknown, and answer as the plain matcher.
TEST(WorstCaseRules, UtilityChainsNamedFromTheirEndAnswerPastTheNamesKept) {
  constexpr int kChain = 300;
  std::string utils = "{";
  std::string rule = R"j({"any": [)j";
  for (int i = 0; i < kChain; ++i) {
    if (i) utils += ",";
    utils += "\"U" + std::to_string(i) + "\": ";
    utils += i + 1 < kChain ? R"j({"all": [{"pattern": "$V)j" + std::to_string(i) + R"j("}, {"has": {"matches": "U)j" +
                                  std::to_string(i + 1) + "\"}}]}"
                            : std::string(R"j({"kind": "number"})j");
    rule += (i ? ", " : "") + std::string(R"j({"matches": "U)j") + std::to_string(kChain - 1 - i) + "\"}";
  }
  rule += "]}";
  utils += "}";
  for (const char* code : {"f([1, [2, [3]]]);", "[[[[[[1]]]]]];"}) {
    const auto difference = reference::document_difference({rule, utils}, code);
    EXPECT_FALSE(difference.has_value()) << *difference;
  }
  const PreparedRule prepared = prepare(rule, utils);
  const UtilityMap& map = *prepared.registration.local_utilities;
  // Named first, the far end reads its few names; the near end, named
  // last, reads more names than are kept and is keyed without them.
  ASSERT_NE(prepared.analysis->names_of(map.at("U" + std::to_string(kChain - 2))), nullptr);
  EXPECT_EQ(prepared.analysis->names_of(map.at("U0")), nullptr);
}

// A rule can match only where its parts can match: an nthChild only where
// its ofRule can, a relation only where its inner rule can, a utility that
// reaches itself with no way out nowhere. A scan does not try a rule that
// matches nowhere at all (the utility of the first row would otherwise ask
// the stop rule at every node again), nor looks at it again: the judgement
// is made when the rule is built. Rules whose ofRule holds a relation (an
// ancestor, a descendant, a sibling, through a utility) match, node by
// node as the plain matcher answers.
TEST(WorstCaseRules, ScansDoNotTryRulesThatMatchNowhere) {
  struct Case {
    const char* rule;
    const char* utils;
    const char* code;
    bool can_match;
  };
  const std::vector<Case> cases = {
      {R"j({"matches": "U0"})j",
       R"j({"U0": {"inside": {"matches": "U1", "stopBy": {"has": {"matches": "U0", "stopBy": "end"}}}},
            "U1": {"nthChild": {"position": "2n+1", "ofRule": {"all": [{"inside": {"pattern": "$A", "stopBy": "end"}},
                                                                       {"has": {"any": []}}]}}}})j",
       "f(x);\nf(x);\n", false},
      {R"j({"nthChild": {"position": 1, "ofRule": {"has": {"any": [], "stopBy": "end"}}}})j", "", "f(a, b);", false},
      {R"j({"all": [{"kind": "identifier"}, {"nthChild": {"position": 1, "ofRule": {"matches": "U"}}}]})j",
       R"j({"U": {"inside": {"all": [{"kind": "arguments"}, {"kind": "number"}]}}})j", "f(a, b);", false},
      {R"j({"matches": "U"})j", R"j({"U": {"has": {"matches": "U", "stopBy": "end"}}})j", "f(a, [b]);", false},
      // An ancestor; a descendant; a sibling; the earlier sibling of a
      // later one; through a utility.
      {R"j({"any": [{"all": []}, {"nthChild": {"position": 1, "ofRule": {"matches": "U"}}}]})j",
       R"j({"U": {"inside": {"kind": "arguments"}}})j", "f(a, b);", true},
      {R"j({"all": [{"kind": "identifier"}, {"nthChild": {"position": 1, "ofRule": {"matches": "U"}}}]})j",
       R"j({"U": {"inside": {"kind": "arguments"}}})j", "f(a, b);", true},
      {R"j({"nthChild": {"position": 1, "ofRule": {"has": {"kind": "identifier", "stopBy": "end"}}}})j", "",
       "f(a, b);", true},
      {R"j({"nthChild": {"position": "n", "ofRule": {"inside": {"stopBy": "end",
            "precedes": {"stopBy": "end", "inside": {"kind": "program"}}}}}})j",
       "", "f(x);\ng(y);\n[h(z)];", true},
      {R"j({"nthChild": {"position": 1, "ofRule": {"follows": {"kind": "identifier"}}}})j", "", "f(a, b);", true},
      {R"j({"nthChild": {"position": 1, "ofRule": {"precedes": {"follows": {"kind": "identifier"}}}}})j", "",
       "f(a, b);", true},
      {R"j({"nthChild": {"position": 1, "ofRule": {"matches": "U"}}})j", R"j({"U": {"follows": {"kind": "identifier"}}})j",
       "f(a, b);", true},
  };
  std::string calls;
  for (int i = 0; i < 60; ++i) calls += "f(x, [y]);\n";
  const ParsedRoot large = parse_root(calls);
  for (const Case& c : cases) {
    const PreparedRule rule = prepare(c.rule, c.utils);
    EXPECT_EQ(rule_match::RuleAnalysis::of_rule(rule.rule).can_match(rule.rule), c.can_match) << c.rule;
    EXPECT_EQ(rule.analysis->tried_by_scans(), c.can_match) << c.rule;
    reference::Tally tally;
    const auto difference = reference::document_difference({c.rule, c.utils}, c.code, &tally);
    EXPECT_FALSE(difference.has_value()) << *difference;
    // The rows that can match do somewhere.
    EXPECT_EQ(tally.matches > 0, c.can_match) << c.rule;
    if (c.can_match) continue;
    EXPECT_EQ(work_of_scan(rule, large), 0u) << c.rule;
    RuleMatchIter iter(large.main().root_node(), rule, large);
    EXPECT_FALSE(next_match_node_id(iter)) << c.rule;
    // Judged when the rule was built: the scan of each file reads the
    // analysis made then and does not walk the rule again.
    EXPECT_EQ(&iter.match_state().analysis(), rule.analysis.get()) << c.rule;
  }
}

// A stop rule that can match nowhere need not be evaluated when every
// utility it reaches answers the same wherever it is evaluated: its answer
// uses no utility on a loop, other than through stop rules that can match
// nowhere. In the first document the stop rule reaches U1, whose failures
// leave $A bound: evaluated, it would be asked below every ancestor of
// every node, nested in the searches of U0, under ever other captures. In the
// second, U1's stop rule can match nowhere but reaches U2, which uses U0
// on a loop: skipping it would leave out answers of U2 that later
// evaluations replay, so every stop rule there is evaluated. Node by node,
// as the plain matcher answers.
TEST(WorstCaseRules, StopRulesThatMatchNowhereAreNotEvaluatedWhenNothingCanTell) {
  struct Case {
    const char* rule;
    const char* utils;
    const char* code;
    // Per utility (a relation): whether its stop rule is not evaluated.
    std::vector<std::pair<const char*, bool>> stops_unevaluated;
  };
  const std::vector<Case> cases = {
      {R"j({"all": [{"not": {"matches": "U0"}}, {"pattern": "$A"}]})j",
       R"j({"U0": {"inside": {"matches": "U1", "stopBy": {"has": {"matches": "U2", "stopBy": "end"}}}},
            "U1": {"nthChild": {"position": "2n+1", "ofRule": {"inside": {"pattern": "$A", "stopBy": "end"}}}},
            "U2": {"all": [{"matches": "U1"}, {"has": {"any": []}}]}})j",
       "f(x);\nf(x);\ng(y, [z]);\n", {{"U0", true}}},
      {R"j({"not": {"not": {"not": {"matches": "U2"}}}})j",
       R"j({"U0": {"inside": {"follows": {"matches": "U1", "stopBy": {"kind": "number"}}, "stopBy": {"has": {"matches": "U0"}}}},
            "U1": {"precedes": {"follows": {"nthChild": {"position": 1, "ofRule": {"all": [{"pattern": "$B"}, {"has": {"any": []}}]}}, "stopBy": "end"}, "stopBy": {"has": {"matches": "U2"}}}},
            "U2": {"has": {"inside": {"matches": "U0", "stopBy": "end"}, "stopBy": {"inside": {"matches": "U1", "stopBy": "end"}}}}})j",
       "x;\n1 + [f(f, 1), 1] + f;\n1;\nf(x", {{"U0", false}, {"U1", false}, {"U2", false}}},
  };
  std::string calls;
  for (int i = 0; i < 300; ++i) calls += "f(x);\n";
  const ParsedRoot large = parse_root(calls);
  for (const Case& c : cases) {
    const PreparedRule rule = prepare(c.rule, c.utils);
    const UtilityMap& utils = *rule.registration.local_utilities;
    for (const auto& [id, expected] : c.stops_unevaluated) {
      EXPECT_EQ(rule.analysis->stop_needs_no_evaluation(*utils.at(id).relation()->stop_by.rule), expected) << id;
    }
    const auto difference = reference::document_difference({c.rule, c.utils}, c.code);
    EXPECT_FALSE(difference.has_value()) << *difference;
  }
  // The first over the large text, scanned with one scope, node by node as
  // evaluated alone (each node in a scope of its own).
  const PreparedRule rule = prepare(cases[0].rule, cases[0].utils);
  EXPECT_GT(scan_as_alone(rule, large), 300u);
}

// Searches cut short by a loop are kept for the match under the captures
// bound around them, which their rule does not read ($A, bound first by
// the rule): evaluating them again at every level took time growing with
// the fourth power of the text (a document the fuzzer found, reduced: 73
// nodes of one nested expression took 1.3 s). Node by node, as the plain
// matcher answers, and over the larger text with one scope as each node
// evaluated alone.
TEST(WorstCaseRules, LoopsCutShortUnderUnreadCapturesAreNotSearchedAgain) {
  const char* rule = R"j({"all": [{"pattern": "$A"}, {"not": {"not": {"matches": "U0"}}}]})j";
  const char* utils = R"j({"U0": {"any": [{"has": {"has": {"has": {"matches": "U1"}}}}]},
      "U1": {"any": [{"kind": "number"}, {"inside": {"has": {"has": {"matches": "U1", "stopBy": "end"}, "stopBy": "end"},
                                                     "stopBy": "end"}}]}})j";
  for (const char* code : {"x + x + x + x + x + x;", "x + 1 + x + [x, 1] + x;\nf(1, x + x);"}) {
    const auto difference = reference::document_difference({rule, utils}, code);
    EXPECT_FALSE(difference.has_value()) << *difference;
  }
  std::string nested = "x";
  for (int i = 0; i < 60; ++i) nested += i % 7 == 3 ? " + 1" : " + x";
  const ParsedRoot large = parse_root(nested + ";");
  const PreparedRule prepared = prepare(rule, utils);
  EXPECT_GT(scan_as_alone(prepared, large), 0u);
}

// k `has` rules nested below a utility that binds $$$A, the innermost
// reaching the utility again through `inside`: every search is cut short
// by that loop and its rule reads $A, bound. Such searches are kept for
// the match under the values and the other captures, as those under
// unbound names are; not kept, each was made again from every search
// around it, doubling the work per level (one match took 1.5 s at 7 levels
// over arrays 20 deep, the scan below 35 s). As the plain matcher answers
// at a smaller size.
TEST(WorstCaseRules, LoopsCutShortUnderBoundValuesAreNotSearchedAgain) {
  auto utils = [](int k) {
    std::string rule = R"j({"stopBy": "end", "kind": "number", "regex": "^1$", "inside": {"stopBy": "end",
        "any": [{"kind": "program", "regex": "^zzz"}, {"matches": "U"}]}})j";
    for (int i = 0; i < k; ++i) rule = R"j({"kind": "array", "stopBy": "end", "has": )j" + rule + "}";
    return R"j({"U": {"all": [{"pattern": "[$$$A]"}, {"has": )j" + rule + "}]}}";
  };
  auto text = [](int depth) {
    return "[" + std::string(depth, '[') + "1" + std::string(depth, ']') + ", 2, 2];";
  };
  const PreparedRule small = prepare(R"j({"matches": "U"})j", utils(3));
  const ParsedRoot small_root = parse_root(text(8));
  EXPECT_EQ(scan_texts(small, small_root), reference_texts(small, small_root));
  EXPECT_EQ(scan_as_alone(small, small_root), 0u);
  const ParsedRoot root = parse_root(text(30));
  EXPECT_EQ(scan_texts(prepare(R"j({"matches": "U"})j", utils(24)), root), std::vector<std::string>{});
}

// nthChild rules nested k deep through their ofRule, all at one parent:
// each list is built from a try of the rule around it at every sibling,
// so a list built again at each try multiplies the work by the siblings
// per level. In the first document every list reaches the utility in
// progress and cuts that loop short; such lists are kept for the match
// while what they cut holds (not kept, 6 siblings took 0.9 s at 5
// levels). In the second a `has` binds $A to each of 12 arguments in turn
// (the last matches) and the lists read it: past 8 lists of a rule at a
// parent, the first kept gives way to the new one (not kept past the 8th,
// 5 levels took 5 s). As the plain matcher answers at 3 levels; at 16, at
// once.
TEST(WorstCaseRules, NestedListsAreNotBuiltAgainAtEveryTry) {
  auto nested = [](int k, std::string list) {
    for (int i = 0; i < k; ++i) list = R"j({"nthChild": {"position": "n", "ofRule": )j" + list + "}}";
    return list;
  };
  struct Case {
    std::string rule;
    std::string utils;
    std::string code;
    std::vector<std::string> found;
  };
  auto cases = [&](int k) {
    std::string arguments = "a0";
    for (int i = 1; i < 12; ++i) arguments += ", a" + std::to_string(i);
    return std::vector<Case>{
        {R"j({"matches": "U"})j",
         R"j({"U": {"nthChild": {"position": 1, "ofRule": )j" +
             nested(k, R"j({"any": [{"kind": "number"}, {"matches": "U"}]})j") + "}}}",
         "f(x, 1, 2, y, 3, z);", {"1"}},
        {R"j({"kind": "arguments", "has": {"all": [{"pattern": "$A"}, {"nthChild": {"position": 1, "ofRule": )j" +
             nested(k, R"j({"all": [{"pattern": "$A"}, {"regex": "^a11$"}]})j") + "}}]}}",
         "", "f(" + arguments + ");", {"(" + arguments + ")"}},
    };
  };
  for (const Case& c : cases(3)) {
    const PreparedRule rule = prepare(c.rule, c.utils);
    const ParsedRoot root = parse_root(c.code);
    EXPECT_EQ(scan_texts(rule, root), reference_texts(rule, root)) << c.rule << c.utils;
    EXPECT_EQ(scan_as_alone(rule, root), c.found.size()) << c.rule << c.utils;
  }
  for (const Case& c : cases(16)) {
    EXPECT_EQ(scan_texts(prepare(c.rule, c.utils), parse_root(c.code)), c.found) << c.rule << c.utils;
  }
}

// Evaluations that nest as deeply as the utilities and the tree: the
// answers found at the bottom come back up.
TEST(WorstCaseRules, DeepEvaluationsAnswer) {
  std::string chain = "{";
  for (int i = 0; i < 5000; ++i) {
    if (i) chain += ",";
    chain += "\"U" + std::to_string(i) + "\":";
    chain += i + 1 < 5000 ? "{\"matches\":\"U" + std::to_string(i + 1) + "\"}" : R"({"kind":"number"})";
  }
  chain += "}";
  const PreparedRule chained = prepare(R"j({"matches": "U0"})j", chain);
  EXPECT_EQ(scan_texts(chained, parse_root("f(1);")), std::vector<std::string>{"1"});

  const PreparedRule down = prepare(R"j({"kind": "assignment_expression", "has": {"field": "right", "matches": "U"}})j",
                                    R"j({"U": {"any": [{"kind": "number"}, {"has": {"matches": "U"}}]}})j");
  for (int depth : {2000, 100000}) {
    const ParsedRoot with_number = parse_root(nested_arrays(depth, "1"));
    EXPECT_EQ(scan_texts(down, with_number).size(), 1u) << depth;
    const ParsedRoot without = parse_root(nested_arrays(depth, "x"));
    EXPECT_TRUE(scan_texts(down, without).empty()) << depth;
  }
}

// A utility re-entered at a node with other captures is evaluated again
// there: the guard compares the captures it started from.
TEST(WorstCaseRules, ReentryWithOtherCapturesIsEvaluated) {
  const PreparedRule rule = prepare(R"j({"matches": "U"})j", R"j({"U": {"any": [
      {"all": [{"kind": "identifier"}, {"not": {"pattern": "$Z"}}]},
      {"all": [{"inside": {"pattern": "$Z"}}, {"inside": {"has": {"matches": "U"}}}]}]}})j");
  const ParsedRoot root = parse_root("x;");
  const std::vector<std::string> texts = scan_texts(rule, root);
  EXPECT_EQ(texts, reference_texts(rule, root));
  EXPECT_EQ(texts, (std::vector<std::string>{"x", ";"}));
}

// The memory the scan's memo holds for plain rules (kinds, patterns,
// relations that depend on the node alone) after every match of a file,
// and of the same file twice as long: none, however many matches.
TEST(WorstCaseRules, MemoOfPlainRulesKeepsNothingPerMatch) {
  const char* const documents[] = {
      R"j({"kind": "identifier"})j",
      R"j({"pattern": "g($A, $$$B)"})j",
      R"j({"kind": "identifier", "inside": {"kind": "call_expression", "stopBy": "end"}})j",
      R"j({"kind": "call_expression", "has": {"kind": "identifier", "stopBy": "end"}})j",
      R"j({"kind": "identifier", "inside": {"kind": "arguments"}})j",
      R"j({"kind": "call_expression", "has": {"kind": "arguments"}})j",
  };
  for (const char* document : documents) {
    const PreparedRule rule = prepare(document);
    std::size_t matches[2] = {0, 0};
    std::size_t kept[2] = {0, 0};
    for (int size = 0; size < 2; ++size) {
      std::string text;
      for (int i = 0; i < 1000 * (size + 1); ++i) text += "g(a, b[1], g(c.d, e));\n";
      const ParsedRoot root = parse_root(text);
      RuleMatchIter scan(root.main().root_node(), rule, root);
      while (next_scan_match(scan)) ++matches[size];
      kept[size] = scan.match_state().memo().footprint_bytes();
    }
    EXPECT_GT(matches[0], 900u) << document;
    EXPECT_EQ(matches[1], 2 * matches[0]) << document;
    EXPECT_EQ(kept[0], 0u) << document;
    EXPECT_EQ(kept[1], 0u) << document;
  }
}

std::vector<std::uint8_t> from_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const std::size_t at = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
    if (at == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(at);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return out;
}

constexpr std::uint64_t kFnvBasis = 1469598103934665603ull;
std::uint64_t fnv(std::uint64_t h, std::uint64_t word) { return (h ^ word) * 1099511628211ull; }

// Nested nthChild lists whose ofRule reaches a utility that reaches them
// again through `inside` and stop rules (a fuzz input): every try labels
// what the lists of its siblings labelled, about siblings^2 more per level,
// 1,357,003 related nodes over the 20 matches of a 96-node text. They are
// the nodes the plain matcher gives without a bound on its work (in about
// a minute), in its order (pinned by their digest), and a scan that shares
// its evaluations between matches gives each match the same list, while
// the plain matcher within its bound agrees wherever it can tell.
TEST(WorstCaseRules, RelatedNodesOfNestedListsThroughAUtility) {
  const std::vector<std::uint8_t> input = from_base64(
      "yzKdNxMdXgBXDX/j4+Pj4+Pj4+Pj4+Pj4+PjQOPj4+Pj4+Pj4+Pj4+Pg/KaDjICV8BmGOh3PG51fK3b///9wgNYLIQ434+Pj4+Pj4+PjFuPj"
      "4+Pj4+Pj4+Pj4+Pj4+Pj4+Pj4+Pj5ePj4+Pj4x0cHB3j4+Pj4+Pj4+Pj4+MAAAAAAAAAAHk=");
  EXPECT_EQ(reference::first_difference(input.data(), input.size()), std::nullopt);
  reference::Choices choices(input.data(), input.size());
  const std::string code = reference::random_code(choices);
  const reference::RandomDocument document = reference::random_document(choices);
  const PreparedRule rule = prepare(document.rule, document.utils);
  const ParsedRoot root = parse_root(code);
  rule_match::MatchState scan(*rule.analysis);
  std::uint64_t digest = kFnvBasis;
  std::uint64_t related = 0;
  std::size_t matches = 0;
  PreOrderWalk walk(root.main().root_node());
  while (auto node = walk.next()) {
    std::optional<MatchedNode> alone = match_prepared_rule_at(rule, *node);
    CaptureEnvHandle env;
    const std::optional<SyntaxNode> shared = rule_match::match_prepared_in(rule, *node, env, nullptr, scan);
    scan.end_match();
    ASSERT_EQ(alone.has_value(), shared.has_value());
    if (!alone) continue;
    ++matches;
    const SharedNodeList& list = alone->env.secondary;
    EXPECT_TRUE(list == env.read().secondary) << node->kind() << "@" << node->start_byte();
    EXPECT_EQ(alone->env.single_captures, env.read().single_captures);
    // Memory for what was worked out, not for every node repeated.
    EXPECT_LT(list.stored_nodes(), 1000u);
    std::uint64_t nodes = kFnvBasis;
    SharedNodeList::Reader reader(list);
    while (const SyntaxNode* n = reader.next()) {
      nodes = fnv(fnv(fnv(nodes, n->start_byte()), n->end_byte()), n->kind_id());
    }
    for (std::uint64_t word : {std::uint64_t{node->start_byte()}, std::uint64_t{alone->node.start_byte()},
                               list.size(), nodes}) {
      digest = fnv(digest, word);
    }
    related += list.size();
  }
  EXPECT_EQ(matches, 20u);
  EXPECT_EQ(related, 1357003u);
  EXPECT_EQ(digest, 3845667194334900977ull);
}

// Relations under `not` whose inner rules reach a utility that reaches
// itself through stop rules: a match from no captures, as script and
// library callers make it, labels billions of related nodes over a
// 43-node text (a plain copy of each list ran out of memory). Every node
// answers, with the nodes the unlabelled scan reports, and each list holds
// few nodes of its own.
TEST(WorstCaseRules, LabelledMatchesOfLoopsUnderNot) {
  const PreparedRule rule = prepare(
      R"j({"not": {"precedes": {"not": {"matches": "U0"}, "stopBy": "neighbor"}}})j",
      R"j({"U0": {"inside": {"inside": {"has": {"not": {"matches": "U0"}, "stopBy": "end"},
          "stopBy": {"any": [{"pattern": "$$$L"}, {"matches": "U0"}]}},
          "stopBy": {"not": {"follows": {"not": {"matches": "U0"}}}}}}})j");
  const ParsedRoot root = parse_root("f;\n[[], 1, f(f) + [f, [f, f], x + 1]];\n[1, ");
  std::vector<std::string> alone;
  std::uint64_t longest = 0;
  PreOrderWalk walk(root.main().root_node());
  while (auto node = walk.next()) {
    if (auto match = match_prepared_rule_at(rule, *node)) {
      alone.emplace_back(match->node.text());
      longest = std::max(longest, match->env.secondary.size());
      EXPECT_LT(match->env.secondary.stored_nodes(), 10000u);
    }
  }
  EXPECT_EQ(alone, scan_texts(rule, root));
  EXPECT_GT(longest, std::uint64_t{1} << 30);
}

// An nthChild list at every element of arrays of three nested d deep,
// whose ofRule finds the utility's match at the parent: each element's
// match labels its three siblings' tries, each with what the parent's
// match labelled, so the list at depth d holds about 3^d related nodes,
// more than 2^64 at depth 45. Its length is counted (saturated past 2^64),
// it starts with the list of each of its ancestors as the plain matcher
// builds it, and it is held in memory growing with the depth.
TEST(WorstCaseRules, RelatedNodesGrowingAsSiblingsToTheDepth) {
  const std::string utils =
      R"({"U":{"nthChild":{"position":"n","ofRule":{"any":[{"inside":{"kind":"program"}},{"inside":{"matches":"U"}}]}}}})";
  const PreparedRule rule = prepare(R"({"matches":"U"})", utils);
  auto sibling_arrays = [](int depth) {
    std::string code = "1";
    for (int i = 0; i < depth; ++i) code = "[1, 1, " + code + "]";
    return "x = " + code + ";";
  };
  for (int depth : {3, 20, 45, 300}) {
    const ParsedRoot root = parse_root(sibling_arrays(depth));
    SyntaxNode deepest = root.main().root_node();
    while (deepest.named_child_count() > 0) deepest = *deepest.named_child(deepest.named_child_count() - 1);
    // Each try at a sibling labels the parent's list and the parent; below
    // the program, the program alone.
    std::vector<SyntaxNode> chain;  // the ancestors of `deepest`, and it
    for (std::optional<SyntaxNode> at = deepest; at; at = at->parent()) chain.insert(chain.begin(), *at);
    std::uint64_t want = 0;
    for (std::size_t i = 1; i < chain.size(); ++i) {
      const std::uint64_t siblings = chain[i - 1].named_child_count();
      const std::uint64_t each = i == 1 ? 1 : want == SharedNodeList::kSaturated ? want : want + 1;
      want = each > SharedNodeList::kSaturated / siblings ? SharedNodeList::kSaturated : each * siblings;
    }
    const std::optional<MatchedNode> match = match_prepared_rule_at(rule, deepest);
    ASSERT_TRUE(match.has_value()) << depth;
    const SharedNodeList& list = match->env.secondary;
    EXPECT_EQ(list.size(), want) << depth;
    EXPECT_EQ(list.saturated(), depth >= 45) << depth;
    EXPECT_LT(list.stored_nodes(), chain.size() * 8) << depth;
    // The list of an ancestor a few levels down, as the plain matcher
    // makes it there, begins the list.
    const SyntaxNode& shallow = chain[std::min<std::size_t>(chain.size() - 1, 7)];
    const std::optional<MatchedNode> plain = reference::match_at(rule, shallow);
    ASSERT_TRUE(plain.has_value()) << depth;
    const std::vector<SyntaxNode>* plain_list = reference::secondary_of(plain->env);
    ASSERT_NE(plain_list, nullptr);
    const std::vector<SyntaxNode> prefix = list.to_vector(plain_list->size());
    EXPECT_EQ(prefix, *plain_list) << depth;
    if (depth == 3) {
      EXPECT_EQ(reference::picture(match->node, match->env), reference::picture(plain->node, plain->env));
    }
  }
}

}  // namespace
}  // namespace syntria
