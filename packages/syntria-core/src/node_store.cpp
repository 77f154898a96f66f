#include "syntria-core/node_store.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "syntria-core/find.h"
#include "syntria-core/lang/injection.h"

// How lookups stay O(1) on average while giving the results of a scan over
// every record and a pre-order search of every tree:
//  - records are chained by span, and the spans are hashed, so finding the
//    id of a triple compares only the kinds of the few records of one span;
//  - every id remembers a node with its triple (the node it was registered
//    from), and node_by_id returns that node unless another node of the
//    trees has the same triple and comes first in pre-order. Such triples
//    are rare; one walk over the trees, made at the first node_by_id, lists
//    each of them with its first node.

namespace syntria {
namespace {

constexpr std::string_view kInvalidNodeIdText = "Invalid node ID: ";
constexpr std::string_view kNodeNotFoundText = "Node not found for ID: ";
constexpr std::string_view kRefNotFoundText = "Node not found for range ";
constexpr std::string_view kUnknownInjectedText = "Unknown injected language '";

constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();

std::string invalid_node_id(std::uint32_t id) { return std::string(kInvalidNodeIdText) + std::to_string(id); }
std::string node_not_found(std::uint32_t id) { return std::string(kNodeNotFoundText) + std::to_string(id); }
std::string ref_not_found(const NodeRef& ref) {
  return std::string(kRefNotFoundText) + std::to_string(ref.byte_range_start) + ".." +
         std::to_string(ref.byte_range_end) + " and kind '" + ref.kind + "'";
}
std::string unknown_injected(const std::string& name, const std::string& cause) {
  return std::string(kUnknownInjectedText) + name + "': " + cause;
}

std::uint64_t span_key(std::uint32_t start, std::uint32_t end) {
  return (static_cast<std::uint64_t>(start) << 32) | end;
}

// Span (start and end byte packed in 64 bits) -> the latest id registered
// with that span. Open addressing with linear probing: one probe sequence in
// one flat array per lookup, no allocation per entry, which matters when
// every node of a large file gets an id.
class SpanIndex {
 public:
  // The id stored for `key`, or kNoId.
  std::uint32_t find(std::uint64_t key) const {
    if (slots_.empty()) return kNoId;
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask()) {
      if (slots_[i].id == kNoId) return kNoId;
      if (slots_[i].key == key) return slots_[i].id;
    }
  }

  // Stores `id` for `key`, replacing an earlier id of the key.
  void put(std::uint64_t key, std::uint32_t id) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = slot_of(key);; i = (i + 1) & mask()) {
      if (slots_[i].id == kNoId) {
        slots_[i] = Slot{key, id};
        ++size_;
        return;
      }
      if (slots_[i].key == key) {
        slots_[i].id = id;
        return;
      }
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t id = kNoId;
  };

  std::size_t mask() const { return slots_.size() - 1; }
  // A 64-bit finaliser spreads neighbouring spans over the table.
  std::size_t slot_of(std::uint64_t key) const {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & mask();
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.id != kNoId) put(slot.key, slot.id);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// A node's identity within a root. `kind` points at the grammar's static
// name table (or at the caller's text for a lookup key).
struct Triple {
  std::uint32_t start;
  std::uint32_t end;
  std::string_view kind;
  bool operator==(const Triple&) const = default;
};

struct TripleHash {
  std::size_t operator()(const Triple& t) const {
    return std::hash<std::uint64_t>()(span_key(t.start, t.end)) ^ std::hash<std::string_view>()(t.kind);
  }
};

Triple triple_of(TSNode node) {
  return Triple{ts_node_start_byte(node), ts_node_end_byte(node), ts_node_type(node)};
}

// Moves `cursor` along the siblings from its current node to the first one
// whose range contains [start, end]. False when none does; siblings are in
// byte order, so the scan stops at the first one that starts after `start`.
bool advance_to_containing(TreeCursor& cursor, std::uint32_t start, std::uint32_t end) {
  for (;;) {
    TSNode node = cursor.current();
    std::uint32_t node_start = ts_node_start_byte(node);
    if (node_start > start) return false;
    if (end <= ts_node_end_byte(node)) return true;
    if (!cursor.goto_next_sibling()) return false;
  }
}

using FirstNodes = std::unordered_map<Triple, SyntaxNode, TripleHash>;

// The triples held by more than one node of a single tree, each with its
// first node in pre-order. Siblings never overlap and children lie within
// their parents, so two nodes of one tree with the same non-empty span are
// ancestor and descendant with equal spans in between: the path from the
// root is enough for them. Zero-width nodes are counted in a map.
FirstNodes single_tree_duplicates(const SyntaxTree& tree) {
  struct PathEntry {
    TSNode node;
    Triple triple;
    std::uint32_t run_begin;  // first path entry with the same span
  };
  std::vector<PathEntry> path;
  struct ZeroWidth {
    SyntaxNode first;
    std::uint32_t count;
  };
  std::unordered_map<Triple, ZeroWidth, TripleHash> zero_width;
  FirstNodes duplicates;
  PreOrderWalk walk(tree.root_node());
  while (std::optional<SyntaxNode> next = walk.next()) {
    const TSNode node = next->raw();
    const std::uint32_t depth = walk.depth();
    Triple triple = triple_of(node);
    path.resize(depth);
    std::uint32_t run_begin = depth;
    if (triple.start == triple.end) {
      auto [it, inserted] = zero_width.try_emplace(triple, ZeroWidth{SyntaxNode(&tree, node), 0});
      ++it->second.count;
    } else if (depth > 0 && path[depth - 1].triple.start == triple.start &&
               path[depth - 1].triple.end == triple.end) {
      run_begin = path[depth - 1].run_begin;
      for (std::uint32_t i = run_begin; i < depth; ++i) {
        if (path[i].triple.kind == triple.kind) {
          duplicates.try_emplace(triple, SyntaxNode(&tree, path[i].node));
          break;
        }
      }
    }
    path.push_back(PathEntry{node, triple, run_begin});
  }
  for (auto& [triple, entry] : zero_width) {
    if (entry.count > 1) duplicates.try_emplace(triple, entry.first);
  }
  return duplicates;
}

// The same for several trees searched in order: every node is counted.
// Only roots with embedded languages (markup documents) take this path.
FirstNodes multi_tree_duplicates(const std::vector<const SyntaxTree*>& trees) {
  struct Seen {
    SyntaxNode first;
    bool repeated;
  };
  std::unordered_map<Triple, Seen, TripleHash> seen;
  for (const SyntaxTree* tree : trees) {
    PreOrderWalk walk(tree->root_node());
    while (std::optional<SyntaxNode> node = walk.next()) {
      auto [it, inserted] = seen.try_emplace(triple_of(node->raw()), Seen{*node, false});
      if (!inserted) it->second.repeated = true;
    }
  }
  FirstNodes duplicates;
  for (auto& [triple, entry] : seen) {
    if (entry.repeated) duplicates.emplace(triple, entry.first);
  }
  return duplicates;
}

}  // namespace

namespace node_store_detail {

// One registered id. `kind` points at the grammar's static name table.
struct Record {
  std::string_view kind;
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t next_same_span;  // the previous id registered with this span
  bool is_leaf;
  bool is_named;
};

struct NodeStore {
  std::vector<Record> records;
  // The node each id was registered from; null when it came from no tree of
  // this root, so that node_by_id must search.
  std::vector<SyntaxNode> nodes;
  // The latest id registered with each span; older ones via next_same_span.
  SpanIndex span_heads;
  // Triples held by more than one node, built at the first node_by_id.
  std::optional<FirstNodes> duplicates;
};

struct RootState {
  RootState(SyntaxTree main_tree, std::string name) : main(std::move(main_tree)), file_name(std::move(name)) {}
  SyntaxTree main;
  std::string file_name;
  std::vector<InjectedTree> injected;
  NodeStore store;
  std::optional<WorkBudget> search_budget;
};

struct Access {
  static RootState& state(const ParsedRoot& root) { return *root.state_; }
  static ParsedRoot make(std::unique_ptr<RootState> state) { return ParsedRoot(std::move(state)); }
};

}  // namespace node_store_detail

using node_store_detail::Access;
using node_store_detail::NodeStore;
using node_store_detail::Record;
using node_store_detail::RootState;

namespace {

// The trees of a root in search order: main, then the injected ones.
std::vector<const SyntaxTree*> search_order(const RootState& state) {
  std::vector<const SyntaxTree*> trees{&state.main};
  for (const InjectedTree& injected : state.injected) trees.push_back(&injected.tree);
  return trees;
}

bool holds_tree(const RootState& state, const SyntaxTree* tree) {
  if (tree == &state.main) return true;
  for (const InjectedTree& injected : state.injected) {
    if (tree == &injected.tree) return true;
  }
  return false;
}

std::uint32_t find_id(const NodeStore& store, std::uint32_t start, std::uint32_t end, std::string_view kind) {
  for (std::uint32_t id = store.span_heads.find(span_key(start, end)); id != kNoId;
       id = store.records[id].next_same_span) {
    if (store.records[id].kind == kind) return id;
  }
  return kNoId;
}

std::uint32_t register_node(RootState& state, const SyntaxNode& node) {
  NodeStore& store = state.store;
  std::uint32_t id = static_cast<std::uint32_t>(store.records.size());
  std::uint64_t key = span_key(node.start_byte(), node.end_byte());
  store.records.push_back(Record{node.kind_view(), node.start_byte(), node.end_byte(), store.span_heads.find(key),
                                 node.is_leaf(), node.is_named()});
  store.span_heads.put(key, id);
  store.nodes.push_back(holds_tree(state, node.tree_ptr()) ? node : SyntaxNode());
  return id;
}

const FirstNodes& duplicates_of(RootState& state) {
  if (!state.store.duplicates) {
    state.store.duplicates = state.injected.empty() ? single_tree_duplicates(state.main)
                                                    : multi_tree_duplicates(search_order(state));
  }
  return *state.store.duplicates;
}

// The first node with the triple in the trees of the root, in search order.
std::optional<SyntaxNode> search_trees(const RootState& state, std::uint64_t start, std::uint64_t end,
                                       std::string_view kind) {
  for (const SyntaxTree* tree : search_order(state)) {
    if (auto found = find_node_by_range_and_kind(tree->root_node(), start, end, kind)) return found;
  }
  return std::nullopt;
}

}  // namespace

ParsedRoot::ParsedRoot(std::unique_ptr<RootState> state) : state_(std::move(state)) {}
ParsedRoot::ParsedRoot(ParsedRoot&&) noexcept = default;
ParsedRoot& ParsedRoot::operator=(ParsedRoot&&) noexcept = default;
ParsedRoot::~ParsedRoot() = default;

const SyntaxTree& ParsedRoot::main() const { return state_->main; }
const std::string& ParsedRoot::file_name() const { return state_->file_name; }
const std::vector<InjectedTree>& ParsedRoot::injected() const { return state_->injected; }
std::uint32_t ParsedRoot::next_id() const { return static_cast<std::uint32_t>(state_->store.records.size()); }

WorkBudget& ParsedRoot::search_budget() const {
  if (!state_->search_budget) state_->search_budget = work_budget_for_text(state_->main.text().size());
  return *state_->search_budget;
}

Expected<ParsedRoot> parse_source_with_injections(std::string_view language_name, std::string source,
                                                  std::string file_name) {
  Expected<Language> language = language_from_name(language_name);
  if (!language) return unexpected(std::move(language).error());
  Expected<SyntaxTree, TreeParseError> main = parse_source(source, *language);
  if (!main) return unexpected(parse_error_string(main.error()));
  source = std::string();

  InjectionMap regions = extract_injections(*language, main->root_node());
  std::vector<Language> region_languages;
  for (const InjectedRegion& region : regions) {
    Expected<Language> embedded = language_from_name(region.name);
    if (!embedded) return unexpected(unknown_injected(region.name, embedded.error()));
    region_languages.push_back(*embedded);
  }

  auto state = std::make_unique<RootState>(std::move(*main), std::move(file_name));
  for (std::size_t i = 0; i < regions.size(); ++i) {
    auto tree = parse_source_ranges(state->main.text(), region_languages[i], regions[i].ranges);
    // A region whose tree would pass the memory budget fails the source,
    // as its main tree would: leaving it out would hide its matches.
    if (!tree && is_memory_budget_error(tree.error())) return unexpected(parse_error_string(tree.error()));
    if (!tree) continue;
    // Its text is the main text: positions are read from the main index.
    tree->share_positions_of(state->main);
    state->injected.push_back(InjectedTree{std::move(*tree)});
  }
  register_node(*state, state->main.root_node());
  return Access::make(std::move(state));
}

std::optional<NodeInfo> node_info_by_id(const ParsedRoot& root, std::uint32_t id) {
  const NodeStore& store = Access::state(root).store;
  if (id >= store.records.size()) return std::nullopt;
  const Record& record = store.records[id];
  return NodeInfo{std::string(record.kind), record.start, record.end, record.is_leaf, record.is_named};
}

Expected<SyntaxNode> node_by_id(const ParsedRoot& root, std::uint32_t id) {
  RootState& state = Access::state(root);
  NodeStore& store = state.store;
  if (id >= store.records.size()) return unexpected(invalid_node_id(id));
  const Record& record = store.records[id];
  const FirstNodes& duplicates = duplicates_of(state);
  if (!duplicates.empty()) {
    auto first = duplicates.find(Triple{record.start, record.end, record.kind});
    if (first != duplicates.end()) return first->second;
  }
  if (!store.nodes[id].is_null()) return store.nodes[id];
  std::optional<SyntaxNode> found = search_trees(state, record.start, record.end, record.kind);
  if (!found) return unexpected(node_not_found(id));
  store.nodes[id] = *found;
  return *found;
}

std::uint32_t node_id_for(const ParsedRoot& root, const SyntaxNode& node) {
  RootState& state = Access::state(root);
  std::uint32_t id = find_id(state.store, node.start_byte(), node.end_byte(), node.kind_view());
  return id != kNoId ? id : register_node(state, node);
}

SyntaxNode first_node_with_triple(const ParsedRoot& root, const SyntaxNode& node) {
  const FirstNodes& duplicates = duplicates_of(Access::state(root));
  if (duplicates.empty()) return node;
  auto first = duplicates.find(triple_of(node.raw()));
  return first == duplicates.end() ? node : first->second;
}

const PositionIndex& position_index(const ParsedRoot& root) {
  return Access::state(root).main.positions();
}

Expected<NodeRange> node_range(const ParsedRoot& root, std::uint32_t id) {
  Expected<SyntaxNode> node = node_by_id(root, id);
  if (!node) return unexpected(std::move(node).error());
  const PositionIndex& positions = position_index(root);
  return NodeRange{positions.position(node->start_byte()), positions.position(node->end_byte())};
}

Expected<std::string> node_text(const ParsedRoot& root, std::uint32_t id) {
  Expected<SyntaxNode> node = node_by_id(root, id);
  if (!node) return unexpected(std::move(node).error());
  return std::string(node->text());
}

Expected<std::vector<std::uint32_t>> child_node_ids(const ParsedRoot& root, std::uint32_t id) {
  Expected<SyntaxNode> node = node_by_id(root, id);
  if (!node) return unexpected(std::move(node).error());
  std::vector<std::uint32_t> ids;
  ids.reserve(node->child_count());
  ChildrenIter children = node->children();
  while (std::optional<SyntaxNode> child = children.next()) ids.push_back(node_id_for(root, *child));
  return ids;
}

Expected<std::uint32_t> resolve_node_ref(const ParsedRoot& root, const NodeRef& reference) {
  RootState& state = Access::state(root);
  constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();
  if (reference.byte_range_start > kMaxOffset || reference.byte_range_end > kMaxOffset) {
    return unexpected(ref_not_found(reference));
  }
  auto start = static_cast<std::uint32_t>(reference.byte_range_start);
  auto end = static_cast<std::uint32_t>(reference.byte_range_end);
  std::uint32_t id = find_id(state.store, start, end, reference.kind);
  if (id != kNoId) return id;
  std::optional<SyntaxNode> found = search_trees(state, start, end, reference.kind);
  if (!found) return unexpected(ref_not_found(reference));
  return register_node(state, *found);
}

std::optional<SyntaxNode> find_node_by_range_and_kind(const SyntaxNode& node, std::uint64_t start_byte,
                                                      std::uint64_t end_byte, std::string_view kind) {
  constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();
  if (start_byte > kMaxOffset || end_byte > kMaxOffset || node.is_null()) return std::nullopt;
  auto start = static_cast<std::uint32_t>(start_byte);
  auto end = static_cast<std::uint32_t>(end_byte);
  // Every node lies within its parent, so a subtree whose root does not
  // contain [start, end] holds no node with that span.
  if (node.start_byte() > start || node.end_byte() < end) return std::nullopt;
  TreeCursor cursor(node.raw());
  std::optional<SyntaxNode> found;
  // The depth is counted here: the cursor's own depth query walks its whole
  // stack, which would make the search quadratic in deep trees.
  std::uint32_t depth = 0;
  for (;;) {
    TSNode current = cursor.current();
    if (ts_node_start_byte(current) == start && ts_node_end_byte(current) == end &&
        std::string_view(ts_node_type(current)) == kind) {
      found = SyntaxNode(node.tree_ptr(), current);
      break;
    }
    bool moved = false;
    // Children ending before `start` cannot contain the span; the cursor
    // skips them through the tree's balanced inner nodes, so a parent with
    // many children (the statements of a minified line) costs a logarithmic
    // number of steps instead of one per child. The jump can find nothing
    // although a child ends there: it gives up inside the first hidden inner
    // node ending after `start - 1` when that node's visible children all end
    // earlier (its last bytes belong to no visible node, as in Bash's and
    // Markdown's trees). A child holding the span then comes after that node,
    // which ends at `start`; for a span wider than zero that child ends after
    // `start`, where a second jump finds it. A zero-width span may lie in a
    // child that ends at `start`: the scan then starts at the first child.
    bool jumped = start > 0 && (cursor.goto_first_child_for_byte(start - 1) ||
                                (end > start && cursor.goto_first_child_for_byte(start)));
    if (jumped || cursor.goto_first_child()) {
      ++depth;
      moved = advance_to_containing(cursor, start, end);
    }
    while (!moved && depth > 0) {
      moved = cursor.goto_next_sibling() && advance_to_containing(cursor, start, end);
      if (!moved) {
        cursor.goto_parent();
        --depth;
      }
    }
    if (!moved) break;
  }
  return found;
}

}  // namespace syntria
