#include "syntria-core/match_tree/match_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern_support.h"

namespace syntria {
namespace {

using syntria::testing::compile_ok;
using syntria::testing::node_with_text;
using syntria::testing::parse_ok;

constexpr std::array<Strictness, 6> kLevels = {Strictness::Cst,     Strictness::Smart,
                                               Strictness::Ast,     Strictness::Relaxed,
                                               Strictness::Signature, Strictness::Template};

// The node a row is matched at: the first named node in pre-order with the
// target text, preferring one of the pattern root's kind.
std::optional<SyntaxNode> target_node(const SyntaxTree& tree, const Pattern& pattern,
                                      std::string_view target) {
  if (pattern.root().kind != PatternElement::Kind::MetaVar) {
    if (auto node = node_with_text(tree, target, pattern.root().kind_id)) return node;
  }
  return node_with_text(tree, target);
}

std::vector<std::string> texts(const std::vector<SyntaxNode>& nodes) {
  std::vector<std::string> out;
  for (const SyntaxNode& n : nodes) out.emplace_back(n.text());
  return out;
}

// One pattern matched at one node under every level. `expect` holds one
// character per level, cst to template: '1' match, '0' no match, '-' not
// checked.
struct LevelRow {
  Language lang;
  std::string pattern;
  std::string code;
  std::string target;
  std::string expect;
};

TEST(MatchPattern, DecisionTablesPerStrictnessLevel) {
  const Language js = Language::JavaScript;
  const std::vector<LevelRow> rows = {
      {js, "$A = $B", "x = y;", "x = y", "111111"},
      {js, "$A + $A", "x + x;", "x + x", "111111"},
      {js, "$A + $A", "x + y;", "x + y", "000000"},
      // Captures are compared structurally: whitespace between tokens is no node.
      {js, "$A + $A", "f(1) + f( 1 );", "f(1) + f( 1 )", "111111"},
      {js, "$A + $A", "f(1) + f(2);", "f(1) + f(2)", "000000"},
      {js, "f($$$ARGS)", "f();", "f()", "111111"},
      {js, "f($$$ARGS)", "f(a, b);", "f(a, b)", "111111"},
      // The comma element cannot be left over under smart and template.
      {js, "f(a, $$$)", "f(a);", "f(a)", "001110"},
      {js, "f($$$A, $$$B)", "f(x, y);", "f(x, y)", "111111"},
      // $$$a and $$$$A are plain identifiers, not meta-variables (which only
      // signature, comparing identifiers by kind, cannot tell apart).
      {js, "f($$$a)", "f(x);", "f(x)", "000010"},
      {js, "f($$$$A)", "f(x);", "f(x)", "000010"},
      {js, "f($_)", "f(x);", "f(x)", "111111"},
      {js, "f($_)", "f(x, y);", "f(x, y)", "000000"},
      {js, "f($$$A, $$$B)", "f(x);", "f(x)", "111111"},
      // The first ellipsis takes the closing parenthesis; no node is left.
      {js, "f($$$A, $$$B)", "f();", "f()", "000000"},
      // No backtracking: the ellipsis stops at x, which $B takes; y is left.
      {js, "f($$$A, $B)", "f(x, y);", "f(x, y)", "000000"},
      // Elements K, X against children K, X, semicolon.
      {js, "return x", "function g() { return x; }", "return x;", "010110"},
      // Elements remain after the last node was matched: never a match.
      {js, "return x;", "function g() { return x }", "return x", "000000"},
      // Comments: captured by $A under cst, smart and ast, skipped after.
      {js, "f($A)", "f(/* c */ x);", "f(/* c */ x)", "000111"},
      {js, "f(x)", "f(x /* c */);", "f(x /* c */)", "000111"},
      {js, "foo(1)", "bar(2);", "bar(2)", "000010"},
      {js, "foo(1)", "new foo(1);", "new foo(1)", "000001"},
      {js, "foo(1)", "foo(1);", "foo(1)", "111111"},
      // A failed trial comparison keeps X = a; f(b, 1) is then inconsistent.
      {js, "[$$$, f($X, 1)]", "[f(a, 2), f(b, 1)];", "[f(a, 2), f(b, 1)]", "000000"},
      // Under signature the ellipsis already stops at f(a, 2), leaving f(a, 1).
      {js, "[$$$, f($X, 1)]", "[f(a, 2), f(a, 1)];", "[f(a, 2), f(a, 1)]", "111101"},
      {js, "[$$$, f($_X, 1)]", "[f(a, 2), f(b, 1)];", "[f(a, 2), f(b, 1)]", "111101"},
      // List captures must agree on their named nodes only.
      {js, "[[$$$A], [$$$A]]", "[[a, b], [a, b,]];", "[[a, b], [a, b,]]", "-1----"},
      {js, "[[$$$A], [$$$A]]", "[[a, b], [a, c]];", "[[a, b], [a, c]]", "-0----"},
      {Language::Python, "$A = $B", "x = y", "x = y", "111111"},
      {Language::Python, "f($A)", "f(  # c\n  x)", "f(  # c\n  x)", "000111"},
      {Language::Python, "print($$$ARGS)", "print(1, 2)", "print(1, 2)", "111111"},
      {Language::Rust, "let $A = $B;", "fn m() { let x = 1; }", "let x = 1;", "111111"},
      {Language::Rust, "let a = 1;", "fn m() { let b = 2; }", "let b = 2;", "000010"},
      {Language::Rust, "$X.unwrap()", "fn m() { y.unwrap(); }", "y.unwrap()", "111111"},
      {Language::Cpp, "$A + $B", "int m() { return a + b; }", "a + b", "111111"},
      {Language::Cpp, "$A + $A", "int m() { return a + b; }", "a + b", "000000"},
  };
  for (const LevelRow& row : rows) {
    const SyntaxTree tree = parse_ok(row.lang, row.code);
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
      if (row.expect[i] == '-') continue;
      SCOPED_TRACE(row.pattern + " at " + row.target + " under " +
                   std::string(strictness_name(kLevels[i])));
      const Pattern pattern = compile_ok(row.lang, row.pattern, kLevels[i]);
      const std::optional<SyntaxNode> node = target_node(tree, pattern, row.target);
      ASSERT_TRUE(node.has_value());
      EXPECT_EQ(match_pattern_at(pattern, *node).has_value(), row.expect[i] == '1');
    }
  }
}

struct CaptureRow {
  std::string pattern;
  Strictness strictness;
  std::string code;
  std::string target;
  std::vector<std::pair<std::string, std::string>> singles;
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;
};

TEST(MatchPattern, CapturesOfSuccessfulMatches) {
  const std::vector<CaptureRow> rows = {
      {"$A = $B", Strictness::Smart, "x = y;", "x = y", {{"A", "x"}, {"B", "y"}}, {}},
      // The last node taken stands for the passed-over ")" element.
      {"f($$$ARGS)", Strictness::Smart, "f(a, b);", "f(a, b)", {}, {{"ARGS", {"a", ",", "b"}}}},
      {"f($$$ARGS)", Strictness::Smart, "f();", "f()", {}, {{"ARGS", {}}}},
      // Two passed-over elements ("," and ")"): the last two nodes taken are
      // dropped by count, whatever they are.
      {"f($$$A,)", Strictness::Smart, "f(a, b,);", "f(a, b,)", {}, {{"A", {"a", ",", "b"}}}},
      {"f($$$A,)", Strictness::Smart, "f(a);", "f(a)", {}, {{"A", {}}}},
      {"f($$$A, $$$B)", Strictness::Smart, "f(x, y);", "f(x, y)", {},
       {{"A", {}}, {"B", {",", "y"}}}},
      {"f($$$A, $$$B)", Strictness::Smart, "f(x);", "f(x)", {}, {{"A", {}}, {"B", {}}}},
      {"f($A)", Strictness::Relaxed, "f(/* c */ x);", "f(/* c */ x)", {{"A", "x"}}, {}},
      {"f($A)", Strictness::Ast, "f(/* c */);", "f(/* c */)", {{"A", "/* c */"}}, {}},
      // A name used as a single and as a list capture is kept in both maps.
      {"f($A, $$$A)", Strictness::Smart, "f(x, y, z);", "f(x, y, z)", {{"A", "x"}},
       {{"A", {"y", ",", "z"}}}},
      // Meta-variable forms: a digit name, discards, and texts that are code.
      {"f($$$1)", Strictness::Smart, "f(a);", "f(a)", {}, {{"1", {"a"}}}},
      {"f($_, $$$_REST)", Strictness::Smart, "f(a, b, c);", "f(a, b, c)", {}, {}},
      {"f($$$a)", Strictness::Smart, "f($$$a);", "f($$$a)", {}, {}},
      {"f($$$$A)", Strictness::Smart, "f($$$$A);", "f($$$$A)", {}, {}},
      // Outside a child sequence $$$NAME captures one node as a single capture.
      {"$$$ARGS", Strictness::Smart, "g(q);", "g(q)", {{"ARGS", "g(q)"}}, {}},
  };
  for (const CaptureRow& row : rows) {
    SCOPED_TRACE(row.pattern + " at " + row.target);
    const SyntaxTree tree = parse_ok(Language::JavaScript, row.code);
    const Pattern pattern = compile_ok(Language::JavaScript, row.pattern, row.strictness);
    const std::optional<SyntaxNode> node = target_node(tree, pattern, row.target);
    ASSERT_TRUE(node.has_value());
    std::optional<MatchedNode> matched = match_pattern_at(pattern, *node);
    ASSERT_TRUE(matched.has_value());
    EXPECT_EQ(matched->node, *node);
    EXPECT_EQ(matched->env.single_captures.size(), row.singles.size());
    for (const auto& [name, text] : row.singles) {
      auto it = matched->env.single_captures.find(name);
      ASSERT_NE(it, matched->env.single_captures.end()) << name;
      EXPECT_EQ(it->second.text(), text);
    }
    EXPECT_EQ(matched->env.list_captures.size(), row.lists.size());
    for (const auto& [name, list] : row.lists) {
      auto it = matched->env.list_captures.find(name);
      ASSERT_NE(it, matched->env.list_captures.end()) << name;
      EXPECT_EQ(texts(it->second), list);
    }
  }
}

TEST(MatchPattern, NamedOnlyMetaVariablesAndComments) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "a; // note\n");
  const std::optional<SyntaxNode> semicolon = node_with_text(tree, ";", std::nullopt, false);
  const std::optional<SyntaxNode> comment = node_with_text(tree, "// note");
  ASSERT_TRUE(semicolon && comment);
  EXPECT_FALSE(match_pattern_at(compile_ok(Language::JavaScript, "$A"), *semicolon));
  EXPECT_FALSE(match_pattern_at(compile_ok(Language::JavaScript, "$_"), *semicolon));
  std::optional<MatchedNode> token = match_pattern_at(compile_ok(Language::JavaScript, "$$A"),
                                                      *semicolon);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->env.single_captures.at("A").text(), ";");
  EXPECT_TRUE(match_pattern_at(compile_ok(Language::JavaScript, "$$_"), *semicolon));

  // The lone ellipsis matches every node under smart, but no comment node
  // under the levels that skip comments.
  for (Strictness s : kLevels) {
    SCOPED_TRACE(strictness_name(s));
    const bool skips = s == Strictness::Relaxed || s == Strictness::Signature ||
                       s == Strictness::Template;
    EXPECT_EQ(match_pattern_at(compile_ok(Language::JavaScript, "$$$", s), *comment).has_value(),
              !skips);
    EXPECT_EQ(match_pattern_at(compile_ok(Language::JavaScript, "$$$A", s), *comment).has_value(),
              !skips);
    EXPECT_TRUE(match_pattern_at(compile_ok(Language::JavaScript, "$$$", s), *semicolon));
  }
}

TEST(MatchPattern, RootKindOfContextualPatterns) {
  const Pattern field = compile_ok(Language::JavaScript, "class A { $F = 1 }", Strictness::Smart,
                                   "property_identifier");
  const SyntaxTree tree = parse_ok(Language::JavaScript, "o.x; x;");
  const std::optional<SyntaxNode> property =
      node_with_text(tree, "x", kind_id_for_name("property_identifier", Language::JavaScript));
  const std::optional<SyntaxNode> identifier =
      node_with_text(tree, "x", kind_id_for_name("identifier", Language::JavaScript));
  ASSERT_TRUE(property && identifier);
  EXPECT_TRUE(match_pattern_at(field, *property));
  EXPECT_FALSE(match_pattern_at(field, *identifier));
}

// Elements built by hand for what pattern texts rarely produce.
PatternElement leaf(std::uint16_t kind, std::string text, bool named) {
  PatternElement e;
  e.kind = PatternElement::Kind::Leaf;
  e.kind_id = kind;
  e.text = std::move(text);
  e.is_named = named;
  return e;
}
PatternElement meta(MetaVarSpec spec) {
  PatternElement e;
  e.kind = PatternElement::Kind::MetaVar;
  e.spec = std::move(spec);
  return e;
}
// A pattern whose root is an Inner element of `kind` with `children`.
Pattern inner(std::uint16_t kind, std::vector<PatternElement> children) {
  Pattern p;
  PatternElement root;
  root.kind = PatternElement::Kind::Inner;
  root.kind_id = kind;
  root.first_child = 1;
  root.child_count = static_cast<std::uint32_t>(children.size());
  p.elements.push_back(root);
  for (PatternElement& c : children) p.elements.push_back(std::move(c));
  return p;
}

TEST(MatchPattern, ErrorKindElementsAndChildlessInnerElements) {
  const Language js = Language::JavaScript;
  const std::uint16_t identifier = kind_id_for_name("identifier", js);
  const std::uint16_t call = kind_id_for_name("call_expression", js);
  const std::uint16_t ret = kind_id_for_name("return_statement", js);
  const SyntaxTree tree = parse_ok(js, "o.x; f(x); function g() { return x }");
  const SyntaxNode property = *node_with_text(tree, "x", kind_id_for_name("property_identifier", js));
  const SyntaxNode call_node = *node_with_text(tree, "f(x)", call);
  const SyntaxNode f_node = *node_with_text(tree, "f", identifier);
  const SyntaxNode return_node = *node_with_text(tree, "return x", ret);

  Pattern any_x;
  any_x.elements.push_back(leaf(kErrorKindId, "x", true));
  EXPECT_TRUE(match_pattern_at(any_x, property));
  EXPECT_FALSE(match_pattern_at(any_x, f_node));

  const Pattern any_inner = inner(kErrorKindId, {meta(MetaVarSpec::ellipsis())});
  EXPECT_TRUE(match_pattern_at(any_inner, call_node));
  EXPECT_FALSE(match_pattern_at(any_inner, f_node));  // never a leaf

  const Pattern childless = inner(call, {});
  EXPECT_TRUE(match_pattern_at(childless, call_node));
  EXPECT_FALSE(match_pattern_at(inner(identifier, {}), f_node));

  // K, X, comma, ellipsis against K, X: X was the last node while elements
  // remain, under every level.
  const std::uint16_t ret_kw = return_node.child(0)->kind_id();
  const std::uint16_t comma = kind_id_for_name(",", js);
  const Pattern trailing = inner(ret, {leaf(ret_kw, "return", false), leaf(identifier, "x", true),
                                       leaf(comma, ",", false), meta(MetaVarSpec::ellipsis())});
  for (Strictness s : kLevels) {
    Pattern p = trailing;
    p.strictness = s;
    EXPECT_FALSE(match_pattern_at(p, return_node)) << strictness_name(s);
  }
}

TEST(MatchPattern, EnvironmentIsCopiedOnlyOnWriteAndKeptOnFailure) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "x = 1; y = 1; foo();");
  const SyntaxNode x_assign = *node_with_text(tree, "x = 1");
  const SyntaxNode y_assign = *node_with_text(tree, "y = 1");
  const SyntaxNode x = *node_with_text(tree, "x");

  CaptureEnv base;
  base.single_captures.emplace("A", x);

  // A pattern without meta-variables never copies the borrowed environment.
  CaptureEnvHandle borrowed = CaptureEnvHandle::borrowing(base);
  EXPECT_TRUE(match_pattern_with_env(compile_ok(Language::JavaScript, "foo()"),
                                     *node_with_text(tree, "foo()"), borrowed));
  EXPECT_FALSE(borrowed.is_owned());
  EXPECT_EQ(&borrowed.read(), &base);

  // An inconsistent capture fails and leaves the caller's environment alone.
  const Pattern assign = compile_ok(Language::JavaScript, "$A = $B");
  CaptureEnvHandle env = CaptureEnvHandle::borrowing(base);
  EXPECT_FALSE(match_pattern_with_env(assign, y_assign, env));
  EXPECT_FALSE(env.is_owned());
  // A consistent one succeeds; the captures become the caller's own.
  EXPECT_TRUE(match_pattern_with_env(assign, x_assign, env));
  ASSERT_TRUE(env.is_owned());
  EXPECT_EQ(env.read().single_captures.at("B").text(), "1");
  EXPECT_EQ(base.single_captures.size(), 1u);

  // match_pattern_at starts from nothing on every call.
  EXPECT_TRUE(match_pattern_at(assign, y_assign));
  EXPECT_EQ(match_pattern_at(assign, x_assign)->env.single_captures.at("A").text(), "x");
}

TEST(MatchPattern, NodesMatchExactly) {
  const SyntaxTree tree = parse_ok(Language::JavaScript,
                                   "f(1, [a]); f( 1 , [ a ] ); f(1, [b]); f(1); g(1, [a]);");
  const std::uint16_t call = kind_id_for_name("call_expression", Language::JavaScript);
  const SyntaxNode a = *node_with_text(tree, "f(1, [a])", call);
  struct Row {
    std::string other;
    bool equal;
  };
  const std::vector<Row> rows = {
      {"f(1, [a])", true}, {"f( 1 , [ a ] )", true}, {"f(1, [b])", false},
      {"f(1)", false},     {"g(1, [a])", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.other);
    const SyntaxNode b = *node_with_text(tree, row.other, call);
    EXPECT_EQ(nodes_match_exactly(a, b), row.equal);
    EXPECT_EQ(nodes_match_exactly(b, a), row.equal);
  }
}

TEST(MatchPattern, DeepTreesAndPatternsOnASmallStack) {
  const std::size_t depth = 100000;
  const std::string nested = std::string(depth, '[') + "x" + std::string(depth, ']');
  const std::string other = std::string(depth, '[') + "y" + std::string(depth, ']');
  syntria::testing::run_on_small_stack([&] {
    const SyntaxTree tree = parse_ok(Language::JavaScript, nested + " + " + nested + "; " + other + ";");
    // Repeated captures compare two deep subtrees.
    std::size_t sums = 0;
    FindAllIter iter = find_all_by_pattern(tree.root_node(), compile_ok(Language::JavaScript, "$A + $A"));
    while (next_pattern_match_id(iter)) ++sums;
    EXPECT_EQ(sums, 1u);

    // A pattern as deep as the code: the walk of nested child sequences.
    const Pattern deep =
        compile_ok(Language::JavaScript, std::string(depth, '[') + "$X" + std::string(depth, ']'));
    std::vector<SyntaxNode> outer_arrays;
    PreOrderWalk walk(tree.root_node());
    while (auto node = walk.next()) {
      if (node->child_count() == 3 && node->text().size() == nested.size()) outer_arrays.push_back(*node);
    }
    ASSERT_EQ(outer_arrays.size(), 3u);
    EXPECT_EQ(match_pattern_at(deep, outer_arrays[0])->env.single_captures.at("X").text(), "x");
    EXPECT_EQ(match_pattern_at(deep, outer_arrays[2])->env.single_captures.at("X").text(), "y");
    EXPECT_FALSE(nodes_match_exactly(outer_arrays[0], outer_arrays[2]));
    EXPECT_TRUE(nodes_match_exactly(outer_arrays[0], outer_arrays[1]));
    // The array inside is one level shallower: the innermost pattern array
    // meets x, and the failure unwinds through every level.
    EXPECT_FALSE(match_pattern_at(deep, *outer_arrays[0].child(1)));
  });
}

}  // namespace
}  // namespace syntria
