// The records of a file's matches made from the tree's nodes.
//
// Why the tree alone gives the node store's answers: an id leads to the
// first node in pre-order with its triple (span and kind). Two nodes of one
// tree with the same span wider than zero bytes are ancestor and
// descendant, so that first node is the outermost of them, on the same path
// from the root; "the parent of an id" is then found on the path, and the
// fingerprint's walks upward never leave it. A match of zero bytes may lead
// to a node elsewhere in the tree: such matches (missing and empty nodes)
// are few, and their records are made through the node store.
//
// Of the children of a list-like node A on the way up, only the child D on
// the path to a match wider than zero bytes can decide its index: every
// node of the upward walk holds the match's bytes, and another child of A
// holds none of them (siblings do not overlap) and cannot span all of A
// beside D.
#include "runtime/commands/match_record_writer.h"

#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fingerprint_kinds.h"
#include "json/writer.h"
#include "runtime/commands/match_record_text.h"
#include "sha256.h"

namespace syntria::runtime {
namespace {

using namespace fingerprint_kinds;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// What the fingerprint reads from a kind.
struct KindFacts {
  bool declaration = false;
  bool name = false;
  bool list_like = false;
};

// The facts of each kind name met, keyed by the grammar's name text.
class KindTable {
 public:
  const KindFacts& of(const char* kind) {
    auto [it, inserted] = facts_.try_emplace(kind);
    if (inserted) {
      const std::string_view text(kind);
      it->second = KindFacts{is_declaration_kind(text), is_name_kind(text), is_list_like_kind(text)};
    }
    return it->second;
  }

 private:
  std::unordered_map<const char*, KindFacts> facts_;
};

bool same_kind(std::string_view a, std::string_view b) { return a.data() == b.data() || a == b; }

// How many earlier children of one parent had each kind.
struct KindCount {
  std::string_view kind;
  std::uint32_t count;
};

void tally(std::vector<KindCount>& counts, std::string_view kind) {
  for (KindCount& entry : counts) {
    if (same_kind(entry.kind, kind)) {
      ++entry.count;
      return;
    }
  }
  counts.push_back(KindCount{kind, 1});
}

std::uint32_t count_of(const std::vector<KindCount>& counts, std::string_view kind) {
  for (const KindCount& entry : counts) {
    if (same_kind(entry.kind, kind)) return entry.count;
  }
  return 0;
}

bool holds(TSNode outer, std::uint32_t start, std::uint32_t end) {
  return ts_node_start_byte(outer) <= start && end <= ts_node_end_byte(outer);
}

// One node of the path from the root, with what the fingerprints of the
// matches at or below it read. "The chain" of a level is the upward walk of
// the fingerprint from its node: the parent's first node with the parent's
// triple, then that one's, and so on (for nodes wider than zero bytes all
// on the path).
struct Level {
  TSNode node{};
  // The level of the next node of the chain; kNone at the root, or when
  // that node is not on the path (only below a node of zero bytes).
  std::uint32_t chain_up = kNone;
  // The nearest level of the chain, this one included, whose node names
  // what it declares (`name`), or kNone.
  std::uint32_t named = kNone;
  // The nearest level of the chain, this one included, whose chain_up is
  // list-like, or kNone.
  std::uint32_t list_edge = kNone;
  std::string_view name;
  bool list_like = false;
  // The kinds of the parent's children before this node, counted when the
  // parent is list-like.
  std::vector<KindCount> before;
};

// The path from the root of the main tree to a node, moved by one cursor
// forward in pre-order as the matches come, so that each node is passed
// about once however many matches lie below it. Levels are reused as the
// path moves: their count is the depth of the cursor's node plus one.
class TreePath {
 public:
  TreePath(const ParsedRoot& root, KindTable& kinds) : root_(root), kinds_(kinds) {}

  // Moves the path to `target` (a node of the main tree) and returns its
  // level; kNone when the tree does not hold it.
  std::uint32_t locate(TSNode target) {
    if (size_ == 0) restart();
    const std::uint32_t start = ts_node_start_byte(target);
    const std::uint32_t end = ts_node_end_byte(target);
    const TSNode tip = levels_[size_ - 1].node;
    // An ancestor of the node the path ends at (the node an `inside` rule
    // reports) is read off the path without moving it.
    if (start <= ts_node_start_byte(tip) && ts_node_end_byte(tip) <= end) {
      for (std::uint32_t at = size_; at-- > 0 && holds(target, ts_node_start_byte(levels_[at].node),
                                                       ts_node_end_byte(levels_[at].node));) {
        if (levels_[at].node.id == target.id) return at;
      }
    }
    if (start >= ts_node_start_byte(tip) && search_forward(target)) return size_ - 1;
    // Behind the path: searched again from the nearest node holding it.
    while (size_ > 1 && !holds(levels_[size_ - 1].node, start, end)) {
      cursor_.goto_parent();
      --size_;
    }
    if (search_forward(target)) return size_ - 1;
    restart();
    return search_forward(target) ? size_ - 1 : kNone;
  }

  const Level& level(std::uint32_t at) const { return levels_[at]; }

 private:
  void restart() {
    const TSNode top = ts_tree_root_node(root_.main().ts_tree());
    cursor_.reset(top);
    size_ = 0;
    enter(top);
  }

  // Pushes `node`, the first child of the path's last node (or the root).
  void enter(TSNode node) {
    if (size_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[size_++];
    level.before.clear();
    fill(size_ - 1, node);
  }

  // Replaces the last node of the path by its next sibling `next`.
  void step(TSNode next) {
    const std::uint32_t at = size_ - 1;
    Level& level = levels_[at];
    if (at > 0 && levels_[at - 1].list_like) tally(level.before, ts_node_type(level.node));
    fill(at, next);
  }

  void fill(std::uint32_t at, TSNode node) {
    Level& level = levels_[at];
    level.node = node;
    const KindFacts& facts = kinds_.of(ts_node_type(node));
    level.list_like = facts.list_like;
    level.name = facts.declaration ? declared_name(node) : std::string_view();
    level.chain_up = at == 0 ? kNone : chain_parent(at);
    const bool named_here = facts.declaration && level.name.data() != nullptr;
    const Level* up = level.chain_up == kNone ? nullptr : &levels_[level.chain_up];
    level.named = named_here ? at : (up ? up->named : kNone);
    level.list_edge = up && up->list_like ? at : (up ? up->list_edge : kNone);
  }

  // The level of the first node with the triple of the parent of the node
  // at `at`: the parent itself, or an ancestor of the same span and kind.
  std::uint32_t chain_parent(std::uint32_t at) const {
    const TSNode parent = levels_[at - 1].node;
    const SyntaxNode first = first_node_with_triple(root_, SyntaxNode(&root_.main(), parent));
    if (first.raw().id == parent.id) return at - 1;
    const std::uint32_t start = ts_node_start_byte(parent);
    const std::uint32_t end = ts_node_end_byte(parent);
    for (std::uint32_t k = at - 1; k-- > 0;) {
      const TSNode above = levels_[k].node;
      if (ts_node_start_byte(above) != start || ts_node_end_byte(above) != end) break;
      if (above.id == first.raw().id) return k;
    }
    return kNone;
  }

  // The text of the first child of kind "identifier" or "type_identifier"
  // (a view into the root's text; null data when there is none).
  std::string_view declared_name(TSNode node) {
    const std::uint32_t count = ts_node_child_count(node);
    if (count == 0) return {};
    TreeCursor children(node);
    children.goto_first_child();
    for (std::uint32_t i = 0; i < count; ++i, children.goto_next_sibling()) {
      const TSNode child = children.current();
      if (!kinds_.of(ts_node_type(child)).name) continue;
      const std::string& text = root_.text();
      const std::uint32_t from = ts_node_start_byte(child);
      const std::uint32_t to = ts_node_end_byte(child);
      // A name of no bytes is still a name: its view points into the text.
      if (from > to || to > text.size()) return {};
      return std::string_view(text.data() + from, to - from);
    }
    return {};
  }

  // Moves the cursor in pre-order, from its current node on, to `target`,
  // passing over subtrees that cannot hold it. False, with the cursor left
  // where the search gave up, when the target is not ahead.
  bool search_forward(TSNode target) {
    const std::uint32_t start = ts_node_start_byte(target);
    const std::uint32_t end = ts_node_end_byte(target);
    for (;;) {
      const TSNode current = levels_[size_ - 1].node;
      if (current.id == target.id) return true;
      if (holds(current, start, end) && cursor_.goto_first_child()) {
        enter(cursor_.current());
        continue;
      }
      for (;;) {
        if (size_ == 1) return false;
        if (cursor_.goto_next_sibling()) {
          step(cursor_.current());
          break;
        }
        cursor_.goto_parent();
        --size_;
      }
      // Everything later in pre-order starts at or after this node.
      if (ts_node_start_byte(levels_[size_ - 1].node) > start) return false;
    }
  }

  const ParsedRoot& root_;
  KindTable& kinds_;
  TreeCursor cursor_;
  // A deque, not a vector: a path as deep as the text is long (nested
  // brackets) then costs its levels once, without the spare half of a
  // doubled array or the copy made when it grows.
  std::deque<Level> levels_;
  std::uint32_t size_ = 0;
};

}  // namespace

struct MatchRecordWriter::State {
  State(const ParsedRoot& r, std::string_view p, std::string_view s, std::string_view l)
      : root(r), path(p), sha(s), language(l), positions(position_index(r)), tree_path(r, kinds) {
    record_head = "{\"file\":{\"path\":";
    json::write_string(path, record_head);
    record_head += ",\"sha\":";
    json::write_string(sha, record_head);
    record_head += "},\"text\":";
    language_tail = ",\"language\":";
    json::write_string(language, language_tail);
    language_tail += ",\"fingerprint\":";
  }

  MatchPosition position(std::uint32_t byte) const {
    NodePosition at = positions.position(byte);
    return MatchPosition{at.line + 1, at.column + 1};
  }

  std::string fingerprint(const SyntaxNode& node);
  std::string symbol_path(std::uint32_t at) const;
  std::optional<std::uint32_t> list_index(std::uint32_t at) const;
  bool in_chain(std::uint32_t at, TSNode like, std::string_view kind) const;
  void write_shape(TSNode node, unsigned depth);
  bool open_shape(TSNode node, unsigned depth);

  const ParsedRoot& root;
  std::string path;
  std::string sha;
  std::string language;
  const PositionIndex& positions;
  KindTable kinds;
  TreePath tree_path;
  Sha256 shape_hasher;
  // The written record up to its text, and from the language to the
  // fingerprint: the same for every record of the file.
  std::string record_head;
  std::string language_tail;
  // Matches of zero bytes go through the node store (see the top of the file).
  std::optional<FingerprintBuilder> through_ids;
};

std::string MatchRecordWriter::State::symbol_path(std::uint32_t at) const {
  std::vector<std::string_view> names_inner_first;
  for (std::uint32_t named = tree_path.level(at).named; named != kNone;) {
    const Level& level = tree_path.level(named);
    names_inner_first.push_back(level.name);
    named = level.chain_up == kNone ? kNone : tree_path.level(level.chain_up).named;
  }
  return symbol_of(names_inner_first);
}

// Whether a node of the chain of the level `at` has the span of `like` and
// the kind `kind`.
bool MatchRecordWriter::State::in_chain(std::uint32_t at, TSNode like, std::string_view kind) const {
  const std::uint32_t start = ts_node_start_byte(like);
  const std::uint32_t end = ts_node_end_byte(like);
  for (std::uint32_t x = at; x != kNone; x = tree_path.level(x).chain_up) {
    const TSNode node = tree_path.level(x).node;
    if (ts_node_start_byte(node) == start && ts_node_end_byte(node) == end &&
        same_kind(ts_node_type(node), kind)) {
      return true;
    }
  }
  return false;
}

std::optional<std::uint32_t> MatchRecordWriter::State::list_index(std::uint32_t at) const {
  const std::string_view kind = ts_node_type(tree_path.level(at).node);
  for (std::uint32_t edge = tree_path.level(at).list_edge; edge != kNone;) {
    const std::uint32_t list = tree_path.level(edge).chain_up;
    // The list's child on the path: the only one that can decide.
    const Level& child = tree_path.level(list + 1);
    if (same_kind(ts_node_type(child.node), kind) &&
        (list + 1 == edge || in_chain(at, child.node, kind))) {
      return count_of(child.before, kind);
    }
    edge = tree_path.level(list).list_edge;
  }
  return std::nullopt;
}

// Writes a node without children whole ("...", "IDENTIFIER", a leaf), or
// opens a node with children ("kind(") and returns true.
bool MatchRecordWriter::State::open_shape(TSNode node, unsigned depth) {
  if (depth >= kShapeDepthLimit) {
    shape_hasher.update(kDeepShape);
    return false;
  }
  const std::string_view kind = ts_node_type(node);
  if (kind == kIdentifierKind) {
    shape_hasher.update(kIdentifierShape);
    return false;
  }
  shape_hasher.update(kind);
  if (ts_node_child_count(node) > 0) {
    shape_hasher.update("(");
    return true;
  }
  const std::uint32_t from = ts_node_start_byte(node);
  const std::uint32_t to = ts_node_end_byte(node);
  const std::string& text = root.text();
  if (from <= to && to <= text.size()) {
    const std::string_view leaf(text.data() + from, to - from);
    if (leaf_text_shown(leaf)) {
      shape_hasher.update(":");
      shape_hasher.update(leaf);
    }
  }
  return false;
}

// Hashes the shape of `node` (a first node of its triple) at nesting
// `depth`: one cursor walks the subtree; a child that is not the first node
// of its triple has the shape of that first node, written by a nested call
// (at most kShapeDepthLimit of them, each one level deeper).
void MatchRecordWriter::State::write_shape(TSNode node, unsigned depth) {
  if (!open_shape(node, depth)) return;
  TreeCursor cursor(node);
  cursor.goto_first_child();
  unsigned at_depth = depth + 1;
  for (;;) {
    const TSNode child = cursor.current();
    const SyntaxNode first = first_node_with_triple(root, SyntaxNode(&root.main(), child));
    bool opened = false;
    if (first.raw().id != child.id) {
      write_shape(first.raw(), at_depth);
    } else {
      opened = open_shape(child, at_depth);
    }
    if (opened) {
      cursor.goto_first_child();
      ++at_depth;
      continue;
    }
    while (!cursor.goto_next_sibling()) {
      shape_hasher.update(")");
      cursor.goto_parent();
      if (--at_depth == depth) return;
    }
    shape_hasher.update(",");
  }
}

std::string MatchRecordWriter::State::fingerprint(const SyntaxNode& node) {
  const SyntaxNode first = first_node_with_triple(root, node);
  const std::uint32_t at = first.start_byte() == first.end_byte() ? kNone : tree_path.locate(first.raw());
  if (at == kNone) {
    if (!through_ids) through_ids.emplace(root);
    return through_ids->fingerprint(node_id_for(root, node));
  }
  std::string out = "symbol:" + symbol_path(at);
  write_shape(first.raw(), 0);
  out += "|shape:";
  out += shape_hasher.hex();
  if (std::optional<std::uint32_t> index = list_index(at)) {
    out += "|index:";
    out += std::to_string(*index);
  }
  return out;
}

MatchRecordWriter::MatchRecordWriter(const ParsedRoot& root, std::string_view path, std::string_view sha,
                                     std::string_view language)
    : state_(std::make_unique<State>(root, path, sha, language)) {}
MatchRecordWriter::MatchRecordWriter(MatchRecordWriter&&) noexcept = default;
MatchRecordWriter& MatchRecordWriter::operator=(MatchRecordWriter&&) noexcept = default;
MatchRecordWriter::~MatchRecordWriter() = default;

std::string MatchRecordWriter::fingerprint(const SyntaxNode& node) { return state_->fingerprint(node); }

MatchRecord MatchRecordWriter::record(const SyntaxNode& node) {
  MatchRecord record;
  record.path = state_->path;
  record.sha = state_->sha;
  record.text = std::string(node.text());
  record.language = state_->language;
  record.start = state_->position(node.start_byte());
  record.end = state_->position(node.end_byte());
  record.fingerprint = state_->fingerprint(node);
  return record;
}

void MatchRecordWriter::append(const SyntaxNode& node, std::string& out) {
  // The same text as append_match_record_json of record(node), with the
  // parts shared by the file's records written once.
  out += state_->record_head;
  json::write_string(node.text(), out);
  out += ",\"range\":{\"start\":";
  append_position_json(state_->position(node.start_byte()), out);
  out += ",\"end\":";
  append_position_json(state_->position(node.end_byte()), out);
  out += '}';
  out += state_->language_tail;
  json::write_string(state_->fingerprint(node), out);
  out += '}';
}

}  // namespace syntria::runtime
