/*
 * Tests for the search layer: kind-id bit sets, the pre-order walk over a syntax tree, and the
 * find functions built on them. Find-all results are expected in pre-order, so an outer match
 * comes before the matches inside it, in each of the four languages tried. pattern_kind_set
 * derives the kinds a pattern's root can take, and FindAllIter uses that set to skip nodes while
 * still walking into their children. Further tests cover sharing one compiled pattern between
 * threads and running patterns over pseudo-random bytes.
 */
#include "syntria-core/find.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pattern_support.h"
#include "syntria-core/match_tree/match_node.h"

namespace syntria {
namespace {

using syntria::testing::compile_ok;
using syntria::testing::node_with_text;
using syntria::testing::parse_ok;

// Collects the text of every match in walk order. It also checks that an ended iterator keeps
// returning nothing.
std::vector<std::string> all_pattern_matches(const SyntaxNode& start, Pattern pattern) {
  std::vector<std::string> out;
  FindAllIter iter = find_all_by_pattern(start, std::move(pattern));
  while (auto m = next_pattern_match_id(iter)) out.emplace_back(m->node.text());
  // Once ended, the walk stays ended.
  EXPECT_FALSE(next_pattern_match_id(iter));
  EXPECT_FALSE(next_pattern_match_id(iter));
  return out;
}

TEST(KindSet, MembershipGrowthUnionAndIntersection) {
  KindSet set;
  EXPECT_FALSE(set.contains(0));
  // Inserting id 300 grows the set to 301 bits, ids 0 through 300.
  kind_set_insert(set, 300);
  EXPECT_TRUE(kind_set_contains(set, 300));
  EXPECT_EQ(set.bit_len(), 301u);
  for (std::uint16_t id = 0; id < 300; ++id) ASSERT_FALSE(set.contains(id)) << id;
  EXPECT_FALSE(set.contains(301));
  // Ids past the set's length read as absent rather than failing.
  EXPECT_FALSE(set.contains(65535));
  KindSet error;
  error.insert(65535);
  EXPECT_TRUE(error.contains(65535));
  EXPECT_FALSE(error.contains(65534));

  KindSet small;
  small.insert(3);
  small.insert(300);
  const KindSet both = KindSet::intersection_of(set, small);
  EXPECT_TRUE(both.contains(300));
  EXPECT_FALSE(both.contains(3));
  const KindSet either = KindSet::union_of(small, error);
  EXPECT_TRUE(either.contains(3) && either.contains(300) && either.contains(65535));
  EXPECT_EQ(both.bit_len(), 301u);
  // The two sets share no id, so their intersection is empty.
  const KindSet none = KindSet::intersection_of(small, error);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.contains(65535));
  EXPECT_TRUE(KindSet::intersection_of(small, KindSet()).empty());
}

TEST(PreOrderWalk, VisitsTheSubtreeOnlyNamedAndUnnamedInOrder) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "a; f(x, y); b;");
  const SyntaxNode call = *node_with_text(tree, "f(x, y)");
  std::vector<std::string> seen;
  // The walk covers only the call's subtree. The statements "a" and "b" around it are never
  // yielded.
  PreOrderWalk walk(call);
  while (auto node = walk.next()) seen.emplace_back(node->text());
  // Punctuation tokens appear too, each right after its parent and in source order.
  EXPECT_EQ(seen, (std::vector<std::string>{"f(x, y)", "f", "(x, y)", "(", "x", ",", "y", ")"}));
  EXPECT_FALSE(walk.next());

  // A leaf start yields itself only.
  PreOrderWalk leaf(*node_with_text(tree, "b"));
  EXPECT_TRUE(leaf.next());
  EXPECT_FALSE(leaf.next());
}

// Each node's depth below the start equals the number of parents between
// them, also past a deep nesting and after moving the walk.
TEST(PreOrderWalk, DepthCountsTheParentsUpToTheStart) {
  std::string text = "x = ";
  // The hundred nested array brackets make the walk go deep.
  for (int i = 0; i < 100; ++i) text += "[";
  for (int i = 0; i < 100; ++i) text += "]";
  text += "; f(a);";
  const SyntaxTree tree = parse_ok(Language::JavaScript, text);
  for (const SyntaxNode& start : {tree.root_node(), *node_with_text(tree, "f(a)")}) {
    PreOrderWalk first(start);
    PreOrderWalk walk = std::move(first);
    std::size_t visited = 0;
    while (auto node = walk.next()) {
      std::uint32_t parents = 0;
      // The parents are counted with tree-sitter's own parent links up to the start node,
      // independently of the walk.
      for (TSNode up = node->raw(); !ts_node_eq(up, start.raw()); up = ts_node_parent(up)) ++parents;
      ASSERT_EQ(walk.depth(), parents) << node->kind();
      ++visited;
    }
    // A start with children must yield more than itself.
    EXPECT_GT(visited, start.is_leaf() ? 0u : 1u);
    EXPECT_FALSE(first.next());
  }
}

TEST(FindPattern, OuterMatchesComeBeforeInnerOnesInEveryLanguage) {
  struct Row {
    Language lang;
    std::string code;
    std::string pattern;
    std::vector<std::string> matches;
  };
  // In the Python row the two sums sit in the element and in the iterable, and the matches follow
  // source order.
  const std::vector<Row> rows = {
      {Language::JavaScript, "(a + b) + c;", "$A + $B", {"(a + b) + c", "a + b"}},
      {Language::JavaScript, "f(f(1), g(f()));", "f($$$)", {"f(f(1), g(f()))", "f(1)", "f()"}},
      {Language::Python, "x = [y + 1 for y in z + w]", "$A + $B", {"y + 1", "z + w"}},
      {Language::Rust, "fn m() { a.unwrap().b.unwrap(); }", "$X.unwrap()",
       {"a.unwrap().b.unwrap()", "a.unwrap()"}},
      {Language::Cpp, "int m() { return (a + b) + c; }", "$A + $B", {"(a + b) + c", "a + b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const SyntaxTree tree = parse_ok(row.lang, row.code);
    EXPECT_EQ(all_pattern_matches(tree.root_node(), compile_ok(row.lang, row.pattern)), row.matches);
  }
}

TEST(FindPattern, FirstMatchAndSearchRoot) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "g(1); f(2); f(3);");
  // The first match in pre-order is f(2), because g(1) does not match. Its capture A is bound to
  // "2".
  std::optional<MatchedNode> first = find_by_pattern(tree.root_node(), compile_ok(Language::JavaScript, "f($A)"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->node.text(), "f(2)");
  EXPECT_EQ(first->env.single_captures.at("A").text(), "2");
  // A search root that matches is the first result.
  const SyntaxNode f3 = *node_with_text(tree, "f(3)");
  EXPECT_EQ(find_by_pattern(f3, compile_ok(Language::JavaScript, "f($A)"))->node, f3);
  EXPECT_FALSE(find_by_pattern(f3, compile_ok(Language::JavaScript, "g($A)")));

  const std::uint16_t number = kind_id_for_name("number", Language::JavaScript);
  // The first number in the walk is the "1" inside g(1).
  EXPECT_EQ(find_by_kind_id(tree.root_node(), number)->node.text(), "1");
  EXPECT_FALSE(find_by_kind_id(f3, kind_id_for_name("string", Language::JavaScript)));
}

TEST(FindPattern, KindSetOfAPattern) {
  const Language js = Language::JavaScript;
  const std::uint16_t call = kind_id_for_name("call_expression", js);
  const std::uint16_t number = kind_id_for_name("number", js);
  const std::uint16_t property = kind_id_for_name("property_identifier", js);
  // Builds the expected result for a pattern whose root can have only one kind.
  auto single = [](std::uint16_t id) {
    KindSet set;
    set.insert(id);
    return std::optional<KindSet>(set);
  };
  // A hand-built pattern of a single leaf element whose kind is the error kind.
  Pattern error_leaf;
  error_leaf.elements.emplace_back();
  error_leaf.elements[0].kind_id = kErrorKindId;
  Pattern error_inner = compile_ok(js, "f(1)");
  // A compiled call pattern whose root kind is overwritten with the error kind while it keeps its
  // children.
  error_inner.elements[0].kind_id = kErrorKindId;

  struct Row {
    std::string name;
    Pattern pattern;
    std::optional<KindSet> kinds;
  };
  // A null optional means there is no kind restriction. This is expected for a template-strictness
  // pattern, a bare meta-variable and an error root with children. A meta-variable compiled in a
  // context with a selector gets the selected kind.
  const std::vector<Row> rows = {
      {"inner", compile_ok(js, "f($$$)"), single(call)},
      {"template", compile_ok(js, "f($$$)", Strictness::Template), std::nullopt},
      {"leaf", compile_ok(js, "1"), single(number)},
      {"meta-variable", compile_ok(js, "$A"), std::nullopt},
      {"contextual meta-variable",
       compile_ok(js, "class A { $F = 1 }", Strictness::Smart, "property_identifier"),
       single(property)},
      {"error leaf", error_leaf, single(kErrorKindId)},
      {"error inner", error_inner, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pattern_kind_set(row.pattern), row.kinds) << row.name;
  }

  // The error leaf's set restricts the find-all to ERROR nodes, while
  // find_by_pattern tries every node.
  const SyntaxTree tree = parse_ok(js, "x;");
  // The leaf is given the text "x" so that find_by_pattern can match it.
  error_leaf.elements[0].text = "x";
  error_leaf.elements[0].is_named = true;
  EXPECT_TRUE(find_by_pattern(tree.root_node(), error_leaf));
  EXPECT_TRUE(all_pattern_matches(tree.root_node(), error_leaf).empty());
}

TEST(FindPattern, KindSetSkipsNodesButStillVisitsTheirDescendants) {
  const Language js = Language::JavaScript;
  const SyntaxTree tree = parse_ok(js, "f(x, g(y));");
  const SyntaxNode call = *node_with_text(tree, "f(x, g(y))");
  const std::uint16_t identifier = kind_id_for_name("identifier", js);
  KindSet identifiers;
  kind_set_insert(identifiers, identifier);

  // The search root (a call) is filtered out; its descendants are not.
  std::vector<std::string> seen;
  // The third argument names the kind that next_node_of_kind looks for, and the set decides which
  // nodes are offered at all.
  FindAllIter iter(call, identifiers, identifier);
  while (auto m = next_node_of_kind(iter)) seen.emplace_back(m->node.text());
  // The identifiers are reached in pre-order inside the call even though the call itself is not in
  // the set.
  EXPECT_EQ(seen, (std::vector<std::string>{"f", "x", "g", "y"}));
  EXPECT_FALSE(next_node_of_kind(iter));

  // Without a kind set the same kind is found the same way.
  std::size_t count = 0;
  // Without a set every node is offered, and the count of identifiers is the same 4.
  FindAllIter unfiltered(call, std::nullopt, identifier);
  while (next_node_of_kind(unfiltered)) ++count;
  EXPECT_EQ(count, 4u);

  // A set without the kind lets nothing through.
  KindSet numbers;
  numbers.insert(kind_id_for_name("number", js));
  // The set lacks the identifier kind, so no node reaches the kind check.
  FindAllIter none(call, numbers, identifier);
  EXPECT_FALSE(next_node_of_kind(none));

  // Unnamed nodes are offered to the matcher like named ones: $$_ matches
  // every node of the walk.
  std::size_t walked = 0;
  // Counts every node of the walk, named and unnamed, to compare against what $$_ matches.
  PreOrderWalk walk(call);
  while (walk.next()) ++walked;
  EXPECT_EQ(all_pattern_matches(call, compile_ok(js, "$$_")).size(), walked);
  // A caller-supplied matcher walks the candidates that pass the set.
  FindAllIter candidates(call, identifiers);
  std::size_t candidate_count = 0;
  while (candidates.next_candidate()) ++candidate_count;
  EXPECT_EQ(candidate_count, 4u);
  // Once the candidates are used up, asking for a match returns nothing.
  EXPECT_FALSE(next_pattern_match_id(candidates));
}

TEST(FindPattern, OnePatternSharedByThreads) {
  std::string code;
  // Each of the 200 lines has one call that matches, since its two summands are both "x". The
  // assignment's "x + 1" is not a call and never matches.
  for (int i = 0; i < 200; ++i) code += "f(a" + std::to_string(i % 7) + ", g(x + x)); y = x + 1;\n";
  const Pattern pattern = compile_ok(Language::JavaScript, "f($A, g($B + $B))");
  const SyntaxTree tree = parse_ok(Language::JavaScript, code);
  const std::size_t expected = all_pattern_matches(tree.root_node(), pattern).size();
  ASSERT_EQ(expected, 200u);
  // Each thread writes only its own slot, so the counters are not shared.
  std::vector<std::size_t> counts(4, 0);
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    workers.emplace_back([&, t] {
      // Each thread parses its own tree and reads the one compiled pattern through a const
      // reference.
      const SyntaxTree own = parse_ok(Language::JavaScript, code);
      FindAllIter iter(own.root_node(), pattern_kind_set(pattern));
      while (auto node = iter.next_candidate()) counts[t] += match_pattern_at(pattern, *node) ? 1 : 0;
    });
  }
  for (std::thread& w : workers) w.join();
  for (std::size_t count : counts) EXPECT_EQ(count, expected);
}

TEST(FindPattern, BinaryInputAndBinaryPatternsNeitherCrashNorHang) {
  // 16 KiB of pseudo-random bytes from a fixed linear congruential seed, so every run sees the
  // same input.
  std::string garbage(1 << 14, '\0');
  std::uint32_t state = 12345;
  for (char& c : garbage) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  for (Language lang : {Language::JavaScript, Language::Python, Language::Rust, Language::Cpp}) {
    const SyntaxTree tree = parse_ok(lang, garbage);
    for (const std::string text : {"$A + $B", "$$$", "f($$$A, $B)", "$$_"}) {
      const PreprocessedPattern pre = preprocess_pattern(lang, text);
      auto pattern = compile_pattern(PatternSource{pre.view(), std::nullopt}, lang);
      ASSERT_TRUE(pattern.has_value());
      FindAllIter iter = find_all_by_pattern(tree.root_node(), std::move(*pattern));
      // The loop only drains the iterator. The test checks that it ends at all.
      while (next_pattern_match_id(iter)) {
      }
    }
    // A pattern that is itself binary compiles (or fails) with a value.
    const std::string binary_text = garbage.substr(0, 4096);
    const PreprocessedPattern pre = preprocess_pattern(lang, binary_text);
    auto binary = compile_pattern(PatternSource{pre.view(), std::nullopt}, lang);
    // Compiling arbitrary bytes may fail. When it succeeds, the pattern must have at least one
    // element.
    if (binary) {
      EXPECT_FALSE(binary->elements.empty());
      (void)find_by_pattern(tree.root_node(), *binary);
    }
  }
}

}  // namespace
}  // namespace syntria
