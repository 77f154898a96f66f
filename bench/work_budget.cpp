// The work budget of rule scans: how many units the hardest rule documents
// spend per second of this machine's time (the rate the budget's size is
// calibrated by), and, at growing sizes, the time at which the budget the
// service gives a file cuts each of them.
//
// Each size runs the scan findAllByRule runs (next_match_node_id from the
// root) over a JavaScript text parsed once beforehand. In the rate rows the
// budget never runs out and the units it was asked for are counted; a row
// ends after a size slower than kGiveUp seconds. In the cut rows the budget
// is that of the text (work_budget_for_text): the time until the scan ends,
// cut or not, and how much of the budget it spent.
//
// With the argument `rate` only the rate rows run; with `cut` only the cut
// rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "prepared_rule.h"
#include "json/reader.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-config/transform/mod.h"
#include "syntria-core/node_store.h"
#include "syntria-core/work_budget.h"
#include "../packages/syntria-config/tests/worst_case_texts.h"

using namespace syntria;

namespace {

using bench::parse_js;
using worst_case::mixed_code;
using worst_case::wide_call;
using worst_case::nested_nth_child;
using worst_case::doubling_transforms;

constexpr double kGiveUp = 3.0;

// A rule with transforms, as a script's findAllByRule builds it.
PreparedRule prepare_with_transforms(const std::string& rule_text, const std::string& transforms_text) {
  auto rule = rule_from_json(bench::json_or_exit(rule_text));
  auto transforms = transforms_from_json(bench::json_or_exit(transforms_text));
  if (!rule || !transforms) {
    std::fprintf(stderr, "bad rule or transforms\n");
    std::exit(1);
  }
  PreparedRuleSpec spec;
  spec.rule = std::move(*rule);
  spec.transform = std::move(*transforms);
  auto prepared = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::JavaScript});
  if (!prepared) {
    std::fprintf(stderr, "%s\n", prepared_rule_error_text(prepared.error()).c_str());
    std::exit(1);
  }
  return std::move(*prepared);
}

struct Size {
  std::string label;
  std::string code;
  PreparedRule rule;
};

struct Row {
  std::string title;
  std::vector<Size> sizes;
};

// The scan of `rule` over `root` spending `budget`: the matches reported.
std::size_t scan(const PreparedRule& rule, const ParsedRoot& root, WorkBudget& budget) {
  RuleMatchIter iter(root.main().root_node(), rule, root, &budget);
  std::size_t matches = 0;
  while (next_match_node_id(iter)) ++matches;
  return matches;
}

std::vector<Row> rows() {
  std::vector<Row> out;
  const std::vector<std::pair<const char*, const char*>> self_reaching = {
      {"a self-reaching utility with a way out at the root",
       R"({"U0":{"any":[{"kind":"program"},{"inside":{"matches":"U0","stopBy":{"has":{"matches":"U0","stopBy":{"matches":"U0"}}}}}]}})"},
      {"a self-reaching utility: has, stop inside, stop itself",
       R"({"U0":{"has":{"matches":"U0","stopBy":{"inside":{"matches":"U0","stopBy":{"matches":"U0"}}}}}})"},
  };
  for (const auto& [title, utils] : self_reaching) {
    Row row{title, {}};
    for (int n : {40, 80, 160, 320, 640, 1280, 2560, 5120}) {
      std::string code = mixed_code(n);
      row.sizes.push_back({std::to_string(code.size()) + " B", code, bench::prepare_js_rule(R"({"matches":"U0"})", utils)});
    }
    out.push_back(std::move(row));
  }
  {
    Row row{"nthChild with ofRule nested 5 deep through a utility, one call", {}};
    for (int args : {24, 48, 96, 192, 384, 768}) {
      std::string code = wide_call(args);
      row.sizes.push_back({std::to_string(args) + " arguments", code,
                           bench::prepare_js_rule(R"({"matches":"U"})", nested_nth_child(5))});
    }
    out.push_back(std::move(row));
  }
  {
    Row row{"replace transforms that each double the text of f(1)", {}};
    for (int levels : {16, 18, 20, 22, 24, 26, 30}) {
      row.sizes.push_back({std::to_string(levels) + " levels", "f(1);",
                           prepare_with_transforms(R"j({"pattern":"f($A)"})j", doubling_transforms(levels))});
    }
    out.push_back(std::move(row));
  }
  {
    Row row{"k nested inside-end rules over arrays nested d deep", {}};
    for (auto [d, k] : std::vector<std::pair<int, int>>{{100, 20}, {400, 40}, {1000, 60}, {3000, 100}}) {
      std::string rule = R"({"kind":"class_declaration","stopBy":"end"})";
      for (int i = 1; i < k; ++i) rule = R"({"kind":"array","stopBy":"end","inside":)" + rule + "}";
      rule = R"({"all":[{"pattern":"$A"},{"kind":"number","inside":)" + rule + "}]}";
      row.sizes.push_back({"d=" + std::to_string(d) + " k=" + std::to_string(k),
                           "x = " + std::string(d, '[') + "1" + std::string(d, ']') + ";", bench::prepare_js_rule(rule)});
    }
    out.push_back(std::move(row));
  }
  return out;
}

void rate_rows(const std::vector<Row>& all) {
  std::printf("\nunits spent per second, the budget never running out\n%-28s %10s %14s %10s %14s\n", "size",
              "matches", "units", "ms", "units/s");
  for (const Row& row : all) {
    std::printf("%s\n", row.title.c_str());
    for (const Size& size : row.sizes) {
      const ParsedRoot root = parse_js(size.code);
      WorkBudget budget(~std::uint64_t{0});
      std::size_t matches = 0;
      const double t = bench::time_once([&] { return scan(size.rule, root, budget); }, matches);
      const std::uint64_t units = ~std::uint64_t{0} - budget.left();
      std::printf("  %-26s %10zu %14llu %10.1f %14.3g\n", size.label.c_str(), matches,
                  static_cast<unsigned long long>(units), t * 1e3, static_cast<double>(units) / t);
      std::fflush(stdout);
      if (t > kGiveUp) break;
    }
  }
}

void cut_rows(const std::vector<Row>& all) {
  const WorkBudgetSize size = work_budget_size();
  std::printf("\nthe time at which the budget of each text cuts the scan (%llu units + %llu per MiB)\n"
              "%-28s %10s %10s %10s %8s\n",
              static_cast<unsigned long long>(size.base_units), static_cast<unsigned long long>(size.per_mib_units),
              "size", "matches", "ms", "spent %", "cut");
  for (const Row& row : all) {
    std::printf("%s\n", row.title.c_str());
    for (const Size& s : row.sizes) {
      const ParsedRoot root = parse_js(s.code);
      WorkBudget budget = work_budget_for_text(root.text().size());
      const std::uint64_t given = budget.left();
      std::size_t matches = 0;
      const double t = bench::time_once([&] { return scan(s.rule, root, budget); }, matches);
      std::printf("  %-26s %10zu %10.1f %10.1f %8s\n", s.label.c_str(), matches, t * 1e3,
                  100.0 * static_cast<double>(given - budget.left()) / static_cast<double>(given),
                  budget.spent() ? "cut" : "-");
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool rate_only = argc > 1 && std::strcmp(argv[1], "rate") == 0;
  const bool cut_only = argc > 1 && std::strcmp(argv[1], "cut") == 0;
  if (argc > 2 && (rate_only || cut_only)) {
    // One row alone: `rate ROW` or `cut ROW`.
    std::vector<Row> all = rows();
    std::vector<Row> one;
    one.push_back(std::move(all.at(static_cast<std::size_t>(std::atoi(argv[2])))));
    rate_only ? rate_rows(one) : cut_rows(one);
    return 0;
  }
    const std::vector<Row> all = rows();
  if (!cut_only) rate_rows(all);
  if (!rate_only) cut_rows(all);
  return 0;
}
