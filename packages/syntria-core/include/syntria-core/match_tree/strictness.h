// How literally a compiled pattern is compared with the code it is matched
// against. The names are the values of a rule document's "strictness" key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace syntria {

// The six comparison levels, in order of their values.
enum class Strictness : std::uint8_t {
  // Every node of the code must be matched, unnamed tokens included.
  Cst = 0,
  // The default: unnamed nodes of the code that the pattern does not mention
  // are skipped.
  Smart = 1,
  // Unnamed nodes on both sides may be skipped; nothing may be left over at
  // the end of a child sequence.
  Ast = 2,
  // Like Ast, and comment nodes of the code are skipped; unnamed and comment
  // nodes may be left over.
  Relaxed = 3,
  // Like Relaxed, and a named leaf matches any node of its kind whatever its
  // text.
  Signature = 4,
  // Kinds of inner elements are not compared; leaves match by text.
  Template = 5,
};

inline constexpr std::array<std::string_view, 6> kStrictnessNames = {
    "cst", "smart", "ast", "relaxed", "signature", "template"};

// The level's name: "cst", "smart", "ast", "relaxed", "signature" or
// "template".
constexpr std::string_view strictness_name(Strictness s) {
  return kStrictnessNames[static_cast<std::size_t>(s)];
}

// The level named `name`, compared exactly and case-sensitively; nothing for
// any other text.
constexpr std::optional<Strictness> strictness_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStrictnessNames.size(); ++i) {
    if (kStrictnessNames[i] == name) return static_cast<Strictness>(i);
  }
  return std::nullopt;
}

}  // namespace syntria
