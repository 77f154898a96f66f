// The configuration checks below the protocol: meta-variable collection,
// the order of the rule tree walk, and deep rule trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "runtime/config_validation.h"

namespace syntria::runtime {
namespace {

RuleConfig rule_from(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  auto rule = rule_config_from_json(*value);
  EXPECT_TRUE(rule.has_value()) << text;
  return rule ? std::move(*rule) : RuleConfig{};
}

TEST(ConfigValidation, MetaVariableNames) {
  struct Row {
    const char* rule;
    const char* names;
  };
  const Row rows[] = {
      {R"j({"pattern":"foo($A, $$$ARGS)"})j", R"j({"A", "ARGS"})j"},
      {R"j({"pattern":"$$VAR + $_ + $_X + $A1"})j", R"j({"VAR", "_", "_X", "A1"})j"},
      {R"j({"pattern":"$a + $1 + $$$ + $"})j", "{}"},
      {R"j({"pattern":"'$IN_STRING' + $A + $A"})j", R"j({"IN_STRING", "A"})j"},
      // "$$$$A" holds one name: the scan does not restart inside a match.
      {R"j({"pattern":"$$$$A$B"})j", R"j({"A", "B"})j"},
      // Nested rules in order: all, any, not, inside, has, follows, precedes.
      {R"j({"precedes":{"pattern":"$P"},"follows":{"pattern":"$F"},"has":{"pattern":"$H"},)j"
       R"j("inside":{"pattern":"$I"},"not":{"pattern":"$N"},"any":[{"pattern":"$Y1"},{"pattern":"$Y2"}],)j"
       R"j("all":[{"pattern":"$L"}],"pattern":"$S"})j",
       R"j({"S", "L", "Y1", "Y2", "N", "I", "H", "F", "P"})j"},
      // A utility rule named by matches contributes nothing.
      {R"j({"matches":"util","kind":"identifier"})j", "{}"},
  };
  for (const Row& row : rows) {
    MetaVarNames names;
    collect_config_meta_vars(rule_from(row.rule), names);
    EXPECT_EQ(names.debug_text(), row.names) << row.rule;
  }
}

TEST(ConfigValidation, FirstProblemInWalkOrder) {
  struct Row {
    const char* rule;
    const char* message;  // nullptr: valid
  };
  const Row rows[] = {
      {R"j({})j", nullptr},
      // A node's own checks come before its nested rules.
      {R"j({"any":[{"pattern":"a; b"}],"kind":"nope"})j", "Invalid node kind 'nope' for language JavaScript"},
      {R"j({"kind":"identifier","regex":"(","has":{"kind":"nope"}})j", "Invalid regex '(': missing ): ("},
      {R"j({"pattern":"a; b","kind":"nope"})j",
       "Invalid pattern 'a; b': Multiple AST nodes are detected. Please check the pattern source `a; b`."},
      // all before not; the members of a list in order.
      {R"j({"not":{"pattern":"a; b"},"all":[{"kind":"identifier"},{"kind":"bad1"},{"kind":"bad2"}]})j",
       "Invalid node kind 'bad1' for language JavaScript"},
      {R"j({"precedes":{"kind":"p"},"follows":{"kind":"f"}})j", "Invalid node kind 'f' for language JavaScript"},
      {R"j({"inside":{"kind":"i"},"has":{"kind":"h"}})j", "Invalid node kind 'i' for language JavaScript"},
      // ERROR is a kind of every grammar; anonymous kinds are not looked up.
      {R"j({"kind":"ERROR"})j", nullptr},
      {R"j({"kind":"+"})j", "Invalid node kind '+' for language JavaScript"},
      {R"j({"pattern":"","regex":"x"})j", "Invalid pattern '': No AST root is detected. Please check the pattern source ``."},
  };
  for (const Row& row : rows) {
    auto checked = validate_rule_config(rule_from(row.rule), Language::JavaScript);
    if (row.message == nullptr) {
      EXPECT_TRUE(checked.has_value()) << row.rule << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << row.rule;
      EXPECT_EQ(checked.error(), row.message) << row.rule;
    }
  }
}

TEST(ConfigValidation, DeepRuleTreesAreWalkedWithoutRecursion) {
  // As deep as the rule reader allows (deeper than request texts may nest),
  // with the only problem at the bottom.
  json::Value value = json::Value::object();
  value.add("kind", "bottom");
  for (int i = 0; i < 999; ++i) {
    json::Value outer = json::Value::object();
    outer.add("not", std::move(value));
    value = std::move(outer);
  }
  auto rule = rule_config_from_json(value);
  ASSERT_TRUE(rule.has_value()) << rule.error();
  auto checked = validate_rule_config(*rule, Language::Rust);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "Invalid node kind 'bottom' for language Rust");
  MetaVarNames names;
  collect_config_meta_vars(*rule, names);
  EXPECT_EQ(names.debug_text(), "{}");
}

TEST(ConfigValidation, RegexErrorsAreRe2Texts) {
  EXPECT_EQ(regex_compile_error("a.c"), std::nullopt);
  EXPECT_EQ(regex_compile_error("("), "missing ): (");
  EXPECT_EQ(regex_compile_error("a{2,1}"), "invalid repetition size: {2,1}");
}

}  // namespace
}  // namespace syntria::runtime
