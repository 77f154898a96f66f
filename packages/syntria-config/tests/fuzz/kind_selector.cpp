// The kind-selector parser. Input: one byte choosing the language, the
// selector, a NUL byte, then code. Beyond not crashing:
//  - the selector's kind set holds the kind of every node it matches;
//  - a selector of kind names separated by commas (blanks allowed before a
//    name and at the end, never before a comma) matches exactly the nodes of
//    those kinds.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "sample_code.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/selector.h"
#include "syntria-core/find.h"

namespace {

using namespace syntria;

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; }

// The kind ids of a plain list of names, or none when the text is something
// else (or names an unknown kind, which the parser refuses). A blank after a
// name is a descendant combinator unless only blanks follow, so "a , b" is
// no list.
std::optional<std::vector<std::uint16_t>> plain_alternatives(std::string_view text, Language language) {
  std::vector<std::uint16_t> ids;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    if (i == start) return std::nullopt;
    const std::uint16_t id = kind_id_for_name(text.substr(start, i - start), language);
    if (id == 0) return std::nullopt;
    ids.push_back(id);
    const std::size_t name_end = i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) return ids;
    if (i != name_end || text[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Language language = fuzz::rule_language(data[0]);
  const std::string_view text = fuzz::input_text(data + 1, size - 1);
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos || text.size() - nul > 2048) return 0;
  const std::string_view selector = text.substr(0, nul);
  auto rule = parse_kind_selector(selector, language);
  const auto alternatives = plain_alternatives(selector, language);
  if (!rule) {
    fuzz::check(!alternatives, "a list of known kind names parses", std::string(selector));
    return 0;
  }
  auto tree = parse_source(text.substr(nul + 1), language);
  if (!tree) return 0;
  const std::optional<KindSet> kinds = rule_kind_set(*rule);
  PreOrderWalk walk(tree->root_node());
  while (auto node = walk.next()) {
    const bool matched = match_rule_at(*rule, *node).has_value();
    if (matched && kinds) {
      fuzz::check(kinds->contains(node->kind_id()), "the kind set holds every matched kind", node->kind());
    }
    if (alternatives) {
      bool listed = false;
      for (std::uint16_t id : *alternatives) listed = listed || id == node->kind_id();
      // ERROR (65535) stands for any kind where kinds are compared.
      const bool error_name = std::find(alternatives->begin(), alternatives->end(), 65535) != alternatives->end();
      if (!error_name) fuzz::check(matched == listed, "a list of names matches exactly those kinds", node->kind());
    }
  }
  return 0;
}
