// Worst cases of matching at growing sizes: inputs whose work doubled per
// level of nesting when a comparison or a search was repeated. Each row is
// a rule scan over a small nested text, as the service runs it; the time per
// size should grow polynomially (a doubling would show as a factor of four
// for every two levels).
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

using namespace syntria;

namespace {

constexpr int kRounds = 3;

std::string repeat(const std::string& part, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

struct Row {
  const char* label;
  std::vector<std::size_t> sizes;
  // The rule document and the code for one size.
  std::string (*rule)(std::size_t);
  std::string (*code)(std::size_t);
};

// D + 1 descendant names over arrays nested D deep: no node matches.
std::string selector_rule(std::size_t d) {
  return R"({"kind": ")" + repeat("array ", d) + R"(array"})";
}
std::string selector_code(std::size_t d) { return "x = " + repeat("[", d) + "1" + repeat("]", d) + ";"; }

// Descendant searches over sibling searches, L pairs, over arrays nested 24
// deep that each follow a number; the first name is missing, so nothing
// matches. A nearer ancestor decides nothing here (its earlier siblings are
// others), so these searches keep trying every ancestor.
std::string mixed_selector_rule(std::size_t pairs) {
  return R"({"kind": "string ~ array)" + repeat(" number ~ array", pairs) + R"( number"})";
}
std::string mixed_selector_code(std::size_t) { return "x = " + repeat("[1, ", 24) + "1" + repeat("]", 24) + ";"; }

// k levels of [$$$, ...] over the same depth of arrays: matches once.
std::string ellipsis_rule(std::size_t k) {
  return R"({"pattern": ")" + repeat("[$$$, ", k) + "x" + repeat("]", k) + R"("})";
}
std::string ellipsis_code(std::size_t k) { return repeat("[", k) + "x" + repeat("]", k) + ";"; }

// The same with a capture at the bottom, so the repeated comparison writes.
std::string ellipsis_capture_rule(std::size_t k) {
  return R"({"pattern": ")" + repeat("[$$$, ", k) + "$X" + repeat("]", k) + R"("})";
}

}  // namespace

int main(int argc, char** argv) {
  // An argument keeps only the rows whose label contains it.
  const std::string only = argc > 1 ? argv[1] : "";
  std::printf("best of %d rounds per size; times in ms (parse and rule build not included)\n", kRounds);
  std::printf("%-40s %8s %9s %12s\n", "input", "size", "matches", "ms");
  const std::vector<Row> rows = {
      {"kind selector  array array ... array", {20, 22, 24, 28, 64, 128, 256}, selector_rule, selector_code},
      {"kind selector  string ~ array number ~ ...", {1, 2, 3, 4}, mixed_selector_rule, mixed_selector_code},
      {"pattern  [$$$, [$$$, ... x]]", {18, 20, 22, 23, 64, 256, 1000}, ellipsis_rule, ellipsis_code},
      {"pattern  [$$$, [$$$, ... $X]]", {18, 20, 22, 23, 64, 256, 1000}, ellipsis_capture_rule, ellipsis_code},
  };
  for (const Row& row : rows) {
    if (std::string(row.label).find(only) == std::string::npos) continue;
    for (std::size_t size : row.sizes) {
      const PreparedRule rule = bench::prepare_js_rule(row.rule(size));
      auto root = parse_source_with_injections("javascript", row.code(size), "nested.js");
      if (!root) return 1;
      const SyntaxTree& tree = root->main();
      auto run = [&] {
        RuleMatchIter iter(tree.root_node(), rule, *root);
        std::size_t matches = 0;
        while (next_match_node_id(iter)) ++matches;
        return matches;
      };
      double t = 1e300;
      std::size_t matches = 0;
      for (int round = 0; round < kRounds; ++round) t = std::min(t, bench::time_once(run, matches));
      std::printf("%-40s %8zu %9zu %12.3f\n", row.label, size, matches, t * 1e3);
      std::fflush(stdout);
    }
  }
  return 0;
}
