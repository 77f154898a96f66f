// Building rule objects: nthChild formulas, kind selectors, the error of
// every failure, the order of parts and the single-part unwrap, and the kind
// sets of every rule shape.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <limits>

#include <string>
#include <vector>

#include "rule_support.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/nth_child.h"
#include "syntria-config/rule/selector.h"

namespace syntria {
namespace {

using testing::build;
using testing::doc;
using testing::fresh_env;
using testing::picture;

// ---- nthChild formulas ----

struct FormulaCase {
  // The input given to parse_nth_formula: either a formula text or a number, and `form` tells the
  // label code below which of the two to print.
  NthChildSimple position;
  // The expected result; nullopt marks a case that must fail, and only then are `error` and
  // `character` checked.
  std::optional<NthFormula> formula;
  // Defaults to InvalidSyntax with character 0, so a plain syntax failure needs only its input and
  // nullopt.
  NthChildError::Kind error = NthChildError::Kind::InvalidSyntax;
  char32_t character = 0;
};

// Number inputs and long digit runs wrap to 32 bits: 4294967297 is 2^32 + 1, so both of_number and
// the text give offset 1, and the 99999999999n step is reduced modulo 2^32 before the int32 cast.
// White space is dropped anywhere, so "1 2" reads as 12. A refused letter or symbol is reported as
// IllegalCharacter with the first such character ("odd" gives 'o'). Misplaced signs, dangling
// operators and repeated n give InvalidSyntax.
TEST(NthFormula, ReadsEveryFormAndRefusesMisfits) {
  using F = NthChildSimple;
  using K = NthChildError::Kind;
  const std::vector<FormulaCase> cases = {
      {F::of_formula("2n+1"), NthFormula{2, 1}},
      {F::of_formula("-n+3"), NthFormula{-1, 3}},
      {F::of_formula("n"), NthFormula{1, 0}},
      {F::of_formula("N-1"), NthFormula{1, -1}},
      {F::of_formula("+5"), NthFormula{0, 5}},
      {F::of_formula("-2"), NthFormula{0, -2}},
      {F::of_formula("2 n + 1"), NthFormula{2, 1}},
      {F::of_formula("1 2"), NthFormula{0, 12}},
      {F::of_formula("\u3000 3n\u00a0"), NthFormula{3, 0}},  // Unicode white space anywhere
      {F::of_formula("007"), NthFormula{0, 7}},
      {F::of_number(7), NthFormula{0, 7}},
      {F::of_number(0), NthFormula{0, 0}},
      {F::of_number(4294967297), NthFormula{0, 1}},
      {F::of_formula("4294967297"), NthFormula{0, 1}},
      {F::of_formula("-n-2147483647"), NthFormula{-1, -2147483647}},
      {F::of_formula("99999999999n"), NthFormula{static_cast<std::int32_t>(99999999999LL % 4294967296LL), 0}},
      {F::of_formula("odd"), std::nullopt, K::IllegalCharacter, U'o'},
      {F::of_formula("2n+1.5"), std::nullopt, K::IllegalCharacter, U'.'},
      {F::of_formula("2n\u00e9"), std::nullopt, K::IllegalCharacter, U'\u00e9'},
      {F::of_formula(""), std::nullopt},
      {F::of_formula("  "), std::nullopt},
      {F::of_formula("+"), std::nullopt},
      {F::of_formula("2n+"), std::nullopt},
      {F::of_formula("n2"), std::nullopt},
      {F::of_formula("2n+1n"), std::nullopt},
      {F::of_formula("3+2"), std::nullopt},
      {F::of_formula("--1"), std::nullopt},
      {F::of_formula("nn"), std::nullopt},
      {F::of_formula("n+-1"), std::nullopt},
  };
  // Every case is checked even after an EXPECT fails; only a wrong has_value stops the loop.
  for (const FormulaCase& c : cases) {
    // The label tells a number case from a text case in failure output, since both forms can lead
    // to the same formula.
    const std::string label = c.position.form == F::Form::Number ? std::to_string(c.position.number)
                                                                 : "\"" + c.position.formula + "\"";
    auto got = parse_nth_formula(c.position);
    if (c.formula) {
      ASSERT_TRUE(got.has_value()) << label;
      EXPECT_EQ(*got, *c.formula) << label;
    } else {
      // ASSERT rather than EXPECT, because error() may only be read when no value was produced.
      ASSERT_FALSE(got.has_value()) << label;
      EXPECT_EQ(got.error().kind, c.error) << label;
      EXPECT_EQ(got.error().character, c.character) << label;
    }
  }
}

// nth_position_matches takes a zero-based index and asks whether index + 1 equals step*n + offset
// for some n >= 0. For example, 3n-1 matches 2, 5 and 8 (n = 1, 2, 3), and -n+3 matches 3, 2 and 1
// (n = 0, 1, 2). A zero step matches only the offset itself, so 0n+0 matches no position.
TEST(NthFormula, PositionTestCoversStepsOffsetsAndTheOverflowingQuotient) {
  struct Case {
    std::int32_t step, offset;
    // Listed 1-based to read like the formulas; the loop passes pos - 1 as the index.
    std::vector<int> matching;  // 1-based positions among 1..8
  };
  const std::vector<Case> cases = {
      {2, 1, {1, 3, 5, 7}}, {-1, 3, {1, 2, 3}}, {0, 0, {}}, {0, 4, {4}}, {1, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {3, -1, {2, 5, 8}},   {-2, 5, {1, 3, 5}}, {1, 6, {6, 7, 8}},
      // Wrapping arithmetic: at position 1, index + 1 - offset wraps to
      // -2^31 and its quotient by -1 does not fit 32 bits (no match, no
      // crash); at the later positions the wrapped difference is negative
      // and divides into a positive count.
      {-1, -2147483647, {2, 3, 4, 5, 6, 7, 8}},
      {-1, std::numeric_limits<std::int32_t>::min(), {1, 2, 3, 4, 5, 6, 7, 8}},
      {std::numeric_limits<std::int32_t>::min(), 1, {1}},
  };
  for (const Case& c : cases) {
    for (int pos = 1; pos <= 8; ++pos) {
      // Any position not listed must not match, so each case fixes the whole 1..8 row.
      const bool expected = std::find(c.matching.begin(), c.matching.end(), pos) != c.matching.end();
      EXPECT_EQ(nth_position_matches(c.step, c.offset, pos - 1), expected)
          << c.step << "n+" << c.offset << " at " << pos;
    }
  }
  // The largest index whose position wraps.
  EXPECT_FALSE(nth_position_matches(-1, 0, std::numeric_limits<std::int32_t>::max()));
}

// ---- Kind selectors ----

std::string selector_picture(std::string_view text, Language language = Language::JavaScript) {
  // A failed parse becomes the text "error", so comparing two pictures also passes when both texts
  // fail; the tests pin one side of each comparison to a literal picture.
  auto rule = parse_kind_selector(text, language);
  if (!rule) return "error";
  // The picture shows each rule's shape with its kind set in braces, rendered through the given
  // language's kind names.
  return picture(*rule, language);
}

// Records a test failure if the text parses, then returns a default error so the caller's
// comparisons still run.
KindSelectorError selector_error(std::string_view text) {
  auto rule = parse_kind_selector(text, Language::JavaScript);
  EXPECT_FALSE(rule.has_value()) << text;
  // Avoids calling error() on a successful result.
  if (rule) return {};
  return rule.error();
}

// A single name becomes an Any over one All holding the Kind. Empty or blank text, including
// Unicode spaces, gives an Any with no parts and an empty kind set. "E" selects the same error
// kind as "ERROR".
TEST(KindSelector, PlainNamesWrapInAnyAndAll) {
  EXPECT_EQ(selector_picture("call_expression"),
            "Any{call_expression}[All{call_expression}[Kind(call_expression)]]");
  // Leading and trailing white space is trimmed.
  EXPECT_EQ(selector_picture("  call_expression\t"), selector_picture("call_expression"));
  EXPECT_EQ(selector_picture(""), "Any{}[]");
  EXPECT_EQ(selector_picture(" \t\u2003"), "Any{}[]");
  // ERROR and its leading parts select error nodes.
  EXPECT_EQ(selector_picture("E"), "Any{ERROR}[All{ERROR}[Kind(ERROR)]]");
  EXPECT_EQ(selector_picture("ERROR"), selector_picture("E"));
}

// The kind set always comes from the last name, whose Kind is the first part of the outer All. The
// earlier part is wrapped in a relation: ">" gives Inside stopping at the neighbor, a space gives
// Inside searching to the end, "+" gives Follows at the neighbor, and "~" gives Follows to the
// end.
TEST(KindSelector, CombinatorsAssociateLeftAndSelectTheLastName) {
  const std::string child = selector_picture("class_body > method_definition");
  EXPECT_EQ(child,
            "Any{method_definition}[All{method_definition}[All{method_definition}[Kind(method_definition)],"
            "Inside(All{class_body}[Kind(class_body)];neighbor)]]");
  // White space around ">" is optional and may include tabs.
  for (std::string_view same : {"class_body>method_definition", "class_body >method_definition",
                                "class_body> method_definition", "class_body  >\t method_definition"}) {
    EXPECT_EQ(selector_picture(same), child) << same;
  }
  const std::string descendant = selector_picture("program identifier");
  EXPECT_EQ(descendant,
            "Any{identifier}[All{identifier}[All{identifier}[Kind(identifier)],"
            "Inside(All{program}[Kind(program)];end)]]");
  // A run of white space that starts with a space, even one holding tabs or a newline, is a single
  // descendant combinator; a tab or newline right after a name is refused instead (see
  // ErrorsNameTheirCause).
  EXPECT_EQ(selector_picture("program   identifier"), descendant);
  EXPECT_EQ(selector_picture("program \t\n identifier"), descendant);
  EXPECT_EQ(selector_picture("identifier + identifier"),
            "Any{identifier}[All{identifier}[All{identifier}[Kind(identifier)],"
            "Follows(All{identifier}[Kind(identifier)];neighbor)]]");
  EXPECT_EQ(selector_picture("identifier ~ identifier"),
            "Any{identifier}[All{identifier}[All{identifier}[Kind(identifier)],"
            "Follows(All{identifier}[Kind(identifier)];end)]]");
  // a b c is (a b) c; the outer search stops at the nearest b, which
  // decides it (a nearer b has every ancestor a farther one has).
  EXPECT_EQ(selector_picture("program function_declaration identifier"),
            "Any{identifier}[All{identifier}[All{identifier}[Kind(identifier)],"
            "Inside(All{function_declaration}[All{function_declaration}[Kind(function_declaration)],"
            "Inside(All{program}[Kind(program)];end)];"
            "rule=All{function_declaration}[Kind(function_declaration)])]]");
}

// A comma list becomes an Any with one All per name, and its kind set is the union of theirs. A
// trailing comma, with or without a following space, is ignored.
TEST(KindSelector, CommaListsAndTheirMisfits) {
  const std::string either = selector_picture("identifier, number");
  EXPECT_EQ(either, "Any{identifier,number}[All{identifier}[Kind(identifier)],All{number}[Kind(number)]]");
  EXPECT_EQ(selector_picture("identifier,number"), either);
  EXPECT_EQ(selector_picture("identifier,"), selector_picture("identifier"));
  EXPECT_EQ(selector_picture("identifier, "), selector_picture("identifier"));
  // A space before the comma is refused, even though a space after it is accepted.
  EXPECT_EQ(selector_error("identifier , number").kind, KindSelectorError::Kind::MissingKind);
  EXPECT_EQ(selector_error(",identifier").kind, KindSelectorError::Kind::MissingKind);
  EXPECT_EQ(selector_error("identifier,,number").kind, KindSelectorError::Kind::MissingKind);
}

TEST(KindSelector, ErrorsNameTheirCause) {
  using K = KindSelectorError::Kind;
  struct Case {
    std::string_view text;
    // Compared whole: kind, then the offending character, then the offending text.
    KindSelectorError error;
  };
  // Kind names are case-sensitive. Class and pseudo-class selectors are reported as Unsupported,
  // but an unknown name before the "." is reported first. A non-ASCII byte sequence is reported by
  // its first byte.
  const std::vector<Case> cases = {
      {"CALL_EXPRESSION", {K::UnknownKind, 0, "CALL_EXPRESSION"}},
      {"Call_expression", {K::UnknownKind, 0, "Call_expression"}},
      {"identifier\tnumber", {K::IllegalCharacter, '\t', ""}},
      {"identifier\nnumber", {K::IllegalCharacter, '\n', ""}},
      {"identifier.b", {K::Unsupported, 0, "class-selector"}},
      {".b", {K::Unsupported, 0, "class-selector"}},
      {"identifier:first-child", {K::Unsupported, 0, "pseudo-class-selector"}},
      {":x", {K::Unsupported, 0, "pseudo-class-selector"}},
      {"nosuch.b", {K::UnknownKind, 0, "nosuch"}},
      // Digits end a name: a cut name that is no kind, or the digit itself.
      {"identifie2", {K::UnknownKind, 0, "identifie"}},
      {"identifier2", {K::IllegalCharacter, '2', ""}},
      {"(identifier)", {K::MissingKind, 0, ""}},
      {"identifier)", {K::UnexpectedToken, 0, ""}},
      {"identifier >", {K::MissingKind, 0, ""}},
      {"identifier > > number", {K::MissingKind, 0, ""}},
      {"\xc3\xa9", {K::IllegalCharacter, '\xc3', ""}},
  };
  // KindSelectorError is compared with ==, so each of its fields must match.
  for (const Case& c : cases) EXPECT_EQ(selector_error(c.text), c.error) << c.text;
}

// The loop builds exactly kMaxRuleNesting compounds joined by ">", which is accepted; appending
// one more compound with a descendant combinator is refused with TooManyCompounds.
TEST(KindSelector, ChainsLongerThanADocumentMayNestAreRefused) {
  std::string text = "program";
  // Starts at 1 because the text already holds one "program".
  for (std::size_t i = 1; i < kMaxRuleNesting; ++i) text += " > program";
  EXPECT_TRUE(parse_kind_selector(text, Language::JavaScript).has_value());
  text += " program";
  EXPECT_EQ(selector_error(text).kind, KindSelectorError::Kind::TooManyCompounds);
}

TEST(KindSelector, TokensDropWhiteSpaceOnlyWhereTheyShould) {
  // The second field is left empty. Expected tokens: spaces and tabs around ">" fold into the ">"
  // token, the ideographic space after the comma is dropped, and a space before ")" or "." becomes
  // a descendant-space combinator.
  SelectorTokenizer state{"a \t>\t b,\u3000c ) .", std::nullopt, Language::JavaScript};
  std::string seen;
  // The loop ends only at EndOfText; a failed token ends the test through the ASSERT and reports
  // what was read so far.
  for (;;) {
    auto token = next_selector_token(state);
    ASSERT_TRUE(token.has_value()) << seen;
    if (token->kind == SelectorToken::Kind::EndOfText) break;
    switch (token->kind) {
      case SelectorToken::Kind::Identifier: seen += std::string(token->text); break;
      case SelectorToken::Kind::Combinator: seen += std::string("<") + token->combinator + ">"; break;
      case SelectorToken::Kind::Comma: seen += ","; break;
      case SelectorToken::Kind::RightParen: seen += ")"; break;
      case SelectorToken::Kind::Dot: seen += "."; break;
      // Any other token kind is shown as "?", so it shows up as a mismatch in the final
      // comparison.
      default: seen += "?"; break;
    }
    if (token->kind == SelectorToken::Kind::RightParen || token->kind == SelectorToken::Kind::Dot) {
      // ")" and "." leave the rest unchanged, so the reader would see them
      // again; step over them by hand.
      state.rest.remove_prefix(1);
    }
  }
  // "<>>" is a ">" combinator and "< >" a descendant one.
  EXPECT_EQ(seen, "a<>>b,c< >)< >.");
}

// ---- Errors of building ----

TEST(BuildRule, EveryErrorKind) {
  using K = RuleBuildError::Kind;
  struct Case {
    std::string_view rule;
    K kind;
  };
  // EmptyRule also covers a relation holding only stopBy, an empty entry in "all", and an empty
  // "not". RE2 has no lookaround, so "(?=a)" fails as a Regex error. A range whose end comes
  // before its start fails. A field on precedes or follows is refused even when the kind is also
  // unknown, while an unknown field on inside or has is UnknownField.
  const std::vector<Case> cases = {
      {R"j({})j", K::EmptyRule},
      {R"j({"inside": {"stopBy": "end"}})j", K::EmptyRule},
      {R"j({"all": [{"kind": "identifier"}, {}]})j", K::EmptyRule},
      {R"j({"not": {}})j", K::EmptyRule},
      {R"j({"kind": "nosuch"})j", K::KindSelector},
      {R"j({"pattern": "a b c"})j", K::Pattern},
      {R"j({"pattern": {"context": "a", "selector": "nosuch_kind"}})j", K::Pattern},
      {R"j({"nthChild": "odd"})j", K::NthChild},
      {R"j({"nthChild": {"position": 1, "ofRule": {}}})j", K::NthChild},
      {R"j({"regex": "("})j", K::Regex},
      {R"j({"regex": "(?=a)"})j", K::Regex},
      {R"j({"range": {"start": {"line": 1, "column": 5}, "end": {"line": 1, "column": 4}}})j", K::InvalidRange},
      {R"j({"range": {"start": {"line": 2, "column": 0}, "end": {"line": 1, "column": 9}}})j", K::InvalidRange},
      {R"j({"precedes": {"kind": "identifier", "field": "body"}})j", K::FieldNotAllowed},
      {R"j({"follows": {"kind": "nosuch", "field": "nosuch"}})j", K::FieldNotAllowed},
      {R"j({"inside": {"kind": "identifier", "field": "nosuchfield"}})j", K::UnknownField},
      {R"j({"has": {"kind": "identifier", "field": "nosuchfield"}})j", K::UnknownField},
  };
  for (const Case& c : cases) {
    auto rule = build(c.rule);
    ASSERT_FALSE(rule.has_value()) << c.rule;
    // The debug text is appended so that a wrong kind shows the whole error.
    EXPECT_EQ(rule.error().kind, c.kind) << c.rule << ": " << rule_build_error_debug_text(rule.error());
  }
  // The only wrapped error: an ofRule's, inside NthChild.
  auto wrapped = build(R"j({"nthChild": {"position": 1, "ofRule": {"kind": "nosuch"}}})j");
  ASSERT_FALSE(wrapped.has_value());
  // The ofRule's own error is kept behind rule_error, and its kind stays KindSelector.
  ASSERT_EQ(wrapped.error().nth_child.kind, NthChildError::Kind::InvalidRule);
  EXPECT_EQ(wrapped.error().nth_child.rule_error->kind, RuleBuildError::Kind::KindSelector);
  // Nested errors come back unchanged.
  auto nested = build(R"j({"any": [{"not": {"inside": {"kind": "deep_nosuch"}}}]})j");
  ASSERT_FALSE(nested.has_value());
  // The innermost selector text reaches the top unchanged through any, not and inside.
  EXPECT_EQ(nested.error().selector.text, "deep_nosuch");
}

TEST(BuildRule, ValidValuesBuild) {
  // A zero-width range and one ending at column 0 of the next line build. "matches" builds for a
  // name defined nowhere, so the name is resolved later. "field" is accepted on inside, and RE2
  // escapes pass through.
  for (std::string_view rule : {
           R"j({"range": {"start": {"line": 1, "column": 5}, "end": {"line": 1, "column": 5}}})j",
           R"j({"range": {"start": {"line": 1, "column": 9}, "end": {"line": 2, "column": 0}}})j",
           R"j({"matches": "defined_nowhere"})j",
           R"j({"inside": {"kind": "class_body", "field": "member"}})j",
           R"j({"regex": "\\bfoo\\d+$"})j",
       }) {
    auto built = build(rule);
    EXPECT_TRUE(built.has_value()) << rule << ": " << (built ? "" : rule_build_error_debug_text(built.error()));
  }
}

// Which key's error wins: parts in their fixed order; inside builds stop,
// field, inner; has builds stop, inner, field.
TEST(BuildRule, FirstErrorInBuildOrderWins) {
  struct Case {
    std::string_view rule;
    RuleBuildError::Kind kind;
    std::string_view selector_text;
  };
  using K = RuleBuildError::Kind;
  // Inside is checked before has, precedes before follows, all before not, and kind before regex.
  // Within inside the order is stopBy, then field, then the inner rule; within has it is stopBy,
  // the inner rule, then field; on precedes the field refusal comes before both rules.
  const std::vector<Case> cases = {
      {R"j({"has": {"kind": "bad_has"}, "inside": {"kind": "bad_inside"}})j", K::KindSelector, "bad_inside"},
      {R"j({"follows": {"kind": "bad_f"}, "precedes": {"kind": "bad_p"}})j", K::KindSelector, "bad_p"},
      {R"j({"not": {"kind": "bad_not"}, "all": [{"kind": "bad_all"}]})j", K::KindSelector, "bad_all"},
      {R"j({"inside": {"kind": "identifier"}, "kind": "bad_kind", "regex": "("})j", K::KindSelector, "bad_kind"},
      {R"j({"inside": {"kind": "bad_inner", "field": "nosuchfield", "stopBy": {"kind": "bad_stop"}}})j",
       K::KindSelector, "bad_stop"},
      {R"j({"inside": {"kind": "bad_inner", "field": "nosuchfield"}})j", K::UnknownField, ""},
      {R"j({"has": {"kind": "bad_inner", "field": "nosuchfield"}})j", K::KindSelector, "bad_inner"},
      {R"j({"has": {"kind": "bad_inner", "stopBy": {"kind": "bad_stop"}}})j", K::KindSelector, "bad_stop"},
      {R"j({"precedes": {"kind": "bad_inner", "stopBy": {"kind": "bad_stop"}, "field": "x"}})j",
       K::FieldNotAllowed, ""},
  };
  for (const Case& c : cases) {
    auto rule = build(c.rule);
    ASSERT_FALSE(rule.has_value()) << c.rule;
    EXPECT_EQ(rule.error().kind, c.kind) << c.rule;
    // The selector text is only filled for KindSelector errors.
    if (c.kind == K::KindSelector) {
      EXPECT_EQ(rule.error().selector.text, c.selector_text) << c.rule;
    }
  }
}

// ---- Part order, unwrap and kind sets ----

std::string built_picture(std::string_view rule) {
  auto built = build(rule);
  // A build error is turned into text, so a failing case shows its cause in place of a picture.
  if (!built) return "error: " + rule_build_error_debug_text(built.error());
  return picture(*built);
}

// A rule with one key is returned unwrapped. With several keys they go into one All in a fixed
// order: pattern, kind, regex, nthChild, range, all, any, not, matches, inside, has, precedes,
// follows. An All's kind set is the intersection of its parts' sets; "*" means any kind. A
// relation without stopBy stops at the neighbor, and nthChild 1 reads as 0n+1.
TEST(BuildRule, PartsInFixedOrderAndOnePartUnwrapped) {
  EXPECT_EQ(built_picture(R"j({"pattern": "foo()"})j"), "Pattern");
  EXPECT_EQ(built_picture(R"j({"kind": "call_expression", "pattern": "foo()"})j"),
            "All{call_expression}[Pattern,Any{call_expression}[All{call_expression}[Kind(call_expression)]]]");
  EXPECT_EQ(built_picture(R"j({"inside": {"kind": "program"}, "matches": "U", "not": {"regex": "x"},
                              "any": [{"regex": "y"}], "all": [{"regex": "z"}]})j"),
            "All*[All*[Regex],Any*[Regex],Not(Regex),Matches(U),"
            "Inside(Any{program}[All{program}[Kind(program)]];neighbor)]");
  EXPECT_EQ(built_picture(R"j({"follows": {"regex": "f"}, "precedes": {"regex": "p"}, "has": {"regex": "h"},
                              "inside": {"regex": "i"}, "range": {"start": [0, 0], "end": [0, 1]},
                              "nthChild": 1, "regex": "r", "kind": "identifier", "pattern": "$A"})j"),
            "All{identifier}[Pattern,Any{identifier}[All{identifier}[Kind(identifier)]],Regex,NthChild(0n+1),"
            "Range,Inside(Regex;neighbor),Has(Regex;neighbor),Precedes(Regex;neighbor),Follows(Regex;neighbor)]");
  // An empty all accepts any kind, while an empty any has an empty kind set.
  EXPECT_EQ(built_picture(R"j({"all": []})j"), "All*[]");
  EXPECT_EQ(built_picture(R"j({"any": []})j"), "Any{}[]");
  // stopBy is shown as rule=, and a present field as ";field".
  EXPECT_EQ(built_picture(R"j({"inside": {"regex": "a", "stopBy": {"regex": "b"}, "field": "body"}})j"),
            "Inside(Regex;rule=Regex;field)");
  EXPECT_EQ(built_picture(R"j({"nthChild": {"position": "2n+1", "ofRule": {"kind": "identifier"},
                              "reverse": true}})j"),
            "NthChild(2n+1;of=Any{identifier}[All{identifier}[Kind(identifier)]];reverse)");
}

TEST(BuildRule, ContextualPatternKeepsSelectorAndStrictness) {
  // Context, selector and strictness are all read from the object form of "pattern".
  auto templated = build(R"j({"pattern": {"context": "a = 1", "selector": "assignment_expression",
                                         "strictness": "template"}})j");
  ASSERT_TRUE(templated.has_value());
  // The tag is checked first so that get<Pattern> reads the alternative that is actually held.
  ASSERT_EQ(templated->tag(), RuleTag::Pattern);
  EXPECT_EQ(templated->get<RuleTag::Pattern>().strictness, Strictness::Template);
  auto plain = build(R"j({"pattern": {"context": "a = 1"}})j");
  ASSERT_TRUE(plain.has_value());
  // Without "strictness" the default is Smart, and without "selector" no root kind is kept.
  EXPECT_EQ(plain->get<RuleTag::Pattern>().strictness, Strictness::Smart);
  EXPECT_FALSE(plain->get<RuleTag::Pattern>().root_kind.has_value());
}

TEST(KindSets, OfEveryRuleShape) {
  struct Case {
    std::string_view rule;
    std::string_view kinds;
  };
  // A pattern's set is the kind of its root, a metavariable or template strictness gives any kind,
  // and nthChild with ofRule takes the ofRule's set. "all" intersects only the parts that have a
  // set: regex (*) ∩ {number,identifier} ∩ {identifier} gives {identifier}, and pattern foo() with
  // kind identifier gives {}. "any" unions its parts' sets, but one part with any kind makes the
  // whole any. An unregistered "matches" gives any kind.
  const std::vector<Case> cases = {
      {R"j({"kind": "identifier"})j", "{identifier}"},
      {R"j({"pattern": "foo()"})j", "{call_expression}"},
      {R"j({"pattern": "this"})j", "{this}"},
      {R"j({"pattern": "$A"})j", "*"},
      {R"j({"pattern": {"context": "$A = 1", "selector": "identifier"}})j", "{identifier}"},
      {R"j({"pattern": {"context": "foo()", "strictness": "template"}})j", "*"},
      {R"j({"regex": "a"})j", "*"},
      {R"j({"range": {"start": [0, 0], "end": [0, 1]}})j", "*"},
      {R"j({"not": {"kind": "identifier"}})j", "*"},
      {R"j({"has": {"kind": "identifier"}})j", "*"},
      {R"j({"inside": {"kind": "identifier"}})j", "*"},
      {R"j({"precedes": {"kind": "identifier"}})j", "*"},
      {R"j({"follows": {"kind": "identifier"}})j", "*"},
      {R"j({"nthChild": 1})j", "*"},
      {R"j({"nthChild": {"position": 1, "ofRule": {"kind": "number"}}})j", "{number}"},
      {R"j({"matches": "unregistered"})j", "*"},
      {R"j({"pattern": "foo()", "kind": "identifier"})j", "{}"},
      {R"j({"all": [{"regex": "a"}, {"not": {"kind": "number"}}]})j", "*"},
      {R"j({"all": [{"regex": "a"}, {"kind": "number, identifier"}, {"kind": "identifier"}]})j", "{identifier}"},
      {R"j({"any": [{"kind": "number"}, {"kind": "string"}]})j", "{number,string}"},
      {R"j({"any": [{"kind": "number"}, {"regex": "a"}]})j", "*"},
      {R"j({"any": []})j", "{}"},
      {R"j({"all": []})j", "*"},
  };
  // The registration must outlive the rules whose matches it resolves.
  const RuleBuildEnv env = fresh_env(Language::JavaScript);
  for (const Case& c : cases) {
    // build_rule with this env, rather than build, so that "matches" resolves against a
    // registration that is still alive.
    auto built = build_rule(doc(c.rule), env);
    ASSERT_TRUE(built.has_value()) << c.rule;
    // rule_kind_set returns nullopt for any kind, which the picture shows as "*".
    EXPECT_EQ(testing::kind_set_picture(rule_kind_set(*built), Language::JavaScript), c.kinds) << c.rule;
  }
}

TEST(KindSets, ErrorKindRootsOfPatterns) {
  // A leaf of the error kind keeps its set; an inner error node means any kind.
  Pattern leaf;
  // The third field carries the error kind id; the remaining fields are left as written and do not
  // affect the result checked here.
  leaf.elements.push_back(PatternElement{PatternElement::Kind::Leaf, true, kErrorKindId, 0, 0, "x", {}});
  EXPECT_EQ(testing::kind_set_picture(rule_kind_set(Rule::make<RuleTag::Pattern>(leaf)), Language::JavaScript),
            "{ERROR}");
  Pattern inner = leaf;
  // The same element, now an inner node of the error kind.
  inner.elements.front().kind = PatternElement::Kind::Inner;
  // nullopt: an inner error root lets the pattern match any kind.
  EXPECT_FALSE(rule_kind_set(Rule::make<RuleTag::Pattern>(inner)).has_value());
}

TEST(KindSetsDeathTest, AReferenceOutlivingItsRegistrationStopsTheProcess) {
  // The rule comes from build, whose registration is not kept here, so resolving "matches" must
  // end the process with this message.
  auto rule = build(R"j({"matches": "U"})j");
  ASSERT_TRUE(rule.has_value());
  EXPECT_DEATH(rule_kind_set(*rule), "Rule Registration must be kept alive");
}

// "matches" is resolved each time the set is asked for: before "U" is inserted the set is any
// (nullopt); afterwards it is the target's set.
TEST(KindSets, MatchesSeesItsTargetOnceInserted) {
  RuleBuildEnv env = fresh_env(Language::JavaScript);
  auto reference = build_rule(doc(R"j({"matches": "U"})j"), env);
  ASSERT_TRUE(reference.has_value());
  EXPECT_FALSE(rule_kind_set(*reference).has_value());
  auto target = build_rule(doc(R"j({"kind": "identifier"})j"), env);
  ASSERT_TRUE(target.has_value());
  // Inserted into the same map the reference resolves through, after both rules are built.
  env.registration.local_utilities->emplace("U", std::move(*target));
  EXPECT_EQ(testing::kind_set_picture(rule_kind_set(*reference), Language::JavaScript), "{identifier}");
  // The registration's copies share the maps.
  RuleRegistration copy = env.registration;
  // local_utilities is held through a pointer, so copying the registration shares the map instead
  // of duplicating it.
  EXPECT_EQ(copy.local_utilities.get(), env.registration.local_utilities.get());
}

TEST(KindSets, IntersectionAndUnionWidenToTheLargerSet) {
  KindSet small, large;
  kind_set_insert(small, 3);
  kind_set_insert(large, 3);
  kind_set_insert(large, 300);
  // A Kind rule {3} and an All whose second field carries the set {3, 300}; the results below show
  // that field is taken as the All's kind set.
  std::vector<Rule> rules;
  rules.push_back(Rule::make<RuleTag::Kind>(std::uint16_t{3}));
  rules.push_back(Rule::make<RuleTag::All>(CompositeRule{{}, large}));
  auto both = intersect_kind_sets(rules);
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE(both->contains(3));
  EXPECT_FALSE(both->contains(300));
  auto either = union_kind_sets(rules);
  ASSERT_TRUE(either.has_value());
  EXPECT_TRUE(either->contains(3));
  EXPECT_TRUE(either->contains(300));
  EXPECT_FALSE(either->contains(65535));
  // With no rules there is nothing to intersect, so the result is nullopt, meaning any kind.
  EXPECT_FALSE(intersect_kind_sets({}).has_value());
}

TEST(BuildRule, RegexCompilesUnchangedAndQuietly) {
  // The result holds a pointer to a compiled RE2, hence the double dereference below. "." keeps
  // its regex meaning, and PartialMatch finds "abc" inside the longer text.
  auto plain = build_regex_matcher("a.c");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(RE2::PartialMatch("xxabcxx", **plain));
  auto bad = build_regex_matcher("(a");
  ASSERT_FALSE(bad.has_value());
  // A pattern that does not compile gives a non-empty error text instead of a matcher.
  EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace syntria
