// Reading the RuleConfig record of validate_config: object and array forms,
// what it ignores that the rule-object reader refuses, and its errors.
#include "syntria-config/rule_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "syntria-config/rule.h"

namespace syntria {
namespace {

// A canonical JSON picture of a record, keys in record order.
json::Value config_value(const RuleConfig& c) {
  // Keys are added in record order, whatever order the input used, and absent fields are left out,
  // so string comparison checks both what was read and its normalized order.
  json::Value v = json::Value::object();
  // The nested lists and records are rendered by recursing into config_value.
  auto list = [](const std::vector<RuleConfig>& configs) {
    json::Value a = json::Value::array();
    for (const auto& c : configs) a.push_back(config_value(c));
    return a;
  };
  if (c.pattern) v.add("pattern", *c.pattern);
  if (c.kind) v.add("kind", *c.kind);
  if (c.regex) v.add("regex", *c.regex);
  if (c.all) v.add("all", list(*c.all));
  if (c.any) v.add("any", list(*c.any));
  if (c.not_rule) v.add("not", config_value(*c.not_rule));
  if (c.inside) v.add("inside", config_value(*c.inside));
  if (c.has) v.add("has", config_value(*c.has));
  if (c.follows) v.add("follows", config_value(*c.follows));
  if (c.precedes) v.add("precedes", config_value(*c.precedes));
  if (c.matches) v.add("matches", *c.matches);
  return v;
}

// Returns the canonical JSON on success or the error text on failure, so one expected string
// covers both outcomes. Unparsable JSON returns "" and records a test failure.
std::string read_config_text(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return "";
  auto config = rule_config_from_json(*value);
  return config ? json::to_string(config_value(*config)) : config.error();
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(RuleConfigFromJson, ReadsObjectAndArrayFormsOrFailsWithItsText) {
  const std::string full =
      R"({"pattern":"p","kind":"k","regex":"r","all":[{"kind":"a"}],"any":[],"not":{"kind":"n"},)"
      R"("inside":{"kind":"i"},"has":{"kind":"h"},"follows":{"kind":"f"},"precedes":{"kind":"pr"},"matches":"m"})";
  // A duplicate key keeps its last value. Keys outside the record, including "Pattern" and
  // "nthChild", and inside's stopBy and field are skipped unread. The first bad value in document
  // order gives the error ("kind":1 before "regex":2 reports 1). The array form reads values
  // before checking the length, so [5] fails on its first value; an over-long array fails at the
  // 12th element before that element is read.
  const std::vector<Case> cases = {
      // Object form: every key, in any order, read into record order.
      {R"({"matches":"m","precedes":{"kind":"pr"},"follows":{"kind":"f"},"has":{"kind":"h"},)"
       R"("inside":{"kind":"i"},"not":{"kind":"n"},"any":[],"all":[{"kind":"a"}],"regex":"r",)"
       R"("kind":"k","pattern":"p"})",
       full},
      {R"({})", R"({})"},
      // Null means absent; unknown keys are skipped unseen, case-sensitively.
      {R"({"pattern":null,"all":null,"not":null,"matches":null})", R"({})"},
      {R"({"pattern":"a","nthChild":{"position":[]}})", R"({"pattern":"a"})"},
      {R"({"zzz":{"deep":[[[{"x":null}]]]},"kind":"k","Pattern":5})", R"({"kind":"k"})"},
      {R"({"inside":{"kind":"a","stopBy":"end","field":7}})", R"({"inside":{"kind":"a"}})"},
      {R"({"kind":"a","kind":"b"})", R"({"kind":"b"})"},
      // Texts only: a contextual pattern object is refused.
      {R"({"pattern":{"context":"c","selector":"s"}})", "invalid type: map, expected a string"},
      {R"({"kind":1,"regex":2})", "invalid type: integer `1`, expected a string"},
      {R"({"regex":2,"kind":1})", "invalid type: integer `2`, expected a string"},
      {R"({"matches":true})", "invalid type: boolean `true`, expected a string"},
      // Lists and nested records.
      {R"({"all":[{"kind":"a"},null]})", "invalid type: null, expected struct RuleConfig"},
      {R"({"any":[{"kind":"a"},"b"]})", R"(invalid type: string "b", expected struct RuleConfig)"},
      {R"({"all":{"kind":"a"}})", "invalid type: map, expected a sequence"},
      {R"({"any":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"not":"x"})", R"(invalid type: string "x", expected struct RuleConfig)"},
      {R"({"has":5})", "invalid type: integer `5`, expected struct RuleConfig"},
      {R"({"follows":{"not":{"all":[{"regex":false}]}}})", "invalid type: boolean `false`, expected a string"},
      // Whole value of the wrong type.
      {R"("x")", R"(invalid type: string "x", expected struct RuleConfig)"},
      {R"(null)", "invalid type: null, expected struct RuleConfig"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct RuleConfig"},
      // Array form: exactly 11 values by position, null meaning absent.
      {R"([null,null,null,null,null,null,null,null,null,null,null])", R"({})"},
      {R"(["p","k","r",[{"kind":"a"}],[],{"kind":"n"},{"kind":"i"},{"kind":"h"},{"kind":"f"},)"
       R"({"kind":"pr"},"m"])",
       full},
      {R"({"inside":[null,"k",null,null,null,null,null,null,null,null,null]})", R"({"inside":{"kind":"k"}})"},
      {R"([null,null,null,null,null,null,null,null,null,null])",
       "invalid length 10, expected struct RuleConfig with 11 elements"},
      {R"([])", "invalid length 0, expected struct RuleConfig with 11 elements"},
      {R"({"not":["p"]})", "invalid length 1, expected struct RuleConfig with 11 elements"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected fewer elements in array"},
      // Values present are read before the length is refused.
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,{"kind":1}])",
       "invalid length 12, expected fewer elements in array"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_config_text(c.input), c.expected) << c.input;
}

// rule_config_from_json accepts each of these inputs, while rule_from_json refuses them with the
// listed error prefix.
TEST(RuleConfigFromJson, ReadsDocumentsTheRuleReaderTreatsDifferently) {
  // The same input, read by both readers.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"pattern":null})", "Maybe field cannot be null."},
      {R"({"kind":"k","extra":1})", "unknown field `extra`"},
      {R"({"inside":{"kind":"k","stopBy":"neverland"}})", "unknown variant `neverland`"},
  };
  for (const auto& [text, rule_error_start] : cases) {
    auto value = json::parse(text);
    ASSERT_TRUE(value);
    EXPECT_TRUE(rule_config_from_json(*value).has_value()) << text;
    auto rule = rule_from_json(*value);
    ASSERT_FALSE(rule.has_value()) << text;
    // rfind starting at position 0 tests only for a prefix.
    EXPECT_EQ(rule.error().rfind(rule_error_start, 0), 0u) << rule.error();
  }
}

TEST(RuleConfigListFromJson, ReadsNullArraysAndRefusesTheRest) {
  // A null value reads as success holding no list: the outer result has a value, the inner
  // optional is empty.
  auto absent = rule_config_list_from_json(json::Value());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto list = rule_config_list_from_json(*json::parse(R"([{"kind":"a"},{}])"));
  // Both layers are checked: the read succeeded and the list is present.
  ASSERT_TRUE(list && *list);
  ASSERT_EQ((*list)->size(), 2u);
  EXPECT_EQ(*(**list)[0].kind, "a");
  EXPECT_EQ(rule_config_list_from_json(json::Value(true)).error(),
            "invalid type: boolean `true`, expected a sequence");
}

TEST(RuleConfigFromJson, BoundsNestingDepth) {
  // Builds `levels` objects: the innermost {"kind":"k"} counts as one, and the loop wraps it
  // levels - 1 times under `key`.
  auto nest = [](std::size_t levels, const char* key) {
    json::Value v = json::Value::object();
    v.add("kind", "k");
    for (std::size_t i = 1; i < levels; ++i) {
      json::Value outer = json::Value::object();
      outer.add(key, std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  // Exactly kMaxRuleNesting levels are accepted; one more is refused.
  auto at_limit = rule_config_from_json(nest(kMaxRuleNesting, "not"));
  ASSERT_TRUE(at_limit.has_value());
  // A deeply nested record copies into an equal value.
  RuleConfig copy = *at_limit;
  EXPECT_EQ(copy, *at_limit);
  EXPECT_EQ(rule_config_from_json(nest(kMaxRuleNesting + 1, "has")).error(), "recursion limit exceeded");
  // Far past the limit the reader still returns the same error text.
  EXPECT_EQ(rule_config_from_json(nest(100000, "inside")).error(), "recursion limit exceeded");
}

}  // namespace
}  // namespace syntria
