#include "syntria-core/lang/markdown.h"

#include <algorithm>
#include <climits>
#include <optional>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/unicode.h"
#include "lang/injection_detail.h"

namespace syntria {
namespace {

// The bounds [first, last) in code units of `text` without the Unicode
// White_Space at both ends.
std::pair<int32_t, int32_t> trimmed_bounds(const icu::UnicodeString& text) {
  int32_t first = 0;
  int32_t last = text.length();
  while (first < last) {
    UChar32 c = text.char32At(first);
    if (!is_white_space(static_cast<char32_t>(c))) break;
    first += U16_LENGTH(c);
  }
  while (last > first) {
    int32_t start = text.moveIndex32(last, -1);
    if (!is_white_space(static_cast<char32_t>(text.char32At(start)))) break;
    last = start;
  }
  return {first, last};
}

}  // namespace

std::string info_string_region_name(std::string_view info_string) {
  // An info string is one line; longer than ICU's length type is not a
  // name any language carries, so the clamp changes nothing that resolves.
  std::size_t size = std::min<std::size_t>(info_string.size(), INT32_MAX);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(info_string.data(), static_cast<int32_t>(size)));
  auto [first, last] = trimmed_bounds(text);
  icu::UnicodeString name(text, first, last - first);
  name.toLower(icu::Locale::getRoot());
  std::string out;
  name.toUTF8String(out);
  return out;
}

InjectionMap extract_markdown_injections(const SyntaxNode& root) {
  injection_detail::RegionCollector regions;
  std::uint16_t block_kind = kind_id_for_name("fenced_code_block", Language::Markdown);
  if (block_kind == 0) return {};
  for (const SyntaxNode& block : injection_detail::nodes_of_kind(root, block_kind)) {
    std::optional<SyntaxNode> info = injection_detail::first_child_of_kind(block, "info_string");
    if (!info) continue;
    std::optional<SyntaxNode> content = injection_detail::first_child_of_kind(block, "code_fence_content");
    if (!content) continue;
    regions.add(info_string_region_name(info->text()), *content);
  }
  return regions.take();
}

}  // namespace syntria
