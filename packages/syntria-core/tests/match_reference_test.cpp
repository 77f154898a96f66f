// The pattern matcher against a plain recursive matcher over random
// patterns and texts: the same matches with the same captures, at every
// strictness. The plain matcher compares the element after an ellipsis
// again after every successful trial and recurses for every nested child
// sequence, as the matching rules read; it doubles its work per nested
// ellipsis, so it only runs on small inputs. Then the inputs that doubled,
// at sizes the plain form could not finish.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "pattern_support.h"
#include "syntria-core/match_tree/match_node.h"

namespace syntria {
namespace {

using syntria::testing::compile_ok;
using syntria::testing::parse_ok;
using ElemKind = PatternElement::Kind;
using SpecKind = MetaVarSpec::Kind;

// ---- The plain recursive matcher ------------------------------------------

bool is_ellipsis(const PatternElement& e) {
  // Only meta-variables can be ellipses, whatever their spec says.
  return e.kind == ElemKind::MetaVar && e.spec.is_ellipsis_kind();
}

bool is_unnamed_leaf(const PatternElement& e) { return e.kind == ElemKind::Leaf && !e.is_named; }

// Decides which pattern elements may stay unmatched once the code nodes run out. Cst allows none,
// Smart and Template allow only ellipses, and the other levels also allow unnamed leaves and
// capture or discard meta-variables not limited to named nodes.
bool may_be_left_over(Strictness s, const PatternElement& e) {
  switch (s) {
    case Strictness::Cst:
      return false;
    case Strictness::Smart:
    case Strictness::Template:
      return is_ellipsis(e);
    default:
      return is_ellipsis(e) || is_unnamed_leaf(e) ||
             (e.kind == ElemKind::MetaVar && !e.spec.named_only &&
              (e.spec.kind == SpecKind::Capture || e.spec.kind == SpecKind::Discard));
  }
}

// Declared ahead because plain_sequence and plain_element call each other, one level of nesting
// per call.
MatchStep plain_element(const Pattern& p, const PatternElement& e, const SyntaxNode& n,
                        CaptureEnvHandle& env, Strictness s);

// An anonymous ellipsis records with no name. skipped counts the unnamed leaves passed over after
// the ellipsis, and a false result from insert_ellipsis_capture fails the whole sequence.
bool record(const PatternElement& x, std::vector<SyntaxNode> taken, std::size_t skipped,
            CaptureEnvHandle& env) {
  std::optional<std::string_view> name;
  if (x.spec.kind == SpecKind::EllipsisCapture) name = x.spec.name;
  return insert_ellipsis_capture(env, name, std::move(taken), skipped);
}

// Walks pattern elements with ei and code nodes with ni, and both lists are nonempty on entry
// because plain_element returns before calling with either one empty. nodes[ni] is read at the top
// of the outer loop only after a check that nodes remain.
MatchStep plain_sequence(const Pattern& p, std::span<const PatternElement> elems,
                         const std::vector<SyntaxNode>& nodes, CaptureEnvHandle& env,
                         Strictness s) {
  std::size_t ei = 0;
  std::size_t ni = 0;
  // After the last element, leftover code nodes pass unless must_match_trailing demands one of
  // them be matched.
  auto trailing = [&] {
    for (; ni < nodes.size(); ++ni) {
      if (must_match_trailing(s, nodes[ni])) return MatchStep::NoMatch;
    }
    return MatchStep::Matched;
  };
  for (;;) {
    // An ellipsis at the current element.
    if (is_ellipsis(elems[ei])) {
      const PatternElement& x = elems[ei];
      std::vector<SyntaxNode> taken;
      std::size_t skipped = 0;
      std::size_t j = ei + 1;
      // With "$$$, x", the "," is skipped, so skipped is 1 and j points at x, the element the
      // ellipsis stops at.
      for (; j < elems.size() && is_unnamed_leaf(elems[j]); ++j) ++skipped;
      // An ellipsis followed only by unnamed leaves takes every node left.
      if (j == elems.size()) {
        taken.insert(taken.end(), nodes.begin() + static_cast<std::ptrdiff_t>(ni), nodes.end());
        return record(x, std::move(taken), skipped, env) ? MatchStep::Matched : MatchStep::NoMatch;
      }
      // With two ellipses in a row, the first takes exactly one node and the second is handled on
      // the next pass. Running out of nodes here fails.
      if (is_ellipsis(elems[j])) {
        taken.push_back(nodes[ni++]);
        if (ni == nodes.size() || !record(x, std::move(taken), skipped, env)) return MatchStep::NoMatch;
        ei = j;
        continue;
      }
      // The first node the next element matches ends the ellipsis, and later trials are never
      // tried. After success, ei = j sends the same pair through plain_element once more below, so
      // each nested level compares twice and k levels cost about 2^k.
      while (plain_element(p, elems[j], nodes[ni], env, s) != MatchStep::Matched) {
        taken.push_back(nodes[ni++]);
        if (ni == nodes.size()) return MatchStep::NoMatch;
      }
      if (!record(x, std::move(taken), skipped, env)) return MatchStep::NoMatch;
      ei = j;
    }
    // Single steps until an element matched.
    for (;;) {
      // The nodes ran out, so the match holds only if every remaining element may be left over.
      if (ni == nodes.size()) {
        for (; ei < elems.size(); ++ei) {
          if (!may_be_left_over(s, elems[ei])) return MatchStep::NoMatch;
        }
        return MatchStep::Matched;
      }
      const MatchStep r = plain_element(p, elems[ei], nodes[ni], env, s);
      if (r == MatchStep::NoMatch) return r;
      // SkipNode consumes a code node but keeps the element. SkipPattern moves to the next element
      // on the same node.
      if (r == MatchStep::SkipNode) {
        ++ni;
        continue;
      }
      if (r != MatchStep::SkipPattern) ++ni;
      if (++ei == elems.size()) return trailing();
      if (r == MatchStep::Matched) break;
    }
    // Reached after a match that left elements. Running out of nodes here fails and keeps the
    // ellipsis branch above from reading past the end.
    if (ni == nodes.size()) return MatchStep::NoMatch;
  }
}

MatchStep plain_element(const Pattern& p, const PatternElement& e, const SyntaxNode& n,
                        CaptureEnvHandle& env, Strictness s) {
  // Leaves and meta-variables go through the library's own element matcher, so only the descent
  // into inner elements is done plainly here.
  if (e.kind != ElemKind::Inner) return match_pattern_element(p, e, n, env, s);
  // Template strictness, and a pattern node of the error kind, skip the kind comparison.
  if (s != Strictness::Template && e.kind_id != kErrorKindId && e.kind_id != n.kind_id()) {
    return MatchStep::NoMatch;
  }
  // A childless node never matches an inner element, while an inner element without children
  // matches any node that has children.
  if (n.child_count() == 0) return MatchStep::NoMatch;
  if (p.children(e).empty()) return MatchStep::Matched;
  std::vector<SyntaxNode> nodes;
  for (std::uint32_t i = 0; i < n.child_count(); ++i) nodes.push_back(*n.child(i));
  return plain_sequence(p, p.children(e), nodes, env, s);
}

// The root kind is checked first, then the root element is matched with a fresh capture
// environment whose captures are taken into the result.
std::optional<MatchedNode> plain_match(const Pattern& p, const SyntaxNode& n) {
  if (p.root_kind && *p.root_kind != n.kind_id()) return std::nullopt;
  CaptureEnvHandle env;
  if (plain_element(p, p.root(), n, env, p.strictness) != MatchStep::Matched) return std::nullopt;
  return MatchedNode{n, env.take()};
}

// A match as comparable text: the captures by name with node identities.
std::string outcome(const std::optional<MatchedNode>& m) {
  // std::map orders the parts by name, so two matches compare equal whatever order their captures
  // were made in. A node prints as start-end:kind, for example "0-1:identifier".
  if (!m) return "none";
  std::map<std::string, std::string> parts;
  auto where = [](const SyntaxNode& n) {
    return std::to_string(n.start_byte()) + "-" + std::to_string(n.end_byte()) + ":" + n.kind();
  };
  for (const auto& [name, node] : m->env.single_captures) parts["$" + name] = where(node);
  for (const auto& [name, nodes] : m->env.list_captures) {
    std::string list;
    for (const SyntaxNode& n : nodes) list += where(n) + " ";
    parts["$$$" + name] = list;
  }
  std::string out = "match";
  for (const auto& [name, value] : parts) out += " " + name + "=" + value;
  return out;
}

// ---- Random inputs ----------------------------------------------------------

struct Generator {
  // Fixed seeds make every run draw the same inputs. pattern picks which leaf list item draws
  // from.
  std::mt19937 rng;
  bool pattern;

  // Returns a value from 0 to n-1, so n must be at least 1.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

  std::string list(int depth) {
    std::string out;
    const std::size_t n = pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      // One separator in eight is a bare space instead of a comma, so some texts do not compile
      // and are passed over below.
      if (i > 0) out += pick(8) == 0 ? " " : ", ";
      out += item(depth);
    }
    return out;
  }

  std::string item(int depth) {
    static const std::vector<std::string> pattern_leaves = {
        "x", "y", "1", "$A", "$B", "$$A", "$_", "$$$", "$$$L", "$$$A", "$$$", "$A"};
    static const std::vector<std::string> code_leaves = {"x", "y", "1", "x", "/* c */ x", "z"};
    // At depth zero or below, an item is always a leaf. Otherwise choices 0 to 2 nest, arrays
    // twice as often as calls, and 3 to 5 draw a leaf.
    const std::size_t choice = depth <= 0 ? 3 : pick(6);
    if (choice == 0) return "[" + list(depth - 1) + "]";
    if (choice == 1) return "f(" + list(depth - 1) + ")";
    if (choice == 2) return "[" + list(depth - 1) + "]";
    const auto& leaves = pattern ? pattern_leaves : code_leaves;
    return leaves[pick(leaves.size())];
  }
};

// Forty two-statement trees are each tried, node by node, against 600 patterns.
TEST(MatchPatternDifferential, SameMatchesAndCapturesAsThePlainMatcher) {
  Generator patterns{std::mt19937(26), true};
  Generator codes{std::mt19937(126), false};
  std::vector<SyntaxTree> trees;
  for (int i = 0; i < 40; ++i) {
    trees.push_back(parse_ok(Language::JavaScript, codes.item(4) + "; " + codes.item(3) + ";"));
  }
  std::size_t matched = 0;
  std::size_t compared = 0;
  for (int i = 0; i < 600; ++i) {
    const std::string text = patterns.item(4);
    const PreprocessedPattern pre = preprocess_pattern(Language::JavaScript, text);
    auto compiled = compile_pattern(PatternSource{pre.view(), std::nullopt}, Language::JavaScript);
    if (!compiled) continue;
    Pattern pattern = std::move(*compiled);
    // The cast takes i % 6 as the strictness's value, cycling through six levels.
    pattern.strictness = static_cast<Strictness>(i % 6);
    for (const SyntaxTree& tree : trees) {
      PreOrderWalk walk(tree.root_node());
      while (auto node = walk.next()) {
        const std::string expected = outcome(plain_match(pattern, *node));
        const std::string actual = outcome(match_pattern_at(pattern, *node));
        ++compared;
        if (expected != "none") ++matched;
        // Stops at the first disagreement, printing the pattern, the strictness number and the
        // node's text.
        ASSERT_EQ(actual, expected) << "pattern " << text << " strictness " << i % 6 << " at "
                                    << node->text();
      }
    }
  }
  // The inputs must exercise both outcomes.
  EXPECT_GT(matched, compared / 200);
}

// ---- Inputs whose work doubled per level ------------------------------------

std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   std::size_t levels) {
  // For example, nested("[", "x", "]", 2) gives "[[x]]".
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < levels; ++i) out += close;
  return out;
}

// At k = 400 the plain matcher's 2^k comparisons could not finish, so only the expected counts and
// captures are checked.
TEST(MatchPatternDifferential, NestedEllipsesAnswerAtOnce) {
  struct Case {
    std::string pattern;
    std::string code;
    std::size_t matches;
    std::string capture;  // the text of $X in the outermost match, if any
  };
  const std::size_t k = 400;
  // Only the outermost array holds all k levels, hence one match.
  std::vector<Case> cases = {
      {nested("[$$$, ", "x", "]", k), nested("[", "x", "]", k) + ";", 1, ""},
      {nested("[$$$, ", "$X", "]", k), nested("[", "x", "]", k) + ";", 1, "x"},
      // The innermost element fails: every trial fails at every level.
      {nested("[$$$, ", "y", "]", k), nested("[", "x", "]", k) + ";", 0, ""},
      // Captures before the ellipsis and inside the element after it.
      {nested("[$$$A, ", "[$X]", "]", k), nested("[1, ", "[x]", "]", k) + ";", 1, "x"},
  };
  // A distinct name at every level of the element after the ellipsis: what
  // the memo reads of the captures must not grow with the square of the
  // pattern per comparison.
  std::string distinct_names = "[$$$, ";
  for (std::size_t i = 0; i < 1000; ++i) distinct_names += "[$N" + std::to_string(i) + ", ";
  // The 1001 closing brackets close the opening "[$$$, " and the thousand named levels. The
  // innermost y against x fails, so nothing matches.
  cases.push_back({distinct_names + "x" + std::string(1001, ']'),
                   "[" + nested("[1, ", "y", "]", 1000) + "];", 0, ""});
  // A long list captured before an ellipsis whose element after it reads
  // that list again: a trial must not cost the length of the list.
  const std::size_t w = 100000;
  std::string ones;
  for (std::size_t i = 0; i < w; ++i) ones += "1, ";
  std::string singles;
  for (std::size_t i = 0; i < w; ++i) singles += "[x], ";
  // $$$A takes the w ones before z, and $$$ then passes over w "[x]" arrays, each failing at y.
  // The last array must end with a list equal to the first capture.
  cases.push_back({"[$$$A, z, $$$, [y, $$$A]]", "[" + ones + "z, " + singles + "[y, " + ones + "]];", 1, ""});
  for (const Case& c : cases) {
    const Pattern pattern = compile_ok(Language::JavaScript, c.pattern);
    const SyntaxTree tree = parse_ok(Language::JavaScript, c.code);
    std::size_t matches = 0;
    std::optional<MatchedNode> first;
    // Pre-order visits a parent before its children, so the first match kept is the outermost one.
    PreOrderWalk walk(tree.root_node());
    while (auto node = walk.next()) {
      std::optional<MatchedNode> m = match_pattern_at(pattern, *node);
      if (!m) continue;
      if (!first) first = std::move(m);
      ++matches;
    }
    EXPECT_EQ(matches, c.matches) << c.pattern.substr(0, 40);
    // The capture is checked only when a case names one and some node matched.
    if (!c.capture.empty() && first) {
      EXPECT_EQ(first->env.single_captures.at("X").text(), c.capture);
    }
  }
}

TEST(MatchPatternDifferential, NestedEllipsesAsDeepAsTheParserGoes) {
  const std::size_t depth = 100000;
  const std::string code = nested("[", "x", "]", depth) + ";";
  const std::string text = nested("[$$$, ", "$X", "]", depth);
  // The parse, compile and match of 100000 levels all run inside run_on_small_stack.
  syntria::testing::run_on_small_stack([&] {
    const SyntaxTree tree = parse_ok(Language::JavaScript, code);
    const Pattern pattern = compile_ok(Language::JavaScript, text);
    // The root's first child is the statement, and its first child is the outermost array.
    const SyntaxNode outer = *tree.root_node().child(0)->child(0);
    std::optional<MatchedNode> m = match_pattern_at(pattern, outer);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->env.single_captures.at("X").text(), "x");
    // Child 1 of the outer array, child 0 being "[", is one level short of the pattern and must
    // not match.
    EXPECT_FALSE(match_pattern_at(pattern, *outer.child(1)));
  });
}

}  // namespace
}  // namespace syntria
