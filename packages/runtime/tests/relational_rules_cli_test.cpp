// The node a relational rule reports, end to end: the built executable
// answers rule searches and scripts over one small file, for the four
// relations at the top of a rule document, through a utility, as an
// nthChild's ofRule and through a script's findByRule and findAllByRule.
// A relation reports the node it was tried at, so each answer lists the
// nodes that have the relation, each once. Every exchange is followed by
// a request that must still be answered.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "json/writer.h"

namespace {

using cli_support::TempDir;

std::string quoted(const std::string& text) {
  std::string out;
  syntria::json::write_string(text, out);
  return out;
}

// The file searched, and the record of each of its nodes, by a short name:
// the program, the statement, the call, f, the arguments, their
// punctuation and a and b.
constexpr const char* kCode = "f(a, b);\n";

std::string record(const std::string& text, int l1, int c1, int l2, int c2, const std::string& fingerprint) {
  auto pos = [](int l, int c) {
    return R"({"line":)" + std::to_string(l) + R"(,"column":)" + std::to_string(c) + "}";
  };
  return R"({"file":{"path":"a.js","sha":"93f44abb3b59dcb26259aea24359a684c575222166c85866cdc4e4ce2b8220b7"},"text":)" +
         quoted(text) + R"(,"range":{"start":)" + pos(l1, c1) + R"(,"end":)" + pos(l2, c2) +
         R"(},"language":"javascript","fingerprint":"symbol:unknown|shape:)" + fingerprint + "\"}";
}

const std::map<std::string, std::string>& records() {
  static const std::map<std::string, std::string> table = {
      {"program", record("f(a, b);\n", 1, 1, 2, 1, "a3c13399a78207da6d34f04061a4bcd52a9200563eb2c272c3c27f906dd47302")},
      {"statement", record("f(a, b);", 1, 1, 1, 9, "0957474154d4306e90ef7bb5f617a1e3e2e8bd06bf26ad2d043fa63a867f5795")},
      {"call", record("f(a, b)", 1, 1, 1, 8, "ef2c6a7f309a7a87fee374a65e2c45b6fe09f3371006e47cf8a4fece43c6b064")},
      {"f", record("f", 1, 1, 1, 2, "fdaaf435aeb48d9df0acf01465292faeec12fdad3ecaee4546ae577c0bc762ad")},
      {"arguments", record("(a, b)", 1, 2, 1, 8, "b40b5e0a60a6fe2ff2f3ccb7be86de4384ec5804a88bcb0e45a09416e13e725c")},
      {"(", record("(", 1, 2, 1, 3, "b940292481a6e47f41c38d27a1a9bd97564c25f2580b905f88f14df14b2b1ecb|index:0")},
      {"a", record("a", 1, 3, 1, 4, "fdaaf435aeb48d9df0acf01465292faeec12fdad3ecaee4546ae577c0bc762ad|index:0")},
      {",", record(",", 1, 4, 1, 5, "3ac0f167f8aee446f43cb360fc2ff517227b88477f9261b64902d864e1c1ab85|index:0")},
      {"b", record("b", 1, 6, 1, 7, "fdaaf435aeb48d9df0acf01465292faeec12fdad3ecaee4546ae577c0bc762ad|index:1")},
      {")", record(")", 1, 7, 1, 8, "5cdf499dd883a5fcdd38732e085568f2d819edc6d619ee34c74fb4c6dee1bb7f|index:0")},
      {";", record(";", 1, 8, 1, 9, "e585068df923fae9ee608ace708e22f0e2078240520137aa4bd13854b91edd26")},
  };
  return table;
}

std::string answer(const std::vector<std::string>& nodes) {
  std::string data;
  for (const std::string& node : nodes) data += (data.empty() ? "" : ",") + records().at(node);
  return R"({"id":"r","status":"success","data":[)" + data + "]}";
}

// Where the rule under test stands in a request.
enum class Place {
  // The rule of a parse_with_rule request.
  Search,
  // {"nthChild": {"position": "n", "ofRule": rule}} in a parse_with_rule
  // request.
  OfRule,
  // A script's findAllByRule from the root, the rule as utility U.
  Utility,
  // A script's findAllByRule from the root with the rule as given.
  FindAll,
  // A script's findByRule from the root: the first match, in an array.
  FindFirst,
};

std::string request(const std::string& root, Place place, const std::string& rule) {
  const std::string head = R"({"id":"r","command":")";
  const std::string tail = R"(,"workspace_root":)" + quoted(root) + R"(,"include":["**/*.js"],"language":"javascript")";
  switch (place) {
    case Place::Search: return head + "parse_with_rule\"" + tail + R"(,"rule":)" + rule + "}";
    case Place::OfRule:
      return head + "parse_with_rule\"" + tail + R"(,"rule":{"nthChild":{"position":"n","ofRule":)" + rule + "}}}";
    case Place::Utility:
    case Place::FindAll:
    case Place::FindFirst: break;
  }
  std::string call;
  if (place == Place::Utility) call = "root.root().findAllByRule({rule: {matches: 'U'}, utils: {U: " + rule + "}})";
  if (place == Place::FindAll) call = "root.root().findAllByRule({rule: " + rule + "})";
  if (place == Place::FindFirst) call = "[root.root().findByRule({rule: " + rule + "})].filter(n => n)";
  const std::string code = "export default { find(ctx, root) { return " + call + "; } };";
  return head + "parse_with_code\"" + tail + R"(,"typescript_code":)" + quoted(code) + "}";
}

struct Case {
  Place place;
  const char* rule;
  std::vector<std::string> nodes;
};

TEST(RelationalRulesCli, ARelationReportsTheNodeItWasTriedAt) {
  TempDir dir;
  {
    std::ofstream(dir.file("a.js"), std::ios::binary) << kCode;
  }
  const std::string root = dir.file("").string();
  const char* inside = R"({"inside":{"kind":"arguments"}})";
  const char* has = R"({"has":{"kind":"identifier"}})";
  const char* precedes = R"({"precedes":{"kind":"identifier"}})";
  const char* follows = R"({"follows":{"kind":"identifier"}})";
  const char* precedes_end = R"({"precedes":{"regex":"^\\)$","stopBy":"end"}})";
  const char* follows_end = R"({"follows":{"kind":"call_expression","stopBy":"end"}})";
  const char* has_end = R"({"has":{"kind":"identifier","stopBy":"end"}})";
  const char* inside_end = R"({"inside":{"kind":"call_expression","stopBy":"end"}})";
  const std::vector<std::string> inside_nodes = {"(", "a", ",", "b", ")"};
  const std::vector<std::string> has_nodes = {"call", "arguments"};
  const std::vector<std::string> precedes_nodes = {"(", ","};
  const std::vector<std::string> follows_nodes = {"arguments", ",", ")"};
  const std::vector<std::string> precedes_end_nodes = {"(", "a", ",", "b"};
  const std::vector<std::string> has_end_nodes = {"program", "statement", "call", "arguments"};
  const std::vector<std::string> inside_end_nodes = {"f", "arguments", "(", "a", ",", "b", ")"};
  const std::vector<Case> cases = {
      {Place::Search, inside, inside_nodes},
      {Place::Search, R"({"all":[{"inside":{"kind":"arguments"}}]})", inside_nodes},
      {Place::Search, has, has_nodes},
      {Place::Search, precedes, precedes_nodes},
      {Place::Search, follows, follows_nodes},
      {Place::Search, precedes_end, precedes_end_nodes},
      {Place::Search, follows_end, {";"}},
      {Place::Search, has_end, has_end_nodes},
      {Place::Search, inside_end, inside_end_nodes},
      // Named siblings that the relation holds of, counted among those.
      {Place::OfRule, inside, {"a", "b"}},
      {Place::OfRule, has, {"call", "arguments"}},
      {Place::OfRule, precedes, {}},
      {Place::OfRule, follows, {"arguments"}},
      {Place::OfRule, R"({"kind":"identifier","precedes":{"regex":"^,$","stopBy":"end"}})", {"a"}},
      {Place::Utility, inside, inside_nodes},
      {Place::Utility, has, has_nodes},
      {Place::Utility, precedes, precedes_nodes},
      {Place::Utility, follows, follows_nodes},
      {Place::Utility, R"({"nthChild":{"position":"n","ofRule":{"inside":{"kind":"arguments"}}}})", {"a", "b"}},
      {Place::FindAll, inside, inside_nodes},
      {Place::FindAll, has_end, has_end_nodes},
      {Place::FindAll, precedes_end, precedes_end_nodes},
      {Place::FindAll, follows, follows_nodes},
      {Place::FindFirst, inside, {"("}},
      {Place::FindFirst, has, {"call"}},
      {Place::FindFirst, precedes, {"("}},
      {Place::FindFirst, follows, {"arguments"}},
  };
  // One service answers every case, each followed by the same search.
  const std::string next = request(root, Place::Search, R"({"kind":"identifier"})");
  const std::string next_answer = answer({"f", "a", "b"});
  std::string input;
  for (const Case& c : cases) input += request(root, c.place, c.rule) + "\n" + next + "\n";
  const cli_support::Outcome outcome = cli_support::run({cli_support::kPersistent}, input);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  std::istringstream lines(outcome.out);
  for (const Case& c : cases) {
    std::string got, then;
    std::getline(lines, got);
    std::getline(lines, then);
    EXPECT_EQ(got, answer(c.nodes)) << request(root, c.place, c.rule);
    EXPECT_EQ(then, next_answer) << request(root, c.place, c.rule);
  }
  std::string rest;
  EXPECT_FALSE(std::getline(lines, rest)) << rest;
}

}  // namespace
