// Reading rule documents: every key, every value form, every fixed error
// text, and which error wins when several keys are wrong.
#include "syntria-config/rule.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "syntria-config/rule/nth_child.h"
#include "syntria-config/rule/build_rule.h"

namespace syntria {
namespace {

// Declared ahead because nth_value and relation_value call rule_value for ofRule, stopBy and
// relation rules, and rule_value calls them back, so the four functions recurse into one another.
json::Value rule_value(const SerializableRule& rule);

// A canonical JSON picture of a read record, keys in record order: formulas
// as strings and numbers as numbers, Complex nthChild as an object with
// "reverse" always shown, ranges as [[line, column], [line, column]], and
// relations with "stopBy" always shown, so that defaults are visible.
json::Value position_value(const NthChildSimple& p) {
  // A number position becomes a JSON number and any other form its formula text, so the pictures
  // of {"nthChild":3} and {"nthChild":"3"} stay apart.
  if (p.form == NthChildSimple::Form::Number) return json::Value(p.number);
  return json::Value(p.formula);
}

// The Simple form prints as the bare position; only the Complex form becomes an object.
json::Value nth_value(const SerializableNthChild& nth) {
  if (nth.form == SerializableNthChild::Form::Simple) return position_value(nth.position);
  json::Value v = json::Value::object();
  v.add("position", position_value(nth.position));
  // ofRule appears only when set, so an input of "ofRule":null prints the same as no ofRule at
  // all.
  if (nth.of_rule) v.add("ofRule", rule_value(*nth.of_rule));
  // reverse is written even when false, so {"position":2} shows its default as
  // {"position":2,"reverse":false}.
  v.add("reverse", nth.reverse);
  return v;
}

// Text patterns print as plain strings. Contextual ones always show context, and show selector and
// strictness only when present, so null selector or strictness values vanish from the picture.
json::Value pattern_value(const PatternStyle& p) {
  if (p.form == PatternStyle::Form::Text) return json::Value(p.text);
  json::Value v = json::Value::object();
  v.add("context", p.context);
  if (p.selector) v.add("selector", *p.selector);
  // strictness is written by name, so the object spelling {"relaxed":null} and the text "relaxed"
  // give the same picture.
  if (p.strictness) v.add("strictness", std::string(strictness_name(*p.strictness)));
  return v;
}

// Starts from the picture of the relation's own rule keys and appends stopBy, then field. Keys
// therefore come out as rule keys, stopBy, field, as in
// {"pattern":"p","stopBy":"end","field":"body"} read from an input that began with field.
json::Value relation_value(const Relation& r) {
  json::Value v = rule_value(r.rule);
  // stopBy is always written, so an empty relation {} prints as {"stopBy":"neighbor"} and the
  // default stays visible.
  switch (r.stop_by.kind) {
    case StopByValue::Kind::Neighbor: v.add("stopBy", "neighbor"); break;
    case StopByValue::Kind::End: v.add("stopBy", "end"); break;
    // A Rule stopBy prints as the full rule picture, for example {"kind":"b"}, with no relation
    // defaults added to it.
    case StopByValue::Kind::Rule: v.add("stopBy", rule_value(*r.stop_by.rule)); break;
  }
  if (r.field) v.add("field", *r.field);
  return v;
}

// Keys are added in the fixed record order pattern, kind, regex, nthChild, range, inside, has,
// precedes, follows, all, any, not, matches, whatever order the input used. So
// {"matches":"m","kind":"k","regex":"r+"} prints kind, regex, matches. Absent keys are left out,
// so {} prints as {}.
json::Value rule_value(const SerializableRule& rule) {
  json::Value v = json::Value::object();
  // Each element of all or any is pictured recursively, keeping list order; an empty list prints
  // as [].
  auto list = [](const std::vector<SerializableRule>& rules) {
    json::Value a = json::Value::array();
    for (const auto& r : rules) a.push_back(rule_value(r));
    return a;
  };
  // Every position becomes a [line, column] pair, so object and array ranges, or a mix of them,
  // give one picture.
  auto pos = [](const SerializablePosition& p) {
    return json::Value(json::Array{json::Value(p.line), json::Value(p.column)});
  };
  if (rule.pattern) v.add("pattern", pattern_value(*rule.pattern));
  if (rule.kind) v.add("kind", *rule.kind);
  if (rule.regex) v.add("regex", *rule.regex);
  if (rule.nth_child) v.add("nthChild", nth_value(*rule.nth_child));
  if (rule.range) v.add("range", json::Value(json::Array{pos(rule.range->start), pos(rule.range->end)}));
  if (rule.inside) v.add("inside", relation_value(*rule.inside));
  if (rule.has) v.add("has", relation_value(*rule.has));
  if (rule.precedes) v.add("precedes", relation_value(*rule.precedes));
  if (rule.follows) v.add("follows", relation_value(*rule.follows));
  if (rule.all) v.add("all", list(*rule.all));
  if (rule.any) v.add("any", list(*rule.any));
  if (rule.not_rule) v.add("not", rule_value(*rule.not_rule));
  if (rule.matches) v.add("matches", *rule.matches);
  return v;
}

// A JSON syntax error in a case fails the test with the text shown. A default-constructed value is
// returned so the rule reader still runs and the case can be compared.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// The canonical picture of the rule read from `text`, or the error text.
std::string read_rule_text(const std::string& text) {
  auto rule = rule_from_json(parse(text));
  // Success and failure both turn into one string, so each case can be checked with a single
  // equality against either a picture or an exact error text.
  return rule ? json::to_string(rule_value(*rule)) : rule.error();
}

// The tail of every unknown-field message: the thirteen rule keys, in record order.
constexpr const char* kKeyList =
    "expected one of `pattern`, `kind`, `regex`, `nthChild`, `range`, `inside`, `has`, "
    "`precedes`, `follows`, `all`, `any`, `not`, `matches`";
// Untagged readers give only this generic text and hide the inner cause, such as a negative
// position or a bad ofRule.
constexpr const char* kNoNth = "data did not match any variant of untagged enum SerializableNthChild";
constexpr const char* kNoPattern = "data did not match any variant of untagged enum PatternStyle";
// Given for a null under a rule key, including inside a relation or in the array form, as the
// cases show.
constexpr const char* kMaybe = "Maybe field cannot be null.";
// Appended to every stopBy type or variant error.
constexpr const char* kStopByExpect = "`neighbor`, `end` or a rule object";

struct Case {
  std::string input;
  // The canonical picture of the record read, or the exact error text.
  std::string expected;
};

TEST(RuleFromJson, ReadsEveryKeyAndValueFormOrFailsWithItsText) {
  // Keys are case-sensitive: "Pattern" is refused as an unknown field rather than read as pattern.
  const std::string unknown_pattern = std::string("unknown field `Pattern`, ") + kKeyList;
  // Cases are grouped by key. Each group covers the accepted forms first and then every refused
  // form with its exact text.
  const std::vector<Case> cases = {
      // The rule object and its plain keys.
      {R"({})", R"({})"},
      {R"({"pattern":"foo($A) + $B"})", R"({"pattern":"foo($A) + $B"})"},
      {R"({"matches":"m","kind":"k","regex":"r+"})", R"({"kind":"k","regex":"r+","matches":"m"})"},
      {R"({"kind":5})", "invalid type: integer `5`, expected a string"},
      {R"({"regex":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"matches":[]})", "invalid type: sequence, expected a string"},
      {R"({"Pattern":"x"})", unknown_pattern},
      {R"({"pattern":null})", kMaybe},
      {R"({"kind":null})", kMaybe},
      {R"({"not":null})", kMaybe},
      {R"({"inside":null})", kMaybe},
      // A repeated key counts once, at its first place, with its last value.
      {R"({"kind":5,"regex":"r","kind":"k"})", R"({"kind":"k","regex":"r"})"},
      // Whole values of the wrong type.
      {R"("x")", R"(invalid type: string "x", expected struct SerializableRule)"},
      {R"(null)", "invalid type: null, expected struct SerializableRule"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected struct SerializableRule"},
      // The array form: keys by position, at most 13.
      {R"(["a","b"])", R"({"pattern":"a","kind":"b"})"},
      {R"([])", R"({})"},
      {R"(["p","k","r",1,[[0,0],[0,1]],{},{},{},{},[],[],{},"m"])",
       R"({"pattern":"p","kind":"k","regex":"r","nthChild":1,"range":[[0,0],[0,1]],)"
       R"("inside":{"stopBy":"neighbor"},"has":{"stopBy":"neighbor"},"precedes":{"stopBy":"neighbor"},)"
       R"("follows":{"stopBy":"neighbor"},"all":[],"any":[],"not":{},"matches":"m"})"},
      {R"(["a",null])", kMaybe},
      {R"(["a",5])", "invalid type: integer `5`, expected a string"},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14])", kNoPattern},
      {R"(["p","k","r",1,[[0,0],[0,1]],{},{},{},{},[],[],{},"m",0])",
       "invalid length 14, expected fewer elements in array"},
      // pattern: text or contextual object.
      {R"({"pattern":{"context":"class A { $F }","selector":"method_definition"}})",
       R"({"pattern":{"context":"class A { $F }","selector":"method_definition"}})"},
      {R"({"pattern":{"context":"c","selector":null,"strictness":null,"extra":[1]}})",
       R"({"pattern":{"context":"c"}})"},
      {R"({"pattern":{"strictness":"template","context":"c"}})",
       R"({"pattern":{"context":"c","strictness":"template"}})"},
      {R"({"pattern":{"context":"c","strictness":{"relaxed":null}}})",
       R"({"pattern":{"context":"c","strictness":"relaxed"}})"},
      {R"({"pattern":{"context":"c","strictness":"loose"}})", kNoPattern},
      {R"({"pattern":{"context":"c","strictness":"Cst"}})", kNoPattern},
      {R"({"pattern":{"context":"c","strictness":1}})", kNoPattern},
      {R"({"pattern":{"context":"c","strictness":{"cst":1}}})", kNoPattern},
      {R"({"pattern":{"context":"c","strictness":{"cst":null,"ast":null}}})", kNoPattern},
      {R"({"pattern":{"selector":"s"}})", kNoPattern},
      {R"({"pattern":{"context":5}})", kNoPattern},
      {R"({"pattern":{"context":"c","selector":5}})", kNoPattern},
      {R"({"pattern":["c"]})", kNoPattern},
      {R"({"pattern":5})", kNoPattern},
      // nthChild: number, formula text, or object.
      {R"({"nthChild":3})", R"({"nthChild":3})"},
      {R"({"nthChild":"3"})", R"({"nthChild":"3"})"},
      {R"({"nthChild":"-1"})", R"({"nthChild":"-1"})"},
      {R"({"nthChild":18446744073709551615})", R"({"nthChild":18446744073709551615})"},
      {R"({"nthChild":-1})", kNoNth},
      {R"({"nthChild":2.5})", kNoNth},
      {R"({"nthChild":2.0})", kNoNth},
      {R"({"nthChild":2e1})", kNoNth},
      {R"({"nthChild":true})", kNoNth},
      {R"({"nthChild":[2]})", kNoNth},
      {R"({"nthChild":null})", kMaybe},
      {R"({"nthChild":{"position":2}})", R"({"nthChild":{"position":2,"reverse":false}})"},
      {R"({"nthChild":{"position":2,"ofRule":null}})", R"({"nthChild":{"position":2,"reverse":false}})"},
      {R"({"nthChild":{"extra":1,"reverse":true,"ofRule":{"kind":"k"},"position":"2n+1"}})",
       R"({"nthChild":{"position":"2n+1","ofRule":{"kind":"k"},"reverse":true}})"},
      {R"({"nthChild":{"position":1,"ofRule":["p"]}})",
       R"({"nthChild":{"position":1,"ofRule":{"pattern":"p"},"reverse":false}})"},
      {R"({"nthChild":{"position":2,"reverse":null}})", kNoNth},
      {R"({"nthChild":{"position":2,"reverse":"yes"}})", kNoNth},
      {R"({"nthChild":{"reverse":true}})", kNoNth},
      {R"({"nthChild":{"position":-1}})", kNoNth},
      {R"({"nthChild":{"position":{"position":1}}})", kNoNth},
      {R"({"nthChild":{"position":1,"ofRule":{"Kind":"k"}}})", kNoNth},
      {R"({"nthChild":{"position":1,"ofRule":"k"}})", kNoNth},
      // range: objects or two-element arrays, in any mix.
      {R"({"range":{"start":{"line":1,"column":2},"end":{"line":3,"column":4}}})",
       R"({"range":[[1,2],[3,4]]})"},
      {R"({"range":[[1,2],[3,4]]})", R"({"range":[[1,2],[3,4]]})"},
      {R"({"range":{"x":null,"end":{"column":4,"line":3,"y":"z"},"start":[1,2]}})",
       R"({"range":[[1,2],[3,4]]})"},
      {R"({"range":[[5,0],[1,9]]})", R"({"range":[[5,0],[1,9]]})"},
      {R"({"range":null})", kMaybe},
      {R"({"range":"x"})", R"(invalid type: string "x", expected struct SerializableRange)"},
      {R"({"range":{"start":5,"end":[0,0]}})",
       "invalid type: integer `5`, expected struct SerializablePosition"},
      {R"({"range":{"start":{"line":1},"end":[0,0]}})", "missing field `column`"},
      {R"({"range":{"start":{"column":1},"end":[0,0]}})", "missing field `line`"},
      {R"({"range":{"start":[0,0]}})", "missing field `end`"},
      {R"({"range":{}})", "missing field `start`"},
      {R"({"range":[]})", "invalid length 0, expected struct SerializableRange with 2 elements"},
      {R"({"range":[[1,2]]})", "invalid length 1, expected struct SerializableRange with 2 elements"},
      {R"({"range":[[1,2],[3,4],[5,6]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"range":[[1],[3,4]]})", "invalid length 1, expected struct SerializablePosition with 2 elements"},
      {R"({"range":[[1,2,3],[3,4]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"range":[[-1,2],[3,4]]})", "invalid value: integer `-1`, expected u64"},
      {R"({"range":[[1.5,2],[3,4]]})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"range":[["1",2],[3,4]]})", R"(invalid type: string "1", expected u64)"},
      {R"({"range":[[null,2],[3,4]]})", "invalid type: null, expected u64"},
      // Relations: rule keys in the object, stopBy and field beside them.
      {R"({"inside":{"kind":"a","stopby":"end","Kind":"b"}})",
       R"({"inside":{"kind":"a","stopBy":"neighbor"}})"},
      {R"({"has":{"field":"body","stopBy":"end","pattern":"p"}})",
       R"({"has":{"pattern":"p","stopBy":"end","field":"body"}})"},
      {R"({"precedes":{"stopBy":"neighbor","field":null}})", R"({"precedes":{"stopBy":"neighbor"}})"},
      {R"({"follows":{"stopBy":{"kind":"b"},"regex":"r"}})",
       R"({"follows":{"regex":"r","stopBy":{"kind":"b"}}})"},
      {R"({"inside":{"has":{"not":{"kind":"x"}},"all":[{"kind":"y"}]}})",
       R"({"inside":{"has":{"not":{"kind":"x"},"stopBy":"neighbor"},"all":[{"kind":"y"}],"stopBy":"neighbor"}})"},
      {R"({"inside":{"stopBy":"End"}})", std::string("unknown variant `End`, expected ") + kStopByExpect},
      {R"({"inside":{"stopBy":null}})", std::string("invalid type: null, expected ") + kStopByExpect},
      {R"({"inside":{"stopBy":["end"]}})", std::string("invalid type: sequence, expected ") + kStopByExpect},
      {R"({"inside":{"stopBy":1}})", std::string("invalid type: integer `1`, expected ") + kStopByExpect},
      {R"({"has":{"stopBy":{"Kind":"b"}}})", std::string("unknown field `Kind`, ") + kKeyList},
      {R"({"inside":{"field":3}})", "invalid type: integer `3`, expected a string"},
      {R"({"inside":{"kind":null}})", kMaybe},
      {R"({"inside":{"range":[[0,0]]}})", "invalid length 1, expected struct SerializableRange with 2 elements"},
      {R"({"inside":[]})", "invalid type: sequence, expected struct Relation"},
      {R"({"has":"x"})", R"(invalid type: string "x", expected struct Relation)"},
      // all, any, not.
      {R"({"all":[{"kind":"a"},{"pattern":"b"}],"any":[],"not":{"not":{"regex":"c"}}})",
       R"({"all":[{"kind":"a"},{"pattern":"b"}],"any":[],"not":{"not":{"regex":"c"}}})"},
      {R"({"all":[{"kind":"a"},null]})", "invalid type: null, expected struct SerializableRule"},
      {R"({"all":{"kind":"a"}})", "invalid type: map, expected a sequence"},
      {R"({"any":"x"})", R"(invalid type: string "x", expected a sequence)"},
      {R"({"any":[["a"]]})", R"({"any":[{"pattern":"a"}]})"},
      {R"({"not":"x"})", R"(invalid type: string "x", expected struct SerializableRule)"},
      {R"({"not":{"bad":1}})", std::string("unknown field `bad`, ") + kKeyList},
  };
  // The input is streamed with each failure so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(read_rule_text(c.input), c.expected) << c.input;
}

// When several keys are wrong, the first wrong one met in document order decides the error, and
// nested values are read at the place of their key.
TEST(RuleFromJson, DocumentOrderDecidesWhichErrorIsReported) {
  // For example, {"kind":1,"Pattern":"x"} reports the kind type error, while the reverse order
  // reports the unknown field.
  const std::vector<Case> cases = {
      {R"({"kind":1,"regex":2})", "invalid type: integer `1`, expected a string"},
      {R"({"regex":2,"kind":1})", "invalid type: integer `2`, expected a string"},
      {R"({"Pattern":"x","kind":1})", std::string("unknown field `Pattern`, ") + kKeyList},
      {R"({"kind":1,"Pattern":"x"})", "invalid type: integer `1`, expected a string"},
      {R"({"all":[{"kind":1},{"kind":2}]})", "invalid type: integer `1`, expected a string"},
      // stopBy and field are read before the relation's rule keys.
      {R"({"inside":{"regex":5,"stopBy":"bad"}})",
       std::string("unknown variant `bad`, expected ") + kStopByExpect},
      {R"({"inside":{"regex":5,"field":true}})", "invalid type: boolean `true`, expected a string"},
      {R"({"inside":{"kind":null,"stopBy":{"regex":7}}})", "invalid type: integer `7`, expected a string"},
      {R"({"inside":{"regex":5,"kind":6}})", "invalid type: integer `5`, expected a string"},
      // The relation is read when its key is met, before later keys.
      {R"({"has":{"stopBy":"x"},"kind":1})", std::string("unknown variant `x`, expected ") + kStopByExpect},
      {R"({"kind":1,"has":{"stopBy":"x"}})", "invalid type: integer `1`, expected a string"},
      // Values of an array form are read before its length is refused.
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14])", kNoPattern},
      {R"({"range":[[1,-2],[3,4],[5,6]]})", "invalid value: integer `-2`, expected u64"},
  };
  // Each case is checked separately so one mismatch does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(read_rule_text(c.input), c.expected) << c.input;
}

TEST(RuleFromJson, ArrayAndObjectFormsReadToEqualRecords) {
  // The range here mixes the object form with [line, column] arrays for its ends.
  auto object = rule_from_json(parse(R"({"pattern":"a","kind":"b","range":{"start":[1,2],"end":[3,4]}})"));
  auto array = rule_from_json(parse(R"(["a","b",null])"));
  // A null at an array position is refused just as a null rule key is, so ["a","b",null] gives no
  // record.
  ASSERT_FALSE(array.has_value());  // null refused in the array form too
  array = rule_from_json(parse(R"(["a","b"])"));
  ASSERT_TRUE(object && array);
  // The two records differ only in range, which the array form left out.
  EXPECT_NE(*object, *array);
  // Setting range to the same [1,2] to [3,4] pair shows the two forms read to equal records once
  // their keys match.
  array->range = SerializableRange{{1, 2}, {3, 4}};
  EXPECT_EQ(*object, *array);
  // Copies are deep: changing the copy leaves the original alone.
  auto nested = rule_from_json(parse(R"({"not":{"inside":{"kind":"k","stopBy":{"kind":"s"}}}})"));
  ASSERT_TRUE(nested);
  SerializableRule copy = *nested;
  EXPECT_EQ(copy, *nested);
  // The change reaches three levels down through not, inside and a Rule stopBy, so only a deep
  // copy leaves the original at "s".
  copy.not_rule->inside->stop_by.rule->kind = "t";
  EXPECT_EQ(*nested->not_rule->inside->stop_by.rule->kind, "s");
  EXPECT_NE(copy, *nested);
}

TEST(RuleMapFromJson, ReadsEveryEntryOrReportsTheFirstFailureWithoutItsKey) {
  // Entries are sorted through std::map so the output does not depend on the map's own order. Each
  // entry prints as key=picture; and an empty map gives "".
  auto read_map = [](const std::string& text) -> std::string {
    auto map = rule_map_from_json(parse(text));
    // Errors come back as the rule's own text, with no mention of the entry key, as the test name
    // says.
    if (!map) return map.error();
    std::map<std::string, std::string> sorted;
    for (const auto& [k, r] : *map) sorted[k] = json::to_string(rule_value(r));
    std::string out;
    for (const auto& [k, r] : sorted) out += k + "=" + r + ";";
    return out;
  };
  // Keys can be any text, such as "$B c". A repeated key keeps its last value, and the first bad
  // entry wins even when a later one, such as "B":5, is also bad.
  const std::vector<Case> cases = {
      {R"({"A":{"kind":"x"},"$B c":["p"]})", R"($B c={"pattern":"p"};A={"kind":"x"};)"},
      {R"({})", ""},
      {R"({"A":{"kind":"x"},"A":{"regex":"y"}})", R"(A={"regex":"y"};)"},
      {R"({"A":{"Kind":"x"}})", std::string("unknown field `Kind`, ") + kKeyList},
      {R"({"A":{"bad":1},"B":5})", std::string("unknown field `bad`, ") + kKeyList},
      {R"({"A":5})", "invalid type: integer `5`, expected struct SerializableRule"},
      {R"({"A":null})", "invalid type: null, expected struct SerializableRule"},
      {R"([])", "invalid type: sequence, expected a map"},
      {R"(null)", "invalid type: null, expected a map"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_map(c.input), c.expected) << c.input;
}

// The readers of single values, called directly: a null never gets the
// "Maybe" text here, since only a rule key gives that.
TEST(RuleValueReaders, ReadSingleValuesDirectly) {
  // A null given straight to the nthChild reader yields the untagged-enum text, not the Maybe
  // text.
  EXPECT_EQ(nth_child_from_content(json::Value()).error(), kNoNth);
  EXPECT_EQ(pattern_style_from_content(json::Value()).error(), kNoPattern);
  EXPECT_EQ(range_from_content(json::Value()).error(), "invalid type: null, expected struct SerializableRange");
  // A relation must be an object; unlike a rule, it has no array form.
  EXPECT_EQ(relation_from_json(parse(R"(["kind"])")).error(), "invalid type: sequence, expected struct Relation");
  EXPECT_EQ(stop_by_from_content(json::Value("end"))->kind, StopByValue::Kind::End);
  EXPECT_EQ(stop_by_from_content(json::Value("neighbor"))->kind, StopByValue::Kind::Neighbor);
  auto stop = stop_by_from_content(parse(R"(["p"])"));
  EXPECT_EQ(stop.error(), std::string("invalid type: sequence, expected ") + kStopByExpect);
  // Only the exact spellings "stopBy" and "field" are relation keys. Anything else, including
  // "Field", counts as a rule key and is then checked by the rule reader.
  EXPECT_EQ(relation_field_key("stopBy"), RelationKey::StopBy);
  EXPECT_EQ(relation_field_key("field"), RelationKey::Field);
  EXPECT_EQ(relation_field_key("Field"), RelationKey::Rule);
  EXPECT_EQ(*rule_field_id("nthChild"), RuleField::NthChild);
  // Rule key lookup is case-sensitive and fails with the same unknown-field text as a whole rule
  // read.
  EXPECT_EQ(rule_field_id("nthchild").error(), std::string("unknown field `nthchild`, ") + kKeyList);
  // The list reader stops at the first bad element. Here it is "b", since a bare string is neither
  // a rule object nor the array form.
  auto list = rule_list_from_json(parse(R"([{"kind":"a"},"b"])").as_array());
  EXPECT_EQ(list.error(), R"(invalid type: string "b", expected struct SerializableRule)");
  // An int built by code counts like one read from text.
  json::Value nth = json::Value::object();
  // The position is added as a code-built int, and it must read the same as the number 4 written
  // in JSON text.
  nth.add("position", json::Value(4));
  EXPECT_EQ(nth_child_from_content(nth)->position, NthChildSimple::of_number(4));
}

// Values built by code can nest far deeper than JSON text allows; reading
// them must neither overflow the stack nor accept unbounded depth.
json::Value nest(std::size_t levels, const std::string& key, bool in_array) {
  // Builds a value nested `levels` rule levels deep around {"kind":"k"}. levels 1 gives just that
  // object; levels 3 under "not" gives {"not":{"not":{"kind":"k"}}}.
  json::Value v = json::Value::object();
  v.add("kind", "k");
  // Counting starts at 1 because the innermost object is already one level.
  for (std::size_t i = 1; i < levels; ++i) {
    json::Value outer = json::Value::object();
    if (in_array) {
      json::Value list = json::Value::array();  // push_back: a braced list would copy
      // The value is moved, not copied, so building 100000 levels stays linear.
      list.push_back(std::move(v));
      outer.add(key, std::move(list));
    } else {
      outer.add(key, std::move(v));
    }
    v = std::move(outer);
  }
  return v;
}

TEST(RuleFromJson, BoundsNestingDepth) {
  const std::string too_deep = "recursion limit exceeded";
  // Each single-rule key is checked both at the bound and past it.
  for (const char* key : {"not", "inside", "has"}) {
    // Exactly kMaxRuleNesting levels must read successfully; the bound is inclusive.
    auto at_limit = rule_from_json(nest(kMaxRuleNesting, key, false));
    ASSERT_TRUE(at_limit.has_value()) << key << ": " << at_limit.error();
    SerializableRule copy = *at_limit;  // deep copy and compare stay within the bound
    EXPECT_EQ(copy, *at_limit);
    // One level more is already refused, with the recursion text rather than a stack overflow.
    EXPECT_EQ(rule_from_json(nest(kMaxRuleNesting + 1, key, false)).error(), too_deep) << key;
    // A value far past the bound must also fail cleanly; reading stops at the bound instead of
    // walking the whole chain.
    EXPECT_EQ(rule_from_json(nest(100000, key, false)).error(), too_deep) << key;
  }
  // Nesting through all lists counts one level per list element rule, so the same bound holds.
  EXPECT_TRUE(rule_from_json(nest(kMaxRuleNesting, "all", true)).has_value());
  EXPECT_EQ(rule_from_json(nest(100000, "any", true)).error(), too_deep);
  json::Value map = json::Value::object();
  map.add("A", nest(100000, "not", false));
  // The bound applies to map entries as well; the map reader passes the rule's error through
  // unchanged.
  EXPECT_EQ(rule_map_from_json(map).error(), too_deep);
  // Depth inside an nthChild's ofRule counts too; the untagged reader hides why.
  json::Value nth = json::Value::object();
  nth.add("position", 1);
  nth.add("ofRule", nest(100000, "not", false));
  json::Value rule = json::Value::object();
  rule.add("nthChild", std::move(nth));
  EXPECT_EQ(rule_from_json(rule).error(), kNoNth);
  // stopBy rules nest as well.
  json::Value stop = nest(2, "not", false);
  // Each round wraps the current value as {"has":{"stopBy":value}}, so depth grows on every round
  // and reaches far past the bound after 100000 rounds.
  for (int i = 0; i < 100000; ++i) {
    json::Value relation = json::Value::object();
    relation.add("stopBy", std::move(stop));
    stop = json::Value::object();
    stop.add("has", std::move(relation));
  }
  // The depth error surfaces through the stopBy reader and is not swapped for a stopBy type error.
  EXPECT_EQ(rule_from_json(stop).error(), too_deep);
}

}  // namespace
}  // namespace syntria
