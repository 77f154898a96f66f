// The work budget of rule scans: documents whose scans take far longer than
// their texts warrant are cut by a small budget, the cut is told and leaves
// nothing behind, a budget that suffices changes no answer, and the units a
// scan spends are the same on every run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rule_support.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-config/transform/mod.h"
#include "syntria-config/transform/trans.h"
#include "syntria-core/node_store.h"
#include "syntria-core/work_budget.h"
#include "worst_case_texts.h"

namespace syntria {
namespace {

using syntria::testing::json_of;
using worst_case::mixed_code;
using worst_case::wide_call;
using worst_case::nested_nth_child;
using worst_case::doubling_transforms;

PreparedRule prepare(const std::string& rule, const std::string& utils, const std::string& transforms) {
  PreparedRuleSpec spec;
  spec.rule = testing::doc(rule);
  spec.utils = testing::rule_map(utils);
  if (!transforms.empty()) spec.transform = transforms_from_json(json_of(transforms)).value();
  auto prepared = build_prepared_rule(spec, testing::fresh_env(Language::JavaScript));
  EXPECT_TRUE(prepared) << rule;
  return std::move(*prepared);
}

ParsedRoot parse_js(std::string text) {
  return std::move(parse_source_with_injections("javascript", std::move(text), "a.js").value());
}

// What a scan with `budget` reported, and whether it was cut.
struct ScanOutcome {
  std::vector<std::uint32_t> ids;
  bool cut = false;
};

ScanOutcome scan(const PreparedRule& rule, const ParsedRoot& root, WorkBudget& budget) {
  RuleMatchIter iter(root.main().root_node(), rule, root, &budget);
  ScanOutcome out;
  while (auto id = next_match_node_id(iter)) out.ids.push_back(*id);
  out.cut = iter.out_of_work();
  // Once cut, a scan stays ended.
  if (out.cut) {
    EXPECT_FALSE(next_match_node_id(iter));
  }
  return out;
}

struct Costly {
  const char* name;
  std::string code;
  std::string rule;
  std::string utils;
  std::string transforms;
};

// The slow documents of the service at sizes that take seconds unbounded:
// a utility that reaches itself through stop rules, nthChild lists nested
// through a utility, and replace transforms that each double the text.
std::vector<Costly> costly() {
  return {
      {"self-reaching utility", mixed_code(1280), R"({"matches":"U0"})",
       R"({"U0":{"any":[{"kind":"program"},{"inside":{"matches":"U0","stopBy":{"has":{"matches":"U0","stopBy":{"matches":"U0"}}}}}]}})",
       ""},
      {"nested nthChild utility", wide_call(192), R"({"matches":"U"})", nested_nth_child(5), ""},
      {"doubling transforms", "f(1);", R"j({"pattern":"f($A)"})j", "{}", doubling_transforms(30)},
  };
}

// Each is cut by a budget of 100000 units, within a few times that many
// units of work, and the next scan over the same root, with an ordinary
// rule and a budget of its own, answers in full.
TEST(WorkBudget, CostlyScansAreCutAndTheNextScanAnswers) {
  const PreparedRule numbers = prepare(R"({"kind":"number"})", "{}", "");
  for (const Costly& c : costly()) {
    const PreparedRule rule = prepare(c.rule, c.utils, c.transforms);
    const ParsedRoot root = parse_js(c.code);
    WorkBudget budget(100000);
    const ScanOutcome cut = scan(rule, root, budget);
    EXPECT_TRUE(cut.cut) << c.name;
    EXPECT_TRUE(budget.spent()) << c.name;

    WorkBudget unlimited;
    WorkBudget fresh(100000);
    const ScanOutcome next = scan(numbers, root, fresh);
    EXPECT_FALSE(next.cut) << c.name;
    EXPECT_EQ(next.ids, scan(numbers, root, unlimited).ids) << c.name;
    EXPECT_FALSE(next.ids.empty()) << c.name;
  }
}

// The same documents over texts small enough to finish: a budget just
// above what the scan spends gives the unbounded answer, one unit less
// cuts it; the units spent are the same on every run.
TEST(WorkBudget, ASufficientBudgetChangesNoAnswer) {
  const std::vector<Costly> small = {
      {"self-reaching utility", mixed_code(80), R"({"matches":"U0"})", costly()[0].utils, ""},
      {"nested nthChild utility", wide_call(12), R"({"matches":"U"})", nested_nth_child(5), ""},
      {"doubling transforms", "f(1);", R"j({"pattern":"f($A)"})j", "{}", doubling_transforms(8)},
      {"pattern with ellipses", "f(1, 2, g(3, 4), 5);", R"j({"pattern":"f($$$A, $B, $$$C)"})j", "{}", ""},
  };
  for (const Costly& c : small) {
    const PreparedRule rule = prepare(c.rule, c.utils, c.transforms);
    const ParsedRoot root = parse_js(c.code);
    WorkBudget unlimited;
    const ScanOutcome full = scan(rule, root, unlimited);
    ASSERT_FALSE(full.cut) << c.name;
    const std::uint64_t spent = ~std::uint64_t{0} - unlimited.left();
    ASSERT_GT(spent, 0u) << c.name;

    WorkBudget again;
    scan(rule, root, again);
    EXPECT_EQ(again.left(), unlimited.left()) << c.name;

    WorkBudget enough(spent);
    const ScanOutcome bounded = scan(rule, root, enough);
    EXPECT_FALSE(bounded.cut) << c.name;
    EXPECT_EQ(bounded.ids, full.ids) << c.name;
    EXPECT_EQ(enough.left(), 0u) << c.name;

    WorkBudget short_by_one(spent - 1);
    EXPECT_TRUE(scan(rule, root, short_by_one).cut) << c.name;
  }
}

// Arrays nested `depth` deep, each holding a number and the next.
std::string nested_arrays(int depth) {
  std::string out = "x = ";
  for (int i = 0; i < depth; ++i) out += "[1, ";
  out += "1";
  for (int i = 0; i < depth; ++i) out += "]";
  return out + ";\n";
}

// The tree finds a node's parent or nearest sibling by walking down from
// the root, a step per level: over a deeply nested text that walk at every
// node costs the depth squared. Relations that need only the parent take
// it from the scan's ancestor path and answer as over a shallow text; the
// nearest sibling is spent as work for the levels walked, so that a scan
// of it is cut by its budget instead of running for minutes.
TEST(WorkBudget, RelationsNextToANodeOverDeepNesting) {
  struct Row {
    const char* rule;
    bool cut;
  };
  const Row rows[] = {
      {R"({"inside":{"kind":"array"}})", false},
      {R"({"kind":"array","inside":{"kind":"assignment_expression","field":"right"}})", false},
      {R"({"follows":{"kind":"string","stopBy":"end"}})", false},
      {R"({"precedes":{"kind":"number","stopBy":{"kind":"number"}}})", false},
      {R"({"precedes":{"kind":"string"}})", true},
      {R"({"follows":{"kind":"string"}})", true},
  };
  const ParsedRoot shallow = parse_js(nested_arrays(6));
  const ParsedRoot deep = parse_js(nested_arrays(20000));
  for (const Row& row : rows) {
    const PreparedRule rule = prepare(row.rule, "{}", "");
    // Over a shallow text: the answer of the tree's own lookups.
    WorkBudget unlimited;
    std::vector<std::uint32_t> plain;
    PreOrderWalk walk(shallow.main().root_node());
    while (auto node = walk.next()) {
      if (match_prepared_rule_at(rule, *node)) plain.push_back(node_id_for(shallow, *node));
    }
    EXPECT_EQ(scan(rule, shallow, unlimited).ids, plain) << row.rule;

    WorkBudget budget(2000000);
    const ScanOutcome out = scan(rule, deep, budget);
    EXPECT_EQ(out.cut, row.cut) << row.rule;
  }
}

// A budget spent before the scan starts reports nothing; so does a match
// whose constraint or transforms ran past it.
TEST(WorkBudget, ASpentBudgetReportsNothing) {
  const PreparedRule rule = prepare(R"({"kind":"number"})", "{}", "");
  const ParsedRoot root = parse_js("f(1, 2);");
  WorkBudget spent(0);
  spent.exhaust();
  const ScanOutcome out = scan(rule, root, spent);
  EXPECT_TRUE(out.cut);
  EXPECT_TRUE(out.ids.empty());
}

// Every byte of a transform's text is taken before it is written: the
// doubling chain of one match stops at the limit of its text.
TEST(WorkBudget, TransformOutputStopsAtItsLimit) {
  ReplaceParams doubling{"1", "11"};
  TransformOutput output{nullptr, 64};
  std::optional<std::string> text = std::string("1");
  int levels = 0;
  while (text && levels < 30) {
    text = replace_text(*text, doubling, &output);
    ++levels;
  }
  EXPECT_FALSE(text);
  EXPECT_EQ(levels, 6);  // 2 + 4 + ... + 32 = 62 bytes fit, 64 more do not
  EXPECT_EQ(transform_output_limit(0), std::size_t{1} << 20);
  EXPECT_EQ(transform_output_limit(1000), (std::size_t{1} << 20) + 4000);
}

// The size of a budget: the base and a share per MiB of text; the setter
// replaces it for budgets made later.
TEST(WorkBudget, SizedByTheText) {
  const WorkBudgetSize saved = work_budget_size();
  EXPECT_EQ(saved.base_units, 10 * kWorkUnitsPerSecond);
  EXPECT_EQ(saved.per_mib_units, 5 * kWorkUnitsPerSecond);
  set_work_budget_size(WorkBudgetSize{100, 1 << 20});
  EXPECT_EQ(work_budget_for_text(0).left(), 100u);
  EXPECT_EQ(work_budget_for_text(3).left(), 103u);
  EXPECT_EQ(work_budget_for_text(std::size_t{2} << 20).left(), 100u + (std::uint64_t{2} << 20));
  set_work_budget_size(WorkBudgetSize{~std::uint64_t{0}, ~std::uint64_t{0}});
  EXPECT_EQ(work_budget_for_text(std::size_t{1} << 40).left(), ~std::uint64_t{0});
  set_work_budget_size(saved);
}

}  // namespace
}  // namespace syntria
