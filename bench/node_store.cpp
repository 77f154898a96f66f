// Node store cost per node: every node of a prefix of typescript.js is
// registered through node_id_for and then looked up again through
// node_by_id. The per-node cost is shown for a prefix of 10% and of the
// whole file, as a ratio to a bare cursor walk over the same tree (measured
// in the same run), so it can be compared across machines: with the span
// index and the remembered nodes it stays flat as the file grows tenfold.
// A direct form (every lookup scans all records, every node search walks the
// tree from its root) is measured on two small prefixes for contrast; its
// per-node cost grows with the file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "syntria-core/find.h"
#include "syntria-core/node_store.h"

#include "bench_support.h"

using namespace syntria;

namespace {

// Every node of the tree in pre-order.
std::vector<SyntaxNode> all_nodes(const SyntaxTree& tree) {
  std::vector<SyntaxNode> nodes;
  PreOrderWalk walk(tree.root_node());
  while (std::optional<SyntaxNode> node = walk.next()) nodes.push_back(*node);
  return nodes;
}

// The baseline: one cursor walk that reads each node's span and kind.
double bare_walk(const SyntaxTree& tree) {
  std::size_t sum = 0;
  double t = bench::seconds_of([&] {
    for (const SyntaxNode& node : all_nodes(tree)) sum += node.start_byte() + node.end_byte() + node.kind_view().size();
  });
  if (sum == 1) std::puts("");
  return t;
}

// The direct form: a list of records scanned for every lookup, and an
// unpruned pre-order search from the root for every id.
struct DirectStore {
  struct Record {
    std::string kind;
    std::uint32_t start, end;
  };
  std::vector<Record> records;

  std::uint32_t id_for(const SyntaxNode& node) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      if (r.start == node.start_byte() && r.end == node.end_byte() && r.kind == node.kind_view()) {
        return static_cast<std::uint32_t>(i);
      }
    }
    records.push_back({node.kind(), node.start_byte(), node.end_byte()});
    return static_cast<std::uint32_t>(records.size() - 1);
  }

  bool by_id(const SyntaxTree& tree, std::uint32_t id) const {
    const Record& r = records[id];
    for (const SyntaxNode& node : all_nodes(tree)) {
      if (node.start_byte() == r.start && node.end_byte() == r.end && node.kind_view() == r.kind) return true;
    }
    return false;
  }
};

struct Figures {
  std::size_t bytes = 0;
  std::size_t nodes = 0;
  double walk = 0;
  double register_all = 0;
  double lookup_all = 0;
};

Figures measure_store(const std::string& text) {
  Figures f;
  f.bytes = text.size();
  Expected<ParsedRoot> root = parse_source_with_injections("javascript", text, "typescript.js");
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().c_str());
    std::exit(1);
  }
  std::vector<SyntaxNode> nodes = all_nodes(root->main());
  f.nodes = nodes.size();
  f.walk = bare_walk(root->main());
  std::vector<std::uint32_t> ids(nodes.size());
  f.register_all = bench::seconds_of([&] {
    for (std::size_t i = 0; i < nodes.size(); ++i) ids[i] = node_id_for(*root, nodes[i]);
  });
  std::size_t failures = 0;
  f.lookup_all = bench::seconds_of([&] {
    for (std::uint32_t id : ids) failures += node_by_id(*root, id).has_value() ? 0 : 1;
  });
  if (failures != 0) std::fprintf(stderr, "%zu lookups failed\n", failures);
  return f;
}

Figures measure_direct(const std::string& text) {
  Figures f;
  f.bytes = text.size();
  Expected<SyntaxTree, TreeParseError> tree = parse_source(text, Language::JavaScript);
  if (!tree) std::exit(1);
  std::vector<SyntaxNode> nodes = all_nodes(*tree);
  f.nodes = nodes.size();
  f.walk = bare_walk(*tree);
  DirectStore store;
  std::vector<std::uint32_t> ids(nodes.size());
  f.register_all = bench::seconds_of([&] {
    for (std::size_t i = 0; i < nodes.size(); ++i) ids[i] = store.id_for(nodes[i]);
  });
  std::size_t found = 0;
  f.lookup_all = bench::seconds_of([&] {
    for (std::uint32_t id : ids) found += store.by_id(*tree, id) ? 1 : 0;
  });
  if (found != ids.size()) std::fprintf(stderr, "direct form lost nodes\n");
  return f;
}

// The fastest of `runs` measurements, each phase taken at its minimum, to
// damp the noise of a shared machine.
Figures best_of(int runs, const std::function<Figures()>& measure) {
  Figures best = measure();
  for (int i = 1; i < runs; ++i) {
    Figures f = measure();
    best.walk = std::min(best.walk, f.walk);
    best.register_all = std::min(best.register_all, f.register_all);
    best.lookup_all = std::min(best.lookup_all, f.lookup_all);
  }
  return best;
}

void print(const char* label, const Figures& f) {
  double walk_per_node = f.walk / f.nodes;
  std::printf("%-22s %9zu %9zu %12.1f %12.1f %10.2f %10.2f\n", label, f.bytes, f.nodes,
              f.register_all / f.nodes * 1e9, f.lookup_all / f.nodes * 1e9,
              f.register_all / f.nodes / walk_per_node, f.lookup_all / f.nodes / walk_per_node);
}

}  // namespace

int main() {
  const std::string text = bench::read_typescript_js_or_exit();
  std::printf("%-22s %9s %9s %12s %12s %10s %10s\n", "form / prefix", "bytes", "nodes", "reg ns/node",
              "look ns/node", "reg/walk", "look/walk");
  Figures tenth = best_of(3, [&] { return measure_store(text.substr(0, text.size() / 10)); });
  Figures whole = best_of(3, [&] { return measure_store(text); });
  print("store 10%", tenth);
  print("store 100%", whole);
  Figures direct_small = measure_direct(text.substr(0, text.size() / 1000));
  Figures direct_large = measure_direct(text.substr(0, text.size() / 100));
  print("direct 0.1%", direct_small);
  print("direct 1%", direct_large);

  auto per_node = [](const Figures& f) { return (f.register_all + f.lookup_all) / f.nodes; };
  auto walk_ratio = [&](const Figures& f) { return per_node(f) / (f.walk / f.nodes); };
  std::printf("store: per-node cost (register + look up, over the walk) at 100%% / at 10%%: %.2f\n",
              walk_ratio(whole) / walk_ratio(tenth));
  std::printf("direct: per-node cost at 1%% / at 0.1%%: %.2f\n", walk_ratio(direct_large) / walk_ratio(direct_small));
  return 0;
}
