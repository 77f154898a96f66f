// Matching built rules at nodes: the node each match reports, which
// captures survive, the candidate orders of the relations, nthChild and
// range positions, and rules whose utilities loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rule_support.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepared_rule.h"

namespace syntria {
namespace {

using testing::doc;
using testing::find_node;
using testing::fresh_env;
using testing::parse_ok;

struct MatchCase {
  std::string_view code;
  std::string_view rule;
  // The tried node: its text and kind.
  std::string_view text;
  std::string_view kind;
  // The reported node ("" for no match) and its kind.
  std::string_view reported = "";
  std::string_view reported_kind = "";
};

// Runs each case and reports the mismatches.
void check_matches(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    const RuleBuildEnv env = fresh_env(Language::JavaScript);
    auto rule = build_rule(doc(c.rule), env);
    ASSERT_TRUE(rule.has_value()) << c.rule;
    const SyntaxTree tree = parse_ok(c.code);
    std::optional<SyntaxNode> tried = find_node(tree, c.text, c.kind);
    ASSERT_TRUE(tried.has_value()) << c.code << ": no " << c.kind << " " << c.text;
    std::optional<MatchedNode> match = match_rule_at(*rule, *tried);
    const std::string label = std::string(c.code) + " | " + std::string(c.rule) + " at " + std::string(c.text);
    if (c.reported.empty()) {
      EXPECT_FALSE(match.has_value()) << label << " reported " << match->node.text();
      continue;
    }
    ASSERT_TRUE(match.has_value()) << label;
    EXPECT_EQ(match->node.text(), c.reported) << label;
    EXPECT_EQ(match->node.kind_view(), c.reported_kind) << label;
  }
}

TEST(RuleMatch, AtomicRules) {
  check_matches({
      {"bar;", R"j({"regex": "a"})j", "bar", "identifier", "bar", "identifier"},
      {"bar;", R"j({"regex": "^a$"})j", "bar", "identifier"},
      {"bar;", R"j({"regex": "^bar$"})j", "bar", "identifier", "bar", "identifier"},
      {"bar;", R"j({"kind": "identifier"})j", "bar", "identifier", "bar", "identifier"},
      {"bar;", R"j({"kind": "number"})j", "bar", "identifier"},
      {"f(a);", R"j({"pattern": "f($X)"})j", "f(a)", "call_expression", "f(a)", "call_expression"},
      // Columns count characters: foo starts at byte 14 but column 13.
      {"let s = '\xc3\xa9'; foo", R"j({"range": {"start": [0, 13], "end": [0, 16]}})j", "foo", "identifier", "foo",
       "identifier"},
      {"let s = '\xc3\xa9'; foo", R"j({"range": {"start": [0, 14], "end": [0, 17]}})j", "foo", "identifier"},
      {"a;\n  bc;", R"j({"range": {"start": [1, 2], "end": [1, 4]}})j", "bc", "identifier", "bc", "identifier"},
  });
}

TEST(RuleMatch, NthChildCountsNamedSiblings) {
  check_matches({
      // "(" comes before a, but only named children count.
      {"f(a, b);", R"j({"nthChild": 1})j", "a", "identifier", "a", "identifier"},
      {"f(a, b);", R"j({"nthChild": 2})j", "b", "identifier", "b", "identifier"},
      {"f(a, b);", R"j({"nthChild": {"position": 2, "reverse": true}})j", "a", "identifier", "a", "identifier"},
      {"f(a, b);", R"j({"nthChild": {"position": 1, "reverse": true}})j", "a", "identifier"},
      {"f(a,b,c,d,e);", R"j({"nthChild": "2n+1"})j", "c", "identifier", "c", "identifier"},
      {"f(a,b,c,d,e);", R"j({"nthChild": "2n+1"})j", "d", "identifier"},
      {"f(a,b,c,d,e);", R"j({"nthChild": "-n+3"})j", "c", "identifier", "c", "identifier"},
      {"f(a,b,c,d,e);", R"j({"nthChild": "-n+3"})j", "d", "identifier"},
      {"f(a,b,c,d,e);", R"j({"nthChild": 0})j", "a", "identifier"},
      {"f(a,b,c,d,e);", R"j({"nthChild": "-n-2147483647"})j", "a", "identifier"},
      // The root has no parent; unnamed nodes are never counted.
      {"a;", R"j({"nthChild": 1})j", "a;", "program"},
      {"f(a);", R"j({"nthChild": 1})j", "(", "("},
      // ofRule: only matching siblings count.
      {"f(1, a, 2, b);", R"j({"nthChild": {"position": 2, "ofRule": {"kind": "identifier"}}})j", "b", "identifier",
       "b", "identifier"},
      {"f(1, a, 2, b);", R"j({"nthChild": {"position": 1, "ofRule": {"kind": "identifier"}}})j", "1", "number"},
      {"f(1, a, 2, b);",
       R"j({"nthChild": {"position": 1, "ofRule": {"kind": "identifier"}, "reverse": true}})j", "b", "identifier",
       "b", "identifier"},
  });
}

// Runs each case of a relational rule: a match reports the tried node,
// and the last "secondary" node is the related node expected (`reported`
// of the case).
void check_related(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    const RuleBuildEnv env = fresh_env(Language::JavaScript);
    auto rule = build_rule(doc(c.rule), env);
    ASSERT_TRUE(rule.has_value()) << c.rule;
    const SyntaxTree tree = parse_ok(c.code);
    std::optional<SyntaxNode> tried = find_node(tree, c.text, c.kind);
    ASSERT_TRUE(tried.has_value()) << c.code << ": no " << c.kind << " " << c.text;
    std::optional<MatchedNode> match = match_rule_at(*rule, *tried);
    const std::string label = std::string(c.code) + " | " + std::string(c.rule) + " at " + std::string(c.text);
    if (c.reported.empty()) {
      EXPECT_FALSE(match.has_value()) << label << " matched";
      continue;
    }
    ASSERT_TRUE(match.has_value()) << label;
    EXPECT_TRUE(match->node == *tried) << label << " reported " << match->node.text();
    const std::optional<SyntaxNode> related = match->env.secondary.back();
    ASSERT_TRUE(related.has_value()) << label;
    EXPECT_EQ(related->text(), c.reported) << label;
    EXPECT_EQ(related->kind_view(), c.reported_kind) << label;
  }
}

TEST(RuleMatch, RelationsReportTheTriedNodeAndLabelTheRelatedOne) {
  const std::string_view nested = "function outer() { function inner() { x; } }";
  const std::string_view blocks = "function outer() { if (c) { x; } }";
  check_related({
      // inside: the nearest matching ancestor.
      {nested, R"j({"inside": {"kind": "function_declaration", "stopBy": "end"}})j", "x", "identifier",
       "function inner() { x; }", "function_declaration"},
      {nested, R"j({"kind": "identifier", "inside": {"kind": "function_declaration", "stopBy": "end"}})j", "x",
       "identifier", "function inner() { x; }", "function_declaration"},
      {nested, R"j({"inside": {"kind": "expression_statement"}})j", "x", "identifier", "x;", "expression_statement"},
      {nested, R"j({"inside": {"kind": "statement_block"}})j", "x", "identifier"},
      {"a;", R"j({"inside": {"kind": "program"}})j", "a;", "program"},
      // A stop rule's ancestor is still a candidate; those above it are not.
      {blocks, R"j({"inside": {"kind": "function_declaration", "stopBy": {"kind": "statement_block"}}})j", "x",
       "identifier"},
      {blocks, R"j({"inside": {"kind": "statement_block", "stopBy": {"kind": "statement_block"}}})j", "x",
       "identifier", "{ x; }", "statement_block"},
      {blocks, R"j({"inside": {"kind": "function_declaration", "stopBy": {"kind": "class_body"}}})j", "x",
       "identifier", "function outer() { if (c) { x; } }", "function_declaration"},
      // Fields compare the parent's first child in the field.
      {"class A { a() {} b() {} }", R"j({"inside": {"kind": "class_body", "field": "member"}})j", "a() {}",
       "method_definition", "{ a() {} b() {} }", "class_body"},
      {"class A { a() {} b() {} }", R"j({"inside": {"kind": "class_body", "field": "member"}})j", "b() {}",
       "method_definition"},
      {"f(g(h));", R"j({"inside": {"kind": "call_expression", "field": "function", "stopBy": "end"}})j", "g",
       "identifier", "g(h)", "call_expression"},
      {"f(g(h));", R"j({"inside": {"kind": "call_expression", "field": "arguments", "stopBy": "end"}})j", "h",
       "identifier", "g(h)", "call_expression"},
      // The stop rule is tested at every ancestor, also one that fails the
      // field test.
      {"f(g(h));", R"j({"inside": {"kind": "call_expression", "field": "arguments", "stopBy": {"kind": "arguments"}}})j",
       "h", "identifier"},
      {"f(g(h));", R"j({"inside": {"kind": "call_expression", "field": "function", "stopBy": "end"}})j", "h",
       "identifier"},
      // has: children, descendants, and with a field the field child.
      {"f(a);", R"j({"has": {"kind": "identifier"}})j", "f(a)", "call_expression", "f", "identifier"},
      {"f(a);", R"j({"has": {"kind": "identifier", "stopBy": "end"}})j", "a", "identifier"},
      {"f(g(h));", R"j({"has": {"kind": "identifier", "field": "function", "stopBy": "end"}})j", "f(g(h))",
       "call_expression", "f", "identifier"},
      {"f(g(h));", R"j({"has": {"regex": "^h$", "field": "arguments", "stopBy": "end"}})j", "f(g(h))",
       "call_expression", "h", "identifier"},
      {"f(g(h));", R"j({"has": {"regex": "^h$", "field": "arguments", "stopBy": {"kind": "string"}}})j",
       "f(g(h))", "call_expression"},
      {"f(g(h));", R"j({"has": {"kind": "call_expression", "field": "arguments", "stopBy": {"kind": "string"}}})j",
       "f(g(h))", "call_expression", "g(h)", "call_expression"},
      {"f(g(h));", R"j({"has": {"regex": "^h$", "stopBy": {"kind": "arguments"}}})j", "f(g(h))",
       "call_expression"},
      {"f(g(h));", R"j({"has": {"regex": "^h$", "stopBy": {"kind": "string"}}})j", "f(g(h))", "call_expression",
       "h", "identifier"},
      // The stop rule's node is tried before it stops the descent.
      {"f(g(h));", R"j({"has": {"kind": "arguments", "stopBy": {"kind": "arguments"}}})j", "f(g(h))",
       "call_expression", "(g(h))", "arguments"},
      // precedes and follows: siblings, named or not.
      {"f(a, b);", R"j({"precedes": {"kind": "identifier"}})j", "a", "identifier"},
      {"f(a, b);", R"j({"precedes": {"regex": ","}})j", "a", "identifier", ",", ","},
      {"f(a, b);", R"j({"precedes": {"kind": "identifier", "stopBy": "end"}})j", "a", "identifier", "b",
       "identifier"},
      {"f(a, b);", R"j({"follows": {"kind": "identifier", "stopBy": "end"}})j", "b", "identifier", "a",
       "identifier"},
      {"a; b; c;", R"j({"follows": {"kind": "expression_statement", "stopBy": "end"}})j", "c;",
       "expression_statement", "b;", "expression_statement"},
      {"a; b; c;", R"j({"follows": {"regex": "a", "stopBy": {"regex": "b"}}})j", "c;", "expression_statement"},
      {"a; b; c;", R"j({"precedes": {"regex": "c", "stopBy": {"regex": "c"}}})j", "a;", "expression_statement",
       "c;", "expression_statement"},
      // The root: precedes searches its children from the second on,
      // follows finds nothing.
      {"a; b;", R"j({"precedes": {"kind": "expression_statement", "stopBy": "end"}})j", "a; b;", "program", "b;",
       "expression_statement"},
      {"a;", R"j({"precedes": {"kind": "expression_statement", "stopBy": "end"}})j", "a;", "program"},
      {"a; b;", R"j({"follows": {"kind": "expression_statement", "stopBy": "end"}})j", "a; b;", "program"},
      // A zero-width node (the missing ")") starts no sibling walk: no child
      // ends after its start. Its neighbours are still found directly.
      {"f(a, b;", R"j({"follows": {"kind": "identifier", "stopBy": "end"}})j", "", ")"},
      {"f(a, b;", R"j({"follows": {"kind": "identifier"}})j", "", ")", "b", "identifier"},
  });
}

// The relations with stopBy end, tried at every node of a real source,
// against searches written with nothing but parent, child and sibling
// links: the nearest ancestor, the first descendant in pre-order, the first
// later sibling and the nearest earlier one of the inner rule's kind.
std::optional<SyntaxNode> first_in_preorder(const SyntaxNode& node, std::string_view kind) {
  for (std::uint32_t i = 0; i < node.child_count(); ++i) {
    const SyntaxNode child = *node.child(i);
    if (child.kind_view() == kind) return child;
    if (auto found = first_in_preorder(child, kind)) return found;
  }
  return std::nullopt;
}

std::optional<SyntaxNode> oracle(std::string_view relation, const SyntaxNode& node, std::string_view kind) {
  std::optional<SyntaxNode> at;
  if (relation == "has") return first_in_preorder(node, kind);
  if (relation == "inside") at = node.parent();
  // The root has no siblings; precedes searches its children from the
  // second on.
  if (relation == "precedes") at = node.parent() ? node.next_sibling() : node.child(1);
  if (relation == "follows") at = node.prev_sibling();
  for (; at; at = relation == "inside" ? at->parent() : relation == "precedes" ? at->next_sibling() : at->prev_sibling()) {
    if (at->kind_view() == kind) return at;
  }
  return std::nullopt;
}

TEST(RuleMatch, RelationsAgreeWithPlainSearches) {
  const SyntaxTree tree = parse_ok(
      "function f(a, b) { if (a) { return g(a, [b, 1]); } else { h(); } }\n"
      "class C { m() { return () => { x; y; }; } n() {} }\n"
      "let z = f(1, 2) + f(3), w = 'q';\n");
  const RuleBuildEnv env = fresh_env(Language::JavaScript);
  const std::vector<std::string_view> kinds = {"statement_block", "identifier", "call_expression", ",",
                                               "method_definition", "number"};
  std::size_t found = 0;
  for (std::string_view relation : {"inside", "has", "precedes", "follows"}) {
    for (std::string_view kind : kinds) {
      const std::string text =
          "{\"" + std::string(relation) + "\": {\"kind\": \"" + std::string(kind) + "\", \"stopBy\": \"end\"}}";
      // Unnamed kinds are not kind names of rule documents: match them by
      // their text instead.
      const std::string rule_text = kind == ","
          ? "{\"" + std::string(relation) + "\": {\"regex\": \"^,$\", \"stopBy\": \"end\"}}"
          : text;
      auto rule = build_rule(doc(rule_text), env);
      ASSERT_TRUE(rule.has_value()) << rule_text;
      PreOrderWalk walk(tree.root_node());
      while (auto node = walk.next()) {
        const std::optional<SyntaxNode> expected = oracle(relation, *node, kind);
        const std::optional<MatchedNode> match = match_rule_at(*rule, *node);
        ASSERT_EQ(match.has_value(), expected.has_value()) << rule_text << " at " << node->text();
        if (!expected) continue;
        ++found;
        EXPECT_TRUE(match->node == *node) << rule_text << " at " << node->text() << ": " << match->node.text();
        const std::vector<SyntaxNode> related = match->env.secondary.to_vector();
        ASSERT_EQ(related.size(), 1u) << rule_text << " at " << node->text();
        EXPECT_TRUE(related[0] == *expected) << rule_text << " at " << node->text() << ": " << related[0].text();
      }
    }
  }
  EXPECT_GT(found, 100u);
}

TEST(RuleMatch, CompositesAndUtilities) {
  check_matches({
      {"f(a);", R"j({"all": [{"kind": "call_expression"}, {"has": {"kind": "arguments"}}]})j", "f(a)",
       "call_expression", "f(a)", "call_expression"},
      {"f(a);", R"j({"all": []})j", "f(a)", "call_expression", "f(a)", "call_expression"},
      {"f(a);", R"j({"any": []})j", "f(a)", "call_expression"},
      {"f(a);", R"j({"any": [{"kind": "number"}, {"kind": "identifier"}]})j", "a", "identifier", "a", "identifier"},
      {"f(a);", R"j({"not": {"kind": "number"}})j", "a", "identifier", "a", "identifier"},
      {"f(a);", R"j({"not": {"kind": "identifier"}})j", "a", "identifier"},
  });
}

// The captures a match leaves in the environment.
TEST(RuleMatch, WhichCapturesSurvive) {
  const SyntaxTree tree = parse_ok("f(a, b); g(a);");
  const SyntaxNode call = *find_node(tree, "f(a, b)", "call_expression");
  const RuleBuildEnv env = fresh_env(Language::JavaScript);
  auto rule_of = [&](std::string_view text) {
    auto rule = build_rule(doc(text), env);
    EXPECT_TRUE(rule.has_value()) << text;
    return std::move(*rule);
  };
  {
    // all: a failing member leaves the environment as it was.
    const Rule all = rule_of(R"j({"all": [{"pattern": "$F($$$)"}, {"kind": "number"}]})j");
    CaptureEnvHandle handle;
    EXPECT_FALSE(match_rule_with_env(all, call, handle));
    EXPECT_TRUE(handle.read().empty());
  }
  {
    // any: only the first matching member's captures are kept.
    const Rule any = rule_of(R"j({"any": [{"pattern": "$X($Y)"}, {"pattern": "$F($A, $B)"}, {"pattern": "$G($$$)"}]})j");
    auto match = match_rule_at(any, call);
    ASSERT_TRUE(match.has_value());
    EXPECT_TRUE(match->env.single_captures.contains("F"));
    EXPECT_FALSE(match->env.single_captures.contains("G"));
    EXPECT_FALSE(match->env.single_captures.contains("X"));
  }
  {
    // A relation appends its node to "secondary"; so does each nested one.
    const Rule relation = rule_of(R"j({"has": {"kind": "arguments", "has": {"kind": "identifier"}}})j");
    auto match = match_rule_at(relation, call);
    ASSERT_TRUE(match.has_value());
    const std::vector<SyntaxNode> secondary = match->env.secondary.to_vector();
    ASSERT_EQ(secondary.size(), 2u);
    EXPECT_EQ(secondary[0].text(), "a");
    EXPECT_EQ(secondary[1].text(), "(a, b)");
  }
  {
    // A capture made by ofRule at one sibling binds the later ones.
    const SyntaxTree same = parse_ok("h(a, a, b);");
    const Rule nth = rule_of(R"j({"nthChild": {"position": 2, "ofRule": {"pattern": "$S"}}})j");
    EXPECT_FALSE(match_rule_at(nth, *find_node(same, "b", "identifier")).has_value());
    auto second_a = match_rule_at(nth, same.root_node().child(0)->child(0)->child(1)->named_child(1).value());
    ASSERT_TRUE(second_a.has_value());
    EXPECT_EQ(second_a->env.single_captures.at("S").text(), "a");
  }
  {
    // A stop rule's captures never reach the match.
    const Rule stop = rule_of(R"j({"inside": {"kind": "program", "stopBy": {"pattern": "$Q"}}})j");
    const SyntaxNode a = *find_node(tree, "a", "identifier");
    CaptureEnvHandle handle;
    EXPECT_FALSE(match_rule_with_env(stop, a, handle));
    EXPECT_FALSE(handle.read().single_captures.contains("Q"));
  }
}

TEST(RuleMatch, CapturesOfFailedInnerRulesStayForLaterCandidates) {
  // `not` passes the caller's environment to its inner rule. Tried at the
  // ancestors of g in f(g(x)): at g(x) the pattern matches (binding V = g)
  // so `not` fails; at (g(x)) it does not, so `not` matches there, and the
  // binding made at g(x) is still in the environment.
  const SyntaxTree tree = parse_ok("f(g(x));");
  const RuleBuildEnv env = fresh_env(Language::JavaScript);
  auto rule = build_rule(doc(R"j({"inside": {"stopBy": "end", "not": {"pattern": "$V($$$)"}}})j"), env);
  ASSERT_TRUE(rule.has_value());
  CaptureEnvHandle at_g;
  ASSERT_TRUE(match_rule_with_env(*rule, *find_node(tree, "g", "identifier"), at_g).has_value());
  EXPECT_EQ(at_g.read().secondary.back()->text(), "(g(x))");
  EXPECT_EQ(at_g.read().single_captures.at("V").text(), "g");
  // From x the first ancestor, (x), is no call: nothing is bound.
  CaptureEnvHandle at_x;
  ASSERT_TRUE(match_rule_with_env(*rule, *find_node(tree, "x", "identifier"), at_x).has_value());
  EXPECT_EQ(at_x.read().secondary.back()->text(), "(x)");
  EXPECT_FALSE(at_x.read().single_captures.contains("V"));
}

TEST(RuleMatch, GlobalUtilitiesStayEmpty) {
  const RuleBuildEnv env = fresh_env(Language::JavaScript);
  auto rule = build_rule(doc(R"j({"matches": "G"})j"), env);
  ASSERT_TRUE(rule.has_value());
  const SyntaxTree tree = parse_ok("a;");
  EXPECT_FALSE(match_rule_at(*rule, *find_node(tree, "a", "identifier")).has_value());
}

}  // namespace
}  // namespace syntria
