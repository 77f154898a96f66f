// Helpers shared by the region extractors of Html, Svelte and Markdown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "syntria-core/lang/injection.h"
#include "syntria-core/tree_sitter.h"

namespace syntria::injection_detail {

// Every node below and including `start` whose kind id is `kind_id`, in
// pre-order (document order). Iterative, so deep trees cost no stack.
std::vector<SyntaxNode> nodes_of_kind(const SyntaxNode& start, std::uint16_t kind_id);

// The first node below and including `start` of kind `kind_id` in pre-order.
std::optional<SyntaxNode> first_node_of_kind(const SyntaxNode& start, std::uint16_t kind_id);

// The first direct child of `node` whose kind name is `kind`.
std::optional<SyntaxNode> first_child_of_kind(const SyntaxNode& node, std::string_view kind);

// Collects ranges by region name, keeping one entry per distinct name in
// order of first appearance.
class RegionCollector {
 public:
  // Appends the range of `region` under `name`; zero-width regions are
  // not regions and are dropped.
  void add(std::string name, const SyntaxNode& region);
  InjectionMap take() { return std::move(map_); }

 private:
  InjectionMap map_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace syntria::injection_detail
