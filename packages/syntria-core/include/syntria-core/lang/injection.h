// Injected languages: the regions of Html, Svelte and Markdown texts that
// hold code of another language (script and style elements, fenced code
// blocks), each named by the language the document gives it.
//
// Extraction only finds and names regions. It neither resolves names to a
// `Language` nor parses anything; the node store does both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "syntria-core/lang/core.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {

// One entry of the region map: a region name exactly as the document gives
// it (after the naming rules of its language) and the ranges of every region
// of that name, in the order they were found.
struct InjectedRegion {
  std::string name;
  std::vector<TSRange> ranges;
};

// The region map: one entry per distinct name, names compared as exact
// texts (the Markdown info strings js and javascript make two entries).
// Entries come in the order their names first appeared; callers must not
// rely on any order.
using InjectionMap = std::vector<InjectedRegion>;

// Finds the embedded regions of a text. `root` is the root node of a tree of
// `language`. Html and Svelte yield the raw text of script elements and then
// of style elements; Markdown yields the content of fenced code blocks with
// an info string. Zero-width regions are left out. Every other language
// yields the empty map. Never fails.
InjectionMap extract_injections(Language language, const SyntaxNode& root);

// The value of the first attribute below `element` (in pre-order) whose name,
// with double quotes stripped from both ends, equals `name` byte for byte
// and that has a value. The value comes back with double quotes and then
// single quotes stripped from both ends. Nothing when no such attribute has
// a value.
std::optional<std::string> find_attribute_value(const SyntaxNode& element, std::string_view name);

// The entry of `map` named `name`, or nullptr.
const InjectedRegion* find_injected_region(const InjectionMap& map, std::string_view name);

}  // namespace syntria
