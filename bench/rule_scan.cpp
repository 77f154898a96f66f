// Rule scans over one large JavaScript file, parsed once into a parsed root
// beforehand: the scan the service runs over every file (next_match_node_id
// with one shared prepared rule, each match turned into a node id, spending
// the work budget the service gives the file). Each
// rule is reported as nodes visited per second and as the ratio of its time
// to a bare pre-order cursor walk of the same tree, measured alternately in
// the same run.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "prepared_rule.h"
#include "json/reader.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepared_rule.h"
#include "syntria-core/node_store.h"
#include "syntria-core/work_budget.h"

using namespace syntria;

namespace {

constexpr int kRounds = 5;


}  // namespace

int main() {
  std::string text = bench::read_typescript_js_or_exit();
  const std::size_t bytes = text.size();
  auto root = parse_source_with_injections("javascript", std::move(text), "typescript.js");
  if (!root) return 1;
  const SyntaxTree& tree = root->main();
  const std::size_t nodes = bench::bare_walk(tree);
  std::printf("file: typescript.js, %zu bytes, %zu nodes; best of %d rounds, the baseline timed\n"
              "alternately with each scan\n", bytes, nodes, kRounds);
  std::printf("%-44s %9s %10s %10s %14s %7s %9s\n", "rule", "matches", "ms", "walk ms", "nodes/s", "ratio",
              "budget %");

  struct Scan {
    std::string label;
    std::string rule;
    std::string utils = "{}";
  };
  const std::vector<Scan> scans = {
      {"kind  call_expression", R"j({"kind": "call_expression"})j"},
      {"pattern  $F($$$ARGS)", R"j({"pattern": "$F($$$ARGS)"})j"},
      {"kind + inside end  return in arrow", R"j({"kind": "return_statement",
          "inside": {"kind": "arrow_function", "stopBy": "end"}})j"},
      {"composite  all(pattern, not, has end)", R"j({"all": [{"pattern": "$F($$$)"},
          {"not": {"pattern": "Debug.assert($$$)"}}, {"has": {"kind": "arrow_function", "stopBy": "end"}}]})j"},
      {"utility  kind + inside end matches U", R"j({"kind": "return_statement",
          "inside": {"matches": "U", "stopBy": "end"}})j", R"j({"U": {"kind": "arrow_function"}})j"},
      {"unfiltered  inside end alone (every node)", R"j({"inside": {"kind": "function_declaration", "stopBy": "end"}})j"},
  };
  for (const Scan& scan : scans) {
    const PreparedRule rule = bench::prepare_js_rule(scan.rule, scan.utils);
    // The share of the file's budget the scan spent.
    double spent = 0;
    auto run = [&] {
      WorkBudget budget = work_budget_for_text(bytes);
      const std::uint64_t given = budget.left();
      RuleMatchIter iter(tree.root_node(), rule, *root, &budget);
      std::size_t matches = 0;
      while (next_match_node_id(iter)) ++matches;
      spent = static_cast<double>(given - budget.left()) / static_cast<double>(given);
      return matches;
    };
    double base = 1e300;
    double t = 1e300;
    std::size_t matches = 0;
    std::size_t walked = 0;
    for (int round = 0; round < kRounds; ++round) {
      base = std::min(base, bench::time_once([&] { return bench::bare_walk(tree); }, walked));
      t = std::min(t, bench::time_once(run, matches));
    }
    std::printf("%-44s %9zu %10.2f %10.2f %14.3g %7.2f %9.2f\n", scan.label.c_str(), matches, t * 1e3, base * 1e3,
                nodes / t, t / base, spent * 100);
  }
  return 0;
}
