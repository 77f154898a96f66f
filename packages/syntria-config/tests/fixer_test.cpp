// Building fixers: the four forms of a fix, labels of the list form,
// transform names in templates, and expansions whose rules do not build.
#include "syntria-config/rule/fixer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rule_support.h"
#include "syntria-config/rule/prepare_rule.h"

namespace syntria {
namespace {

using testing::doc;
using testing::fresh_env;
using testing::json_of;

// Reads a relation from JSON text. If reading fails, it records a non-fatal failure that names the
// text and returns a default Relation, so the remaining cases still run.
Relation relation(std::string_view json) {
  auto read = relation_from_json(json_of(json));
  EXPECT_TRUE(read.has_value()) << json;
  return read ? std::move(*read) : Relation{};
}

// Builds a fix element holding only a template and an optional label, with no expansions, so the
// label checks below depend on the label alone.
FixObjectSpec object(std::string text, std::optional<std::string> label = std::nullopt) {
  FixObjectSpec o;
  o.template_text = std::move(text);
  o.label = std::move(label);
  return o;
}

// The text of building a prepared rule with `fix` ("ok" on success).
std::string build_text(FixSpec fix) {
  PreparedRuleSpec spec;
  // The rule's pattern binds only A, so templates that name $A build and ones that name $B fail as
  // undefined.
  spec.rule = doc(R"j({"pattern":"f($A)"})j");
  spec.fix = std::move(fix);
  auto built = build_prepared_rule(spec, fresh_env(Language::JavaScript));
  return built ? "ok" : prepared_rule_error_text(built.error());
}

TEST(BuildFixers, BuildsEachFormAndChecksListLabels) {
  const std::string kFix = "`fix` pattern is invalid.";
  // The absent form and an empty list both build; the text and object forms need no label.
  EXPECT_EQ(build_text(FixSpec::absent()), "ok");
  EXPECT_EQ(build_text(FixSpec::of_list({})), "ok");
  EXPECT_EQ(build_text(FixSpec::of_text("g($A)")), "ok");
  EXPECT_EQ(build_text(FixSpec::of_object(object("g($A)"))), "ok");
  EXPECT_EQ(build_text(FixSpec::of_list({object("g($A)", "one"), object("h($A)", "two")})), "ok");
  // A list needs a label on every element, even when it has one element.
  EXPECT_EQ(build_text(FixSpec::of_list({object("g($A)")})), kFix);
  // The second element lacks its label here, so every element is checked, not only the first.
  EXPECT_EQ(build_text(FixSpec::of_list({object("g($A)", "one"), object("h($A)")})), kFix);
  // Names in the templates are checked by the prepared rule.
  EXPECT_EQ(build_text(FixSpec::of_text("g($B)")), "Undefined meta var `B` used in `fix`.");
  // `$_` is refused like any other unbound name, and the message quotes the name without its `$`.
  EXPECT_EQ(build_text(FixSpec::of_text("g($_)")), "Undefined meta var `_` used in `fix`.");

  auto env = fresh_env(Language::JavaScript);
  // Called directly with no transform names, the absent form yields an empty list of fixers.
  EXPECT_TRUE(build_fixers(FixSpec::absent(), {}, env)->empty());
  auto list = build_fixers(FixSpec::of_list({object("a", "one"), object("b", "two")}), {}, env);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].label, "two");
  // The stored template equals a parse of the element's own text.
  EXPECT_EQ((*list)[1].fix_template, parse_fix_template("b"));
  auto text = build_fixers(FixSpec::of_text("x"), {}, env);
  ASSERT_TRUE(text.has_value());
  // The text form gives one fixer with no label and neither expansion.
  EXPECT_EQ((*text)[0].label, std::nullopt);
  EXPECT_FALSE((*text)[0].start_expansion || (*text)[0].end_expansion);
}

TEST(BuildFixers, MakesTransformNamesTransformedVars) {
  auto env = fresh_env(Language::JavaScript);
  const std::vector<std::string> names = {"T"};
  // With T declared as a transform name, $T and $$T both become transformed vars, while $$$T stays
  // multiple and $A single; without it, $$T reads as a single var.
  auto with = build_fixers(FixSpec::of_text("$T $$T $$$T $A"), names, env);
  auto without = build_fixers(FixSpec::of_text("$T $$T $$$T $A"), {}, env);
  ASSERT_TRUE(with.has_value() && without.has_value());
  // Lists the kind of each template var in template order, one letter per var.
  auto kinds = [](const RuleFixer& f) {
    std::string out;
    for (const TemplateVar& v : f.fix_template.with_meta_vars()->vars)
      out += v.kind == TemplateVar::Kind::Single ? "S" : v.kind == TemplateVar::Kind::Multiple ? "M" : "T";
    return out;
  };
  // In "$T $$T $$$T $A" the vars read in order as T, T, M, S.
  EXPECT_EQ(kinds((*with)[0]), "TTMS");
  EXPECT_EQ(kinds((*without)[0]), "SSMS");
}

TEST(BuildFixers, ReportsTheFirstExpansionThatDoesNotBuild) {
  auto env = fresh_env(Language::JavaScript);
  auto with_expansions = [](std::optional<std::string> start, std::optional<std::string> end) {
    FixObjectSpec o = object("x");
    if (start) o.start_expansion = relation(*start);
    if (end) o.end_expansion = relation(*end);
    return o;
  };
  // A cause of nullopt means both expansions must build; otherwise it is the kind of rule error
  // expected as the cause.
  struct Case {
    std::optional<std::string> start, end;
    std::optional<RuleBuildError::Kind> cause;
  };
  using K = RuleBuildError::Kind;
  const std::vector<Case> cases = {
      {R"j({"kind":"identifier","stopBy":"end"})j", R"j({"pattern":"a","stopBy":{"kind":"identifier"},"field":"x"})j",
       std::nullopt},
      // The stop rule is built before the relation's own rule.
      {R"j({"kind":"nope_kind","stopBy":{"regex":"("}})j", std::nullopt, K::Regex},
      {R"j({"kind":"nope_kind"})j", std::nullopt, K::KindSelector},
      // A relation without rule keys builds no rule.
      {R"j({"stopBy":"end"})j", std::nullopt, K::EmptyRule},
      // The start is reported before anything of the end is built.
      {R"j({"kind":"nope_kind"})j", R"j({"regex":"("})j", K::KindSelector},
      {std::nullopt, R"j({"regex":"("})j", K::Regex},
      {R"j({"kind":"identifier"})j", R"j({"kind":"identifier","stopBy":{"regex":"("}})j", K::Regex},
  };
  for (const auto& c : cases) {
    auto built = build_fixers(FixSpec::of_object(with_expansions(c.start, c.end)), {}, env);
    if (!c.cause) {
      ASSERT_TRUE(built.has_value());
      // On success each given expansion is kept on the fixer.
      EXPECT_TRUE((*built)[0].start_expansion && (*built)[0].end_expansion);
      continue;
    }
    ASSERT_FALSE(built.has_value()) << c.start.value_or("-") << " " << c.end.value_or("-");
    EXPECT_EQ(built.error().kind, FixError::Kind::InvalidExpansion);
    // The fix error wraps the rule build error of the first expansion that failed.
    EXPECT_EQ(built.error().cause.kind, *c.cause) << rule_build_error_debug_text(built.error().cause);
    // Through the prepared rule, every expansion failure shows only as the generic fix message.
    EXPECT_EQ(build_text(FixSpec::of_object(with_expansions(c.start, c.end))), "`fix` pattern is invalid.");
  }
  // An earlier element's expansion error wins over a later missing label.
  FixObjectSpec bad = with_expansions(R"j({"kind":"nope_kind"})j", std::nullopt);
  // With a label, the first element fails only through its expansion. That error is reported even
  // though the later "y" lacks a label.
  bad.label = "one";
  auto list = build_fixers(FixSpec::of_list({bad, object("y")}), {}, env);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().kind, FixError::Kind::InvalidExpansion);
  bad.label.reset();
  auto unlabelled = build_fixers(FixSpec::of_list({bad}), {}, env);
  ASSERT_FALSE(unlabelled.has_value());
  // Within one element, a missing label is reported before its bad expansion.
  EXPECT_EQ(unlabelled.error().kind, FixError::Kind::MissingLabel);
}

}  // namespace
}  // namespace syntria
