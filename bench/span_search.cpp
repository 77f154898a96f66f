// Finding a node by its span and kind from the root of its tree, for every
// node of a generated file: a minified JavaScript line, a Bash script and a
// Markdown document, each of n and 4n statements or blocks. The cost per
// node is shown as a ratio to a bare cursor walk over the same tree
// (measured in the same run); it stays about flat as the file grows fourfold
// when every search steps over preceding siblings through the tree's inner
// nodes, and grows with the file when it steps over them one by one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "syntria-core/find.h"
#include "syntria-core/node_store.h"

#include "bench_support.h"

using namespace syntria;

namespace {

std::string javascript(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "a" + std::to_string(i) + "=b" + std::to_string(i) + ";";
  return out;
}

std::string bash(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i % 4 ? "a=1\n" : "f() { x; }\n";
  return out;
}

std::string markdown(int n) {
  const char* blocks[] = {"para text\n\n", "- item\n- item\n\n", "> quote\n\n", "    code\n\n", "text\n"};
  std::string out;
  for (int i = 0; i < n; ++i) out += blocks[i % 5];
  return out;
}

struct Figures {
  std::size_t nodes = 0;
  double per_node_ratio = 0;
};

Figures measure(const char* language, const std::string& text) {
  Expected<ParsedRoot> root = parse_source_with_injections(language, text, "file");
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().c_str());
    std::exit(1);
  }
  std::vector<SyntaxNode> nodes;
  std::size_t sum = 0;
  double walk = bench::seconds_of([&] {
    PreOrderWalk walk(root->main().root_node());
    while (std::optional<SyntaxNode> node = walk.next()) {
      sum += node->start_byte() + node->kind_view().size();
      nodes.push_back(*node);
    }
  });
  SyntaxNode top = root->main().root_node();
  std::size_t missed = 0;
  double search = bench::seconds_of([&] {
    for (const SyntaxNode& node : nodes) {
      missed += find_node_by_range_and_kind(top, node.start_byte(), node.end_byte(), node.kind_view()) ? 0 : 1;
    }
  });
  if (missed != 0 || sum == 1) std::fprintf(stderr, "%zu searches found nothing\n", missed);
  return Figures{nodes.size(), search / walk};
}

}  // namespace

int main() {
  struct Row {
    const char* language;
    std::function<std::string(int)> make;
    int n;
  };
  const std::vector<Row> rows = {{"javascript", javascript, 20000}, {"bash", bash, 10000}, {"markdown", markdown, 5000}};
  std::printf("%-11s %9s %9s %12s %12s %8s\n", "language", "nodes n", "nodes 4n", "search/walk", "at 4n", "growth");
  for (const Row& row : rows) {
    Figures small = measure(row.language, row.make(row.n));
    Figures large = measure(row.language, row.make(4 * row.n));
    std::printf("%-11s %9zu %9zu %12.1f %12.1f %8.2f\n", row.language, small.nodes, large.nodes,
                small.per_node_ratio, large.per_node_ratio, large.per_node_ratio / small.per_node_ratio);
  }
  return 0;
}
