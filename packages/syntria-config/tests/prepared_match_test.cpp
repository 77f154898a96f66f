// Matching prepared rules (kind set, constraints, transforms), the rule
// scans over a parsed root compared with a plain pre-order search, sharing
// one prepared rule between threads, and documents whose utility rules
// reach themselves.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rule_support.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-config/transform/mod.h"
#include "syntria-core/node_store.h"

namespace syntria {
namespace {

using testing::doc;
using testing::find_node;
using testing::fresh_env;
using testing::json_of;
using testing::parse_ok;
using testing::rule_map;

PreparedRule prepare(std::string_view rule, std::string_view constraints = {}, std::string_view utils = {},
                     std::string_view transform = {}, Language language = Language::JavaScript) {
  PreparedRuleSpec spec;
  spec.rule = doc(rule);
  if (!constraints.empty()) spec.constraints = rule_map(constraints);
  if (!utils.empty()) spec.utils = rule_map(utils);
  if (!transform.empty()) spec.transform = *transforms_from_json(json_of(transform));
  auto prepared = build_prepared_rule(spec, fresh_env(language));
  if (!prepared) {
    ADD_FAILURE() << rule << ": " << prepared_rule_error_text(prepared.error());
    return *build_prepared_rule(PreparedRuleSpec{doc(R"j({"any": []})j"), {}, {}, {}, {}}, fresh_env(language));
  }
  return std::move(*prepared);
}

TEST(PreparedMatch, ConstraintsCheckSingleCapturesOnly) {
  const SyntaxTree tree = parse_ok("f(1); g(x); h(1, 2);");
  struct Case {
    std::string_view rule, constraints, call;
    bool matches;
  };
  const std::vector<Case> cases = {
      {R"j({"pattern": "$A($B)"})j", R"j({"A": {"regex": "^f$"}})j", "f(1)", true},
      // B is not constrained; A's constraint fails at g.
      {R"j({"pattern": "$A($B)"})j", R"j({"A": {"regex": "^f$"}})j", "g(x)", false},
      {R"j({"pattern": "$A($B)"})j", R"j({"B": {"kind": "number"}})j", "g(x)", false},
      {R"j({"pattern": "$A($B)"})j", R"j({"B": {"kind": "number"}})j", "f(1)", true},
      // $$$ARGS captured a list: its constraint is never checked.
      {R"j({"pattern": "$F($$$ARGS)"})j", R"j({"ARGS": {"kind": "string"}})j", "h(1, 2)", true},
      // A constraint on a name not captured here is not checked.
      {R"j({"any": [{"pattern": "$A($B)"}, {"pattern": "$A($B, $C)"}]})j", R"j({"C": {"kind": "string"}})j",
       "f(1)", true},
  };
  for (const Case& c : cases) {
    const PreparedRule rule = prepare(c.rule, c.constraints);
    EXPECT_EQ(match_prepared_rule_at(rule, *find_node(tree, c.call, "call_expression")).has_value(), c.matches)
        << c.rule << " " << c.constraints << " at " << c.call;
  }
}

TEST(PreparedMatch, ConstraintCapturesStayAndRelationsReportTheTriedNode) {
  const SyntaxTree tree = parse_ok("function k() { f(g(1)); }");
  const PreparedRule capturing = prepare(R"j({"pattern": "f($A)"})j", R"j({"A": {"pattern": "$C($$$)"}})j");
  auto match = match_prepared_rule_at(capturing, *find_node(tree, "f(g(1))", "call_expression"));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->env.single_captures.at("C").text(), "g");

  // The relation reports the call it was tried at and labels the
  // function; the constraint is checked on $A.
  const PreparedRule relational =
      prepare(R"j({"all": [{"pattern": "$A($$$)"}, {"inside": {"kind": "function_declaration", "stopBy": "end"}}]})j",
              R"j({"A": {"regex": "^f$"}})j");
  const PreparedRule only_relation =
      prepare(R"j({"inside": {"kind": "function_declaration", "stopBy": "end", "has": {"pattern": "$A($$$)", "stopBy": "end"}}})j",
              R"j({"A": {"regex": "^f$"}})j");
  const SyntaxNode call = *find_node(tree, "g(1)", "call_expression");
  EXPECT_FALSE(match_prepared_rule_at(relational, call).has_value());
  auto reported = match_prepared_rule_at(only_relation, call);
  ASSERT_TRUE(reported.has_value());
  EXPECT_TRUE(reported->node == call);
  EXPECT_EQ(reported->env.secondary.back()->kind_view(), "function_declaration");
}

TEST(PreparedMatch, TheKindSetRejectsFirst) {
  PreparedRule rule = prepare(R"j({"regex": "x"})j");
  const SyntaxTree tree = parse_ok("x;");
  const SyntaxNode x = *find_node(tree, "x", "identifier");
  ASSERT_TRUE(match_prepared_rule_at(rule, x).has_value());
  rule.kinds = KindSet();
  EXPECT_FALSE(match_prepared_rule_at(rule, x).has_value());
}

TEST(PreparedMatch, TransformsStoreOneValueEach) {
  const PreparedRule rule = prepare(R"j({"pattern": "$F($A)"})j", {}, {},
                                    R"j({"T1": "substring($A, startChar=1)", "T2": "substring($F, endChar=1)"})j");
  const SyntaxTree tree = parse_ok("foo(bar);");
  auto match = match_prepared_rule_at(rule, *find_node(tree, "foo(bar)", "call_expression"));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->env.transformed_values.size(), 2u);
  EXPECT_TRUE(match->env.transformed_values.contains("T1"));
  EXPECT_TRUE(match->env.transformed_values.contains("T2"));
}

// ---- Rule scans ----

Expected<ParsedRoot> parse_root(std::string text) {
  return parse_source_with_injections("javascript", std::move(text), "test.js");
}

// The ids a plain pre-order search reports: every node, tried with
// match_prepared_rule_at, in walk order.
std::vector<std::uint32_t> oracle_ids(const PreparedRule& rule, const ParsedRoot& root) {
  std::vector<std::uint32_t> ids;
  PreOrderWalk walk(root.main().root_node());
  while (auto node = walk.next()) {
    if (auto match = match_prepared_rule_at(rule, *node)) ids.push_back(node_id_for(root, match->node));
  }
  return ids;
}

std::vector<std::uint32_t> scan_ids(RuleMatchIter& iter) {
  std::vector<std::uint32_t> ids;
  while (auto id = next_match_node_id(iter)) ids.push_back(*id);
  // Once ended, it stays ended.
  EXPECT_FALSE(next_match_node_id(iter).has_value());
  EXPECT_FALSE(next_scan_match(iter).has_value());
  return ids;
}

TEST(RuleScan, AgreesWithAPlainPreOrderSearch) {
  const std::string text =
      "function outer(a) { function inner(b) { return (a + b) + c; } if (a) { x(y + 1); } }\n"
      "class K { m() { return this.n + 2; } }\n";
  for (std::string_view rule : {
           R"j({"pattern": "$A + $B"})j",
           R"j({"kind": "identifier"})j",
           R"j({"inside": {"kind": "function_declaration", "stopBy": "end"}})j",
           R"j({"all": [{"pattern": "$X"}, {"not": {"kind": "identifier"}}, {"has": {"kind": "identifier"}}]})j",
           R"j({"any": [{"kind": "number"}, {"precedes": {"regex": "^\\+$"}}]})j",
       }) {
    const PreparedRule prepared = prepare(rule);
    auto oracle_root = parse_root(text);
    auto scan_root = parse_root(text);
    ASSERT_TRUE(oracle_root && scan_root);
    const std::vector<std::uint32_t> expected = oracle_ids(prepared, *oracle_root);
    RuleMatchIter shared(scan_root->main().root_node(), prepared, *scan_root);
    EXPECT_EQ(scan_ids(shared), expected) << rule;
    auto owned_root = parse_root(text);
    RuleMatchIter owned(owned_root->main().root_node(), std::make_shared<const PreparedRule>(prepare(rule)),
                        *owned_root);
    EXPECT_EQ(scan_ids(owned), expected) << rule;
  }
}

TEST(RuleScan, OuterMatchesFirstAndRelationsYieldEachTriedNode) {
  auto root = parse_root("(a + b) + c; function f() { x; y; }");
  ASSERT_TRUE(root.has_value());
  const PreparedRule sums = prepare(R"j({"pattern": "$A + $B"})j");
  RuleMatchIter iter(root->main().root_node(), sums, *root);
  auto first = next_match_node_id(iter);
  auto second = next_match_node_id(iter);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*node_text(*root, *first), "(a + b) + c");
  EXPECT_EQ(*node_text(*root, *second), "a + b");
  EXPECT_FALSE(next_match_node_id(iter).has_value());

  const PreparedRule inside = prepare(R"j({"inside": {"kind": "function_declaration", "stopBy": "end"}})j");
  RuleMatchIter all(root->main().root_node(), inside, *root);
  std::vector<std::string> texts;
  for (std::uint32_t id : scan_ids(all)) texts.push_back(*node_text(*root, id));
  // Every node below the function, once, in pre-order.
  EXPECT_EQ(texts, (std::vector<std::string>{"function", "f", "()", "(", ")", "{ x; y; }", "{", "x;", "x", ";",
                                             "y;", "y", ";", "}"}));
}

TEST(RuleScan, OnePreparedRuleServesManyThreads) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "function f" + std::to_string(i) + "(a) { return g(a + " + std::to_string(i) + "); }\n";
  const auto shared = std::make_shared<const PreparedRule>(
      prepare(R"j({"all": [{"pattern": "$F($$$)"}, {"inside": {"matches": "FN", "stopBy": "end"}}]})j", {},
              R"j({"FN": {"kind": "function_declaration"}})j"));
  auto reference_root = parse_root(text);
  const std::vector<std::uint32_t> expected = oracle_ids(*shared, *reference_root);
  ASSERT_EQ(expected.size(), 200u);
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint32_t>> results(12);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      auto root = parse_root(text);
      RuleMatchIter iter(root->main().root_node(), *shared, *root);
      while (auto id = next_match_node_id(iter)) results[t].push_back(*id);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& ids : results) EXPECT_EQ(ids, expected);
}

// ---- Utilities that reach themselves ----

std::string nested_arrays(int depth, std::string_view core = "x") {
  return std::string(depth, '[') + std::string(core) + std::string(depth, ']') + ";";
}

// Each document terminates with the answers of a rule that sees the same
// (utility, node) pair only once per match.
TEST(UtilityLoops, SelfReachingUtilitiesEnd) {
  struct Case {
    std::string_view utils;
    std::string_view code;
  };
  const std::vector<Case> cases = {
      // Would cost about 2^depth without the guard.
      {R"j({"A": {"inside": {"matches": "A", "stopBy": "end"}}})j", "deep"},
      // Would recurse without end.
      {R"j({"A": {"any": [{"kind": "number"}, {"inside": {"has": {"matches": "A"}}}]}})j", "deep"},
      {R"j({"A": {"any": [{"kind": "number"}, {"precedes": {"follows": {"matches": "A"}}}]}})j", "f(a, b, c, 1);"},
      {R"j({"A": {"nthChild": {"position": 1, "ofRule": {"matches": "A"}}}})j", "f(a, b, c);"},
      {R"j({"A": {"has": {"matches": "B"}}, "B": {"inside": {"matches": "A"}}})j", "deep"},
  };
  for (const Case& c : cases) {
    const std::string code = c.code == "deep" ? nested_arrays(60) : std::string(c.code);
    auto root = parse_root(code);
    ASSERT_TRUE(root.has_value());
    const PreparedRule rule = prepare(R"j({"matches": "A"})j", {}, c.utils);
    testing::run_with_stack(1024 * 1024, [&] {
      RuleMatchIter iter(root->main().root_node(), rule, *root);
      while (next_match_node_id(iter)) {
      }
    });
  }
}

TEST(UtilityLoops, AnswersStayRight) {
  auto root = parse_root(nested_arrays(5));
  // A number-or-array-holding-A: every array here holds x, which is no
  // number, so nothing matches; with a number inside every array matches.
  const PreparedRule rule =
      prepare(R"j({"matches": "A"})j", {}, R"j({"A": {"any": [{"kind": "number"}, {"has": {"matches": "A", "stopBy": "end"}}]}})j");
  RuleMatchIter none(root->main().root_node(), rule, *root);
  EXPECT_FALSE(next_match_node_id(none).has_value());
  auto with_number = parse_root("[[[1]]];");
  RuleMatchIter some(with_number->main().root_node(), rule, *with_number);
  std::vector<std::string> texts;
  while (auto id = next_match_node_id(some)) texts.push_back(*node_text(*with_number, *id));
  EXPECT_EQ(texts, (std::vector<std::string>{"[[[1]]];", "[[[1]]];", "[[[1]]]", "[[1]]", "[1]", "1"}));
  // Used twice at the same node in one match, a utility gives the same
  // answer both times (the second is replayed).
  const PreparedRule twice = prepare(R"j({"all": [{"matches": "C"}, {"not": {"not": {"matches": "C"}}}, {"matches": "C"}]})j",
                                     {}, R"j({"C": {"pattern": "[$E]"}})j");
  auto match = match_prepared_rule_at(twice, *find_node(with_number->main(), "[1]", "array"));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->env.single_captures.at("E").text(), "1");
}

// A utility's answer depends on the captures it starts from: a failure
// under one capture of A must not be replayed where A is not yet held.
TEST(UtilityLoops, AnswersDependOnTheCapturesHeld) {
  auto root = parse_root("f(a, b);");
  ASSERT_TRUE(root.has_value());
  const SyntaxNode b = *find_node(root->main(), "b", "identifier");
  const std::string_view utils = R"j({"U": {"pattern": "$A"}})j";
  struct Case {
    std::string_view rule;
    bool matches;
  };
  const std::vector<Case> cases = {
      // First branch: A is held as `a` when U is tried at `b`, so U fails
      // there; the second branch starts without A and matches.
      {R"j({"kind": "identifier", "any": [{"all": [{"follows": {"pattern": "$A", "stopBy": "end"}},
          {"matches": "U"}]}, {"matches": "U"}]})j", true},
      // The same with U written out: the oracle.
      {R"j({"kind": "identifier", "any": [{"all": [{"follows": {"pattern": "$A", "stopBy": "end"}},
          {"pattern": "$A"}]}, {"pattern": "$A"}]})j", true},
      // Held as `a` in both places: U fails both times.
      {R"j({"all": [{"follows": {"pattern": "$A", "stopBy": "end"}}, {"matches": "U"}, {"matches": "U"}]})j", false},
  };
  for (const Case& c : cases) {
    const PreparedRule rule = prepare(c.rule, {}, utils);
    EXPECT_EQ(match_prepared_rule_at(rule, b).has_value(), c.matches) << c.rule;
  }
}

// A utility met twice at one node in one match answers for the captures
// it meets each time: a pattern that failed under one binding may match
// without it, and what an abandoned branch captured stays out of the match.
TEST(UtilityLoops, RepeatedUtilitiesAnswerForTheirCaptures) {
  auto root = parse_root("f(x);");
  ASSERT_TRUE(root.has_value());
  const SyntaxNode call = *find_node(root->main(), "f(x)", "call_expression");
  const std::string_view utils = R"j({"U": {"pattern": "$F($$$)"}})j";
  // The first branch binds F to x, so U fails there; the second has no F.
  const PreparedRule rebound = prepare(
      R"j({"any": [{"all": [{"has": {"field": "arguments", "has": {"pattern": "$F"}}}, {"matches": "U"}]},
                  {"matches": "U"}]})j",
      {}, utils);
  auto match = match_prepared_rule_at(rebound, call);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->env.single_captures.at("F").text(), "f");
  // The first branch binds A and matches U, then fails; the second branch
  // captures F alone.
  const PreparedRule abandoned = prepare(
      R"j({"any": [{"all": [{"has": {"field": "arguments", "has": {"pattern": "$A"}}}, {"matches": "U"},
                           {"kind": "number"}]},
                  {"matches": "U"}]})j",
      {}, utils);
  match = match_prepared_rule_at(abandoned, call);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->env.single_captures.at("F").text(), "f");
  EXPECT_FALSE(match->env.single_captures.contains("A"));
  EXPECT_TRUE(match->env.secondary.empty());
}

TEST(UtilityLoops, DeepTreesStayOnTheStack) {
  // A utility that follows the tree down: each level nests evaluations.
  const PreparedRule rule =
      prepare(R"j({"matches": "A"})j", {}, R"j({"A": {"any": [{"kind": "number"}, {"has": {"matches": "A"}}]}})j");
  auto root = parse_root(nested_arrays(20000, "1"));
  ASSERT_TRUE(root.has_value());
  // Service threads have 8 MiB of stack; this runs on half of that, and
  // the evaluation moves to a larger stack when it runs short.
  testing::run_with_stack(4 * 1024 * 1024, [&] {
    auto match = match_prepared_rule_at(rule, root->main().root_node());
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->node.kind_view(), "program");
    // Without a number nothing matches, however deep the search went.
    auto without = parse_root(nested_arrays(20000, "x"));
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(match_prepared_rule_at(rule, without->main().root_node()).has_value());
  });
  // A utility that follows the siblings: each sibling nests evaluations.
  const PreparedRule along = prepare(R"j({"matches": "B"})j", {},
                                     R"j({"B": {"any": [{"regex": "^b"}, {"precedes": {"matches": "B"}}]}})j");
  std::string statements;
  for (int i = 0; i < 4000; ++i) statements += "a;";
  auto flat = parse_root(statements + "b;");
  ASSERT_TRUE(flat.has_value());
  testing::run_with_stack(4 * 1024 * 1024, [&] {
    const SyntaxNode program = flat->main().root_node();
    EXPECT_TRUE(match_prepared_rule_at(along, *program.named_child(0)).has_value());
    EXPECT_TRUE(match_prepared_rule_at(along, *program.named_child(3990)).has_value());
  });
}

}  // namespace
}  // namespace syntria
