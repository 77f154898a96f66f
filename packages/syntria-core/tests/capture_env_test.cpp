/*
 * Tests for reading capture environments and for the helpers built on them. captured_text is
 * checked across single, list, transformed, discard and anonymous meta-variables, and "secondary"
 * labels are checked as a list that the bindings helpers never touch. The copy-on-write handle is
 * checked through borrowing, owning and taking. Further tests cover comparing and restoring
 * bindings with some names left aside, and reindenting replacement text by the indent of a
 * captured node's line. Each test parses a small JavaScript snippet with parse_ok and picks nodes
 * by their exact text with node_with_text.
 */
#include "syntria-core/capture_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern_support.h"
#include "syntria-core/capture_bindings.h"
#include "syntria-core/match_tree/match_node.h"
#include "syntria-core/replacer/indent.h"

namespace syntria {
namespace {

using syntria::testing::compile_ok;
using syntria::testing::node_with_text;
using syntria::testing::parse_ok;

TEST(CaptureEnv, CapturedTextOfEachKind) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "f(a, /* c */ b); f();");
  const Pattern args = compile_ok(Language::JavaScript, "f($$$ARGS)");
  // The pattern f($$$ARGS) matches both calls: the first binds a non-empty list and the second an
  // empty one.
  std::optional<MatchedNode> full = match_pattern_at(args, *node_with_text(tree, "f(a, /* c */ b)"));
  std::optional<MatchedNode> empty = match_pattern_at(args, *node_with_text(tree, "f()"));
  ASSERT_TRUE(full && empty);
  // The list's text runs from its first to its last node, comments included.
  EXPECT_EQ(captured_text(full->env, MetaVarSpec::ellipsis_capture("ARGS")), "a, /* c */ b");
  // An empty list capture reads as no text at all, not as an empty string.
  EXPECT_EQ(captured_text(empty->env, MetaVarSpec::ellipsis_capture("ARGS")), std::nullopt);
  EXPECT_EQ(captured_text(full->env, MetaVarSpec::ellipsis_capture("NONE")), std::nullopt);
  // Four nodes are captured: "a", the comma, the comment and "b". The list keeps unnamed tokens
  // and comments, not only the named arguments.
  EXPECT_EQ(ellipsis_captures_of(full->env, "ARGS").size(), 4u);
  EXPECT_TRUE(ellipsis_captures_of(full->env, "NONE").empty());

  // This environment is filled by hand so that each map can hold a name the others lack.
  CaptureEnv env;
  env.single_captures.emplace("N", *node_with_text(tree, "a"));
  env.transformed_values.emplace("N", "transformed");
  env.transformed_values.emplace("T", "only transformed");
  // A captured node wins over a transform of the same name.
  EXPECT_EQ(captured_text(env, MetaVarSpec::capture("N", true)), "a");
  // A name found only among the transforms is read from there.
  EXPECT_EQ(captured_text(env, MetaVarSpec::capture("T", true)), "only transformed");
  EXPECT_EQ(captured_text(env, MetaVarSpec::capture("U", true)), std::nullopt);
  // The list form does not consult transforms; discards capture nothing.
  EXPECT_EQ(captured_text(env, MetaVarSpec::ellipsis_capture("T")), std::nullopt);
  EXPECT_EQ(captured_text(env, MetaVarSpec::discard(true)), std::nullopt);
  // The anonymous ellipsis has no name, so it reads as nothing, just like a discard.
  EXPECT_EQ(captured_text(env, MetaVarSpec::ellipsis()), std::nullopt);
}

TEST(CaptureEnv, SecondaryLabelAppends) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "a; b;");
  const SyntaxNode a = *node_with_text(tree, "a");
  const SyntaxNode b = *node_with_text(tree, "b");
  CaptureEnv env;
  // Adding the same node twice keeps both entries: labels are appended, not deduplicated.
  add_secondary_label(env, a);
  add_secondary_label(env, a);
  EXPECT_EQ(env.secondary.size(), 2u);
  EXPECT_EQ(ellipsis_captures_of(env, "secondary"), (std::vector<SyntaxNode>{a, a}));
  // Read as a list capture, the label spans its first to its last node.
  add_secondary_label(env, b);
  // The label list is now {a, a, b}, and its text runs from the first "a" to "b".
  EXPECT_EQ(captured_text(env, MetaVarSpec::ellipsis_capture("secondary")), "a; b");
  // An environment holding only secondary labels still counts as non-empty.
  EXPECT_FALSE(env.empty());
}

TEST(CaptureEnv, HandleCopiesOnceOnWriteAndMovesOnTake) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "a;");
  CaptureEnv base;
  base.single_captures.emplace("A", *node_with_text(tree, "a"));
  // A borrowing handle reads the caller's environment in place, with no copy, as the address check
  // shows.
  CaptureEnvHandle handle = CaptureEnvHandle::borrowing(base);
  EXPECT_EQ(&handle.read(), &base);
  // The first make_owned copies the borrowed environment. Later calls return that same copy.
  CaptureEnv& own = handle.make_owned();
  EXPECT_EQ(&handle.make_owned(), &own);  // copied once
  own.transformed_values.emplace("X", "x");
  // Writes go to the copy only. The borrowed base keeps its empty transforms.
  EXPECT_TRUE(base.transformed_values.empty());
  // take moves out the owned copy, which holds the original capture plus the write made through
  // the handle.
  CaptureEnv taken = handle.take();
  EXPECT_EQ(taken.single_captures.size(), 1u);
  EXPECT_EQ(taken.transformed_values.size(), 1u);
  // A fresh handle reads as empty without allocating an environment.
  CaptureEnvHandle fresh;
  EXPECT_FALSE(fresh.is_owned());
  EXPECT_TRUE(fresh.read().empty());
}

// The bindings helpers read the three maps and never "secondary": two
// environments that differ only in their related nodes bind the same, and
// a copy or a replacement leaves the related nodes where they were.
TEST(CaptureBindings, SecondaryIsNeverABinding) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "a; b;");
  const SyntaxNode a = *node_with_text(tree, "a");
  CaptureEnv related;
  add_secondary_label(related, a);
  EXPECT_TRUE(binds_nothing(related));
  EXPECT_TRUE(same_bindings(related, unbound_env()));
  // With nothing bound, copy_bindings returns a null pointer instead of an empty copy.
  EXPECT_EQ(copy_bindings(related), nullptr);

  CaptureEnv bound;
  bound.list_captures.emplace("L", std::vector<SyntaxNode>{a});
  bound.transformed_values.emplace("T", "t");
  CaptureEnv target = related;
  // replace_bindings overwrites the three binding maps with those of `bound` and leaves the
  // target's secondary list alone.
  replace_bindings(target, &bound);
  EXPECT_TRUE(same_bindings(target, bound));
  EXPECT_EQ(target.secondary.size(), 1u);
  // A copy of the bindings carries no secondary labels.
  EXPECT_TRUE(copy_bindings(target)->secondary.empty());
  // A null source clears every binding but still keeps the related nodes.
  replace_bindings(target, nullptr);
  EXPECT_TRUE(binds_nothing(target));
  EXPECT_EQ(target.secondary.size(), 1u);
}

// Names left aside are left aside in every map, and a name's binding
// copied and restored is the binding it had, removed where it had none.
TEST(CaptureBindings, NamesLeftAsideAndRestored) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "a; b;");
  const SyntaxNode a = *node_with_text(tree, "a");
  const SyntaxNode b = *node_with_text(tree, "b");
  CaptureEnv env;
  env.single_captures.emplace("A", a);
  env.list_captures.emplace("A", std::vector<SyntaxNode>{a, b});
  env.transformed_values.emplace("A", "x");
  env.single_captures.emplace("B", b);
  // A is bound in all three maps, so leaving it aside must drop it from each one.
  const SortedNames a_only{"A"};
  // Only B's single capture survives the copy.
  const CaptureEnv without_a = copy_bindings_except(env, &a_only);
  EXPECT_EQ(without_a.single_captures.size(), 1u);
  EXPECT_TRUE(without_a.list_captures.empty() && without_a.transformed_values.empty());
  // A null set of names leaves nothing aside, so the copy binds exactly what env binds.
  EXPECT_TRUE(same_bindings(copy_bindings_except(env, nullptr), env));
  struct Case {
    const char* change;
    bool same;
  };
  // Each change to a copy of `env`, compared with without_a, A aside.
  const std::vector<Case> cases = {
      {"none", true}, {"rebind A", true}, {"drop B", false}, {"rebind B", false}, {"add C", false},
  };
  // Each case starts from a fresh copy of env, so the changes never add up across iterations.
  for (const Case& c : cases) {
    CaptureEnv changed = env;
    const std::string change = c.change;
    // A is left aside, so rebinding it must not count as a difference, while any change to B or a
    // new name C must.
    if (change == "rebind A") changed.single_captures.insert_or_assign("A", b);
    if (change == "drop B") changed.single_captures.erase("B");
    if (change == "rebind B") changed.single_captures.insert_or_assign("B", a);
    if (change == "add C") changed.transformed_values.emplace("C", "c");
    EXPECT_EQ(same_bindings_except(without_a, changed, a_only), c.same) << c.change;
  }

  // The saved binding records A's entries in all three maps as they are now.
  const NameBinding saved = copy_binding(env, "A");
  CaptureEnv later = env;
  later.single_captures.erase("A");
  later.list_captures.insert_or_assign("A", std::vector<SyntaxNode>{b});
  // Restoring puts A's single capture back and brings back A's saved list in place of the list set
  // above, so later binds the same as env.
  restore_binding(later, "A", saved);
  EXPECT_TRUE(same_bindings(later, env));
  // Restoring a snapshot of an unbound name removes that name, so B's single capture is gone.
  restore_binding(later, "B", copy_binding(env, "none"));
  EXPECT_EQ(later.single_captures.count("B"), 0u);
  const NameBindingView view = view_binding(env, "A");
  ASSERT_TRUE(view.single && view.list && view.text);
  EXPECT_EQ(*view.text, "x");
  EXPECT_EQ(view_binding(env, "B").list, nullptr);
}

TEST(CaptureEnv, ReplacementTextLosesTheIndentOfTheCapturedLine) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "{\n  call(x);\n\tother(y);\n}");
  CaptureEnv env;
  env.single_captures.emplace("C", *node_with_text(tree, "call(x)"));
  env.single_captures.emplace("T", *node_with_text(tree, "other(y)"));
  env.list_captures["L"] = {*node_with_text(tree, "call(x)")};

  // Inside the block the lines are indented 4 and 2 spaces.
  const std::string block = "if (a) {\n    b;\n  }";
  // The line of "call(x)" begins with 2 spaces, so each later line of the block loses 2: "    b;"
  // becomes "  b;" and "  }" becomes "}".
  replacement_text_for(env, MetaVarSpec::capture("C", true), "R", block);
  EXPECT_EQ(env.transformed_values.at("R"), "if (a) {\n  b;\n}");
  // A list capture is measured by its node, which here is the same "call(x)", so the result is the
  // same.
  replacement_text_for(env, MetaVarSpec::ellipsis_capture("L"), "R", block);
  EXPECT_EQ(env.transformed_values.at("R"), "if (a) {\n  b;\n}");
  // A tab-indented line has indentation 0: the text is stored unchanged.
  replacement_text_for(env, MetaVarSpec::capture("T", true), "R", block);
  EXPECT_EQ(env.transformed_values.at("R"), block);
  // No captured node, or a single line: unchanged.
  replacement_text_for(env, MetaVarSpec::capture("NONE", true), "R", block);
  EXPECT_EQ(env.transformed_values.at("R"), block);
  // The text has a single line, so even its own leading spaces are kept.
  replacement_text_for(env, MetaVarSpec::capture("C", true), "S", "  one line");
  EXPECT_EQ(env.transformed_values.at("S"), "  one line");
}

// Each row pairs a text and the indent recorded for it with a new indent and the expected result.
TEST(Indent, ReindentText) {
  struct Row {
    IndentedText text;
    std::size_t new_indent;
    std::string expect;
  };
  const std::vector<Row> rows = {
      {IndentedText::multiline("a\nb\n", 0), 2, "a\n  b\n  "},
      {IndentedText::multiline("    a\n    b\n\tc\n  d\n x", 4), 2, "  a\n  b\n\tc\nd\n x"},
      {IndentedText::multiline("a\n b", 3), 3, "a\n b"},
      {IndentedText::plain("a\nb"), 8, "a\nb"},
      {IndentedText::multiline("", 2), 0, ""},
      {IndentedText::multiline(" \n  x", 2), 0, " \nx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.text);
    // A plain text is returned as it is whatever the new indent (row 4), and a new indent equal to
    // the recorded one changes nothing (row 3).
    EXPECT_EQ(reindent_text(row.text, row.new_indent), row.expect);
  }
}

// The expected values agree with counting the spaces from the start of the offset's line up to the
// offset or the first other byte.
TEST(Indent, LineIndentAt) {
  // Here the only line break is 601 bytes before the last "x", which is farther back than the
  // 512-byte limit the rows below show.
  const std::string far = "\n" + std::string(600, ' ') + "x";
  struct Row {
    std::string source;
    std::size_t offset;
    std::size_t expect;
  };
  // A tab ends the count at 0. An offset past the end is measured at the end. A line of 512
  // leading spaces still counts, but at 513 the line start is too far back and the result is 0.
  const std::vector<Row> rows = {
      {"  x", 2, 2},        {"  x", 0, 0},           {"a\n    b", 6, 4},
      {"a\n\t  b", 5, 0},   {"a\n  b = c", 7, 2},    {"  x", 99, 2},  // past the end: the end
      {std::string(512, ' ') + "x", 512, 512},       {std::string(513, ' ') + "x", 513, 0},
      {far, far.size() - 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    EXPECT_EQ(line_indent_at(row.source, row.offset), row.expect);
  }
}

}  // namespace
}  // namespace syntria
