// What the rule fuzz targets share: the languages they build for, chosen by
// an input byte, and the parse of the code an input carries.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "syntria-core/lang/core.h"
#include "syntria-core/tree_sitter.h"

namespace syntria::fuzz {

inline constexpr std::array<Language, 4> kRuleLanguages = {Language::JavaScript, Language::Python,
                                                           Language::Rust, Language::Go};

inline Language rule_language(std::uint8_t byte) { return kRuleLanguages[byte % kRuleLanguages.size()]; }

// The input after its language byte, cut at the first NUL: the code before
// it (at most 2 KiB, to keep each run short) and the rest after it.
struct CodeAndRest {
  std::string_view code;
  std::string_view rest;
};
inline std::optional<CodeAndRest> split_at_nul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos || nul > 2048) return std::nullopt;
  return CodeAndRest{text.substr(0, nul), text.substr(nul + 1)};
}

}  // namespace syntria::fuzz
