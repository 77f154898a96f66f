// Matching kind selectors: the built selector against the plain chain of
// Inside and Follows rules with End searches, over random selectors and
// texts (the same nodes match, with the same reported node and labels), and
// the nested selectors whose plain form doubled per level, at sizes it
// could not finish.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "rule_support.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/selector.h"

namespace syntria {
namespace {

using testing::parse_ok;

Rule plain_compound(std::uint16_t kind) {
  std::vector<Rule> parts;
  parts.push_back(Rule::make<RuleTag::Kind>(kind));
  std::optional<KindSet> kinds = intersect_kind_sets(parts);
  return Rule::make<RuleTag::All>(CompositeRule{std::move(parts), std::move(kinds)});
}

// One alternative as the selector syntax reads: left-associated, each
// combinator an Inside or Follows rule with a Neighbor or End search.
Rule plain_alternative(const std::vector<std::uint16_t>& kinds, const std::vector<char>& combinators) {
  Rule current = plain_compound(kinds[0]);
  for (std::size_t i = 0; i < combinators.size(); ++i) {
    const char c = combinators[i];
    StopBy stop{c == '>' || c == '+' ? StopBy::Kind::Neighbor : StopBy::Kind::End, nullptr};
    RelationalRule relation{std::make_unique<Rule>(std::move(current)), std::move(stop), std::nullopt};
    Rule related = c == ' ' || c == '>' ? Rule::make<RuleTag::Inside>(std::move(relation))
                                        : Rule::make<RuleTag::Follows>(std::move(relation));
    std::vector<Rule> parts;
    parts.push_back(plain_compound(kinds[i + 1]));
    parts.push_back(std::move(related));
    std::optional<KindSet> set = intersect_kind_sets(parts);
    current = Rule::make<RuleTag::All>(CompositeRule{std::move(parts), std::move(set)});
  }
  std::vector<Rule> alternatives;
  alternatives.push_back(std::move(current));
  std::optional<KindSet> set = union_kind_sets(alternatives);
  return Rule::make<RuleTag::Any>(CompositeRule{std::move(alternatives), std::move(set)});
}

std::string outcome(const std::optional<MatchedNode>& m) {
  if (!m) return "none";
  std::string out = "match " + std::to_string(m->node.start_byte()) + ":" + m->node.kind();
  for (const auto& [name, nodes] : m->env.list_captures) {
    out += " " + name + "=";
    for (const SyntaxNode& n : nodes) out += std::to_string(n.start_byte()) + ":" + n.kind() + ",";
  }
  return out;
}

TEST(KindSelectorMatch, SameAnswersAsThePlainChainOfSearches) {
  std::mt19937 rng(2105);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::vector<std::string> names = {"array", "array", "array", "number", "identifier",
                                          "call_expression", "arguments", "program"};
  const std::string combinators = "    >>+~";
  // Small texts of nested arrays and calls with runs of siblings.
  std::function<std::string(int)> item = [&](int depth) -> std::string {
    const std::size_t choice = depth <= 0 ? 2 + pick(2) : pick(4);
    std::string list;
    const std::size_t n = pick(4);
    for (std::size_t i = 0; choice < 2 && i < n; ++i) list += (i ? ", " : "") + item(depth - 1);
    if (choice == 0) return "[" + list + "]";
    if (choice == 1) return "f(" + list + ")";
    return choice == 2 ? "1" : "x";
  };
  std::vector<SyntaxTree> trees;
  for (int i = 0; i < 30; ++i) trees.push_back(parse_ok(item(5) + "; " + item(4) + ";"));

  // Chains where the nearest candidate of the last kind is not the one that
  // decides, besides the random ones.
  const std::vector<std::vector<std::string>> fixed = {
      {"program", " ", "number", "~", "array", " ", "number"},
      {"array", " ", "number", "~", "array", " ", "number"},
      {"array", " ", "array", ">", "array", "~", "array", " ", "number"},
      {"program", " ", "number", "+", "array", " ", "array"},
      {"array", " ", "array", "~", "array", " ", "array", "~", "array"},
  };
  std::size_t matched = 0;
  std::size_t compared = 0;
  for (std::size_t i = 0; i < 1500 + fixed.size(); ++i) {
    std::vector<std::string> parts;
    if (i < fixed.size()) {
      parts = fixed[i];
    } else {
      const std::size_t length = 1 + pick(5);
      for (std::size_t j = 0; j < length; ++j) {
        if (j > 0) parts.emplace_back(1, combinators[pick(combinators.size())]);
        parts.push_back(names[pick(names.size())]);
      }
    }
    std::vector<std::uint16_t> kinds;
    std::vector<char> joins;
    std::string text;
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (j % 2 == 1) {
        joins.push_back(parts[j][0]);
        text += joins.back() == ' ' ? std::string(" ") : std::string(" ") + joins.back() + " ";
        continue;
      }
      text += parts[j];
      kinds.push_back(kind_id_for_name(parts[j], Language::JavaScript));
    }
    auto built = parse_kind_selector(text, Language::JavaScript);
    ASSERT_TRUE(built.has_value()) << text;
    const Rule plain = plain_alternative(kinds, joins);
    for (const SyntaxTree& tree : trees) {
      PreOrderWalk walk(tree.root_node());
      while (auto node = walk.next()) {
        const std::string expected = outcome(match_rule_at(plain, *node));
        ASSERT_EQ(outcome(match_rule_at(*built, *node)), expected) << text << " at " << node->text();
        ++compared;
        if (expected != "none") ++matched;
      }
    }
  }
  EXPECT_GT(matched, compared / 100);
}

TEST(KindSelectorMatch, NestedDescendantSearchesAnswerAtOnce) {
  auto repeat = [](const std::string& part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
  };
  struct Case {
    std::string selector;
    std::size_t depth;  // of the nested arrays in x = [[...[1]...]];
    std::size_t matches;
    std::string open = "[";  // what opens each array
  };
  const std::size_t d = 120;
  const std::vector<Case> cases = {
      // One name more than there are arrays: nothing matches.
      {repeat("array ", d) + "array", d, 0},
      {repeat("array ", d - 1) + "array", d, 1},
      {repeat("array ", d - 1) + "number", d, 1},
      {repeat("array ~ ", 3) + repeat("array ", d) + "array", d, 0},
      {"program " + repeat("array > ", d - 1) + "array", d, 1},
      // Descendant searches over sibling searches: the nearest array need
      // not be the one with the number before it.
      {"string ~ array" + repeat(" number ~ array", 40) + " number", d, 0, "[1, "},
      {"program" + repeat(" number ~ array", 40) + " number", d, d + 1 - 40, "[1, "},
  };
  for (const Case& c : cases) {
    auto rule = parse_kind_selector(c.selector, Language::JavaScript);
    ASSERT_TRUE(rule.has_value());
    const SyntaxTree tree = parse_ok("x = " + repeat(c.open, c.depth) + "1" + repeat("]", c.depth) + ";");
    std::size_t matches = 0;
    PreOrderWalk walk(tree.root_node());
    while (auto node = walk.next()) {
      if (match_rule_at(*rule, *node)) ++matches;
    }
    EXPECT_EQ(matches, c.matches) << c.selector.substr(0, 40);
  }
}

}  // namespace
}  // namespace syntria
