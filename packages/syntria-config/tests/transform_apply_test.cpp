// Transforms applied to real matches: results stored under their names in
// dependency order, multi-line results re-indented, sources that captured
// nothing, the bad replace expression, and the rewrite transform with
// rewriters, their fixes and expansions.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rule_support.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-config/transform/mod.h"
#include "syntria-config/transform/rewrite.h"

namespace syntria {
namespace {

using testing::doc;
using testing::json_of;

TransformMap transform_map(std::string_view text) {
  auto map = transforms_from_json(json_of(text));
  if (!map) {
    ADD_FAILURE() << text << ": " << map.error();
    return {};
  }
  return std::move(*map);
}

// A prepared rule of `rule` with `transform` (JSON texts) and `fix`.
std::shared_ptr<PreparedRule> prepare(std::string_view rule, std::string_view transform,
                                      Language language = Language::JavaScript, FixSpec fix = FixSpec::absent()) {
  PreparedRuleSpec spec;
  spec.rule = doc(rule);
  if (!transform.empty()) spec.transform = transform_map(transform);
  spec.fix = std::move(fix);
  auto prepared = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), language});
  if (!prepared) {
    ADD_FAILURE() << rule << " / " << transform << ": " << prepared_rule_error_text(prepared.error());
    return nullptr;
  }
  return std::make_shared<PreparedRule>(std::move(*prepared));
}

// The transformed values of the first match of `rule` in `tree`, as
// "name=value" lines sorted by name; "no match" when nothing matches.
std::string transformed(const PreparedRule& rule, const SyntaxTree& tree) {
  PreOrderWalk walk(tree.root_node());
  while (auto node = walk.next()) {
    auto match = match_prepared_rule_at(rule, *node);
    if (!match) continue;
    std::map<std::string, std::string> sorted(match->env.transformed_values.begin(),
                                              match->env.transformed_values.end());
    std::string out;
    for (const auto& [name, value] : sorted) out += (out.empty() ? "" : "\n") + name + "=" + value;
    return out;
  }
  return "no match";
}

SyntaxTree parse(std::string_view code, Language language = Language::JavaScript) {
  auto tree = parse_source(code, language);
  EXPECT_TRUE(tree.has_value()) << code;
  return std::move(*tree);
}

struct ApplyCase {
  std::string code;
  std::string rule;
  std::string transform;
  std::string expected;
};

TEST(ApplyTransform, StoresEveryStepUnderItsNameInDependencyOrder) {
  const std::vector<ApplyCase> cases = {
      {"let fooBar = 1;", R"j({"pattern":"let $A = $B"})j",
       R"j({"T":"substring($C, endChar=3)","C":"convert($A, toCase=snakeCase)",)j"
       R"j("S":{"substring":{"source":"$A","startChar":1}},"R":"replace($A, replace='o+', by='0')"})j",
       "C=foo_bar\nR=f0Bar\nS=ooBar\nT=foo"},
      // A list capture reads the span of its nodes; a step of a step of a step.
      {"f(a, b,  c);", R"j({"pattern":"f($$$ARGS)"})j",
       R"j({"U":"convert($$$ARGS, toCase=upperCase)","K":"replace($U, replace=' +', by='')","L":"substring($K, startChar=-3)"})j",
       "K=A,B,C\nL=B,C\nU=A, B,  C"},
      // A source that did not capture in this match stores the empty text.
      {"x - 1;", R"j({"any":[{"pattern":"$A + 1"},{"pattern":"$B - 1"}]})j",
       R"j({"FROM_A":"substring($A,)","FROM_B":"substring($B,)"})j", "FROM_A=\nFROM_B=x"},
      // An expression that does not compile stores the empty text; the
      // match stands.
      {"let q = 1;", R"j({"pattern":"let $A = $B"})j", R"j({"BAD":"replace($A, replace='(', by=x)","OK":"substring($A,)"})j",
       "BAD=\nOK=q"},
      // Transforms never make a match fail, and empty results are kept.
      {"let q = 1;", R"j({"pattern":"let $A = $B"})j", R"j({"E":"substring($A, startChar=5)"})j", "E="},
      {"let q = 1;", R"j({"pattern":"let $A = $B"})j", R"j({})j", ""},
  };
  for (const auto& c : cases) {
    auto rule = prepare(c.rule, c.transform);
    ASSERT_TRUE(rule) << c.rule;
    SyntaxTree tree = parse(c.code);
    EXPECT_EQ(transformed(*rule, tree), c.expected) << c.code << " " << c.transform;
  }
}

TEST(ApplyTransform, ABadReplaceExpressionPrintsNothing) {
  auto rule = prepare(R"j({"pattern":"let $A = $B"})j", R"j({"BAD":"replace($A, replace='a(?=b)', by=x)"})j");
  ASSERT_TRUE(rule);
  SyntaxTree tree = parse("let ab = 1;");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(transformed(*rule, tree), "BAD=");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A multi-line result loses the indentation of the line on which its
// source node begins.
TEST(ApplyTransform, RemovesTheSourceLinesIndentationFromMultiLineResults) {
  auto rule = prepare(R"j({"all":[{"kind":"call_expression"},{"pattern":"$E"}]})j", R"j({"S":"substring($E,)"})j");
  ASSERT_TRUE(rule);
  SyntaxTree tree = parse("if (x) {\n    call(\n      a,\n    b);\n}\n");
  EXPECT_EQ(transformed(*rule, tree), "S=call(\n  a,\nb)");
}

// One prepared rule with every text transform, matched from eight threads
// at once, gives each thread the results of a single-threaded run.
TEST(ApplyTransform, SharedRulesTransformTheSameOnEveryThread) {
  auto rule = prepare(R"j({"pattern":"let $A = $B"})j",
                      R"j({"C":"convert($A, toCase=kebabCase)","U":"convert($A, toCase=upperCase)",)j"
                      R"j("R":"replace($B, replace='([a-z])([0-9])', by='${2}$1')","S":"substring($C, startChar=-4)"})j");
  ASSERT_TRUE(rule);
  std::string code;
  for (int i = 0; i < 200; ++i) code += "let straßeXmlNode" + std::to_string(i) + " = a" + std::to_string(i) + ";\n";
  auto all_results = [&](const SyntaxTree& tree) {
    std::string out;
    PreOrderWalk walk(tree.root_node());
    while (auto node = walk.next()) {
      auto match = match_prepared_rule_at(*rule, *node);
      if (!match) continue;
      std::map<std::string, std::string> sorted(match->env.transformed_values.begin(),
                                                match->env.transformed_values.end());
      for (const auto& [name, value] : sorted) out += name + "=" + value + ";";
    }
    return out;
  };
  const std::string expected = all_results(parse(code));
  ASSERT_NE(expected.find("C=straße-xml-node199;R=1a99;S=e199;U=STRASSEXMLNODE199;"), std::string::npos);
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] { results[t] = all_results(parse(code)); });
  for (auto& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, expected);
}

// ---- rewrite ----

// Registers `rewriter` (a prepared rule with a fix) under `id` in the
// registration of `rule`.
void add_rewriter(PreparedRule& rule, const std::string& id, std::shared_ptr<PreparedRule> rewriter) {
  ASSERT_TRUE(rewriter);
  (*rule.registration.rewriters)[id] = std::move(rewriter);
}

std::shared_ptr<PreparedRule> rewriter(std::string_view rule, std::string fix) {
  return prepare(rule, "", Language::JavaScript, FixSpec::of_text(std::move(fix)));
}

TEST(RewriteTransform, WithoutRewritersGivesTheCapturedTextOrNothingJoined) {
  auto rule = prepare(R"j({"any":[{"pattern":"f($$$ARGS)"},{"pattern":"g($B)"}]})j",
                      R"j({"PLAIN":"rewrite($$$ARGS, rewriters=[nope])","JOINED":"rewrite($$$ARGS, rewriters=[nope], joinBy=', ')",)j"
                      R"j("EMPTY":{"rewrite":{"source":"$$$ARGS","rewriters":[]}},"SINGLE":"rewrite($B, rewriters=[])"})j");
  ASSERT_TRUE(rule);
  EXPECT_EQ(transformed(*rule, parse("f(a,  b);")), "EMPTY=a,  b\nJOINED=\nPLAIN=a,  b\nSINGLE=");
  // Sources that captured nothing (or an empty list) give the empty text.
  EXPECT_EQ(transformed(*rule, parse("f();")), "EMPTY=\nJOINED=\nPLAIN=\nSINGLE=");
  EXPECT_EQ(transformed(*rule, parse("g(x);")), "EMPTY=\nJOINED=\nPLAIN=\nSINGLE=x");
}

TEST(RewriteTransform, AppliesTheFirstMatchingRewriterAndTheOutermostEdit) {
  auto rule = prepare(R"j({"pattern":"f($A)"})j", R"j({"R":"rewrite($A, rewriters=[never, add, ident])"})j");
  ASSERT_TRUE(rule);
  add_rewriter(*rule, "never", rewriter(R"j({"kind":"class_declaration"})j", "never"));
  add_rewriter(*rule, "add", rewriter(R"j({"pattern":"$X + $Y"})j", "add($X, $Y)"));
  add_rewriter(*rule, "ident", rewriter(R"j({"kind":"identifier"})j", "id"));
  // The outer sum is replaced; edits inside it (the inner sum, its
  // identifiers) are dropped. The identifier after it is rewritten.
  SyntaxTree tree = parse("f(a + (b + c) || d);");
  EXPECT_EQ(transformed(*rule, tree), "R=add(a, (b + c)) || id");
}

TEST(RewriteTransform, JoinsTheRewrittenPartsOfAListCapture) {
  auto rule = prepare(R"j({"pattern":"f($$$ARGS)"})j", R"j({"J":"rewrite($$$ARGS, rewriters=[n], joinBy=', ')",)j"
                                                     R"j("P":"rewrite($$$ARGS, rewriters=[n])"})j");
  ASSERT_TRUE(rule);
  add_rewriter(*rule, "n", rewriter(R"j({"kind":"identifier","pattern":"$N"})j", "n_$N"));
  SyntaxTree tree = parse("f(x1,   x2);");
  EXPECT_EQ(transformed(*rule, tree), "J=n_x1, n_x2\nP=n_x1,   n_x2");
}

// A rewriter sees the enclosing match's captures: its $A must be the code
// the enclosing rule captured as A.
TEST(RewriteTransform, RewritersAgreeWithTheEnclosingCaptures) {
  auto rule = prepare(R"j({"pattern":"g($A, $$$REST)"})j", R"j({"R":"rewrite($$$REST, rewriters=[same])"})j");
  ASSERT_TRUE(rule);
  add_rewriter(*rule, "same", rewriter(R"j({"pattern":"$A"})j", "SAME"));
  SyntaxTree tree = parse("g(x, y, x, z);");
  EXPECT_EQ(transformed(*rule, tree), "R=y, SAME, z");
}

TEST(RewriteTransform, IndentsReplacementsToTheMatchedLine) {
  auto rule = prepare(R"j({"all":[{"kind":"statement_block"},{"pattern":"$B"}]})j", R"j({"R":"rewrite($B, rewriters=[wrap, list])"})j");
  ASSERT_TRUE(rule);
  // A fix line that begins with four spaces, at a node on a line indented
  // by two: the line gets six.
  add_rewriter(*rule, "wrap", rewriter(R"j({"pattern":"go()"})j", "if (ok) {\n    go();\n}"));
  // A list capture over two lines moves to the var's indentation.
  add_rewriter(*rule, "list", rewriter(R"j({"pattern":"h($$$ARGS)"})j", "h2(\n      $$$ARGS)"));
  SyntaxTree tree = parse("{\n  go();\n  h(a,\n    b);\n}");
  EXPECT_EQ(transformed(*rule, tree), "R={\n  if (ok) {\n      go();\n  };\n  h2(\n        a,\n          b);\n}");
}

FixObjectSpec fix_object(std::string text, std::optional<std::string> start, std::optional<std::string> end) {
  FixObjectSpec object;
  object.template_text = std::move(text);
  auto relation = [](const std::optional<std::string>& json) -> std::optional<Relation> {
    if (!json) return std::nullopt;
    auto read = relation_from_json(json_of(*json));
    EXPECT_TRUE(read.has_value()) << *json;
    return read ? std::optional<Relation>(std::move(*read)) : std::nullopt;
  };
  object.start_expansion = relation(start);
  object.end_expansion = relation(end);
  return object;
}

// Expansions widen the replaced range over siblings: the end over a
// following comma, the start back to the nearest earlier identifier.
TEST(RewriteTransform, ExpansionsWidenTheReplacedRange) {
  struct Case {
    FixObjectSpec fix;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {fix_object("", std::nullopt, R"j({"regex":"^,$"})j"), "R= b, c"},
      {fix_object("X", R"j({"kind":"identifier","stopBy":"end"})j", std::nullopt), "R=X, c"},
      // Neighbor looks at the adjacent sibling only: the comma.
      {fix_object("X", R"j({"kind":"identifier"})j", std::nullopt), "R=a, X, c"},
      {fix_object("X", std::nullopt, R"j({"kind":"identifier","stopBy":{"regex":"^,$"}})j"), "R=X, b, c"},
      {fix_object("X", std::nullopt, R"j({"kind":"identifier","stopBy":"end"})j"), "R=X, c"},
  };
  for (const auto& c : cases) {
    auto rule = prepare(R"j({"pattern":"f($$$ARGS)"})j", R"j({"R":"rewrite($$$ARGS, rewriters=[r])"})j");
    ASSERT_TRUE(rule);
    const bool starts = c.fix.start_expansion.has_value();
    auto r = prepare(starts ? R"j({"pattern":"b"})j" : R"j({"pattern":"a"})j", "", Language::JavaScript,
                     FixSpec::of_object(c.fix));
    add_rewriter(*rule, "r", r);
    SyntaxTree tree = parse("f(a, b, c);");
    EXPECT_EQ(transformed(*rule, tree), c.expected) << c.fix.template_text;
  }
}

// The replacement is indented for the line of the matched node, also when
// a start expansion moves the range back onto an earlier line.
TEST(RewriteTransform, IndentsForTheMatchedNodeNotTheExpandedStart) {
  auto rule = prepare(R"j({"pattern":"f($$$ARGS)"})j", R"j({"R":"rewrite($$$ARGS, rewriters=[r])"})j");
  ASSERT_TRUE(rule);
  add_rewriter(*rule, "r", prepare(R"j({"pattern":"b"})j", "", Language::JavaScript,
                                   FixSpec::of_object(fix_object("X\n  Y", R"j({"kind":"identifier","stopBy":"end"})j",
                                                                 std::nullopt))));
  EXPECT_EQ(transformed(*rule, parse("f(a,\n    b);")), "R=X\n      Y");
}

TEST(RewriteTransformDeathTest, ARewriterWithoutAFixStopsTheProcess) {
  auto rule = prepare(R"j({"pattern":"f($A)"})j", R"j({"R":"rewrite($A, rewriters=[r])"})j");
  ASSERT_TRUE(rule);
  add_rewriter(*rule, "r", prepare(R"j({"kind":"identifier"})j", ""));
  SyntaxTree tree = parse("f(a);");
  EXPECT_DEATH(transformed(*rule, tree), "rewriter must have fix");
}

}  // namespace
}  // namespace syntria
