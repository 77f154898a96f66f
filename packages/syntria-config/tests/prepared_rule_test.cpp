// Building prepared rules: the six error texts, which stage wins when
// several fail, and the meta-variable checks of constraints, transforms and
// fixes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rule_support.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-config/rule/build_rule.h"
#include "syntria-config/transform/mod.h"

namespace syntria {
namespace {

using testing::doc;
using testing::fresh_env;
using testing::json_of;
using testing::rule_map;

// Text form of a spec: each empty string leaves that part unset, and the fix is set only when
// given; cases below fill the fields in order, so {rule, "", utils} sets utilities alone.
struct SpecText {
  std::string_view rule;
  std::string_view constraints = {};
  std::string_view utils = {};
  std::string_view transform = {};
  std::optional<std::string> fix = std::nullopt;
};

// Parses each non-empty part into the spec; a transform text that does not parse records a test
// failure and leaves the transform unset, so the build goes on without it.
PreparedRuleSpec spec_of(const SpecText& text) {
  PreparedRuleSpec spec;
  spec.rule = doc(text.rule);
  if (!text.constraints.empty()) spec.constraints = rule_map(text.constraints);
  if (!text.utils.empty()) spec.utils = rule_map(text.utils);
  if (!text.transform.empty()) {
    auto transforms = transforms_from_json(json_of(text.transform));
    EXPECT_TRUE(transforms.has_value()) << text.transform;
    if (transforms) spec.transform = std::move(*transforms);
  }
  if (text.fix) spec.fix = FixSpec::of_text(*text.fix);
  return spec;
}

// "ok" or the error text of building `text` in JavaScript.
std::string outcome(const SpecText& text) {
  // Builds against a new JavaScript environment each call, so utilities registered by one case are
  // not seen by the next.
  auto prepared = build_prepared_rule(spec_of(text), fresh_env(Language::JavaScript));
  if (prepared) return "ok";
  return prepared_rule_error_text(prepared.error());
}

// Each error case fails at one stage; where several parts are broken, the expected text shows
// which stage reports first.
TEST(PreparedRule, ErrorTextsAndTheStageThatWins) {
  struct Case {
    SpecText spec;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {{R"j({"pattern": "$A($B)"})j"}, "ok"},
      {{R"j({"kind": "call_expression"})j", "", R"j({"U": {"kind": "nosuch"}})j"},
       "`utils` is not configured correctly."},
      {{R"j({"kind": "nosuch"})j"}, "`rule` is not configured correctly."},
      {{R"j({"pattern": "$A"})j", R"j({"A": {"regex": "("}})j"}, "`constraints` is not configured correctly."},
      {{R"j({"pattern": "$A"})j", "", "", R"j({"T": "nosuchtransform($A)"})j"},
       "`transform` is not configured correctly."},
      {{R"j({"pattern": "$A"})j", "", "", "", "$B"}, "Undefined meta var `B` used in `fix`."},
      {{R"j({"pattern": "$A"})j", R"j({"B": {"kind": "identifier"}})j"},
       "Undefined meta var `B` used in `constraints`."},
      // Stage order: utilities before the rule; transforms before the
      // reference check; the reference check before the name checks.
      {{R"j({"kind": "nosuch"})j", "", R"j({"U": {"kind": "nosuch"}})j"}, "`utils` is not configured correctly."},
      {{R"j({"matches": "Undefined"})j", "", "", R"j({"T": "nosuchtransform($A)"})j"},
       "`transform` is not configured correctly."},
      {{R"j({"matches": "Undefined"})j", R"j({"Z": {"kind": "identifier"}})j", "", "", "$Q"},
       "`rule` is not configured correctly."},
      {{R"j({"kind": "nosuch"})j", R"j({"A": {"kind": "nosuch"}})j"}, "`rule` is not configured correctly."},
      {{R"j({"pattern": "$A"})j", R"j({"A": {"kind": "nosuch"}})j", "", R"j({"T": "nosuch($A)"})j"},
       "`constraints` is not configured correctly."},
      // An undefined id reached from a constraint is the rule's error; one
      // inside a utility is not checked.
      {{R"j({"pattern": "$A"})j", R"j({"A": {"matches": "Undefined"}})j"}, "`rule` is not configured correctly."},
      {{R"j({"matches": "U"})j", "", R"j({"U": {"has": {"matches": "Undefined"}}})j"}, "ok"},
      {{R"j({"matches": "Absent"})j", "", R"j({"U": {"kind": "identifier"}})j"},
       "`rule` is not configured correctly."},
  };
  // The rule text is streamed so a failing case can be told apart in the output.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.spec), c.expected) << c.spec.rule;
}

// A name used by constraints, transforms or the fix must be captured somewhere in the rule, a
// utility, a constraint rule or another transform.
TEST(PreparedRule, DefinedNamesComeFromRuleUtilitiesConstraintsAndTransforms) {
  struct Case {
    SpecText spec;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      // A constraint rule may define its own name.
      {{R"j({"kind": "identifier"})j", R"j({"A": {"pattern": "$A"}})j"}, "ok"},
      {{R"j({"pattern": "$B"})j", R"j({"A": {"kind": "identifier"}})j"},
       "Undefined meta var `A` used in `constraints`."},
      {{R"j({"pattern": "$B"})j", R"j({"lower": {"kind": "identifier"}})j"},
       "Undefined meta var `lower` used in `constraints`."},
      // A utility defines its names whether referenced or not.
      {{R"j({"kind": "identifier"})j", R"j({"U": {"kind": "identifier"}})j", R"j({"Unused": {"pattern": "$U"}})j"},
       "ok"},
      // Names under not, relations, stop rules, ofRule and lists count.
      {{R"j({"not": {"pattern": "$N"}})j", R"j({"N": {"kind": "identifier"}})j"}, "ok"},
      {{R"j({"has": {"kind": "identifier", "stopBy": {"pattern": "$S"}}})j", R"j({"S": {"kind": "identifier"}})j"},
       "ok"},
      {{R"j({"nthChild": {"position": 1, "ofRule": {"pattern": "$$$L"}}})j", R"j({"L": {"kind": "identifier"}})j"},
       "ok"},
      {{R"j({"any": [{"pattern": "$X"}]})j", "", "", R"j({"T": "substring($X, startChar=1)"})j", "$T"}, "ok"},
      // A transform may read another transform's result.
      {{R"j({"pattern": "$A"})j", "", "", R"j({"T1": "substring($T2, startChar=1)", "T2": "substring($A, endChar=2)"})j",
        "$T1 $T2"},
       "ok"},
      {{R"j({"pattern": "$A"})j", "", "", R"j({"T": "substring($X, startChar=1)"})j"},
       "Undefined meta var `X` used in `transform`."},
      // A transform named like a captured meta-variable conflicts.
      {{R"j({"pattern": "$A"})j", "", "", R"j({"A": "substring($A, startChar=1)"})j"},
       "`transform` is not configured correctly."},
      // "$_" in a fix refers to the name "_", which nothing defines.
      {{R"j({"pattern": "$A"})j", "", "", "", "$_."}, "Undefined meta var `_` used in `fix`."},
      {{R"j({"pattern": "$A"})j", "", "", "", "$A and $$$A"}, "ok"},
  };
  // Several cases share a rule text, so constraints and transform are streamed too to tell them
  // apart.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.spec), c.expected) << c.spec.rule << " " << c.spec.constraints << " " << c.spec.transform;
  }
}

TEST(PreparedRule, FixErrorsAndFixNames) {
  // Takes a FixSpec directly, since spec_of only makes fixes from text; the rule captures only $A.
  auto outcome_with = [](FixSpec fix) {
    PreparedRuleSpec spec = spec_of({R"j({"pattern": "$A"})j"});
    spec.fix = std::move(fix);
    auto prepared = build_prepared_rule(spec, fresh_env(Language::JavaScript));
    return prepared ? std::string("ok") : prepared_rule_error_text(prepared.error());
  };
  // The two objects differ only in their second field, which is what makes one labelled and the
  // other not.
  FixObjectSpec labelled{"$A", "first", std::nullopt, std::nullopt};
  FixObjectSpec unlabelled{"$A", std::nullopt, std::nullopt, std::nullopt};
  // A list mixing a labelled and an unlabelled object is rejected as a whole, while the unlabelled
  // object on its own builds.
  EXPECT_EQ(outcome_with(FixSpec::of_list({labelled, unlabelled})), "`fix` pattern is invalid.");
  EXPECT_EQ(outcome_with(FixSpec::of_object(unlabelled)), "ok");
  FixObjectSpec bad_expansion = labelled;
  Relation relation;
  relation.rule = doc(R"j({"kind": "nosuch"})j");
  // The expansion's rule names an unknown kind; the failure is reported as a fix error, not as a
  // rule error.
  bad_expansion.start_expansion = relation;
  EXPECT_EQ(outcome_with(FixSpec::of_object(bad_expansion)), "`fix` pattern is invalid.");
  // Names the fix uses are checked after everything else.
  FixObjectSpec undefined{"$Z", std::nullopt, std::nullopt, std::nullopt};
  // Every other part is valid, so the build reaches the name check and reports $Z, which nothing
  // captures.
  EXPECT_EQ(outcome_with(FixSpec::of_object(undefined)), "Undefined meta var `Z` used in `fix`.");
}

TEST(PreparedRule, EmptyPartsAndWhatTheResultHolds) {
  // Empty maps are set explicitly, to check they behave like parts that were left out.
  PreparedRuleSpec spec = spec_of({R"j({"pattern": "foo($A)"})j"});
  spec.constraints = RuleMap();
  spec.utils = RuleMap();
  auto prepared = build_prepared_rule(spec, fresh_env(Language::JavaScript));
  ASSERT_TRUE(prepared.has_value());
  // Empty constraint maps give no constraints; a transform never set stays absent, while an empty
  // map set below stays present and empty, so the result tells the two apart.
  EXPECT_TRUE(prepared->constraints.empty());
  EXPECT_FALSE(prepared->transforms.has_value());
  EXPECT_TRUE(prepared->fixers.empty());
  // The kind set comes from the pattern's root, a call expression.
  EXPECT_EQ(testing::kind_set_picture(prepared->kinds, Language::JavaScript), "{call_expression}");

  spec.transform = TransformMap();
  auto with_transforms = build_prepared_rule(spec, fresh_env(Language::JavaScript));
  ASSERT_TRUE(with_transforms.has_value());
  ASSERT_TRUE(with_transforms->transforms.has_value());
  EXPECT_TRUE(with_transforms->transforms->empty());
}

// Matching through utility U after the build's own scope has ended shows the prepared rule keeps
// alive what its utilities need.
TEST(PreparedRule, KeepsItsRegistrationAliveForItsUtilities) {
  PreparedRuleSpec spec = spec_of({R"j({"matches": "U"})j", "", R"j({"U": {"kind": "identifier"}})j"});
  std::optional<PreparedRule> prepared;
  {
    auto built = build_prepared_rule(spec, fresh_env(Language::JavaScript));
    ASSERT_TRUE(built.has_value());
    prepared.emplace(std::move(*built));
  }
  // x alone parses to an identifier, the kind U asks for.
  const SyntaxTree tree = testing::parse_ok("x;");
  auto match = match_prepared_rule_at(*prepared, *testing::find_node(tree, "x", "identifier"));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->node.text(), "x");
}

// The name holds a backtick and is written into the text as it stands, with no escaping.
TEST(PreparedRule, ErrorTextFormatsNameAndPlaceUnchanged) {
  PreparedRuleError error;
  error.kind = PreparedRuleError::Kind::UndefinedMetaVar;
  error.name = "A`b";
  error.place = "fix";
  EXPECT_EQ(prepared_rule_error_text(error), "Undefined meta var `A`b` used in `fix`.");
  // For a fix error the name and place left set above do not appear in the text.
  error.kind = PreparedRuleError::Kind::Fix;
  EXPECT_EQ(prepared_rule_error_text(error), "`fix` pattern is invalid.");
}

TEST(PreparedRule, DeepDocumentsBuildOnAnOrdinaryStack) {
  // The reader allows documents nesting 1000 rule objects; building,
  // checking, matching and dropping them fit the stack of a service thread.
  // Built as a value tree: the JSON text reader stops at a smaller depth.
  json::Value nested = json_of(R"j({"kind": "identifier"})j");
  // Each pass wraps the rule two levels deeper: depth runs 1, 3, 5 … 997 and stops at 999, 499
  // wrappers in all, below the reader's limit of 1000.
  for (int depth = 1; depth < 999;) {
    json::Value outer = json::Value::object();
    // Depths that are multiples of 3 (3, 9, 15 …) wrap in an all list of one element; the others
    // wrap in two nested nots.
    if (depth % 3 == 0 && depth + 2 < 999) {
      json::Value list = json::Value::array();
      list.push_back(std::move(nested));
      outer.add("all", std::move(list));
      depth += 2;
    } else {
      json::Value pair = json::Value::object();
      pair.add("not", std::move(nested));
      outer.add("not", std::move(pair));
      depth += 2;
    }
    nested = std::move(outer);
  }
  // Converts from a value tree, so the JSON text reader's smaller depth limit is never reached.
  auto value = rule_from_json(nested);
  ASSERT_TRUE(value.has_value()) << value.error();
  // 2 MiB, a quarter of a service thread's 8 MiB stack, covers building, matching and dropping the
  // nested rule.
  testing::run_with_stack(2 * 1024 * 1024, [&] {
    PreparedRuleSpec spec;
    spec.rule = *value;
    auto prepared = build_prepared_rule(spec, fresh_env(Language::JavaScript));
    ASSERT_TRUE(prepared.has_value());
    const SyntaxTree tree = testing::parse_ok("x;");
    // Each double not cancels and each one-element all passes its rule through, so the whole rule
    // matches like kind identifier and must accept x.
    EXPECT_TRUE(match_prepared_rule_at(*prepared, *testing::find_node(tree, "x", "identifier")).has_value());
  });
}

}  // namespace
}  // namespace syntria
