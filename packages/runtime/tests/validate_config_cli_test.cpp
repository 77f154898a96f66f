// validate_config through the built executable: every message, and the
// order in which the checks meet problems.
#include <gtest/gtest.h>

#include "cli_support.h"

namespace {

using namespace cli_test;

// Each pair is a request and its exact answer. Members other than rule, in the config or inside
// the rule, are ignored whatever their value. A config that is not an object, or an object without
// rule, gets the same message. A rule that is present but not an object gets a type error naming
// RuleConfig, and a member of the wrong type names the expected type.
TEST(ValidateConfigCli, ConfigAndRule) {
  // In the last pair rule appears twice. The first value's bad kind is never checked; only the
  // second, empty rule is validated.
  expect_answers({
      {R"j({"id":"v","command":"validate_config","language":"js","config":{"rule":{"pattern":"foo($A)"}}})j",
       R"j({"id":"v","status":"success","data":{"valid":true}})j"},
      {R"j({"command":"validate_config","language":"js","config":{"rule":{},"other":1}})j",
       R"j({"status":"success","data":{"valid":true}})j"},
      {R"j({"command":"validate_config","language":"js","config":{"rule":{"unknown":[1],"kind":"identifier"}}})j",
       R"j({"status":"success","data":{"valid":true}})j"},
      // The language comes first, then the rule member.
      {R"j({"command":"validate_config","language":"jss","config":[]})j",
       R"j({"status":"error","message":"Unsupported language: jss"})j"},
      {R"j({"command":"validate_config","language":"js","config":[]})j",
       R"j({"status":"error","message":"Config must include a 'rule' field"})j"},
      {R"j({"command":"validate_config","language":"js","config":"rule"})j",
       R"j({"status":"error","message":"Config must include a 'rule' field"})j"},
      {R"j({"command":"validate_config","language":"js","config":null})j",
       R"j({"status":"error","message":"Config must include a 'rule' field"})j"},
      {R"j({"command":"validate_config","language":"js","config":{"constraints":{}}})j",
       R"j({"status":"error","message":"Config must include a 'rule' field"})j"},
      // A null rule is present, and not a RuleConfig.
      {R"j({"command":"validate_config","language":"js","config":{"rule":null}})j",
       R"j({"status":"error","message":"invalid type: null, expected struct RuleConfig"})j"},
      {R"j({"command":"validate_config","language":"js","config":{"rule":"x"}})j",
       R"j({"status":"error","message":"invalid type: string \"x\", expected struct RuleConfig"})j"},
      {R"j({"command":"validate_config","language":"js","config":{"rule":{"pattern":1}}})j",
       R"j({"status":"error","message":"invalid type: integer `1`, expected a string"})j"},
      // Of a repeated key the last value counts.
      {R"j({"command":"validate_config","language":"js","config":{"rule":{"kind":"nope"},"rule":{}}})j",
       R"j({"status":"success","data":{"valid":true}})j"},
  });
}

// Pattern errors quote the pattern as sent, then the parser's message, then the preprocessed
// source, in which the "$" markers have been replaced. A kind of ERROR passes for "c#" and also
// for "cmake", which fails as soon as a pattern must be parsed.
TEST(ValidateConfigCli, PatternKindAndRegex) {
  // A kind on the node itself is reported before the two-node pattern inside any. all is checked
  // before not, so the bad kind under all wins over the pattern under not. Regex errors quote the
  // source and then the regex library's message.
  expect_answers({
      // The pattern as written outside, as preprocessed inside.
      {R"j({"command":"validate_config","language":"rust","config":{"rule":{"pattern":"let $A = 1; let $B = 2;"}}})j",
       "{\"status\":\"error\",\"message\":\"Invalid pattern 'let $A = 1; let $B = 2;': Multiple AST nodes are "
       "detected. Please check the pattern source `let \xC2\xB5" "A = 1; let \xC2\xB5" "B = 2;`.\"}"},
      {R"j({"command":"validate_config","language":"js","config":{"rule":{"pattern":""}}})j",
       R"j({"status":"error","message":"Invalid pattern '': No AST root is detected. Please check the pattern source ``."})j"},
      {R"j({"command":"validate_config","language":"cmake","config":{"rule":{"pattern":"x()"}}})j",
       R"j({"status":"error","message":"Invalid pattern 'x()': Fails to parse the pattern query: `incompatible `Language` is assigned to a `Parser`.`"})j"},
      {R"j({"command":"validate_config","language":"js","config":{"rule":{"kind":"+"}}})j",
       R"j({"status":"error","message":"Invalid node kind '+' for language JavaScript"})j"},
      {R"j({"command":"validate_config","language":"c#","config":{"rule":{"kind":"ERROR"}}})j",
       R"j({"status":"success","data":{"valid":true}})j"},
      {R"j({"command":"validate_config","language":"cmake","config":{"rule":{"kind":"ERROR"}}})j",
       R"j({"status":"success","data":{"valid":true}})j"},
      {R"j({"command":"validate_config","language":"js","config":{"rule":{"regex":"("}}})j",
       R"j({"status":"error","message":"Invalid regex '(': missing ): ("})j"},
      // A node's own checks before its nested rules; all before not.
      {R"j({"command":"validate_config","language":"js","config":{"rule":{"any":[{"pattern":"a; b"}],"kind":"nope"}}})j",
       R"j({"status":"error","message":"Invalid node kind 'nope' for language JavaScript"})j"},
      {R"j({"command":"validate_config","language":"js","config":{"rule":{"not":{"pattern":"a; b"},"all":[{"kind":"nope"}]}}})j",
       R"j({"status":"error","message":"Invalid node kind 'nope' for language JavaScript"})j"},
      {R"j({"command":"validate_config","language":"js","config":{"rule":{"has":{"regex":"[z-a]"}}}})j",
       R"j({"status":"error","message":"Invalid regex '[z-a]': invalid character class range: z-a"})j"},
  });
}

TEST(ValidateConfigCli, Constraints) {
  // A rule whose pattern declares the metavariables A and ARGS; each request appends its
  // constraints member to it.
  const std::string rule = R"j("rule":{"pattern":"foo($A, $$$ARGS)"})j";
  auto request = [&rule](const std::string& constraints) {
    return R"j({"command":"validate_config","language":"js","config":{)j" + rule + constraints + "}}";
  };
  const std::string undefined_b =
      R"j({"status":"error","message":"Constraint 'B' references undefined meta-variable. Available: {\"A\", \"ARGS\"}"})j";
  const std::string valid = R"j({"status":"success","data":{"valid":true}})j";
  const std::string not_object = R"j({"status":"error","message":"Constraints must be an object"})j";
  const std::string kind_not_text = R"j({"status":"error","message":"Constraint 'A' kind must be a string"})j";
  // An absent constraints member or an empty object is valid, but [] and null are not objects.
  // Keys must name a metavariable without its "$". A bad regex is reported, yet a numeric regex,
  // an unknown kind name and a non-object value for ARGS all pass. Only a kind that is not a
  // string fails a type check.
  const std::vector<std::string> requests = {
      request(""),
      request(R"j(,"constraints":{})j"),
      request(R"j(,"constraints":[])j"),
      request(R"j(,"constraints":null)j"),
      request(R"j(,"constraints":{"B":{}})j"),
      request(R"j(,"constraints":{"$A":{}})j"),
      request(R"j(,"constraints":{"A":{"regex":"("}})j"),
      request(R"j(,"constraints":{"A":{"regex":5,"kind":"no_such_kind"},"ARGS":1})j"),
      request(R"j(,"constraints":{"A":{"kind":5}})j"),
      // Keys in the order of the request text.
      request(R"j(,"constraints":{"A":{"kind":5},"B":{}})j"),
      request(R"j(,"constraints":{"B":{},"A":{"kind":5}})j"),
      // Names come from patterns under relations; not from matches.
      R"j({"command":"validate_config","language":"js","config":{"rule":{"kind":"call_expression","has":{"pattern":"$X"}},"constraints":{"X":{}}}})j",
      R"j({"command":"validate_config","language":"js","config":{"rule":{"matches":"u"},"constraints":{"X":{}}}})j",
      // The rule's own checks come before the constraints.
      R"j({"command":"validate_config","language":"js","config":{"rule":{"kind":"nope"},"constraints":[]}})j",
  };
  // When several keys fail, the first in the request text is reported. A pattern under has
  // contributes X, while matches contributes no names, so the list is empty.
  const std::vector<std::string> answers = {
      valid,
      valid,
      not_object,
      not_object,
      undefined_b,
      R"j({"status":"error","message":"Constraint '$A' references undefined meta-variable. Available: {\"A\", \"ARGS\"}"})j",
      R"j({"status":"error","message":"Invalid regex in constraint 'A': missing ): ("})j",
      valid,
      kind_not_text,
      kind_not_text,
      undefined_b,
      valid,
      R"j({"status":"error","message":"Constraint 'X' references undefined meta-variable. Available: {}"})j",
      R"j({"status":"error","message":"Invalid node kind 'nope' for language JavaScript"})j",
  };
  // Requests and answers are paired by index, so a missing answer would shift every later pair.
  ASSERT_EQ(requests.size(), answers.size());
  std::vector<Exchange> rows;
  // The c_str() pointers stay valid only while requests and answers are unchanged, which holds
  // until expect_answers returns.
  for (std::size_t i = 0; i < requests.size(); ++i) rows.push_back({requests[i].c_str(), answers[i].c_str()});
  expect_answers(rows);
}

}  // namespace
