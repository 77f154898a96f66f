// The fingerprint of a match: the names of its enclosing declarations, the
// hash of its shape and its position in the nearest list-like ancestor.
//
// Upward walks follow "the parent of an id": the node the id leads to
// (node_by_id), that node's parent in its own tree, and the parent's id.
// Asking tree-sitter for a parent descends from the root every time, which
// made the fingerprints of all the identifiers of a large file quadratic;
// here the path from the root to a node is found once by a cursor that moves
// forward through the tree as the matches do (they come in pre-order), and
// each ancestor's id is read off that path.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fingerprint_kinds.h"
#include "runtime/commands/match_record.h"
#include "sha256.h"

namespace syntria::runtime {
namespace {

using namespace fingerprint_kinds;

// Full Unicode lower-casing (root locale); ASCII texts, which all grammar
// kinds in practice are, take the short way.
std::string lower_case(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
  }
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool fingerprint_kinds::is_list_like_kind(std::string_view kind) {
  // A kind is list-like when its lower-cased text contains one of these.
  static constexpr std::array<std::string_view, 8> kListLikeParts = {
      "formal_parameters", "required_parameters", "parameters", "arguments",
      "argument_list",     "array",               "tuple",      "list",
  };
  std::string lower = lower_case(kind);
  return std::any_of(kListLikeParts.begin(), kListLikeParts.end(),
                     [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

namespace {

// Finds the path from the root of a node's tree down to the node. For nodes
// of the main tree one cursor moves forward in pre-order from where the
// previous search ended and so passes each node at most once while the
// searched nodes come in pre-order; a node behind it restarts it at the root.
class AncestorLocator {
 public:
  explicit AncestorLocator(const ParsedRoot& root) : root_(root) {}
  AncestorLocator(const AncestorLocator&) = delete;
  AncestorLocator& operator=(const AncestorLocator&) = delete;
  ~AncestorLocator() {
    if (!stack_.empty()) ts_tree_cursor_delete(&cursor_);
  }

  // The nodes from the root of the node's tree to the node itself, root first.
  std::vector<SyntaxNode> path_to(const SyntaxNode& node) {
    if (node.tree_ptr() == &root_.main()) {
      if (stack_.empty()) restart();
      if (search_forward(node.raw()) || (restart(), search_forward(node.raw()))) {
        std::vector<SyntaxNode> path;
        path.reserve(stack_.size());
        for (TSNode entry : stack_) path.emplace_back(node.tree_ptr(), entry);
        return path;
      }
    }
    std::vector<SyntaxNode> path = ancestors_iter(node);
    path.push_back(node);
    return path;
  }

 private:
  void restart() {
    TSNode top = ts_tree_root_node(root_.main().ts_tree());
    if (stack_.empty()) {
      cursor_ = ts_tree_cursor_new(top);
    } else {
      ts_tree_cursor_reset(&cursor_, top);
    }
    stack_.assign(1, top);
  }

  // Moves the cursor in pre-order, from its current node on, to `target`.
  // Subtrees that cannot hold the target are passed over; false, with the
  // cursor left where the search gave up, when the target is not ahead.
  bool search_forward(TSNode target) {
    const std::uint32_t start = ts_node_start_byte(target);
    const std::uint32_t end = ts_node_end_byte(target);
    for (;;) {
      TSNode current = stack_.back();
      if (current.id == target.id) return true;
      bool holds = ts_node_start_byte(current) <= start && end <= ts_node_end_byte(current);
      if (holds && ts_tree_cursor_goto_first_child(&cursor_)) {
        stack_.push_back(ts_tree_cursor_current_node(&cursor_));
        continue;
      }
      for (;;) {
        if (stack_.size() == 1) return false;
        if (ts_tree_cursor_goto_next_sibling(&cursor_)) {
          stack_.back() = ts_tree_cursor_current_node(&cursor_);
          break;
        }
        ts_tree_cursor_goto_parent(&cursor_);
        stack_.pop_back();
      }
      // Everything later in pre-order starts at or after this node.
      if (ts_node_start_byte(stack_.back()) > start) return false;
    }
  }

  const ParsedRoot& root_;
  TSTreeCursor cursor_{};
  // The nodes from the root to the cursor's node; empty before first use.
  std::vector<TSNode> stack_;
};

// The children of a list-like node, as far as the position index needs
// them: for each child id its first position, and for each position the
// number of earlier children of the same kind.
struct ListChildren {
  bool available = false;
  // A child without a record was met: no child after it can decide.
  bool truncated = false;
  std::vector<std::string> kinds;
  std::vector<std::uint32_t> same_kind_before;
  std::unordered_map<std::uint32_t, std::size_t> first_position;
};

// Appends pieces of a shape text to a string.
struct TextSink {
  std::string text;
  void append(std::string_view piece) { text.append(piece); }
};

// Hashes pieces of a shape text as they come.
struct HashSink {
  Sha256& hasher;
  void append(std::string_view piece) { hasher.update(piece); }
};

// Writes the shape of `id` to `out` without recursion: a stack of the
// children still to write stands in for the nested calls.
template <class Sink>
void write_shape(const ParsedRoot& root, std::uint32_t id, unsigned depth, Sink& out) {
  struct Frame {
    std::vector<std::uint32_t> children;
    std::size_t next = 0;
    unsigned depth = 0;
  };
  std::vector<Frame> stack;
  // Writes a leaf shape whole, or opens a node with children and stacks them.
  auto begin = [&](std::uint32_t node, unsigned node_depth) {
    if (node_depth >= kShapeDepthLimit) return out.append(kDeepShape);
    std::optional<NodeInfo> info = node_info_by_id(root, node);
    std::string kind = info ? std::move(info->kind) : std::string();
    if (kind == kIdentifierKind) return out.append(kIdentifierShape);
    Expected<std::vector<std::uint32_t>> children = child_node_ids(root, node);
    if (children && !children->empty()) {
      out.append(kind);
      out.append("(");
      stack.push_back(Frame{std::move(*children), 0, node_depth});
      return;
    }
    out.append(kind);
    Expected<SyntaxNode> leaf = node_by_id(root, node);
    if (!leaf) return;
    std::string_view text = leaf->text();
    if (leaf_text_shown(text)) {
      out.append(":");
      out.append(text);
    }
  };
  begin(id, depth);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      out.append(")");
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out.append(",");
    std::uint32_t child = top.children[top.next++];
    begin(child, top.depth + 1);  // may grow the stack; `top` is not used after
  }
}

}  // namespace

struct FingerprintBuilder::State {
  explicit State(const ParsedRoot& r) : root(r), locator(r) {}

  // The match's id followed by the ids met by taking parents up to the top.
  std::vector<std::uint32_t> upward_ids(std::uint32_t id);
  std::string symbol_path(const std::vector<std::uint32_t>& upward);
  std::optional<std::string> declaration_name(std::uint32_t id, std::string_view kind);
  std::optional<std::size_t> position_index(const std::vector<std::uint32_t>& upward);
  const ListChildren& list_children(std::uint32_t id);
  bool list_like(const std::string& kind);

  const ParsedRoot& root;
  AncestorLocator locator;
  std::unordered_map<std::uint32_t, std::optional<std::string>> names;
  std::unordered_map<std::uint32_t, ListChildren> lists;
  std::unordered_map<std::string, bool> list_like_kinds;
  // One digest context for every shape of the root.
  Sha256 shape_hasher;
};

std::vector<std::uint32_t> FingerprintBuilder::State::upward_ids(std::uint32_t id) {
  std::vector<std::uint32_t> upward{id};
  Expected<SyntaxNode> node = node_by_id(root, id);
  if (!node) return upward;
  std::vector<SyntaxNode> path = locator.path_to(*node);
  std::size_t at = path.size() - 1;  // the position of the node the last id leads to
  while (at > 0) {
    const SyntaxNode& parent = path[at - 1];
    std::uint32_t parent_id = node_id_for(root, parent);
    upward.push_back(parent_id);
    Expected<SyntaxNode> resolved = node_by_id(root, parent_id);
    if (!resolved) break;
    if (*resolved == parent) {
      at -= 1;
      continue;
    }
    // The id leads to an earlier node with the same span and kind, usually
    // an ancestor on the same path; the walk goes on from there. Each such
    // step lands earlier in search order, so the walk ends.
    auto same =
        std::find(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(at - 1), *resolved);
    if (same != path.begin() + static_cast<std::ptrdiff_t>(at - 1)) {
      at = static_cast<std::size_t>(same - path.begin());
    } else {
      path = locator.path_to(*resolved);
      at = path.size() - 1;
    }
  }
  return upward;
}

std::optional<std::string> FingerprintBuilder::State::declaration_name(std::uint32_t id,
                                                                       std::string_view kind) {
  if (!is_declaration_kind(kind)) return std::nullopt;
  auto cached = names.find(id);
  if (cached != names.end()) return cached->second;
  std::optional<std::string> name;
  if (Expected<std::vector<std::uint32_t>> children = child_node_ids(root, id)) {
    for (std::uint32_t child : *children) {
      std::optional<NodeInfo> info = node_info_by_id(root, child);
      if (!info) break;
      if (!is_name_kind(info->kind)) continue;
      if (Expected<std::string> text = node_text(root, child)) name = std::move(*text);
      break;
    }
  }
  names.emplace(id, name);
  return name;
}

std::string FingerprintBuilder::State::symbol_path(const std::vector<std::uint32_t>& upward) {
  std::vector<std::string> names_inner_first;
  for (std::uint32_t id : upward) {
    std::optional<NodeInfo> info = node_info_by_id(root, id);
    if (!info) return std::string(kUnknownSymbol);
    if (std::optional<std::string> name = declaration_name(id, info->kind)) {
      names_inner_first.push_back(std::move(*name));
    }
  }
  return symbol_of(names_inner_first);
}

bool FingerprintBuilder::State::list_like(const std::string& kind) {
  auto cached = list_like_kinds.find(kind);
  if (cached != list_like_kinds.end()) return cached->second;
  bool answer = is_list_like_kind(kind);
  list_like_kinds.emplace(kind, answer);
  return answer;
}

const ListChildren& FingerprintBuilder::State::list_children(std::uint32_t id) {
  auto cached = lists.find(id);
  if (cached != lists.end()) return cached->second;
  ListChildren& entry = lists[id];
  Expected<std::vector<std::uint32_t>> children = child_node_ids(root, id);
  if (!children) return entry;
  std::unordered_map<std::string, std::uint32_t> seen_of_kind;
  for (std::size_t position = 0; position < children->size(); ++position) {
    std::optional<NodeInfo> info = node_info_by_id(root, (*children)[position]);
    // A child without a record ends the count: only the positions before it
    // can decide.
    if (!info) {
      entry.truncated = true;
      break;
    }
    entry.same_kind_before.push_back(seen_of_kind[info->kind]++);
    entry.kinds.push_back(std::move(info->kind));
    entry.first_position.try_emplace((*children)[position], position);
  }
  entry.available = true;
  return entry;
}

std::optional<std::size_t> FingerprintBuilder::State::position_index(
    const std::vector<std::uint32_t>& upward) {
  std::optional<NodeInfo> match = node_info_by_id(root, upward.front());
  for (std::size_t i = 1; i < upward.size(); ++i) {
    std::uint32_t ancestor = upward[i];
    std::optional<NodeInfo> info = node_info_by_id(root, ancestor);
    if (!info) return std::nullopt;
    if (!list_like(info->kind)) continue;
    const ListChildren& children = list_children(ancestor);
    if (!children.available || !match) return std::nullopt;
    // The first child of the match's kind that is the match or one of its
    // ancestors decides; its count is the children of that kind before it.
    std::optional<std::size_t> deciding;
    for (std::uint32_t candidate : upward) {
      auto found = children.first_position.find(candidate);
      if (found == children.first_position.end()) continue;
      if (children.kinds[found->second] != match->kind) continue;
      if (!deciding || found->second < *deciding) deciding = found->second;
    }
    if (deciding) return children.same_kind_before[*deciding];
    if (children.truncated) return std::nullopt;
  }
  return std::nullopt;
}

FingerprintBuilder::FingerprintBuilder(const ParsedRoot& root)
    : state_(std::make_unique<State>(root)) {}
FingerprintBuilder::FingerprintBuilder(FingerprintBuilder&&) noexcept = default;
FingerprintBuilder& FingerprintBuilder::operator=(FingerprintBuilder&&) noexcept = default;
FingerprintBuilder::~FingerprintBuilder() = default;

std::string FingerprintBuilder::fingerprint(std::uint32_t id) {
  std::vector<std::uint32_t> upward = state_->upward_ids(id);
  std::string out = "symbol:" + state_->symbol_path(upward);
  HashSink shape{state_->shape_hasher};
  write_shape(state_->root, id, 0, shape);
  out += "|shape:";
  out += state_->shape_hasher.hex();
  if (std::optional<std::size_t> index = state_->position_index(upward)) {
    out += "|index:";
    out += std::to_string(*index);
  }
  return out;
}

std::string node_shape(const ParsedRoot& root, std::uint32_t id, unsigned depth) {
  TextSink out;
  write_shape(root, id, depth, out);
  return std::move(out.text);
}

std::string match_fingerprint(const ParsedRoot& root, std::uint32_t id) {
  return FingerprintBuilder(root).fingerprint(id);
}

}  // namespace syntria::runtime
