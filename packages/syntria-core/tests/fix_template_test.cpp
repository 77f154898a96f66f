/*
 * Tests for parsing fix templates into literal fragments and meta-variable slots, and for the name
 * sets drawn from patterns and templates. A template with no variables parses to a Textual form.
 * Otherwise it parses to fragments interleaved with vars, one more fragment than vars, where each
 * var records its kind, name and the indent of its line. Names listed as transforms turn one- and
 * two-dollar uses into Transformed vars. NameSets compares the names a compiled pattern defines
 * with the names a template uses.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syntria-core/matcher/pattern.h"
#include "syntria-core/meta_var.h"
#include "syntria-core/name_set.h"
#include "syntria-core/replacer/template.h"

namespace syntria {
namespace {

using Kind = TemplateVar::Kind;

// Builds the expected form that interleaves fragments with vars; textual builds the form for text
// with no vars.
FixTemplate with_vars(std::vector<std::string> fragments, std::vector<TemplateVar> vars) {
  return FixTemplate{FixTemplate::WithMetaVars{std::move(fragments), std::move(vars)}};
}
FixTemplate textual(std::string text) { return FixTemplate{FixTemplate::Textual{std::move(text)}}; }

// Copies a NameSet into a std::set so that comparisons ignore its order.
std::set<std::string> sorted(const NameSet& set) { return std::set<std::string>(set.begin(), set.end()); }

TEST(FixTemplateTest, ParseTable) {
  // The long line is 601 bytes, so a var after it sits more than 512 bytes past its line start.
  const std::string long_line = "x" + std::string(600, ' ');
  struct Row {
    std::string text;
    std::vector<std::string> transforms;
    FixTemplate expected;
  };
  const std::vector<Row> rows = {
      {"", {}, textual("")},
      {"plain text", {}, textual("plain text")},
      // Dollars never followed by a name character are literal.
      {"a $ b $$", {}, textual("a $ b $$")},
      {"$a $$é $-", {}, textual("$a $$é $-")},
      {"foo($A)", {}, with_vars({"foo(", ")"}, {{Kind::Single, "A", 0}})},
      {"$$$ARGS", {}, with_vars({"", ""}, {{Kind::Multiple, "ARGS", 0}})},
      {"$$A", {}, with_vars({"", ""}, {{Kind::Single, "A", 0}})},
      {"$1$_", {}, with_vars({"", "", ""}, {{Kind::Single, "1", 0}, {Kind::Single, "_", 0}})},
      // The name ends at any other character, a further "$" included.
      {"$AbC$B$", {}, with_vars({"", "bC", "$"}, {{Kind::Single, "A", 0}, {Kind::Single, "B", 0}})},
      {"$$$$A", {}, with_vars({"$", ""}, {{Kind::Multiple, "A", 0}})},
      {"$NEW $$NEW $$$NEW $OLD", {"NEW"},
       with_vars({"", " ", " ", " ", ""},
                 {{Kind::Transformed, "NEW", 0}, {Kind::Transformed, "NEW", 0}, {Kind::Multiple, "NEW", 0},
                  {Kind::Single, "OLD", 0}})},
      // Indent: the spaces that begin the var's line, whatever follows them.
      {"a\n    foo($X)", {}, with_vars({"a\n    foo(", ")"}, {{Kind::Single, "X", 4}})},
      {"a\n  \t$X", {}, with_vars({"a\n  \t", ""}, {{Kind::Single, "X", 2}})},
      {"a\n\t  $X", {}, with_vars({"a\n\t  ", ""}, {{Kind::Single, "X", 0}})},
      {"   $X\n $Y", {}, with_vars({"   ", "\n ", ""}, {{Kind::Single, "X", 3}, {Kind::Single, "Y", 1}})},
      // More than 512 bytes back to the line's start: indent 0.
      {"  " + long_line + "$X", {}, with_vars({"  " + long_line, ""}, {{Kind::Single, "X", 0}})},
      {"\n  " + std::string(509, 'x') + "$X", {},
       with_vars({"\n  " + std::string(509, 'x'), ""}, {{Kind::Single, "X", 2}})},
  };
  for (const Row& row : rows) {
    // In the table, "$$A" parses like "$A", and with four dollars the first one stays literal text
    // before a "$$$A" list var. A transform name turns "$NEW" and "$$NEW" into Transformed vars
    // but leaves "$$$NEW" a Multiple.
    EXPECT_EQ(parse_fix_template(row.text, row.transforms), row.expected) << row.text;
  }
}

TEST(FixTemplateTest, FragmentsAndVarsRebuildTheText) {
  const std::vector<std::string> texts = {"if ($C) {\n  $$$BODY\n}", "$$$$A$$B$", "x$_$1 $"};
  for (const std::string& text : texts) {
    FixTemplate fix = parse_fix_template(text);
    const FixTemplate::WithMetaVars* parts = fix.with_meta_vars();
    ASSERT_NE(parts, nullptr);
    // A template with vars always has one fragment more than it has vars, even when fragments are
    // empty.
    ASSERT_EQ(parts->fragments.size(), parts->vars.size() + 1);
    // Each var's source is its dollars and name; the fragment before it
    // ends right where they begin.
    std::string rebuilt;
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts->vars.size(); ++i) {
      rebuilt += parts->fragments[i];
      at += parts->fragments[i].size();
      // The bytes between the end of the fragment and the var's name are the var's dollars. They
      // are copied from the original text because the parse does not keep them.
      std::size_t name_at = text.find(parts->vars[i].name, at);
      rebuilt += text.substr(at, name_at - at) + parts->vars[i].name;
      at = name_at + parts->vars[i].name.size();
    }
    rebuilt += parts->fragments.back();
    EXPECT_EQ(rebuilt, text);
  }
}

TEST(FixTemplateTest, NameSets) {
  std::string text = "$A($$$B, $_, $$$)";
  PreprocessedPattern source = preprocess_pattern(Language::JavaScript, text);
  Expected<Pattern, PatternError> pattern = compile_pattern(PatternSource{source.view(), std::nullopt},
                                                            Language::JavaScript);
  ASSERT_TRUE(pattern.has_value());
  NameSet defined;
  // "$_" and the bare "$$$" define no name, so only A and B are collected.
  collect_pattern_vars(*pattern, defined);
  EXPECT_EQ(sorted(defined), (std::set<std::string>{"A", "B"}));

  // The same through a language with a substitute character.
  PreprocessedPattern rust = preprocess_pattern(Language::Rust, "foo($X, $$Y, $$$Z, $_W)");
  Expected<Pattern, PatternError> rust_pattern =
      compile_pattern(PatternSource{rust.view(), std::nullopt}, Language::Rust);
  ASSERT_TRUE(rust_pattern.has_value());
  NameSet rust_defined;
  collect_pattern_vars(*rust_pattern, rust_defined);
  // "$_W" is not collected, while the one-, two- and three-dollar names all are.
  EXPECT_EQ(sorted(rust_defined), (std::set<std::string>{"X", "Y", "Z"}));

  // T is listed as a transform name. X appears twice but is counted once, so three names are used.
  FixTemplate fix = parse_fix_template("$X + $X * $$$Y - $T", std::vector<std::string>{"T"});
  NameSet used = name_set_from_list(fix);
  EXPECT_EQ(used.size(), 3u);
  EXPECT_EQ(sorted(used), (std::set<std::string>{"T", "X", "Y"}));
  EXPECT_TRUE(name_set_from_list(parse_fix_template("no vars")).empty());

  // Inserting X again changes nothing, and Z is added.
  name_set_insert(used, "X");
  name_set_insert(used, "Z");
  EXPECT_EQ(sorted(used), (std::set<std::string>{"T", "X", "Y", "Z"}));
}

TEST(FixTemplateTest, DeepPatternCollectsWithoutRecursion) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "f(";
  text += "$DEEP";
  for (int i = 0; i < 20000; ++i) text += ")";
  // The raw text is compiled without preprocess_pattern. The test expects collection through 20000
  // nested calls to finish and to find only DEEP.
  Expected<Pattern, PatternError> pattern =
      compile_pattern(PatternSource{text, std::nullopt}, Language::JavaScript);
  ASSERT_TRUE(pattern.has_value());
  NameSet names;
  collect_pattern_vars(*pattern, names);
  EXPECT_EQ(sorted(names), (std::set<std::string>{"DEEP"}));
}

}  // namespace
}  // namespace syntria
