/*
 * Keeps a fixed table of the supported languages and answers every question about a language from
 * it: display name, aliases, file extensions, meta character, grammar and the language names it
 * embeds. Each Language value indexes its own row, and a compile-time check enforces this, so
 * lookups by language are plain array reads while lookups by alias or extension scan the rows in
 * order. Kind and field names are resolved against the language's grammar through the tree-sitter
 * library, and a row without a grammar answers 0 or nothing for them. Names arrive as string views
 * and are given to the library NUL-terminated.
 */
#include "syntria-core/lang/core.h"

#include <array>
#include <cstring>

#include <tree_sitter/api.h>

// Grammar accessors, one per parsed language (see cmake/grammars.cmake).
extern "C" {
// Each returns a tree-sitter grammar. Rows hold these functions rather than their results, so a
// grammar is asked for only when language_grammar is called.
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_json(void);
const TSLanguage* tree_sitter_yaml(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_lua(void);
const TSLanguage* tree_sitter_scala(void);
const TSLanguage* tree_sitter_elixir(void);
const TSLanguage* tree_sitter_haskell(void);
const TSLanguage* tree_sitter_html(void);
const TSLanguage* tree_sitter_css(void);
const TSLanguage* tree_sitter_markdown(void);
const TSLanguage* tree_sitter_dart(void);
const TSLanguage* tree_sitter_hcl(void);
const TSLanguage* tree_sitter_make(void);
const TSLanguage* tree_sitter_nix(void);
const TSLanguage* tree_sitter_php_only(void);
const TSLanguage* tree_sitter_prisma(void);
const TSLanguage* tree_sitter_solidity(void);
const TSLanguage* tree_sitter_sql(void);
const TSLanguage* tree_sitter_svelte(void);
const TSLanguage* tree_sitter_toml(void);
}

namespace syntria {
namespace {

using Names = std::span<const std::string_view>;
using Accessor = const TSLanguage* (*)(void);

// The meta characters that are not plain ASCII are kept here as UTF-8 bytes and below as code
// points in kMicroScalar and kLinearBScalar; each row must give the same character both ways.
constexpr std::string_view kMicro = "\xC2\xB5";          // U+00B5
constexpr std::string_view kLinearB = "\xF0\x90\x80\x80";  // U+10000

// Alias and extension lists, in stored order.
constexpr std::string_view kRustAliases[] = {"rust", "rs"};
// language_from_name returns the first row, in table order, whose alias matches ignoring ASCII
// case, while extensions are compared exactly, case included.
constexpr std::string_view kRustExt[] = {"rs"};
constexpr std::string_view kPythonAliases[] = {"python", "py"};
constexpr std::string_view kPythonExt[] = {"py", "py3", "pyi", "bzl"};
constexpr std::string_view kJsAliases[] = {"javascript", "js", "jsx"};
constexpr std::string_view kJsExt[] = {"cjs", "js", "mjs", "jsx"};
constexpr std::string_view kTsAliases[] = {"typescript", "ts"};
constexpr std::string_view kTsExt[] = {"ts", "cts", "mts"};
constexpr std::string_view kTsxAliases[] = {"tsx"};
constexpr std::string_view kTsxExt[] = {"tsx"};
constexpr std::string_view kGoAliases[] = {"go", "golang"};
constexpr std::string_view kGoExt[] = {"go"};
constexpr std::string_view kJavaAliases[] = {"java"};
constexpr std::string_view kJavaExt[] = {"java"};
constexpr std::string_view kCAliases[] = {"c"};
constexpr std::string_view kCExt[] = {"c", "h"};
constexpr std::string_view kCMakeAliases[] = {"cmake"};
constexpr std::string_view kCMakeExt[] = {"cmake"};
constexpr std::string_view kCppAliases[] = {"cpp", "c++", "cxx", "cc"};
constexpr std::string_view kCppExt[] = {"cc", "hpp", "cpp", "c++", "hh", "cxx", "cu", "ino"};
constexpr std::string_view kCSharpAliases[] = {"csharp", "cs", "c#"};
constexpr std::string_view kCSharpExt[] = {"cs"};
constexpr std::string_view kRubyAliases[] = {"ruby", "rb"};
constexpr std::string_view kRubyExt[] = {"rb", "rbw", "gemspec"};
constexpr std::string_view kSwiftAliases[] = {"swift"};
constexpr std::string_view kSwiftExt[] = {"swift"};
constexpr std::string_view kKotlinAliases[] = {"kotlin", "kt"};
constexpr std::string_view kKotlinExt[] = {"kt", "ktm", "kts"};
constexpr std::string_view kJsonAliases[] = {"json"};
constexpr std::string_view kJsonExt[] = {"json"};
constexpr std::string_view kYamlAliases[] = {"yaml", "yml"};
constexpr std::string_view kYamlExt[] = {"yaml", "yml"};
constexpr std::string_view kBashAliases[] = {"bash", "sh", "shell"};
constexpr std::string_view kBashExt[] = {"bash", "bats", "cgi", "command", "env", "fcgi",
                                         "ksh",  "sh",   "tmux", "tool",   "zsh"};
constexpr std::string_view kLuaAliases[] = {"lua"};
constexpr std::string_view kLuaExt[] = {"lua"};
constexpr std::string_view kScalaAliases[] = {"scala"};
constexpr std::string_view kScalaExt[] = {"scala", "sc", "sbt"};
constexpr std::string_view kElixirAliases[] = {"elixir", "ex"};
constexpr std::string_view kElixirExt[] = {"ex", "exs"};
constexpr std::string_view kHaskellAliases[] = {"haskell", "hs"};
constexpr std::string_view kHaskellExt[] = {"hs"};
constexpr std::string_view kHtmlAliases[] = {"html", "htm"};
constexpr std::string_view kHtmlExt[] = {"html", "htm", "xhtml", "vue"};
constexpr std::string_view kCssAliases[] = {"css", "scss"};
constexpr std::string_view kCssExt[] = {"css"};
constexpr std::string_view kMarkdownAliases[] = {"markdown", "md"};
constexpr std::string_view kMarkdownExt[] = {"md", "markdown", "mdown", "mkd", "mkdn"};
constexpr std::string_view kDartAliases[] = {"dart"};
constexpr std::string_view kDartExt[] = {"dart"};
constexpr std::string_view kHclAliases[] = {"hcl", "terraform", "tf"};
constexpr std::string_view kHclExt[] = {"hcl", "tf", "tfvars"};
constexpr std::string_view kMakeAliases[] = {"make", "makefile"};
constexpr std::string_view kMakeExt[] = {"makefile", "mk", "mak"};
constexpr std::string_view kNixAliases[] = {"nix"};
constexpr std::string_view kNixExt[] = {"nix"};
constexpr std::string_view kPhpAliases[] = {"php"};
constexpr std::string_view kPhpExt[] = {"php", "phtml", "php3", "php4", "php5", "phps"};
constexpr std::string_view kPrismaAliases[] = {"prisma"};
constexpr std::string_view kPrismaExt[] = {"prisma"};
constexpr std::string_view kProtoAliases[] = {"proto", "protobuf"};
constexpr std::string_view kProtoExt[] = {"proto"};
constexpr std::string_view kSolidityAliases[] = {"solidity", "sol"};
constexpr std::string_view kSolidityExt[] = {"sol"};
constexpr std::string_view kSqlAliases[] = {"sql"};
constexpr std::string_view kSqlExt[] = {"sql"};
constexpr std::string_view kSvelteAliases[] = {"svelte"};
constexpr std::string_view kSvelteExt[] = {"svelte"};
constexpr std::string_view kTomlAliases[] = {"toml"};
constexpr std::string_view kTomlExt[] = {"toml"};
constexpr std::string_view kGraphQLAliases[] = {"graphql", "gql"};
constexpr std::string_view kGraphQLExt[] = {"graphql", "gql"};

// Html and Svelte share this list of embedded language names.
constexpr std::string_view kHtmlInjected[] = {"javascript", "css", "typescript"};
// Embedded languages are given as names rather than as Language values, and some of the names here
// belong to rows that have no grammar.
constexpr std::string_view kMarkdownInjected[] = {
    "javascript", "typescript", "tsx",  "python", "rust",    "bash",    "json",
    "yaml",       "go",         "java", "c",      "cpp",     "csharp",  "ruby",
    "php",        "swift",      "kotlin", "scala", "dart",   "elixir",  "haskell",
    "lua",        "sql",        "html", "css",    "toml",    "graphql"};

// The span members point at the constexpr arrays above, which last for the whole program, so the
// spans and views the accessors return never dangle.
struct LanguageRow {
  Language language;
  std::string_view display_name;
  Names aliases;
  Names extensions;
  // meta_char and meta_scalar hold the same character, once as UTF-8 text and once as a code
  // point.
  std::string_view meta_char;
  char32_t meta_scalar;
  Accessor grammar;  // nullptr: no grammar is available for the language
  // Empty for every row except Html, Markdown and Svelte.
  Names injected;
};

// Must stay equal to the characters kMicro and kLinearB encode.
constexpr char32_t kMicroScalar = 0xB5;
constexpr char32_t kLinearBScalar = 0x10000;

// The registry, in enumeration order: row i describes Language value i.
constexpr LanguageRow kRows[kLanguageCount] = {
    {Language::Rust, "Rust", kRustAliases, kRustExt, kMicro, kMicroScalar, tree_sitter_rust, {}},
    {Language::Python, "Python", kPythonAliases, kPythonExt, kMicro, kMicroScalar, tree_sitter_python, {}},
    {Language::JavaScript, "JavaScript", kJsAliases, kJsExt, "$", U'$', tree_sitter_javascript, {}},
    {Language::TypeScript, "TypeScript", kTsAliases, kTsExt, "$", U'$', tree_sitter_typescript, {}},
    {Language::Tsx, "Tsx", kTsxAliases, kTsxExt, "$", U'$', tree_sitter_tsx, {}},
    {Language::Go, "Go", kGoAliases, kGoExt, kMicro, kMicroScalar, tree_sitter_go, {}},
    {Language::Java, "Java", kJavaAliases, kJavaExt, "$", U'$', tree_sitter_java, {}},
    {Language::C, "C", kCAliases, kCExt, "$", U'$', tree_sitter_c, {}},
    {Language::CMake, "CMake", kCMakeAliases, kCMakeExt, "$", U'$', nullptr, {}},
    {Language::Cpp, "Cpp", kCppAliases, kCppExt, kLinearB, kLinearBScalar, tree_sitter_cpp, {}},
    {Language::CSharp, "CSharp", kCSharpAliases, kCSharpExt, kMicro, kMicroScalar, tree_sitter_c_sharp, {}},
    {Language::Ruby, "Ruby", kRubyAliases, kRubyExt, kMicro, kMicroScalar, tree_sitter_ruby, {}},
    {Language::Swift, "Swift", kSwiftAliases, kSwiftExt, kMicro, kMicroScalar, tree_sitter_swift, {}},
    {Language::Kotlin, "Kotlin", kKotlinAliases, kKotlinExt, kMicro, kMicroScalar, tree_sitter_kotlin, {}},
    {Language::Json, "Json", kJsonAliases, kJsonExt, "$", U'$', tree_sitter_json, {}},
    {Language::Yaml, "Yaml", kYamlAliases, kYamlExt, "$", U'$', tree_sitter_yaml, {}},
    {Language::Bash, "Bash", kBashAliases, kBashExt, "$", U'$', tree_sitter_bash, {}},
    {Language::Lua, "Lua", kLuaAliases, kLuaExt, "$", U'$', tree_sitter_lua, {}},
    {Language::Scala, "Scala", kScalaAliases, kScalaExt, "$", U'$', tree_sitter_scala, {}},
    {Language::Elixir, "Elixir", kElixirAliases, kElixirExt, kMicro, kMicroScalar, tree_sitter_elixir, {}},
    {Language::Haskell, "Haskell", kHaskellAliases, kHaskellExt, kMicro, kMicroScalar, tree_sitter_haskell, {}},
    {Language::Html, "Html", kHtmlAliases, kHtmlExt, "z", U'z', tree_sitter_html, kHtmlInjected},
    {Language::Css, "Css", kCssAliases, kCssExt, "z", U'z', tree_sitter_css, {}},
    {Language::Markdown, "Markdown", kMarkdownAliases, kMarkdownExt, "z", U'z', tree_sitter_markdown, kMarkdownInjected},
    {Language::Dart, "Dart", kDartAliases, kDartExt, "$", U'$', tree_sitter_dart, {}},
    {Language::Hcl, "Hcl", kHclAliases, kHclExt, "$", U'$', tree_sitter_hcl, {}},
    {Language::Make, "Make", kMakeAliases, kMakeExt, "$", U'$', tree_sitter_make, {}},
    {Language::Nix, "Nix", kNixAliases, kNixExt, "$", U'$', tree_sitter_nix, {}},
    {Language::Php, "Php", kPhpAliases, kPhpExt, kMicro, kMicroScalar, tree_sitter_php_only, {}},
    {Language::Prisma, "Prisma", kPrismaAliases, kPrismaExt, "$", U'$', tree_sitter_prisma, {}},
    {Language::Proto, "Proto", kProtoAliases, kProtoExt, "$", U'$', nullptr, {}},
    {Language::Solidity, "Solidity", kSolidityAliases, kSolidityExt, "$", U'$', tree_sitter_solidity, {}},
    {Language::Sql, "Sql", kSqlAliases, kSqlExt, "$", U'$', tree_sitter_sql, {}},
    {Language::Svelte, "Svelte", kSvelteAliases, kSvelteExt, "z", U'z', tree_sitter_svelte, kHtmlInjected},
    {Language::Toml, "Toml", kTomlAliases, kTomlExt, "$", U'$', tree_sitter_toml, {}},
    {Language::GraphQL, "GraphQL", kGraphQLAliases, kGraphQLExt, "$", U'$', nullptr, {}},
};

// Checked at compile time, so adding an enumerator without a row in the same place fails the build
// instead of answering for the wrong language.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    if (static_cast<std::size_t>(kRows[i].language) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "registry rows must follow the enumeration order");

// Holds every Language value from 0 to kLanguageCount - 1, in order; all_languages returns a view
// of it.
constexpr std::array<Language, kLanguageCount> make_all() {
  std::array<Language, kLanguageCount> all{};
  for (std::size_t i = 0; i < kLanguageCount; ++i) all[i] = static_cast<Language>(i);
  return all;
}
constexpr std::array<Language, kLanguageCount> kAll = make_all();

// The modulo keeps an out-of-range value inside the table: with the 36 rows here, the value 37
// reads row 1.
const LanguageRow& row(Language language) {
  return kRows[static_cast<std::size_t>(language) % kLanguageCount];
}

// Only A to Z are changed; other bytes, including every byte of a multi-byte UTF-8 character, are
// compared as they are.
char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A size check first means names that differ in length never reach the byte loop.
bool equals_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

// Calls `lookup` with a NUL-terminated copy of `name`, on the stack for
// ordinary lengths.
template <class F>
auto with_c_string(std::string_view name, F&& lookup) {
  // Names shorter than 256 bytes are copied to the stack with a NUL after them, while a 300-byte
  // name goes through a std::string instead. Either pointer is valid only during the call to
  // lookup.
  char small[256];
  if (name.size() < sizeof(small)) {
    std::memcpy(small, name.data(), name.size());
    small[name.size()] = '\0';
    return lookup(static_cast<const char*>(small));
  }
  std::string copy(name);
  return lookup(copy.c_str());
}

}  // namespace

std::span<const Language> all_languages() { return kAll; }

// Case is ignored for ASCII letters only, so "RS" and "Rust" both give Rust. Rows are searched in
// table order and the first equal alias wins; a name that matches none gives an error message
// containing that name.
Expected<Language> language_from_name(std::string_view name) {
  for (const LanguageRow& r : kRows) {
    for (std::string_view alias : r.aliases) {
      if (equals_ascii_folded(alias, name)) return r.language;
    }
  }
  return unexpected("Unsupported language: " + std::string(name));
}

std::string_view language_display_name(Language language) { return row(language).display_name; }

// Appends rather than replaces, so callers can build a longer text in `out`.
void write_language_display_name(Language language, std::string& out) {
  out.append(row(language).display_name);
}

std::span<const std::string_view> language_aliases(Language language) { return row(language).aliases; }

std::span<const std::string_view> language_extensions(Language language) {
  return row(language).extensions;
}

std::string_view language_meta_char(Language language) { return row(language).meta_char; }

char32_t language_meta_scalar(Language language) { return row(language).meta_scalar; }

// An empty span for most languages.
std::span<const std::string_view> injected_language_names(Language language) {
  return row(language).injected;
}

// A resumable scan: `next` is the row to try next and moves past each row examined. Calling again
// with the same cursor continues after the last match, so a run of calls gives every language that
// lists the extension. Extensions are compared exactly, and the answer is the display name.
// Starting at 0 with "h" gives "C" and leaves next at 8; the next call scans the remaining rows,
// answers nullopt and leaves next at 36.
std::optional<std::string> next_language_for_extension(std::size_t& next,
                                                       std::string_view extension) {
  while (next < kLanguageCount) {
    const LanguageRow& r = kRows[next++];
    for (std::string_view ext : r.extensions) {
      if (ext == extension) return std::string(r.display_name);
    }
  }
  return std::nullopt;
}

// Gives nullptr for a row without a grammar (CMake, Proto and GraphQL).
const TSLanguage* language_grammar(Language language) {
  Accessor accessor = row(language).grammar;
  return accessor ? accessor() : nullptr;
}

std::uint16_t kind_id_for_name(std::string_view name, Language language) {
  // "ERROR" and every leading part of it (the empty name too) name the
  // library's error kind, in every language.
  if (std::string_view("ERROR").starts_with(name)) return kErrorKindId;
  // With no grammar, every name other than the error names above resolves to 0.
  const TSLanguage* grammar = language_grammar(language);
  // A kind name never holds a NUL byte; the library's comparison would stop
  // at it and read past the end of shorter symbol names.
  if (grammar == nullptr || name.find('\0') != std::string_view::npos) return 0;
  // The size is passed along, and the final true restricts the lookup to named symbols.
  // tree-sitter answers 0 for a name the grammar lacks, so 0 means unknown here as well.
  return with_c_string(name, [&](const char* c_name) {
    return static_cast<std::uint16_t>(ts_language_symbol_for_name(
        grammar, c_name, static_cast<std::uint32_t>(name.size()), true));
  });
}

// tree-sitter numbers fields from 1, so the library's 0 for an unknown name becomes nullopt. A
// language without a grammar, or a name containing a NUL, also gives nullopt.
std::optional<std::uint16_t> field_id_for_name(Language language, std::string_view name) {
  const TSLanguage* grammar = language_grammar(language);
  if (grammar == nullptr || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::uint16_t id = with_c_string(name, [&](const char* c_name) {
    return static_cast<std::uint16_t>(
        ts_language_field_id_for_name(grammar, c_name, static_cast<std::uint32_t>(name.size())));
  });
  if (id == 0) return std::nullopt;
  return id;
}

}  // namespace syntria
