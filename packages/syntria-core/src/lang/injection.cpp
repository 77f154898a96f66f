/*
 * Maps a language to its region extractor and holds the tree searches those extractors share.
 * RegionCollector keeps regions in first-seen order in map_, while index_ maps each name to its
 * slot there, so a repeated name extends one entry. find_attribute_value looks up attribute kinds
 * in the element's own tree language, which lets one routine serve Html and Svelte.
 */
#include "syntria-core/lang/injection.h"

#include <array>

#include "lang/injection_detail.h"
#include "syntria-core/find.h"
#include "syntria-core/lang/html.h"
#include "syntria-core/lang/markdown.h"
#include "syntria-core/lang/svelte.h"

namespace syntria {
namespace injection_detail {
std::vector<SyntaxNode> nodes_of_kind(const SyntaxNode& start, std::uint16_t kind_id) {
  std::vector<SyntaxNode> found;
  PreOrderWalk walk(start);
  while (std::optional<SyntaxNode> node = walk.next()) {
    // Pre-order visiting keeps the results in document order.
    if (node->kind_id() == kind_id) found.push_back(*node);
  }
  return found;
}

std::optional<SyntaxNode> first_node_of_kind(const SyntaxNode& start, std::uint16_t kind_id) {
  PreOrderWalk walk(start);
  while (std::optional<SyntaxNode> node = walk.next()) {
    // Stops at the first hit and builds no vector.
    if (node->kind_id() == kind_id) return node;
  }
  return std::nullopt;
}

std::optional<SyntaxNode> first_child_of_kind(const SyntaxNode& node, std::string_view kind) {
  ChildrenIter children = node.children();
  while (std::optional<SyntaxNode> child = children.next()) {
    // Compares the kind name string and looks only at direct children, not deeper descendants.
    if (child->kind_view() == kind) return child;
  }
  return std::nullopt;
}

void RegionCollector::add(std::string name, const SyntaxNode& region) {
  // A zero-width node returns before the index is touched, so its name gets no empty entry.
  if (region.end_byte() <= region.start_byte()) return;
  TSRange range{region.start_point(), region.end_point(), region.start_byte(), region.end_byte()};
  // The key copies name before it is moved into the entry. For example, adding css, js and css in
  // turn yields [css with 2 ranges, js with 1].
  auto [it, inserted] = index_.try_emplace(name, map_.size());
  if (inserted) map_.push_back(InjectedRegion{std::move(name), {}});
  map_[it->second].ranges.push_back(range);
}

}  // namespace injection_detail

namespace {

using Extractor = InjectionMap (*)(const SyntaxNode&);

struct ExtractorRow {
  Language language;
  Extractor extract;
};

// Languages not listed here get an empty map.
constexpr std::array<ExtractorRow, 3> kExtractors = {{
    {Language::Html, extract_html_injections},
    {Language::Svelte, extract_svelte_injections},
    {Language::Markdown, extract_markdown_injections},
}};

// Removes every `quote` from both ends of `text`.
std::string_view strip_quotes(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  // Every leading and trailing copy goes: "\"\"a\"\"" gives a, and a text of only quotes gives an
  // empty view.
  return text;
}

}  // namespace

InjectionMap extract_injections(Language language, const SyntaxNode& root) {
  for (const ExtractorRow& row : kExtractors) {
    if (row.language == language) return row.extract(root);
  }
  return {};
}

std::optional<std::string> find_attribute_value(const SyntaxNode& element, std::string_view name) {
  Language language = element.tree().language();
  std::uint16_t attribute_kind = kind_id_for_name("attribute", language);
  std::uint16_t name_kind = kind_id_for_name("attribute_name", language);
  std::uint16_t value_kind = kind_id_for_name("attribute_value", language);
  // Only the attribute kind is checked for 0.
  if (attribute_kind == 0) return std::nullopt;
  // Searches the whole subtree below element, so the first match in document order wins, even off
  // the element's own tag.
  for (const SyntaxNode& attribute : injection_detail::nodes_of_kind(element, attribute_kind)) {
    std::optional<SyntaxNode> attr_name = injection_detail::first_node_of_kind(attribute, name_kind);
    // The name match is exact and case-sensitive once double quotes are stripped.
    if (!attr_name || strip_quotes(attr_name->text(), '"') != name) continue;
    std::optional<SyntaxNode> value = injection_detail::first_node_of_kind(attribute, value_kind);
    // A bare attribute without a value is skipped, and the search goes on.
    if (!value) continue;
    // Double quotes are stripped first, then single quotes, so "'ts'" gives ts.
    return std::string(strip_quotes(strip_quotes(value->text(), '"'), '\''));
  }
  return std::nullopt;
}

const InjectedRegion* find_injected_region(const InjectionMap& map, std::string_view name) {
  for (const InjectedRegion& region : map) {
    if (region.name == name) return &region;
  }
  // The pointer points into map and holds only while map is unchanged.
  return nullptr;
}

}  // namespace syntria
