/*
 * Collects the text of script and style elements as named injected regions.
 * extract_element_injections makes two passes into one RegionCollector, scripts first and then
 * styles. Each pass adds an element's first raw_text child under the name its namer picks from the
 * lang attribute, then the type attribute, then a default.
 */
#include "syntria-core/lang/html.h"

#include <array>
#include <optional>
#include <string_view>

#include "lang/injection_detail.h"

namespace syntria {
namespace {

// One naming rule: an attribute value and the region name it gives.
struct NameRow {
  std::string_view value;
  std::string_view name;
};

constexpr std::array<NameRow, 2> kScriptLangNames = {{
    {"ts", "typescript"},
    {"js", "javascript"},
}};

constexpr std::array<NameRow, 2> kScriptTypeNames = {{
    {"text/typescript", "typescript"},
    {"application/typescript", "typescript"},
}};

constexpr std::array<NameRow, 3> kStyleTypeNames = {{
    {"text/css", "css"},
    {"text/scss", "scss"},
    {"text/less", "less"},
}};

// The name of `value` in `rows`, or nothing when no row holds it exactly.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<NameRow, N>& rows, std::string_view value) {
  for (const NameRow& row : rows) {
    if (row.value == value) return row.name;
  }
  return std::nullopt;
}

using Namer = std::string (*)(const SyntaxNode&);

// One pass: every element of `element_kind`, in document order, adds its
// first raw_text child under the name `namer` gives it.
void element_pass(const SyntaxNode& root, Language language, std::string_view element_kind, Namer namer,
                  injection_detail::RegionCollector& regions) {
  std::uint16_t kind_id = kind_id_for_name(element_kind, language);
  // A kind id of 0 is taken to mean the grammar has no such element, so the pass adds nothing.
  if (kind_id == 0) return;
  for (const SyntaxNode& element : injection_detail::nodes_of_kind(root, kind_id)) {
    // Only a direct raw_text child counts; an element without one adds no region.
    std::optional<SyntaxNode> raw = injection_detail::first_child_of_kind(element, "raw_text");
    if (raw) regions.add(namer(element), *raw);
  }
}

}  // namespace

std::string script_region_name(const SyntaxNode& element) {
  if (std::optional<std::string> lang = find_attribute_value(element, "lang")) {
    std::optional<std::string_view> name = lookup(kScriptLangNames, *lang);
    // A lang attribute decides even when unknown: "ts" becomes "typescript", while lang="coffee"
    // is kept as "coffee".
    return name ? std::string(*name) : std::move(*lang);
  }
  if (std::optional<std::string> type = find_attribute_value(element, "type")) {
    // An unlisted type, such as "module", falls through to the javascript default.
    if (std::optional<std::string_view> name = lookup(kScriptTypeNames, *type)) return std::string(*name);
  }
  return "javascript";
}

std::string style_region_name(const SyntaxNode& element) {
  // Style lang is used verbatim with no table, so lang="SCSS" stays "SCSS".
  if (std::optional<std::string> lang = find_attribute_value(element, "lang")) return std::move(*lang);
  if (std::optional<std::string> type = find_attribute_value(element, "type")) {
    if (std::optional<std::string_view> name = lookup(kStyleTypeNames, *type)) return std::string(*name);
  }
  return "css";
}

InjectionMap extract_element_injections(const SyntaxNode& root, Language language) {
  injection_detail::RegionCollector regions;
  // Scripts run first, so names a script introduces come before names only styles introduce.
  element_pass(root, language, "script_element", script_region_name, regions);
  element_pass(root, language, "style_element", style_region_name, regions);
  return regions.take();
}

InjectionMap extract_html_injections(const SyntaxNode& root) {
  return extract_element_injections(root, Language::Html);
}

}  // namespace syntria
