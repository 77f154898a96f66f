// Rule documents that cost the most per node, at growing sizes: relations
// nested inside relations over deep trees, a utility whose stop rule is
// itself, long utility chains, utilities that follow the tree thousands of
// levels down, nthChild over wide lists, range over one long line, and
// unfiltered `inside`/`has` searches at every node of a
// large file (as ratios to a bare walk timed alternately). Each size runs
// the scan that findAllByRule runs (next_match_node_id from the root); a
// size that takes longer than kGiveUp seconds ends its row, since the next
// would take longer still.
//
// With the argument `self-reaching` it runs only the rows of utilities that
// reach themselves through relations whose stop rules reach them again.
//
// With the argument `memory-utility` or `memory-inline` it runs only the
// search of a `matches` rule over about 850 KB of JavaScript, written through
// a utility or inline, and prints the peak resident size of the process.
//
// With the argument `long-list` it runs only the row of a utility asked
// under a long list capture.
//
// The rows of related nodes and of the long list run each size in a process
// of its own, so that its peak resident size is its own, with a memory
// limit and an alarm.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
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

using bench::parse_js;

constexpr double kGiveUp = 5.0;

std::size_t scan(const PreparedRule& rule, const ParsedRoot& root) {
  RuleMatchIter iter(root.main().root_node(), rule, root);
  std::size_t matches = 0;
  while (next_match_node_id(iter)) ++matches;
  return matches;
}

std::string nested_arrays(int depth, const std::string& core) {
  return "x = " + std::string(depth, '[') + core + std::string(depth, ']') + ";";
}

struct Size {
  std::string label;
  std::string code;
  std::string rule;
  std::string utils = "{}";
};

// Times each size once; stops the row after a size slower than kGiveUp.
void row(const char* title, const std::vector<Size>& sizes) {
  std::printf("\n%s\n%-26s %10s %12s\n", title, "size", "matches", "ms");
  for (const Size& size : sizes) {
    const PreparedRule rule = bench::prepare_js_rule(size.rule, size.utils);
    const ParsedRoot root = parse_js(size.code);
    std::size_t matches = 0;
    const double t = bench::time_once([&] { return scan(rule, root); }, matches);
    std::printf("%-26s %10zu %12.2f\n", size.label.c_str(), matches, t * 1e3);
    std::fflush(stdout);
    if (t > kGiveUp) {
      std::printf("%-26s (larger sizes skipped)\n", "");
      break;
    }
  }
}

// Times preparing each size's document and scanning with it, apart: what
// a request with that document costs, however the work is shared between
// the two. Stops the row after a size slower than kGiveUp in all.
void prepared_row(const char* title, const std::vector<Size>& sizes) {
  std::printf("\n%s\n%-26s %10s %12s %12s\n", title, "size", "matches", "prepare ms", "scan ms");
  for (const Size& size : sizes) {
    const ParsedRoot root = parse_js(size.code);
    std::optional<PreparedRule> rule;
    std::size_t rules = 0;
    const double prepare = bench::time_once(
        [&] {
          rule.emplace(bench::prepare_js_rule(size.rule, size.utils));
          return std::size_t{1};
        },
        rules);
    std::size_t matches = 0;
    const double t = bench::time_once([&] { return scan(*rule, root); }, matches);
    std::printf("%-26s %10zu %12.2f %12.2f\n", size.label.c_str(), matches, prepare * 1e3, t * 1e3);
    std::fflush(stdout);
    if (prepare + t > kGiveUp) {
      std::printf("%-26s (larger sizes skipped)\n", "");
      break;
    }
  }
}

// k `inside` rules with stopBy end nested in one another, the outermost
// one of kind `outer`.
std::string nested_insides(int k, const std::string& outer) {
  std::string rule = R"({"kind":")" + outer + R"(","stopBy":"end"})";
  for (int i = 1; i < k; ++i) rule = R"({"kind":"array","stopBy":"end","inside":)" + rule + "}";
  return R"({"kind":"number","inside":)" + rule + "}";
}

std::string utility_chain(int n) {
  std::string utils = "{";
  for (int i = 0; i < n; ++i) {
    if (i) utils += ",";
    utils += "\"U" + std::to_string(i) + "\":";
    utils += i + 1 < n ? "{\"matches\":\"U" + std::to_string(i + 1) + "\"}" : R"({"kind":"number"})";
  }
  return utils + "}";
}

// A utility reaching itself through `inside` from the ofRule of an
// nthChild, over arrays of three elements nested d deep: each element's
// list tries ofRule at its three siblings, each of which finds the
// utility's match at the parent with all it labelled, so a match labels
// about 3^d related nodes.
std::string sibling_arrays(int depth) {
  std::string code = "1";
  for (int i = 0; i < depth; ++i) code = "[1, 1, " + code + "]";
  return "x = " + code + ";";
}

constexpr const char* kSiblingsUtility =
    R"({"U":{"nthChild":{"position":"n","ofRule":{"any":[{"inside":{"kind":"program"}},{"inside":{"matches":"U"}}]}}}})";

// Matches at every node from no captures, as a library caller does, with
// each match's captures (related nodes included) kept until the next.
std::size_t labelled_matches(const PreparedRule& rule, const ParsedRoot& root) {
  std::size_t matches = 0;
  PreOrderWalk walk(root.main().root_node());
  while (auto node = walk.next()) {
    if (match_prepared_rule_at(rule, *node)) ++matches;
  }
  return matches;
}

// Runs `measure` in a child process under a 6 GB address space and an
// alarm, and prints its line (`measure` prints it and answers its time in
// seconds), or, when the child does not end well, `label` and `form` with
// why; false when larger sizes would take longer still.
template <class Measure>
bool run_capped(const std::string& label, const char* form, Measure measure) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    constexpr rlim_t kLimit = rlim_t{6} << 30;
    const rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_AS, &limit);
    alarm(static_cast<unsigned>(4 * kGiveUp));
    const double t = measure();
    std::fflush(stdout);
    _exit(t > kGiveUp ? 3 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  const char* why = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "(stopped after 20 s)"
                    : WIFEXITED(status) && WEXITSTATUS(status) == 3 ? "(over 5 s: larger sizes skipped)"
                                                                    : "(failed: out of 6 GB of memory?)";
  std::printf("%-26s %-10s %s\n", label.c_str(), form, why);
  return false;
}

// Peak resident memory of this process in MB.
long peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// One size of one form in a child process: its line, or why it ended;
// false when larger sizes would take longer still.
bool related_size(int depth, bool labelled) {
  const std::string label = "d=" + std::to_string(depth);
  const char* form = labelled ? "labelled" : "ids only";
  return run_capped(label, form, [&] {
    const PreparedRule rule = bench::prepare_js_rule(R"({"matches":"U"})", kSiblingsUtility);
    const ParsedRoot root = parse_js(sibling_arrays(depth));
    std::size_t matches = 0;
    const double t = bench::time_once(
        [&] { return labelled ? labelled_matches(rule, root) : scan(rule, root); }, matches);
    std::printf("%-26s %-10s %10zu %12.2f %10ld\n", label.c_str(), form, matches, t * 1e3, peak_mb());
    return t;
  });
}

void related_row() {
  std::printf("\nnthChild ofRule through a utility reaching itself by inside, arrays of 3 nested d deep\n"
              "%-26s %-10s %10s %12s %10s\n",
              "size", "form", "matches", "ms", "peak MB");
  for (bool labelled : {true, false}) {
    for (int depth : {4, 6, 8, 10, 12, 16, 24, 40, 64, 200}) {
      if (!related_size(depth, labelled)) break;
    }
  }
}

// A call of a function of `statements` statements, with a rule that binds
// them all to $$$BODY and asks a utility under that list at every node
// below: a copy of the list per answer kept would take memory that grows
// with the square of the statements. `looping`: the utility reaches itself
// at the same node, so its answers stay in the match's table.
bool long_list_size(int statements, bool looping) {
  const std::string label = "statements=" + std::to_string(statements);
  const char* form = looping ? "looping" : "searching";
  return run_capped(label, form, [&] {
    std::string code = "f(function() {";
    for (int i = 0; i < statements; ++i) code += " a" + std::to_string(i) + ";";
    code += " });";
    const char* utils =
        looping ? R"({"SAME":{"any":[{"kind":"regex"},{"has":{"matches":"SAME"}},{"inside":{"matches":"SAME"}}]}})"
                : R"({"SAME":{"all":[{"kind":"statement_block"},{"pattern":"{ $$$BODY }"},)"
                  R"({"inside":{"stopBy":"end","kind":"throw_statement"}}]}})";
    const PreparedRule rule = bench::prepare_js_rule(
        R"j({"all":[{"pattern":"f(function() { $$$BODY })"},{"has":{"stopBy":"end","matches":"SAME"}}]})j", utils);
    const ParsedRoot root = parse_js(code);
    std::size_t matches = 0;
    const double t = bench::time_once([&] { return scan(rule, root); }, matches);
    std::printf("%-26s %-10s %10zu %12.2f %10ld\n", label.c_str(), form, matches, t * 1e3, peak_mb());
    return t;
  });
}

void long_list_row() {
  std::printf("\na utility asked at every node under a bound list of s statements, each size in a process of its own\n"
              "%-26s %-10s %10s %12s %10s\n",
              "size", "utility", "matches", "ms", "peak MB");
  for (bool looping : {false, true}) {
    for (int statements : {500, 1000, 2000, 4000, 8000}) {
      if (!long_list_size(statements, looping)) break;
    }
  }
}

// A JavaScript text of about `nodes` nodes: calls of nested arrays of
// names and numbers, some deep, some wide.
std::string mixed_code(int nodes) {
  std::string out;
  int made = 0;
  int round = 0;
  while (made < nodes) {
    // f([x, [1, [y]]], 2); and growing: about 6 nodes per element.
    const int depth = 1 + round % 3;
    std::string element = round % 2 == 0 ? "x" : "1";
    for (int i = 0; i < depth; ++i) element = "[" + element + ", y]";
    out += "f(" + element + ", 2);\n";
    made += 8 + 6 * depth;
    ++round;
  }
  return out;
}

// Utilities that reach themselves through `inside`/`has` whose stop rules
// reach them again: no answer is free of a loop cut short. The first three
// have no way out of the loop and match nowhere; the last two match.
void self_reaching_rows() {
  const std::vector<std::pair<const char*, const char*>> documents = {
      {"inside, stop has, stop itself",
       R"({"U0":{"inside":{"matches":"U0","stopBy":{"has":{"matches":"U0","stopBy":{"matches":"U0"}}}}}})"},
      {"has, stop inside, stop itself",
       R"({"U0":{"has":{"matches":"U0","stopBy":{"inside":{"matches":"U0","stopBy":{"matches":"U0"}}}}}})"},
      {"a cycle of two through inside and has",
       R"({"U0":{"inside":{"matches":"U1","stopBy":{"matches":"U1"}}},"U1":{"has":{"matches":"U0","stopBy":{"matches":"U0"}}}})"},
      {"with a not",
       R"({"U0":{"inside":{"not":{"matches":"U0"},"stopBy":{"has":{"matches":"U0","stopBy":{"not":{"matches":"U0"}}}}}}})"},
      {"a way out at the root",
       R"({"U0":{"any":[{"kind":"program"},{"inside":{"matches":"U0","stopBy":{"has":{"matches":"U0","stopBy":{"matches":"U0"}}}}}]}})"},
  };
  for (const auto& [title, utils] : documents) {
    std::vector<Size> sizes;
    for (int n : {10, 20, 40, 80, 160, 320, 640, 1280}) {
      const std::string code = mixed_code(n);
      const ParsedRoot root = parse_js(code);
      sizes.push_back({std::to_string(bench::bare_walk(root.main())) + " nodes", code, R"({"matches":"U0"})", utils});
    }
    row((std::string("a self-reaching utility: ") + title + ", calls of short arrays").c_str(), sizes);
    // [x, [x, ... [x]]]: every node has many ancestors.
    sizes.clear();
    for (int d : {2, 4, 8, 16, 32, 64, 128}) {
      std::string code = "x";
      for (int i = 0; i < d; ++i) code = "[x, " + code + "]";
      code += ";";
      const ParsedRoot root = parse_js(code);
      sizes.push_back({std::to_string(bench::bare_walk(root.main())) + " nodes, depth " + std::to_string(d), code,
                       R"({"matches":"U0"})", utils});
    }
    row((std::string("a self-reaching utility: ") + title + ", nested arrays").c_str(), sizes);
  }
  // A stop rule that searches for the utility again, whose inner nthChild
  // leaves $A bound when it fails: the utility is reached at each node
  // with as many captures as there are enclosing nodes, and each
  // evaluation asks the stop rule at the root while an outer evaluation of
  // it is still in progress. The utility matches at the odd statements
  // and their odd children (its ofRule holds at every child); under `not`
  // the utility's failures, and the captures they leave, are the answer.
  for (const char* top : {R"({"matches":"U0"})", R"({"all":[{"not":{"matches":"U0"}},{"pattern":"$A"}]})"}) {
    std::vector<Size> sizes;
    for (int n : {2, 4, 8, 16, 32, 64, 256, 1024}) {
      std::string code;
      for (int i = 0; i < n; ++i) code += "f(x);\n";
      const ParsedRoot root = parse_js(code);
      sizes.push_back({std::to_string(bench::bare_walk(root.main())) + " nodes", code, top,
                       R"({"U0":{"inside":{"matches":"U1","stopBy":{"has":{"matches":"U0","stopBy":"end"}}}},)"
                       R"("U1":{"nthChild":{"position":"2n+1","ofRule":{"inside":{"pattern":"$A","stopBy":"end"}}}}})"});
    }
    row((std::string("a self-reaching utility whose stop rule searches for it, over an nthChild that leaves $A "
                     "bound, statements; rule ") +
         top)
            .c_str(),
        sizes);
  }
  // The same utility whose nthChild can match nowhere: neither it nor its
  // stop rule is evaluated.
  std::vector<Size> nowhere;
  for (int n : {2, 16, 256, 1024}) {
    std::string code;
    for (int i = 0; i < n; ++i) code += "f(x);\n";
    const ParsedRoot root = parse_js(code);
    nowhere.push_back({std::to_string(bench::bare_walk(root.main())) + " nodes", code,
                       R"({"all":[{"not":{"matches":"U0"}},{"pattern":"$A"}]})",
                       R"({"U0":{"inside":{"matches":"U1","stopBy":{"has":{"matches":"U0","stopBy":"end"}}}},)"
                       R"("U1":{"nthChild":{"position":"2n+1","ofRule":{"all":[{"inside":{"pattern":"$A","stopBy":"end"}},)"
                       R"({"has":{"any":[]}}]}}}})"});
  }
  row("the same under not, its nthChild made to match nowhere, statements", nowhere);
}

int memory(bool through_utility) {
  std::string text = bench::read_typescript_js_or_exit();
  text.resize(std::min<std::size_t>(text.size(), 850 * 1024));
  // End at a line break so that the tail parses as ordinary code.
  text.resize(text.rfind('\n') + 1);
  const ParsedRoot root = parse_js(text);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const PreparedRule rule =
      through_utility
          ? bench::prepare_js_rule(R"({"matches":"U"})", R"({"U":{"kind":"program","has":{"stopBy":"end","kind":"debugger_statement"}}})")
          : bench::prepare_js_rule(R"({"kind":"program","has":{"stopBy":"end","kind":"debugger_statement"}})");
  std::size_t matches = 0;
  const double t = bench::time_once([&] { return scan(rule, root); }, matches);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  std::printf("%s: %zu bytes of code, %zu matches, %.2f ms, peak RSS %ld MB before the search, %ld MB after\n",
              through_utility ? "through a utility" : "inline", text.size(), matches, t * 1e3,
              before.ru_maxrss / 1024, after.ru_maxrss / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "memory-utility") == 0) return memory(true);
  if (argc > 1 && std::strcmp(argv[1], "memory-inline") == 0) return memory(false);
  if (argc > 1 && std::strcmp(argv[1], "related") == 0) {
    related_row();
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "long-list") == 0) {
    long_list_row();
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "self-reaching") == 0) {
    self_reaching_rows();
    return 0;
  }

  std::vector<Size> nested;
  for (auto [d, k] : std::vector<std::pair<int, int>>{{20, 8}, {28, 10}, {40, 12}, {100, 20}, {400, 40}, {1000, 60}}) {
    nested.push_back({"d=" + std::to_string(d) + " k=" + std::to_string(k), nested_arrays(d, "1"),
                      nested_insides(k, "class_declaration")});
  }
  row("k nested inside-end rules (outermost class_declaration) over arrays nested d deep", nested);

  std::vector<Size> bound;
  for (auto [d, k] : std::vector<std::pair<int, int>>{{20, 8}, {28, 10}, {40, 12}, {100, 20}, {400, 40}}) {
    bound.push_back({"d=" + std::to_string(d) + " k=" + std::to_string(k), nested_arrays(d, "1"),
                     R"({"all":[{"pattern":"$A"},)" + nested_insides(k, "class_declaration") + "]}"});
  }
  row("the same after pattern $A has bound the node", bound);

  // The outermost rule reads the binding: every search is keyed by what $A
  // holds.
  std::vector<Size> reading;
  for (auto [d, k] : std::vector<std::pair<int, int>>{{20, 8}, {28, 10}, {40, 12}, {100, 20}, {400, 40}}) {
    std::string rule = nested_insides(k, "class_declaration");
    const std::string outer = R"({"kind":"class_declaration","stopBy":"end"})";
    rule.replace(rule.find(outer), outer.size(),
                 R"({"kind":"class_declaration","has":{"stopBy":"end","pattern":"$A"},"stopBy":"end"})");
    reading.push_back({"d=" + std::to_string(d) + " k=" + std::to_string(k), nested_arrays(d, "1"),
                       R"({"all":[{"pattern":"$A"},)" + rule + "]}"});
  }
  row("the same when the outermost rule reads $A (has pattern $A)", reading);

  std::vector<Size> self_stop;
  for (int d : {50, 100, 300, 1000, 3000}) {
    self_stop.push_back({"d=" + std::to_string(d), nested_arrays(d, "1"), R"({"matches":"A"})",
                         R"({"A":{"has":{"kind":"number","stopBy":{"matches":"A"}}}})"});
  }
  row("a utility whose stop rule is itself over arrays nested d deep", self_stop);

  std::vector<Size> chains;
  for (int n : {1000, 5000, 20000}) {
    chains.push_back({"n=" + std::to_string(n), "f(1);", R"({"matches":"U0"})", utility_chain(n)});
  }
  row("a chain of n utilities ending in kind number over f(1);", chains);

  // Each utility of a chain asks the next twice, with a search between that
  // evaluates another utility at 600 numbers under the bound list $$$A of
  // 600 nodes: more outcomes under bound values than one match keeps of
  // searches.
  std::vector<Size> twice;
  std::string numbers = "[";
  for (int i = 0; i < 600; ++i) numbers += "1, ";
  numbers += "7];";
  for (int levels : {2, 4, 8, 12, 16, 24, 64}) {
    std::string utils = "{";
    for (int i = 0; i < levels; ++i) {
      const std::string next = "U" + std::to_string(i + 1);
      utils += "\"U" + std::to_string(i) + R"(":{"all":[{"matches":")" + next +
               R"("},{"has":{"stopBy":"end","all":[{"kind":"number"},{"matches":"W"},{"regex":"^7$"}]}},)" +
               R"({"matches":")" + next + "\"}]},";
    }
    utils += "\"U" + std::to_string(levels) +
             R"(":{"kind":"expression_statement"},"W":{"not":{"has":{"pattern":"[$$$A]"}}}})";
    twice.push_back({"levels=" + std::to_string(levels), numbers,
                     R"({"all":[{"pattern":"[$$$A]"},{"inside":{"kind":"expression_statement","matches":"U0"}}]})",
                     utils});
  }
  row("a chain of utilities each asking the next twice around a search under a bound list of 600", twice);

  // k `has` rules nested below a utility that binds $$$A, the innermost
  // reaching the utility again through `inside`: every search is cut short
  // by that loop, and its rule reads $A.
  std::vector<Size> cut_bound;
  for (int k : {3, 5, 7, 9, 12, 24}) {
    std::string inner = R"({"stopBy":"end","kind":"number","regex":"^1$","inside":{"stopBy":"end",)"
                        R"("any":[{"kind":"program","regex":"^zzz"},{"matches":"U"}]}})";
    for (int i = 0; i < k; ++i) inner = R"({"kind":"array","stopBy":"end","has":)" + inner + "}";
    cut_bound.push_back({"k=" + std::to_string(k), "[" + std::string(20, '[') + "1" + std::string(20, ']') + ", 2, 2];",
                         R"({"matches":"U"})", R"({"U":{"all":[{"pattern":"[$$$A]"},{"has":)" + inner + "}]}}"});
  }
  row("k has rules under a utility binding a list, cut short by a loop back to it, arrays nested 20 deep",
      cut_bound);

  // nthChild rules nested k deep through their ofRule, all at one parent:
  // each list is built from a try of the rule around it at every sibling.
  // In the first the lists reach the utility in progress; in the second a
  // `has` binds $A to each of 12 arguments in turn and the lists read it.
  auto nested_lists = [](int k, std::string list) {
    for (int i = 0; i < k; ++i) list = R"({"nthChild":{"position":"n","ofRule":)" + list + "}}";
    return list;
  };
  std::vector<Size> lists_cut;
  std::vector<Size> lists_bound;
  std::string arguments = "a0";
  for (int i = 1; i < 12; ++i) arguments += ", a" + std::to_string(i);
  for (int k : {1, 2, 3, 4, 5, 8, 16}) {
    lists_cut.push_back({"k=" + std::to_string(k), "f(x, 1, 2, y, 3, z);", R"({"matches":"U"})",
                         R"({"U":{"nthChild":{"position":1,"ofRule":)" +
                             nested_lists(k, R"({"any":[{"kind":"number"},{"matches":"U"}]})") + "}}}"});
    lists_bound.push_back({"k=" + std::to_string(k), "f(" + arguments + ");",
                           R"({"kind":"arguments","has":{"all":[{"pattern":"$A"},{"nthChild":{"position":1,"ofRule":)" +
                               nested_lists(k, R"({"all":[{"pattern":"$A"},{"regex":"^a11$"}]})") + "}}]}}"});
  }
  row("k nthChild rules nested through ofRule at one parent, reaching a utility in progress, 6 arguments",
      lists_cut);
  // Five of them over a call of s arguments, numbers and identifiers in
  // turn: every match evaluates the utility at each identifier again, one
  // inside the other, and each evaluation builds the six lists anew.
  std::vector<Size> lists_wide;
  for (int s : {12, 24, 48, 96, 192}) {
    std::string call = "f(0";
    for (int i = 1; i < s; ++i) call += i % 2 == 0 ? ", " + std::to_string(i) : std::string(", x");
    lists_wide.push_back({"s=" + std::to_string(s), call + ");", R"({"matches":"U"})",
                          R"({"U":{"nthChild":{"position":1,"ofRule":)" +
                              nested_lists(5, R"({"any":[{"kind":"number"},{"matches":"U"}]})") + "}}}"});
  }
  row("5 nthChild rules nested through ofRule at one parent, reaching a utility in progress, s arguments",
      lists_wide);
  row("k nthChild rules nested through ofRule at one parent under $A bound to each of 12 arguments", lists_bound);

  // The analysis of which utilities answer the same wherever they run,
  // asked by a stop rule that can match nowhere: a chain of n utilities
  // behind it, the first an `any` of n kinds.
  std::vector<Size> analysed;
  for (int n : {1000, 5000, 20000, 80000}) {
    std::string utils = R"({"U0":{"any":[)";
    for (int i = 0; i < n; ++i) utils += R"({"kind":"string"},)";
    utils += R"({"has":{"matches":"U1"}}]})";
    for (int i = 1; i < n; ++i) {
      utils += ",\"U" + std::to_string(i) + "\":";
      utils += i + 1 < n ? R"({"has":{"matches":"U)" + std::to_string(i + 1) + "\"}}" : R"({"kind":"number"})";
    }
    analysed.push_back({"n=" + std::to_string(n), "f(1);",
                        R"({"has":{"kind":"number","stopBy":{"nthChild":{"position":1,)"
                        R"("ofRule":{"all":[{"has":{"matches":"U0","stopBy":"end"}},{"any":[]}]}}}}})",
                        utils + "}"});
  }
  row("a stop rule that can match nowhere before a chain of n utilities, the first an any of n kinds, over f(1);",
      analysed);
  prepared_row("the same, prepared and scanned", analysed);

  // A loop of utilities, each reaching the next through a relation whose
  // stop rule names it too, under a rule that binds $A: what each utility
  // reads, whether it can match and whether its stop rule is evaluated are
  // known for the whole loop once the rule is prepared.
  std::vector<Size> looped;
  for (int n : {1000, 5000, 20000, 80000}) {
    std::string utils = "{";
    for (int i = 0; i < n; ++i) {
      const std::string next = "\"U" + std::to_string(i + 1 < n ? i + 1 : 0) + "\"";
      if (i) utils += ",";
      utils += "\"U" + std::to_string(i) + R"(":{"any":[{"kind":")" + (i % 2 ? "string" : "regex") +
               R"("},{"inside":{"matches":)" + next + R"(,"stopBy":{"has":{"matches":)" + next + "}}}}]}";
    }
    looped.push_back({"n=" + std::to_string(n), "f([1, x], [[y]]);", R"({"all":[{"pattern":"$A"},{"matches":"U0"}]})",
                      utils + "}"});
  }
  prepared_row("a loop of n utilities, each reaching the next through inside and its stop rule, prepared and scanned",
               looped);

  // A chain of n utilities, each binding a name of its own and asking the
  // next, that the rule names from its far end: each utility reads the
  // names of all those after it.
  std::vector<Size> named_from_end;
  for (int n : {1000, 4000, 16000, 64000}) {
    std::string utils = "{";
    std::string rule = R"({"any":[)";
    for (int i = 0; i < n; ++i) {
      if (i) utils += ",";
      utils += "\"U" + std::to_string(i) + "\":";
      utils += i + 1 < n ? R"({"all":[{"pattern":"$V)" + std::to_string(i) + R"("},{"has":{"matches":"U)" +
                               std::to_string(i + 1) + "\"}}]}"
                         : std::string(R"({"kind":"number"})");
      rule += (i ? ",{\"matches\":\"U" : "{\"matches\":\"U") + std::to_string(n - 1 - i) + "\"}";
    }
    named_from_end.push_back({"n=" + std::to_string(n), "f([1, [2]]);", rule + "]}", utils + "}"});
  }
  prepared_row("a chain of n utilities binding a name each, named from its far end, prepared and scanned",
               named_from_end);

  self_reaching_rows();

  std::vector<Size> deep;
  for (int d : {2000, 20000, 100000}) {
    deep.push_back({"d=" + std::to_string(d), nested_arrays(d, "1"),
                    R"({"kind":"assignment_expression","has":{"field":"right","matches":"U"}})",
                    R"({"U":{"any":[{"kind":"number"},{"has":{"matches":"U"}}]}})"});
  }
  row("a utility following the tree down over arrays nested d deep", deep);

  std::vector<Size> wide;
  for (int n : {1000, 10000, 100000, 400000}) {
    std::string list = "x = [";
    for (int i = 0; i < n; ++i) list += i % 2 == 0 ? "1, " : "y, ";
    list += "];";
    wide.push_back(
        {"n=" + std::to_string(n), list,
         R"({"kind":"number","nthChild":{"position":"2n+1","ofRule":{"kind":"number"},"reverse":true}})"});
  }
  row("nthChild with ofRule at every element of a list of n", wide);
  for (const auto& [title, rule] : std::vector<std::pair<const char*, const char*>>{
           {"nthChild with an ofRule search at every element of a list of n",
            R"({"kind":"number","nthChild":{"position":3,"ofRule":{"not":{"inside":{"kind":"program"}}}}})"},
           {"nthChild with an ofRule binding $A at every element of a list of n",
            R"({"kind":"number","nthChild":{"position":3,"ofRule":{"pattern":"$A"}}})"}}) {
    std::vector<Size> sizes = wide;
    for (Size& size : sizes) size.rule = rule;
    row(title, sizes);
  }

  related_row();
  long_list_row();

  std::vector<Size> line;
  for (int n : {1000, 10000, 100000, 300000}) {
    std::string code;
    for (int i = 0; i < n; ++i) code += "f(\"\xC3\xA9\", 1); ";
    line.push_back({std::to_string(n * 12 / 1024) + " KB on one line", code,
                    R"({"range":{"start":{"line":0,"column":)" + std::to_string(11 * (n - 1) + 7) +
                        R"(},"end":{"line":0,"column":)" + std::to_string(11 * (n - 1) + 8) + "}}}"});
  }
  row("range at every node of one line of n statements", line);

  std::string text = bench::read_typescript_js_or_exit();
  const ParsedRoot root = parse_js(std::move(text));
  const std::size_t nodes = bench::bare_walk(root.main());
  std::printf("\nunfiltered searches at every node of typescript.js (%zu nodes), best of 3, ratio to a walk\n",
              nodes);
  const std::vector<std::pair<std::string, std::string>> unfiltered = {
      {"inside end", R"({"inside":{"kind":"function_declaration","stopBy":"end"}})"},
      {"has end", R"({"has":{"kind":"debugger_statement","stopBy":"end"}})"},
  };
  for (const auto& [label, text_rule] : unfiltered) {
    const PreparedRule rule = bench::prepare_js_rule(text_rule);
    double base = 1e300;
    double t = 1e300;
    std::size_t matches = 0;
    std::size_t walked = 0;
    for (int round = 0; round < 3; ++round) {
      base = std::min(base, bench::time_once([&] { return bench::bare_walk(root.main()); }, walked));
      t = std::min(t, bench::time_once([&] { return scan(rule, root); }, matches));
      if (t > 4 * kGiveUp) break;
    }
    std::printf("%-26s %10zu %12.2f ms %8.2f\n", label.c_str(), matches, t * 1e3, t / base);
  }
  return 0;
}
