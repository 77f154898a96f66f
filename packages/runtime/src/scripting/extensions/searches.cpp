// The pattern and kind searches below a node. A pattern search from node id
// 0, the main tree's root, also looks into the root's injected trees with
// the pattern compiled for each tree's language: find only when the main
// tree has no match, find_all after the main tree's matches, tree by tree. A
// pattern that does not compile for an injected language leaves that tree
// out without a failure.
#include <string>
#include <utility>
#include <vector>

#include "scripting/extensions/node_ops.h"
#include "syntria-core/find.h"
#include "syntria-core/meta_var.h"

namespace syntria::scripting {
namespace {

constexpr std::string_view kInvalidPattern = "Invalid pattern: ";
constexpr uint32_t kMainRootId = 0;

// Calls `search(pattern, tree root)` for every injected tree of `root` whose
// language the pattern text compiles for, in list order, until it returns
// true.
template <class Search>
void search_injected(const ParsedRoot& root, const std::string& text, Search search) {
  for (const InjectedTree& injected : root.injected()) {
    auto pattern = compile_op_pattern(text, injected.language());
    if (pattern && search(*pattern, injected.tree.root_node())) return;
  }
}

// Appends every match of `pattern` below `start` to `out`, spending `work`.
void collect_matches(const SyntaxNode& start, Pattern pattern, std::vector<SyntaxNode>& out, WorkBudget& work) {
  FindAllIter iter = find_all_by_pattern(start, std::move(pattern));
  while (auto match = next_pattern_match_id(iter, &work)) out.push_back(match->node);
}

}  // namespace

OpError past_work_budget() { return op_error(std::string(kPastWorkBudget)); }

Expected<Pattern, OpError> compile_op_pattern(std::string_view text, Language language) {
  PreprocessedPattern source = preprocess_pattern(language, text);
  auto pattern = compile_pattern(PatternSource{source.view(), std::nullopt}, language);
  if (!pattern) {
    std::string message(kInvalidPattern);
    pattern_error_text(pattern.error(), message);
    return unexpected(op_error(std::move(message)));
  }
  return std::move(*pattern);
}

OpResult node_find_work(const ParsedRoot& root, uint32_t node, std::string text) {
  auto start = node_ops::resolve(root, node);
  if (!start) return unexpected(std::move(start).error());
  auto pattern = compile_op_pattern(text, root.language());
  if (!pattern) return unexpected(std::move(pattern).error());
  WorkBudget& work = root.search_budget();
  if (work.spent()) return unexpected(past_work_budget());
  std::optional<SyntaxNode> found;
  if (auto match = find_by_pattern(*start, *pattern, &work)) found = match->node;
  if (!found && node == kMainRootId) {
    search_injected(root, text, [&](const Pattern& p, const SyntaxNode& tree_root) {
      if (auto match = find_by_pattern(tree_root, p, &work)) found = match->node;
      return found.has_value() || work.spent();
    });
  }
  if (work.spent()) return unexpected(past_work_budget());
  return node_ops::id_or_null(root, found);
}

OpResult node_find_all_work(const ParsedRoot& root, uint32_t node, std::string text) {
  auto start = node_ops::resolve(root, node);
  if (!start) return unexpected(std::move(start).error());
  auto pattern = compile_op_pattern(text, root.language());
  if (!pattern) return unexpected(std::move(pattern).error());
  WorkBudget& work = root.search_budget();
  if (work.spent()) return unexpected(past_work_budget());
  std::vector<SyntaxNode> found;
  collect_matches(*start, std::move(*pattern), found, work);
  if (node == kMainRootId) {
    search_injected(root, text, [&](const Pattern& p, const SyntaxNode& tree_root) {
      collect_matches(tree_root, p, found, work);
      return work.spent();
    });
  }
  if (work.spent()) return unexpected(past_work_budget());
  return node_ops::ids_of(root, found);
}

OpResult node_find_by_kind_work(const ParsedRoot& root, uint32_t node, uint32_t kind) {
  auto start = node_ops::resolve(root, node);
  if (!start) return unexpected(std::move(start).error());
  auto match = find_by_kind_id(*start, static_cast<uint16_t>(kind));
  return node_ops::id_or_null(root, match ? std::optional<SyntaxNode>(match->node) : std::nullopt);
}

OpResult node_find_all_by_kind_work(const ParsedRoot& root, uint32_t node, uint32_t kind) {
  auto start = node_ops::resolve(root, node);
  if (!start) return unexpected(std::move(start).error());
  const auto kind_id = static_cast<uint16_t>(kind);
  KindSet kinds;
  kind_set_insert(kinds, kind_id);
  FindAllIter iter(*start, std::move(kinds), kind_id);
  std::vector<SyntaxNode> found;
  while (auto match = next_node_of_kind(iter)) found.push_back(match->node);
  return node_ops::ids_of(root, found);
}

}  // namespace syntria::scripting
