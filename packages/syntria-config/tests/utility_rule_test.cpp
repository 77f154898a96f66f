// Utility rules: dependency order, cycles, duplicates, and which undefined
// references a prepared rule refuses.
#include <gtest/gtest.h>

#include <string>

#include "rule_support.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-config/rule/referent_rule.h"

namespace syntria {
namespace {

using testing::doc;
using testing::fresh_env;
using testing::picture;
using testing::rule_map;

// Builds a rule map from JSON text and registers its utilities into env in one step, returning the
// registration result.
Expected<void, RuleBuildError> register_utils(std::string_view utils, const RuleBuildEnv& env) {
  const RuleMap map = rule_map(utils);
  return register_utility_rules(&map, env);
}

TEST(UtilityRules, DependenciesAreBuiltFirstWhateverTheMapOrder) {
  // Whichever id the map yields first, B is registered before A, so the
  // `all` in A already sees B's kind set.
  const RuleBuildEnv env = fresh_env(Language::JavaScript);
  // A's kind set in its picture, {call_expression}, comes from B's pattern. It is known only
  // because B was registered before A was built.
  ASSERT_TRUE(register_utils(R"j({"A": {"all": [{"matches": "B"}]}, "B": {"pattern": "foo()"},
                                  "C": {"any": [{"not": {"matches": "A"}}, {"matches": "B"}]}})j",
                             env));
  const UtilityMap& local = *env.registration.local_utilities;
  ASSERT_EQ(local.size(), 3u);
  EXPECT_EQ(picture(local.at("A")), "All{call_expression}[Matches(B)]");
  EXPECT_EQ(picture(local.at("C")), "Any*[Not(Matches(A)),Matches(B)]");
}

TEST(UtilityRules, OrderFollowsMatchesAllAnyNotOnly) {
  const RuleMap utils = rule_map(R"j({"A": {"all": [{"regex": "x"}, {"any": [{"not": {"matches": "B"}}]}]},
                                     "B": {"has": {"matches": "C"}}, "C": {"kind": "identifier"}})j");
  // A is put into seen before the walk, as when starting from A. The walk records only utilities
  // reached through matches under all, any and not, and the assertion expects it to return no
  // value here.
  UtilityOrder state;
  state.seen.emplace("A", false);
  ASSERT_FALSE(visit_utility_dependencies(utils.at("A"), utils, state).has_value());
  // B is reached through not; C only through has, which does not order.
  EXPECT_EQ(state.order, std::vector<std::string>{"B"});
}

TEST(UtilityRules, CyclesThroughMatchesAreRefusedAndThroughRelationsAccepted) {
  using K = UtilityError::Kind;
  for (std::string_view utils : {
           R"j({"A": {"matches": "A"}})j",
           R"j({"A": {"matches": "B"}, "B": {"matches": "A"}})j",
           R"j({"A": {"all": [{"kind": "identifier"}, {"matches": "B"}]}, "B": {"any": [{"matches": "A"}]}})j",
           R"j({"A": {"not": {"matches": "B"}}, "B": {"not": {"matches": "C"}}, "C": {"all": [{"matches": "A"}]}})j",
       }) {
    // Each case gets a fresh env, since registering into a shared one would fail as a duplicate
    // rather than as a cycle.
    auto registered = register_utils(utils, fresh_env(Language::JavaScript));
    ASSERT_FALSE(registered.has_value()) << utils;
    EXPECT_EQ(registered.error().kind, RuleBuildError::Kind::Utility) << utils;
    EXPECT_EQ(registered.error().utility.kind, K::CyclicUtility) << utils;
  }
  // Relational rules (inside, has, nthChild, precedes, follows) may refer back to a utility, even
  // itself, without counting as a cycle, because they add no ordering edge.
  for (std::string_view utils : {
           R"j({"A": {"inside": {"matches": "A", "stopBy": "end"}}})j",
           R"j({"A": {"has": {"matches": "B"}}, "B": {"inside": {"matches": "A"}}})j",
           R"j({"A": {"nthChild": {"position": 1, "ofRule": {"matches": "A"}}}})j",
           R"j({"A": {"precedes": {"matches": "A"}, "follows": {"matches": "A"}}})j",
       }) {
    EXPECT_TRUE(register_utils(utils, fresh_env(Language::JavaScript))) << utils;
  }
}

TEST(UtilityRules, RegisteringTwiceInOneRegistrationIsADuplicate) {
  const RuleBuildEnv env = fresh_env(Language::JavaScript);
  ASSERT_TRUE(register_utils(R"j({"A": {"kind": "identifier"}})j", env));
  // The second registration into the same env reuses the id "A" and fails with DuplicateUtility
  // naming it.
  auto again = register_utils(R"j({"A": {"kind": "identifier"}})j", env);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().utility, (UtilityError{UtilityError::Kind::DuplicateUtility, "A"}));
}

TEST(UtilityRules, AFailingUtilityStopsTheRegistration) {
  // A bad kind inside a utility surfaces as the kind-selector error itself, not as a Utility
  // error.
  auto registered = register_utils(R"j({"A": {"kind": "nosuch"}})j", fresh_env(Language::JavaScript));
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error().kind, RuleBuildError::Kind::KindSelector);
}

TEST(UtilityRules, ReferenceCheckCoversEveryNestingButNotUtilityBodies) {
  const RuleBuildEnv env = fresh_env(Language::JavaScript);
  // U's own body names an undefined utility, yet registration succeeds, and every rule that only
  // uses U checks clean, because the reference check does not enter utility bodies. Any reference
  // to X, however deep, fails with UndefinedUtility "X": under not, in stopBy, in ofRule, or after
  // a defined U in all.
  ASSERT_TRUE(register_utils(R"j({"U": {"has": {"matches": "undefined_inside_utility"}}})j", env));
  for (std::string_view rule : {R"j({"matches": "U"})j", R"j({"inside": {"kind": "program", "stopBy": {"matches": "U"}}})j",
                                R"j({"nthChild": {"position": 1, "ofRule": {"matches": "U"}}})j"}) {
    auto built = build_rule(doc(rule), env);
    ASSERT_TRUE(built.has_value()) << rule;
    EXPECT_TRUE(check_rule_references(*built)) << rule;
  }
  for (std::string_view rule : {R"j({"matches": "X"})j",
                                R"j({"any": [{"kind": "identifier"}, {"not": {"matches": "X"}}]})j",
                                R"j({"has": {"kind": "identifier", "stopBy": {"matches": "X"}}})j",
                                R"j({"nthChild": {"position": 1, "ofRule": {"matches": "X"}}})j",
                                R"j({"follows": {"all": [{"matches": "U"}, {"matches": "X"}]}})j"}) {
    auto built = build_rule(doc(rule), env);
    ASSERT_TRUE(built.has_value()) << rule;
    auto checked = check_rule_references(*built);
    ASSERT_FALSE(checked.has_value()) << rule;
    EXPECT_EQ(checked.error().utility, (UtilityError{UtilityError::Kind::UndefinedUtility, "X"})) << rule;
  }
}

TEST(UtilityRules, AReferenceTakenBeforeItsTargetResolvesOnceInserted) {
  const RuleBuildEnv env = fresh_env(Language::JavaScript);
  // The matches reference is built before its target exists and is resolved when checked. The same
  // built rule fails the check before registration, passes after it, and then matches the
  // identifier x.
  auto early = build_rule(doc(R"j({"matches": "Later"})j"), env);
  ASSERT_TRUE(early.has_value());
  EXPECT_FALSE(check_rule_references(*early));
  ASSERT_TRUE(register_utils(R"j({"Later": {"kind": "identifier"}})j", env));
  EXPECT_TRUE(check_rule_references(*early));
  const SyntaxTree tree = testing::parse_ok("x;");
  EXPECT_TRUE(match_rule_at(*early, *testing::find_node(tree, "x", "identifier")).has_value());
}

// A chain of utilities, each naming the next, is a short document: the
// ordering, the kind set and the reference check walk it without recursion.
TEST(UtilityRules, LongChainsNeedNoDeepStack) {
  // Utilities U0 to U19999 each match the next, and U20000 is an identifier kind. The prepared
  // rule, run with a stack of 256 * 1024, must inherit the kind set {identifier} through all 20001
  // links.
  std::string utils = "{";
  constexpr int kChain = 20000;
  for (int i = 0; i < kChain; ++i) utils += "\"U" + std::to_string(i) + "\": {\"matches\": \"U" + std::to_string(i + 1) + "\"},";
  utils += "\"U" + std::to_string(kChain) + "\": {\"kind\": \"identifier\"}}";
  const RuleMap map = rule_map(utils);
  testing::run_with_stack(256 * 1024, [&] {
    PreparedRuleSpec spec;
    spec.rule = doc(R"j({"all": [{"matches": "U0"}, {"regex": "x"}]})j");
    spec.utils = map;
    auto prepared = build_prepared_rule(spec, fresh_env(Language::JavaScript));
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(testing::kind_set_picture(prepared->kinds, Language::JavaScript), "{identifier}");
  });
}

}  // namespace
}  // namespace syntria
