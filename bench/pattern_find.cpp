// Find-all throughput of typical patterns over one large JavaScript file that
// is parsed once beforehand. Each search is reported as nodes visited per
// second and as the ratio of its time to a bare pre-order cursor walk of the
// same tree, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "syntria-core/find.h"
#include "syntria-core/match_tree/match_node.h"
#include "syntria-core/matcher/pattern.h"
#include "syntria-core/meta_var.h"
#include "syntria-core/tree_sitter.h"

#include "bench_support.h"

using namespace syntria;

namespace {

// Each search and its baseline walk run this many times, and only the shortest time of each is
// reported.
constexpr int kRounds = 5;

using bench::bare_walk;
using bench::time_once;

// Preprocesses the text, then compiles it for JavaScript. A pattern that fails to compile prints
// its error and ends the program with status 1, so every row in the table comes from a compiled
// pattern.
Pattern compile_js(const std::string& text) {
  const PreprocessedPattern pre = preprocess_pattern(Language::JavaScript, text);
  auto pattern = compile_pattern(PatternSource{pre.view(), std::nullopt}, Language::JavaScript);
  if (!pattern) {
    std::fprintf(stderr, "%s\n", pattern_error_string(pattern.error()).c_str());
    std::exit(1);
  }
  return std::move(*pattern);
}

}  // namespace

int main() {
  const std::string text = bench::read_typescript_js_or_exit();
  auto tree = parse_source(text, Language::JavaScript);
  if (!tree) return 1;

  // This node count is the numerator of nodes/s for every row, including searches that visit fewer
  // nodes.
  std::size_t nodes = bare_walk(*tree);
  std::printf("file: typescript.js, %zu bytes, %zu nodes; best of %d rounds, the baseline timed\n"
              "alternately with each search\n", text.size(), nodes, kRounds);
  std::printf("%-34s %9s %10s %10s %14s %7s\n", "search", "matches", "ms", "walk ms", "nodes/s",
              "ratio");

  struct Search {
    std::string label;
    std::function<std::size_t()> run;
  };
  const SyntaxNode root = tree->root_node();
  // The pattern is compiled once, when the table is built, and kept inside the returned closure,
  // so compile time is not part of any timing.
  auto find_all = [&](const std::string& pattern_text) {
    return [&, pattern = compile_js(pattern_text)] {
      std::size_t matches = 0;
      FindAllIter iter = find_all_by_pattern(root, pattern);
      while (next_pattern_match_id(iter)) ++matches;
      return matches;
    };
  };
  // The kind id of `this`, used by the direct kind search to compare against the pattern `this`.
  const std::uint16_t this_kind = kind_id_for_name("this", Language::JavaScript);
  const std::vector<Search> searches = {
      {"call  $F($$$ARGS)", find_all("$F($$$ARGS)")},
      {"call  Debug.assert($$$)", find_all("Debug.assert($$$)")},
      {"binary  $A === $A", find_all("$A === $A")},
      {"binary  $A + $B", find_all("$A + $B")},
      {"kind-only leaf  this", find_all("this")},
      {"kind  next_node_of_kind(this)",
       [&] {
         KindSet kinds;
         kind_set_insert(kinds, this_kind);
         FindAllIter iter(root, kinds, this_kind);
         std::size_t matches = 0;
         while (next_node_of_kind(iter)) ++matches;
         return matches;
       }},
      {"unfiltered  $A (every node tried)", find_all("$A")},
  };
  for (const Search& search : searches) {
    // Starting at 1e300 lets the first round's time replace the value through std::min.
    double base = 1e300;
    double t = 1e300;
    std::size_t matches = 0;
    std::size_t walked = 0;
    // Each round times the walk just before the search, so both see the same machine load.
    for (int round = 0; round < kRounds; ++round) {
      base = std::min(base, time_once([&] { return bare_walk(*tree); }, walked));
      t = std::min(t, time_once(search.run, matches));
    }
    // The ratio is search time over walk time; for example, a 12 ms search against a 4 ms walk
    // prints 3.00.
    std::printf("%-34s %9zu %10.2f %10.2f %14.3g %7.2f\n", search.label.c_str(), matches, t * 1e3,
                base * 1e3, nodes / t, t / base);
  }
  return 0;
}
