#include "syntria-core/matcher/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern_support.h"

namespace syntria {
namespace {

using syntria::testing::compile_ok;
using EK = PatternElement::Kind;

struct ErrorRow {
  Language lang;
  std::string text;
  std::optional<std::string> selector;
  PatternError::Kind kind;
  std::string message;
};

TEST(PatternCompile, TheFiveErrorsWithTheirSubstitutedTexts) {
  const std::vector<ErrorRow> rows = {
      {Language::JavaScript, "", std::nullopt, PatternError::Kind::NoRoot,
       "No AST root is detected. Please check the pattern source ``."},
      {Language::JavaScript, "a; b", std::nullopt, PatternError::Kind::MultipleRoots,
       "Multiple AST nodes are detected. Please check the pattern source `a; b`."},
      {Language::Python, "a # c", std::nullopt, PatternError::Kind::MultipleRoots,
       "Multiple AST nodes are detected. Please check the pattern source `a # c`."},
      // The message shows the substituted text, not the written one.
      {Language::Rust, "$A; $B;", std::nullopt, PatternError::Kind::MultipleRoots,
       "Multiple AST nodes are detected. Please check the pattern source "
       "`\xC2\xB5" "A; \xC2\xB5" "B;`."},
      {Language::JavaScript, "f(x)", std::string("nope"), PatternError::Kind::InvalidKind,
       "Kind `nope` is invalid."},
      // Anonymous kinds (punctuation, keywords) are not selectable.
      {Language::JavaScript, "f(x)", std::string("("), PatternError::Kind::InvalidKind,
       "Kind `(` is invalid."},
      {Language::Python, "x = $A", std::string("call"), PatternError::Kind::SelectorNotFound,
       "Fails to create Contextual pattern: selector `call` matches no node in the context "
       "`x = \xC2\xB5" "A`."},
      // CMake has no grammar here: the parser cannot be given one.
      {Language::CMake, "f()", std::nullopt, PatternError::Kind::ParseFailed,
       "Fails to parse the pattern query: `incompatible `Language` is assigned to a `Parser`.`"},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(row.text);
    const PreprocessedPattern pre = preprocess_pattern(row.lang, row.text);
    std::optional<std::string_view> selector;
    if (row.selector) selector = *row.selector;
    auto compiled = compile_pattern(PatternSource{pre.view(), selector}, row.lang);
    ASSERT_FALSE(compiled.has_value());
    EXPECT_EQ(compiled.error().kind, row.kind);
    EXPECT_EQ(pattern_error_string(compiled.error()), row.message);
    std::string appended = "Invalid pattern: ";
    pattern_error_text(compiled.error(), appended);
    EXPECT_EQ(appended, "Invalid pattern: " + row.message);
  }
}

TEST(PatternCompile, PlainPatternsDescendThroughSingleChildren) {
  // An expression statement descends to the call inside it.
  const Pattern call = compile_ok(Language::JavaScript, "foo($A)");
  EXPECT_EQ(call.root().kind, EK::Inner);
  EXPECT_EQ(call.root().kind_id, kind_id_for_name("call_expression", Language::JavaScript));
  EXPECT_FALSE(call.root_kind.has_value());
  EXPECT_EQ(call.strictness, Strictness::Smart);
  ASSERT_EQ(call.children(call.root()).size(), 2u);
  const PatternElement& args = call.children(call.root())[1];
  ASSERT_EQ(call.children(args).size(), 3u);  // (, $A, )
  EXPECT_EQ(call.children(args)[0].kind, EK::Leaf);
  EXPECT_FALSE(call.children(args)[0].is_named);
  EXPECT_EQ(call.children(args)[0].text, "(");
  EXPECT_EQ(call.children(args)[1].kind, EK::MetaVar);
  EXPECT_EQ(call.children(args)[1].spec, MetaVarSpec::capture("A", true));

  // A lone meta-variable is recognised where the descent stops.
  const Pattern meta = compile_ok(Language::JavaScript, "$A");
  EXPECT_EQ(meta.root().kind, EK::MetaVar);
  EXPECT_EQ(meta.elements.size(), 1u);

  // Rust: the statement whose terminator is MISSING still counts as a single
  // child; the MISSING node is left out of the elements.
  const Pattern let = compile_ok(Language::Rust, "let $A = 1");
  EXPECT_EQ(let.root().kind_id, kind_id_for_name("let_declaration", Language::Rust));
  EXPECT_EQ(let.children(let.root()).size(), 4u);  // let, µA, =, 1

  // Python and Cpp with their substitute characters.
  const Pattern py = compile_ok(Language::Python, "$X.append($$$ITEMS)");
  EXPECT_EQ(py.root().kind_id, kind_id_for_name("call", Language::Python));
  const Pattern cpp = compile_ok(Language::Cpp, "$A + $B");
  EXPECT_EQ(cpp.root().kind_id, kind_id_for_name("binary_expression", Language::Cpp));
  EXPECT_EQ(cpp.children(cpp.root())[0].spec, MetaVarSpec::capture("A", true));
}

TEST(PatternCompile, TextThatDoesNotParseCompilesWithErrorElements) {
  const Pattern broken = compile_ok(Language::JavaScript, "f(1 +");
  bool has_error_element = false;
  for (const PatternElement& e : broken.elements) {
    has_error_element = has_error_element || (e.kind != EK::MetaVar && e.kind_id == kErrorKindId);
  }
  EXPECT_TRUE(has_error_element);
}

TEST(PatternCompile, ContextualPatternsSelectTheFirstNodeInPreOrder) {
  const std::uint16_t pair = kind_id_for_name("pair", Language::JavaScript);
  // The outer pair is selected, although an inner one follows in its subtree.
  const Pattern outer = compile_ok(Language::JavaScript, "({ a: { b: 1 } })", Strictness::Smart,
                                   "pair");
  EXPECT_EQ(outer.root_kind, pair);
  EXPECT_EQ(outer.root().kind_id, pair);
  const PatternElement& value = outer.children(outer.root())[2];
  EXPECT_EQ(value.kind_id, kind_id_for_name("object", Language::JavaScript));

  // The root's own kind selects the root: no descent happens.
  const Pattern root = compile_ok(Language::JavaScript, "a;", Strictness::Smart, "program");
  EXPECT_EQ(root.root().kind_id, kind_id_for_name("program", Language::JavaScript));

  // A meta-variable can be selected; its kind is kept as the root kind.
  const Pattern field = compile_ok(Language::JavaScript, "class A { $F = 1 }", Strictness::Smart,
                                   "property_identifier");
  EXPECT_EQ(field.root().kind, EK::MetaVar);
  EXPECT_EQ(field.root_kind, kind_id_for_name("property_identifier", Language::JavaScript));

  // "ERROR" is a valid selector and picks the first ERROR node.
  const Pattern error = compile_ok(Language::JavaScript, "g(); f(1 +", Strictness::Smart, "ERROR");
  EXPECT_EQ(error.root_kind, kErrorKindId);
}

TEST(PatternCompile, DeepPatternsCompileAndDieWithoutRecursion) {
  // 100000 nested arrays, compiled, copied and destroyed on a thread with a
  // small stack.
  const std::size_t depth = 100000;
  std::string text(depth, '[');
  text += "$A";
  text.append(depth, ']');
  std::size_t elements = 0;
  syntria::testing::run_on_small_stack([&] {
    Pattern pattern = compile_ok(Language::JavaScript, text);
    Pattern copy = pattern;
    elements = copy.elements.size();
  });
  EXPECT_GT(elements, 3 * depth);
}

}  // namespace
}  // namespace syntria
