// The language registry: the closed set of 36 languages with everything fixed
// per language (grammar, display name, request aliases, file extensions, the
// substitute character for "$" in patterns, injected-language names) and the
// grammar lookups of kind and field names.
//
// All data is constant; every function is safe from any thread and allocates
// nothing that outlives the call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

struct TSLanguage;

namespace syntria {

// The 36 languages, values 0 to 35. The display name of each is its
// enumerator's name.
enum class Language : std::uint8_t {
  Rust, Python, JavaScript, TypeScript, Tsx, Go, Java, C, CMake, Cpp,
  CSharp, Ruby, Swift, Kotlin, Json, Yaml, Bash, Lua, Scala, Elixir,
  Haskell, Html, Css, Markdown, Dart, Hcl, Make, Nix, Php, Prisma,
  Proto, Solidity, Sql, Svelte, Toml, GraphQL,
};

inline constexpr std::size_t kLanguageCount = 36;

// The kind id of tree-sitter's ERROR nodes; in a compiled pattern it stands
// for "any kind".
inline constexpr std::uint16_t kErrorKindId = 65535;

// Every language in enumeration order.
std::span<const Language> all_languages();

// Resolves a language as callers write it: the first alias (in enumeration
// order, then alias order) equal to `name` after folding ASCII A-Z to a-z on
// both sides. No trimming. Fails with "Unsupported language: {name}".
Expected<Language> language_from_name(std::string_view name);

// The display name ("Rust" ... "GraphQL").
std::string_view language_display_name(Language language);
// The same for a reference, usable as a formatting function.
inline std::string_view language_ref_display_name(const Language& language) {
  return language_display_name(language);
}
// Appends the display name to `out`.
void write_language_display_name(Language language, std::string& out);

// Request aliases, in stored order (lower-case ASCII).
std::span<const std::string_view> language_aliases(Language language);
// File extensions without the leading dot, in stored order.
std::span<const std::string_view> language_extensions(Language language);
// The substitute character for "$" in pattern texts, as UTF-8 ("$" when the
// language parses pattern texts unchanged).
std::string_view language_meta_char(Language language);
// The same as a Unicode scalar value.
char32_t language_meta_scalar(Language language);
// Names of languages that can be embedded in this language's texts (Html,
// Svelte, Markdown); empty for the others.
std::span<const std::string_view> injected_language_names(Language language);

// One step of the extension lookup. `next` is the position in enumeration
// order from which to look (start with 0); returns the display name of the
// first language from there whose extension list holds `extension` byte for
// byte, and moves `next` past it. Returns nothing, with `next` at the end,
// when no later language has it.
std::optional<std::string> next_language_for_extension(std::size_t& next,
                                                       std::string_view extension);

// The grammar of a language, or nullptr for the languages that have no
// grammar here (CMake, Proto, GraphQL). The handle is static; releasing it
// with ts_language_delete is harmless.
const TSLanguage* language_grammar(Language language);

// The id of the grammar's named kind `name`; 0 when there is none (anonymous
// kinds are never found); 65535 for "ERROR" or any leading part of it,
// including the empty name.
std::uint16_t kind_id_for_name(std::string_view name, Language language);

// The grammar's id of field `name` (never 0), or nothing.
std::optional<std::uint16_t> field_id_for_name(Language language, std::string_view name);

}  // namespace syntria
