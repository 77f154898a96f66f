// Transform documents: call texts cut and typed, the object form, and the
// compilation of a transform map into an ordered list of steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "syntria-config/transform/mod.h"
#include "syntria-config/transform/parse.h"

namespace syntria {
namespace {

// Indexed by the integer value of TransformError::Kind in the error picture below. The names
// therefore have to stay in the same order as the enum's kinds, or every error picture prints the
// wrong name.
constexpr std::string_view kErrorKindNames[] = {
    "MalformedCall",   "UnknownTransform", "UnknownArgument", "MissingArgument",
    "InvalidArgument", "CyclicDependency", "NameConflict",    "InvalidSource"};

// Renders an error as its kind name, a space and the detail, e.g. "UnknownArgument StartChar". A
// missing argument is reported by its field name, not by the key written in the call, so a missing
// toCase shows as "MissingArgument to_case".
std::string picture(const TransformError& e) {
  std::string out(kErrorKindNames[static_cast<int>(e.kind)]);
  // The reader's own messages are not part of the contract.
  if (e.kind != TransformError::Kind::InvalidArgument) out += " " + e.detail;
  return out;
}

// Formats an optional for a picture. An absent value gives "-", a string is wrapped in single
// quotes, and anything else goes through std::to_string. An absent joinBy therefore shows as "-"
// while an empty one shows as "''".
template <class T>
std::string opt(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_same_v<T, std::string>) return "'" + *v + "'";
  else return std::to_string(*v);
}

// A compact, complete picture of a record: kind, source and parameters.
std::string picture(const TransformRecord& r) {
  std::string out;
  // Dispatches on the alternative held by r.kind. The final branch uses std::get without a check,
  // so a record holding anything other than the three alternatives tested first or RewriteParams
  // would throw std::bad_variant_access instead of printing.
  if (auto* s = std::get_if<SubstringParams>(&r.kind)) {
    out = "substring " + r.source + " " + opt(s->start_char) + " " + opt(s->end_char);
  } else if (auto* p = std::get_if<ReplaceParams>(&r.kind)) {
    // Both texts are printed inside single quotes without escaping, so "by=''" pictures as
    // "replace $A 'x' ''".
    out = "replace " + r.source + " '" + p->replace + "' '" + p->by + "'";
  } else if (auto* c = std::get_if<ConvertParams>(&r.kind)) {
    // The case name comes from kStringCaseNames indexed by the enum value. It matches the spelling
    // a call text uses, so "toCase=camelCase" pictures as "camelCase".
    out = "convert " + r.source + " " + std::string(kStringCaseNames[static_cast<int>(c->to_case)]);
    // An absent separator list prints nothing, while a present empty one prints " []". This keeps
    // "separatedBy=[]" and a call without separatedBy apart in the expected strings.
    if (c->separated_by) {
      out += " [";
      // Separator names are joined by commas without spaces, so "separatedBy=[dash, underscore]"
      // pictures as "[dash,underscore]".
      for (std::size_t i = 0; i < c->separated_by->size(); ++i)
        out += (i ? "," : "") + std::string(kSeparatorNames[static_cast<int>((*c->separated_by)[i])]);
      out += "]";
    }
  } else {
    // Only RewriteParams is left here. Rewriter names are joined by commas and the optional joinBy
    // goes through opt, so "rewrite($A, rewriters=[])" pictures as "rewrite $A [] -".
    auto& w = std::get<RewriteParams>(r.kind);
    out = "rewrite " + r.source + " [";
    for (std::size_t i = 0; i < w.rewriters.size(); ++i) out += (i ? "," : "") + w.rewriters[i];
    out += "] " + opt(w.join_by);
  }
  return out;
}

// Parses one call text and returns either the record's picture or the error's picture, so each
// table row compares a single string whatever the outcome.
std::string call_picture(std::string_view text) {
  auto r = parse_transform_call(text);
  return r ? picture(*r) : picture(r.error());
}

// One table row: the text fed to the code under test and the picture it must produce.
struct Case {
  std::string input;
  std::string expected;
};

TEST(ParseTransformCall, CutsCallTextsByteExactly) {
  // A trailing run of closing parentheses is dropped before the arguments are read, so "by=g())"
  // keeps only "g(", while a quoted "'g()'" survives whole. An argument list that ends right after
  // the source comma yields a record with no bounds, pictured as "- -".
  const std::vector<Case> cases = {
      {"substring($A, startChar=1, endChar=-1)", "substring $A 1 -1"},
      {"  substring ( $A , startChar = 1 )  ", "substring $A 1 -"},
      // A source needs a comma after it; the arguments may then be empty.
      {"substring($A)", "MalformedCall substring($A)"},
      {"substring($A,)", "substring $A - -"},
      {"substring($A, )", "substring $A - -"},
      // Closing parentheses at the end: optional, and all of them go.
      {"substring($A, startChar=1", "substring $A 1 -"},
      {"substring($A, startChar=1))", "substring $A 1 -"},
      {"replace($A, replace=f(x), by=g)", "replace $A 'f(x)' 'g'"},
      {"replace($A, replace=x, by=g())", "replace $A 'x' 'g('"},
      {"replace($A, replace=x, by='g()')", "replace $A 'x' 'g()'"},
      // Quotes and brackets keep commas; no escapes, no nesting.
      {"replace($A, replace='a,b', by='c')", "replace $A 'a,b' 'c'"},
      {"replace($A, replace=\"a,b\", by=\"\\t\")", "replace $A 'a,b' '\t'"},
      {"replace($A, replace=a,b, by=c)", "UnknownArgument b, by"},
      {"replace($A, replace=\"x, by=y)", "MalformedCall replace($A, replace=\"x, by=y)"},
      {"convert($A, toCase=camelCase, separatedBy=[dash, underscore])", "convert $A camelCase [dash,underscore]"},
      {"convert($A, toCase=camelCase, separatedBy=[dash", "MalformedCall convert($A, toCase=camelCase, separatedBy=[dash"},
      // Text after a closing quote begins the next key.
      {"replace($A, replace='x'junk, by=y)", "UnknownArgument junk, by"},
      {"replace($A, replace='x' ,, by=y)", "replace $A 'x' 'y'"},
      // White space before a comma stays in an unquoted value (and YAML
      // drops it again).
      {"substring($A, startChar=2 , endChar=3)", "substring $A 2 3"},
      // Repeated keys: the last value wins, every key is checked.
      {"substring($A, startChar=1, startChar=2)", "substring $A 2 -"},
      {"substring($A, endChar=1, StartChar=2)", "UnknownArgument StartChar"},
      // Source: trimmed plain text, never YAML.
      {"substring( 'x' , startChar=1)", "substring 'x' 1 -"},
      {"substring(, startChar=1)", "substring  1 -"},
      {"rewrite($A, rewriters=[r1, 'r2'], joinBy=', ')", "rewrite $A [r1,r2] ', '"},
      {"rewrite($A, rewriters=[])", "rewrite $A [] -"},
      // Unicode white space is trimmed too (U+3000, U+00A0).
      {"\u3000substring(\u00a0$A\u00a0, startChar=1)\u3000", "substring $A 1 -"},
  };
  // Streaming the input into the assertion labels any failing row with the call text that produced
  // it.
  for (const auto& c : cases) EXPECT_EQ(call_picture(c.input), c.expected) << c.input;
}

TEST(ParseTransformCall, ReportsTheFirstErrorInItsOrder) {
  // Details differ by kind. UnknownTransform and UnknownArgument quote the text as written, while
  // MissingArgument names the field. Name lookup is case-sensitive, so "Substring" is unknown even
  // though "substring" exists.
  const std::vector<Case> cases = {
      {"substring", "MalformedCall substring"},
      {"substring $A, startChar=1", "MalformedCall substring $A, startChar=1"},
      // Arguments are cut before the name is looked up.
      {"foo($A, x)", "MalformedCall foo($A, x)"},
      {"foo($A, x=1)", "UnknownTransform foo"},
      {"Substring($A, startChar=1)", "UnknownTransform Substring"},
      {"substring($A, StartChar=1)", "UnknownArgument StartChar"},
      {"convert($A, to_case=camelCase)", "UnknownArgument to_case"},
      // Unknown arguments before missing ones, missing ones before values.
      {"convert($A, separatedBy=[dash], x=1)", "UnknownArgument x"},
      {"convert($A, separatedBy=[dash])", "MissingArgument to_case"},
      {"replace($A, by=x)", "MissingArgument replace"},
      {"replace($A, replace=x)", "MissingArgument by"},
      {"replace($A, replace=[x], by=)", "InvalidArgument"},
      {"rewrite($A, joinBy=x)", "MissingArgument rewriters"},
      {"substring($A, startChar=x, endChar=1)", "InvalidArgument"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_picture(c.input), c.expected) << c.input;
}

// Each value is one YAML document typed by its argument.
TEST(ParseTransformCall, TypesArgumentValuesAsYamlScalars) {
  // Values are typed as a 32-bit integer. "0x10", "0o17" and "0b101" give 16, 15 and 5, and the
  // limits -2147483648 and 2147483647 pass while 2147483648 fails. Quoted, null, leading-zero,
  // float, upper-case-prefix and list values are refused, unless a tag such as "!!int '7'" forces
  // the integer type.
  const std::vector<Case> cases = {
      {"startChar=0x10", "substring $A 16 -"},
      {"startChar=0o17", "substring $A 15 -"},
      {"startChar=0b101", "substring $A 5 -"},
      {"startChar=-0x10", "substring $A -16 -"},
      {"startChar=+3", "substring $A 3 -"},
      {"startChar=0", "substring $A 0 -"},
      {"startChar=-2147483648", "substring $A -2147483648 -"},
      {"startChar=2147483647", "substring $A 2147483647 -"},
      {"startChar=2147483648", "InvalidArgument"},
      {"startChar='1'", "InvalidArgument"},
      {"startChar=\"1\"", "InvalidArgument"},
      {"startChar=null", "InvalidArgument"},
      {"startChar=~", "InvalidArgument"},
      {"startChar=01", "InvalidArgument"},
      {"startChar=007", "InvalidArgument"},
      {"startChar=1.0", "InvalidArgument"},
      {"startChar=0X10", "InvalidArgument"},
      {"startChar=[1]", "InvalidArgument"},
      {"startChar=!!int '7'", "substring $A 7 -"},
      {"startChar=1\n---\n2", "InvalidArgument"},
      {"startChar=# only a comment", "InvalidArgument"},
  };
  // Each row holds only the argument text. It is wrapped into a substring call with source $A, so
  // every expected success picture starts with "substring $A".
  for (const auto& c : cases) {
    std::string call = "substring($A, " + c.input + ")";
    EXPECT_EQ(call_picture(call), c.expected) << call;
  }

  // String arguments take the scalar's text, so by=null gives 'null' and by='' gives an empty
  // string, yet a bare "by=" is refused. A local tag such as "!camelCase" with no content names
  // the case itself, but any content after it, even an empty quoted string, is refused.
  const std::vector<Case> others = {
      {"replace($A, replace=x, by='')", "replace $A 'x' ''"},
      {"replace($A, replace=x, by=)", "InvalidArgument"},
      {"replace($A, replace=x, by=null)", "replace $A 'x' 'null'"},
      {"replace($A, replace=x, by=!tag y)", "replace $A 'x' 'y'"},
      {"replace($A, replace=x, by={a: b})", "InvalidArgument"},
      // Texts YAML does not take: control characters, ill-formed UTF-8.
      {"replace($A, replace=x, by=a\x01" "b)", "InvalidArgument"},
      {"replace($A, replace=x, by=a\xff" "b)", "InvalidArgument"},
      {"replace($A, replace=x, by=\"\\u00e9\\n\")", "replace $A 'x' '\u00e9\n'"},
      {"rewrite($A, rewriters=[r], joinBy=null)", "rewrite $A [r] 'null'"},
      {"rewrite($A, rewriters=[r], joinBy=', ')", "rewrite $A [r] ', '"},
      {"rewrite($A, rewriters=r)", "InvalidArgument"},
      // Brackets do not nest: the first "]" ends the value.
      {"rewrite($A, rewriters=[[r]])", "MalformedCall rewrite($A, rewriters=[[r]])"},
      {"rewrite($A, rewriters=[{a: b}])", "InvalidArgument"},
      {"rewrite($A, rewriters=[*a])", "InvalidArgument"},
      {"convert($A, toCase='camelCase')", "convert $A camelCase"},
      {"convert($A, toCase=\"snakeCase\")", "convert $A snakeCase"},
      {"convert($A, toCase=!camelCase)", "convert $A camelCase"},
      {"convert($A, toCase=!camelCase x)", "InvalidArgument"},
      {"convert($A, toCase=!camelCase '')", "InvalidArgument"},
      {"convert($A, toCase=!camelCase \"\")", "InvalidArgument"},
      {"convert($A, toCase=!camelCase   )", "convert $A camelCase"},
      {"convert($A, toCase=camelCase, separatedBy=[!dash ''])", "InvalidArgument"},
      {"convert($A, toCase=camelCase, separatedBy=[!dash \"\", dot])", "InvalidArgument"},
      {"convert($A, toCase=!CamelCase)", "InvalidArgument"},
      {"convert($A, toCase=CamelCase)", "InvalidArgument"},
      {"convert($A, toCase=[camelCase])", "InvalidArgument"},
      {"convert($A, toCase=camelCase, separatedBy=[])", "convert $A camelCase []"},
      {"convert($A, toCase=camelCase, separatedBy=[!dash, 'dot'])", "convert $A camelCase [dash,dot]"},
      {"convert($A, toCase=camelCase, separatedBy=[Dash])", "InvalidArgument"},
      {"convert($A, toCase=camelCase, separatedBy=dash)", "InvalidArgument"},
      // An empty plain scalar is the empty list.
      {"convert($A, toCase=camelCase, separatedBy=---)", "convert $A camelCase []"},
      {"rewrite($A, rewriters=!seq)", "rewrite $A [] -"},
      {"convert($A, toCase=camelCase, separatedBy='')", "InvalidArgument"},
  };
  for (const auto& c : others) EXPECT_EQ(call_picture(c.input), c.expected) << c.input;
}

// Values nested a million levels deep are refused quickly, without
// exhausting the stack or spending time in proportion to depth squared.
TEST(ParseTransformCall, RefusesDeeplyNestedValues) {
  // Builds one million copies of an opening token. With "[", the first "]" still closes the value,
  // so the YAML reader receives a million nested flow sequences.
  auto deep = [](std::string_view open) {
    std::string text;
    for (int i = 0; i < 1000000; ++i) text += open;
    return text;
  };
  // The three rows cover flow sequences, flow mappings and block sequences ("- - - x"), and each
  // must come back as InvalidArgument.
  EXPECT_EQ(call_picture("convert($A, toCase=camelCase, separatedBy=" + deep("[") + "])"), "InvalidArgument");
  EXPECT_EQ(call_picture("replace($A, replace=" + deep("{") + "x, by=y)"), "InvalidArgument");
  EXPECT_EQ(call_picture("replace($A, replace=" + deep("- ") + "x, by=y)"), "InvalidArgument");
}

// A call with a hundred thousand arguments is cut in one pass.
TEST(ParseTransformCall, CutsVeryLongCalls) {
  // Every repeat sets startChar again, with spaces around "=", and the last one wins. The final i
  // is 99999, and 99999 % 7 is 4, giving "substring $A 4 -".
  std::string call = "substring($A";
  for (int i = 0; i < 100000; ++i) call += ",  startChar = " + std::to_string(i % 7);
  EXPECT_EQ(call_picture(call + ")"), "substring $A 4 -");
}

// Reads a JSON document into a transform map and pictures each entry as "name: call <text>" while
// it is still an unparsed call, or as its record picture otherwise. Entries are separated by "; "
// in map order, and a reading error is returned as its message.
std::string map_picture(const std::string& json_text) {
  auto value = json::parse(json_text);
  // Every table input is meant to be valid JSON, so a parse failure fails the test here and
  // returns an empty picture instead of reading on.
  EXPECT_TRUE(value.has_value()) << json_text;
  if (!value) return "";
  auto map = transforms_from_json(*value);
  if (!map) return map.error();
  std::string out;
  for (const auto& [name, t] : *map) {
    out += out.empty() ? "" : "; ";
    out += name + ": " + (t.call_text() ? "call " + *t.call_text() : picture(std::get<TransformRecord>(t.value)));
  }
  return out;
}

TEST(TransformsFromJson, ReadsBothFormsInDocumentOrder) {
  // The single message seen for every value that fits neither the call-text form nor any object
  // form. The rows expecting it differ only in why they fail.
  const std::string kNoVariant = "data did not match any variant of untagged enum Transformation";
  // The object form takes one lower-case key naming the kind. Its value is either a map of named
  // fields or a positional array holding one element per field, so ["$A",1] fails for substring.
  // In the map form, unknown fields such as "extra" are ignored and null means absent. A case or
  // separator is a bare name or a one-name map whose value is null.
  const std::vector<Case> cases = {
      {R"j({"Z":"substring($A, startChar=1, endChar=-1)","A":{"substring":{"source":"$A","startChar":1,"endChar":-1}}})j",
       "Z: call substring($A, startChar=1, endChar=-1); A: substring $A 1 -1"},
      // Call texts are not parsed while reading.
      {R"j({"A":"nonsense"})j", "A: call nonsense"},
      {R"j({"A":{"replace":{"source":"$A","replace":"a","by":"b","extra":5}}})j", "A: replace $A 'a' 'b'"},
      {R"j({"A":{"replace":["$A","a","b"]}})j", "A: replace $A 'a' 'b'"},
      {R"j({"A":{"substring":["$A",null,2]}})j", "A: substring $A - 2"},
      {R"j({"A":{"substring":{"source":"$A","startChar":null}}})j", "A: substring $A - -"},
      {R"j({"A":{"convert":{"source":"$A","toCase":{"snakeCase":null},"separatedBy":["dash",{"dot":null}]}}})j",
       "A: convert $A snakeCase [dash,dot]"},
      {R"j({"A":{"rewrite":{"source":"$$$B","rewriters":["x"],"joinBy":", "}}})j", "A: rewrite $$$B [x] ', '"},
      // The source is kept as written (checked when compiled).
      {R"j({"A":{"substring":{"source":" $A"}}})j", "A: substring  $A - -"},
      // A repeated name keeps its first place and its last value.
      {R"j({"A":"a(","B":"b(","A":"c("})j", "A: call c(; B: call b("},
      {R"j({})j", ""},
      {R"j([])j", "invalid type: sequence, expected a map"},
      {R"j("x")j", "invalid type: string \"x\", expected a map"},
      {R"j({"A":5})j", kNoVariant},
      {R"j({"A":{}})j", kNoVariant},
      {R"j({"A":{"substring":{"source":"$A"},"replace":{"source":"$A","replace":"a","by":"b"}}})j", kNoVariant},
      {R"j({"A":{"Substring":{"source":"$A"}}})j", kNoVariant},
      {R"j({"A":{"substring":{"startChar":1}}})j", kNoVariant},
      {R"j({"A":{"substring":{"source":null}}})j", kNoVariant},
      {R"j({"A":{"substring":{"source":"$A","startChar":2147483648}}})j", kNoVariant},
      {R"j({"A":{"substring":{"source":"$A","startChar":1.0}}})j", kNoVariant},
      {R"j({"A":{"substring":["$A",1]}})j", kNoVariant},
      {R"j({"A":{"replace":{"source":"$A","replace":"a"}}})j", kNoVariant},
      {R"j({"A":{"convert":{"source":"$A","toCase":"CamelCase"}}})j", kNoVariant},
      {R"j({"A":{"convert":{"source":"$A","toCase":{"camelCase":1}}}})j", kNoVariant},
      {R"j({"A":{"rewrite":{"source":"$A","rewriters":[1]}}})j", kNoVariant},
      // Every member is read, also one later replaced by a good value.
      {R"j({"A":5,"A":"x("})j", kNoVariant},
  };
  for (const auto& c : cases) EXPECT_EQ(map_picture(c.input), c.expected) << c.input;
}

// The names of the compiled steps in order, or the error.
std::string compile_picture(const std::string& json_text, Language language = Language::JavaScript) {
  auto value = json::parse(json_text);
  EXPECT_TRUE(value.has_value()) << json_text;
  if (!value) return "";
  auto map = transforms_from_json(*value);
  // Unlike map_picture, reading must succeed here, since these rows test compilation, where call
  // texts are first parsed and sources checked.
  EXPECT_TRUE(map.has_value()) << json_text;
  if (!map) return "";
  auto steps = compile_transforms(*map, language);
  // Compilation errors, including call errors found only at this stage, print through the same
  // error picture, e.g. "MalformedCall substring($A)".
  if (!steps) return picture(steps.error());
  std::string out;
  // Step names are joined by single spaces in the order compile_transforms returns them.
  for (const auto& s : *steps) out += (out.empty() ? "" : " ") + s.name;
  return out;
}

TEST(CompileTransforms, OrdersStepsAfterTheStepsTheyRead) {
  // A source naming another transform puts that transform first. Sources naming nothing in the
  // map, such as $X, add no edge. In "C B A D", the chain C, B, A is pulled forward and the
  // independent D follows it. In every cyclic row the reported name is A. Sources "$_", "$_X",
  // "$$$", "$$$_X", "x", "" and " $A" are refused with the source as detail.
  const std::vector<Case> cases = {
      {R"j({"A":"substring($B,)","B":"substring($X,)"})j", "B A"},
      {R"j({"A":"substring($B,)","B":"substring($C,)","C":"substring($X,)","D":"substring($X,)"})j", "C B A D"},
      {R"j({"D":"substring($X,)","A":"substring($D,)","B":"substring($A,)"})j", "D A B"},
      {R"j({"A":"substring($B,)","B":"substring($A,)"})j", "CyclicDependency A"},
      {R"j({"A":"substring($A,)"})j", "CyclicDependency A"},
      {R"j({"X":"substring($Y,)","A":"substring($B,)","B":"substring($C,)","C":"substring($A,)"})j",
       "CyclicDependency A"},
      // Sources: every naming meta-variable form, and none that captures nothing.
      {R"j({"A":"substring($$$ARGS,)","B":"substring($$C,)"})j", "A B"},
      {R"j({"A":"substring($_,)"})j", "InvalidSource $_"},
      {R"j({"A":"substring($_X,)"})j", "InvalidSource $_X"},
      {R"j({"A":"substring($$$,)"})j", "InvalidSource $$$"},
      {R"j({"A":"substring($$$_X,)"})j", "InvalidSource $$$_X"},
      {R"j({"A":"substring(x,)"})j", "InvalidSource x"},
      {R"j({"A":"substring(, startChar=1)"})j", "InvalidSource "},
      {R"j({"A":{"substring":{"source":" $A"}}})j", "InvalidSource  $A"},
      {R"j({"A":"substring($A)"})j", "MalformedCall substring($A)"},
      {R"j({})j", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_picture(c.input), c.expected) << c.input;
}

TEST(CompileTransforms, CallAndObjectFormsGiveTheSameStep) {
  // The same substring is written in call form (A) and object form (C). Both read $B, which is not
  // a transform name, so neither orders the other.
  auto value = json::parse(R"j({"A":"substring($B, startChar=1, endChar=-1)",)j"
                           R"j("C":{"substring":{"source":"$B","startChar":1,"endChar":-1}}})j");
  ASSERT_TRUE(value.has_value());
  auto map = transforms_from_json(*value);
  ASSERT_TRUE(map.has_value());
  auto steps = compile_transforms(*map, Language::Rust);
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), 2u);
  // "$B" compiles to the capture spec for B. The two steps have different names, so only kind and
  // source are compared between the forms.
  EXPECT_EQ((*steps)[0].source, MetaVarSpec::capture("B", true));
  EXPECT_EQ((*steps)[0].kind, (*steps)[1].kind);
  EXPECT_EQ((*steps)[0].source, (*steps)[1].source);
}

// Sources are read with the language's substitute character, so "$" works
// in every language, also where the grammar replaces it (Cpp: U+10000).
TEST(CompileTransforms, ReadsSourcesInEveryLanguage) {
  // Neither B nor D names a transform, so no edge exists and the expected order is plain map
  // order, "A C", in each language.
  for (Language language : all_languages()) {
    EXPECT_EQ(compile_picture(R"j({"A":"substring($$$B,)","C":"substring($D,)"})j", language), "A C")
        << language_display_name(language);
  }
}

// A chain of a hundred thousand steps is ordered without deep recursion.
TEST(CompileTransforms, OrdersVeryLongChains) {
  // Builds the map directly as name and record pairs. Each Ti reads $T(i+1), and the last entry,
  // T99999, reads $X. So T99999 depends on nothing and must come first, and T0 must come last.
  TransformMap map;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    std::string source = i + 1 < n ? "$T" + std::to_string(i + 1) : "$X";
    map.emplace_back("T" + std::to_string(i), Transformation::record({source, SubstringParams{}}));
  }
  auto steps = compile_transforms(map, Language::Python);
  ASSERT_TRUE(steps.has_value());
  ASSERT_EQ(steps->size(), static_cast<std::size_t>(n));
  EXPECT_EQ(steps->front().name, "T99999");
  EXPECT_EQ(steps->back().name, "T0");
  // Pointing T99999 at $T0 closes one cycle through all 100000 entries, which must be reported as
  // CyclicDependency.
  map.back().second = Transformation::record({"$T0", SubstringParams{}});
  auto cyclic = compile_transforms(map, Language::Python);
  ASSERT_FALSE(cyclic.has_value());
  EXPECT_EQ(cyclic.error().kind, TransformError::Kind::CyclicDependency);
}

}  // namespace
}  // namespace syntria
