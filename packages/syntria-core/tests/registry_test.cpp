// The language registry and parsing: one table over all 36 languages, the
// name, extension, kind and field lookups, and the syntax-node operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "syntria-core/lang/core.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {
namespace {

// One expected row of the registry table; its position in the table must equal the numeric value
// of `language`, because the test compares by index.
struct LanguageCase {
  Language language;
  // The exact string language_display_name must return; it must also resolve back to the language
  // by name and is the only name that extension lookups yield.
  const char* display;
  // Compared in order against language_aliases, so both order and duplicates matter; each alias
  // must also resolve in upper case.
  std::vector<std::string_view> aliases;
  // Compared in order against language_extensions; each entry must be claimed by this language and
  // by no other.
  std::vector<std::string_view> extensions;
  // The exact string language_meta_char must return, compared as text.
  const char* meta_char;
  // A small program that the grammar parses without ERROR or MISSING nodes;
  // nullptr for the languages without a grammar.
  const char* sample;
};

// Built once on first call as a function-local static and returned by reference, so every test
// reads the same table.
const std::vector<LanguageCase>& language_cases() {
  static const std::vector<LanguageCase> cases = {
      {Language::Rust, "Rust", {"rust", "rs"}, {"rs"}, "\xC2\xB5", "fn main() { let x = 1 + 2; }"},
      {Language::Python, "Python", {"python", "py"}, {"py", "py3", "pyi", "bzl"}, "\xC2\xB5",
       "def f(x):\n    return x + 1\n"},
      {Language::JavaScript, "JavaScript", {"javascript", "js", "jsx"}, {"cjs", "js", "mjs", "jsx"}, "$",
       "const a = f(1, 2);"},
      {Language::TypeScript, "TypeScript", {"typescript", "ts"}, {"ts", "cts", "mts"}, "$",
       "let a: number = 1;"},
      {Language::Tsx, "Tsx", {"tsx"}, {"tsx"}, "$", "const e = <div>{x}</div>;"},
      {Language::Go, "Go", {"go", "golang"}, {"go"}, "\xC2\xB5", "package main\nfunc main() { x := 1; _ = x }\n"},
      {Language::Java, "Java", {"java"}, {"java"}, "$", "class A { int f() { return 1; } }"},
      {Language::C, "C", {"c"}, {"c", "h"}, "$", "int main(void) { return 0; }"},
      {Language::CMake, "CMake", {"cmake"}, {"cmake"}, "$", nullptr},
      {Language::Cpp, "Cpp", {"cpp", "c++", "cxx", "cc"}, {"cc", "hpp", "cpp", "c++", "hh", "cxx", "cu", "ino"},
       "\xF0\x90\x80\x80", "template <class T> T id(T x) { return x; }"},
      {Language::CSharp, "CSharp", {"csharp", "cs", "c#"}, {"cs"}, "\xC2\xB5",
       "class A { int F() { return 1; } }"},
      {Language::Ruby, "Ruby", {"ruby", "rb"}, {"rb", "rbw", "gemspec"}, "\xC2\xB5", "def f(x)\n  x + 1\nend\n"},
      {Language::Swift, "Swift", {"swift"}, {"swift"}, "\xC2\xB5", "func f(x: Int) -> Int { return x + 1 }\n"},
      {Language::Kotlin, "Kotlin", {"kotlin", "kt"}, {"kt", "ktm", "kts"}, "\xC2\xB5",
       "fun f(x: Int): Int { return x + 1 }\n"},
      {Language::Json, "Json", {"json"}, {"json"}, "$", "{\"a\": [1, true, null]}"},
      {Language::Yaml, "Yaml", {"yaml", "yml"}, {"yaml", "yml"}, "$", "a: 1\nb:\n  - x\n"},
      {Language::Bash, "Bash", {"bash", "sh", "shell"},
       {"bash", "bats", "cgi", "command", "env", "fcgi", "ksh", "sh", "tmux", "tool", "zsh"}, "$",
       "echo \"$HOME\" | wc -c\n"},
      {Language::Lua, "Lua", {"lua"}, {"lua"}, "$", "local x = f(1)\n"},
      {Language::Scala, "Scala", {"scala"}, {"scala", "sc", "sbt"}, "$", "object A { def f(x: Int) = x + 1 }\n"},
      {Language::Elixir, "Elixir", {"elixir", "ex"}, {"ex", "exs"}, "\xC2\xB5",
       "defmodule A do\n  def f(x), do: x + 1\nend\n"},
      {Language::Haskell, "Haskell", {"haskell", "hs"}, {"hs"}, "\xC2\xB5", "f :: Int -> Int\nf x = x + 1\n"},
      {Language::Html, "Html", {"html", "htm"}, {"html", "htm", "xhtml", "vue"}, "z",
       "<html><body><p class=\"a\">Hi</p></body></html>"},
      {Language::Css, "Css", {"css", "scss"}, {"css"}, "z", "a { color: red; }"},
      {Language::Markdown, "Markdown", {"markdown", "md"}, {"md", "markdown", "mdown", "mkd", "mkdn"}, "z",
       "# Title\n\nSome text.\n"},
      {Language::Dart, "Dart", {"dart"}, {"dart"}, "$", "int f(int x) { return x + 1; }\n"},
      {Language::Hcl, "Hcl", {"hcl", "terraform", "tf"}, {"hcl", "tf", "tfvars"}, "$",
       "resource \"a\" \"b\" {\n  x = 1\n}\n"},
      {Language::Make, "Make", {"make", "makefile"}, {"makefile", "mk", "mak"}, "$", "all: a.o\n\tcc -o all a.o\n"},
      {Language::Nix, "Nix", {"nix"}, {"nix"}, "$", "{ a = 1; b = [ 1 2 ]; }"},
      {Language::Php, "Php", {"php"}, {"php", "phtml", "php3", "php4", "php5", "phps"}, "\xC2\xB5",
       "function f($x) { return $x + 1; }"},
      {Language::Prisma, "Prisma", {"prisma"}, {"prisma"}, "$", "model User {\n  id Int @id\n}\n"},
      {Language::Proto, "Proto", {"proto", "protobuf"}, {"proto"}, "$", nullptr},
      {Language::Solidity, "Solidity", {"solidity", "sol"}, {"sol"}, "$",
       "contract A { function f() public {} }"},
      {Language::Sql, "Sql", {"sql"}, {"sql"}, "$", "SELECT a FROM t WHERE b = 1;"},
      {Language::Svelte, "Svelte", {"svelte"}, {"svelte"}, "z", "<script>let x = 1;</script>\n<p>{x}</p>\n"},
      {Language::Toml, "Toml", {"toml"}, {"toml"}, "$", "[a]\nb = 1\n"},
      {Language::GraphQL, "GraphQL", {"graphql", "gql"}, {"graphql", "gql"}, "$", nullptr},
  };
  // The table holds kLanguageCount rows; CMake, Proto and GraphQL are the three rows without a
  // sample.
  return cases;
}

// True when the tree holds no ERROR and no MISSING node.
bool parses_cleanly(const SyntaxTree& tree) { return !ts_node_has_error(tree.root_node().raw()); }

// Walks the table in order and checks each row against every registry accessor, then either parses
// the sample or checks that the grammarless language refuses to parse.
TEST(LanguageRegistry, TableOfAllLanguages) {
  const auto& cases = language_cases();
  // A missing or extra row stops the test here, before any index in the loop could go past the
  // registry.
  ASSERT_EQ(cases.size(), kLanguageCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LanguageCase& c = cases[i];
    SCOPED_TRACE(c.display);
    // Enum value, table index and the position in all_languages() must all agree; for example Cpp
    // is row 9.
    EXPECT_EQ(static_cast<std::size_t>(c.language), i);
    EXPECT_EQ(all_languages()[i], c.language);
    EXPECT_EQ(language_display_name(c.language), c.display);
    // The span is copied into a vector so that gtest compares element by element, including order.
    EXPECT_EQ(std::vector<std::string_view>(language_aliases(c.language).begin(),
                                            language_aliases(c.language).end()),
              c.aliases);
    EXPECT_EQ(std::vector<std::string_view>(language_extensions(c.language).begin(),
                                            language_extensions(c.language).end()),
              c.extensions);
    EXPECT_EQ(language_meta_char(c.language), c.meta_char);
    // Every alias, also upper-cased, resolves to the language.
    for (std::string_view alias : c.aliases) {
      std::string upper(alias);
      // The cast to unsigned char keeps std::toupper defined for bytes above 127.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(*language_from_name(alias), c.language) << alias;
      EXPECT_EQ(*language_from_name(upper), c.language) << upper;
    }
    // The display name, read back, names the same language.
    EXPECT_EQ(*language_from_name(c.display), c.language);
    // Every extension names exactly this language.
    for (std::string_view ext : c.extensions) {
      // The lookup keeps its place in `next` between calls, so one zeroed cursor per extension
      // collects every language that claims it.
      std::size_t next = 0;
      std::vector<std::string> found;
      while (auto name = next_language_for_extension(next, ext)) found.push_back(*name);
      // Exactly one match, the row's own display name; a second language claiming the same
      // extension would fail here.
      EXPECT_EQ(found, std::vector<std::string>{c.display}) << ext;
    }
    // A null sample marks a language with no grammar: the registry returns a null grammar and
    // parsing fails with the IncompatibleLanguage message.
    if (c.sample == nullptr) {
      EXPECT_EQ(language_grammar(c.language), nullptr);
      auto tree = parse_source("x", c.language);
      ASSERT_FALSE(tree.has_value());
      EXPECT_EQ(parse_error_string(tree.error()), "incompatible `Language` is assigned to a `Parser`.");
      continue;
    }
    const TSLanguage* grammar = language_grammar(c.language);
    ASSERT_NE(grammar, nullptr);
    std::uint32_t abi = ts_language_abi_version(grammar);
    // The grammar's ABI version must lie between 13 and 15 inclusive.
    EXPECT_GE(abi, 13u);
    EXPECT_LE(abi, 15u);
    auto tree = parse_source(c.sample, c.language);
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(parses_cleanly(*tree)) << ts_node_string(tree->root_node().raw());
    // The tree keeps the source text it was parsed from, and the language it was parsed with.
    EXPECT_EQ(tree->text(), c.sample);
    EXPECT_EQ(tree->language(), c.language);
  }
}

// Name lookup accepts aliases and display names in any letter case, but no surrounding whitespace,
// no unknown variant and no empty name.
TEST(LanguageRegistry, NameResolution) {
  struct Row {
    const char* name;
    std::optional<Language> expected;
  };
  const Row rows[] = {
      {"TypeScript", Language::TypeScript}, {"TYPESCRIPT", Language::TypeScript},
      {"ts", Language::TypeScript},         {"Tsx", Language::Tsx},
      {"C#", Language::CSharp},             {"c#", Language::CSharp},
      {"C++", Language::Cpp},               {"golang", Language::Go},
      {"Shell", Language::Bash},            {"terraform", Language::Hcl},
      {"tf", Language::Hcl},                {"scss", Language::Css},
      {"jsx", Language::JavaScript},        {"GraphQL", Language::GraphQL},
      {" rust", std::nullopt},              {"rust ", std::nullopt},
      {"python3", std::nullopt},            {"", std::nullopt},
      {"\xEF\xBD\x92\xEF\xBD\x93", std::nullopt},  // fullwidth "rs"
  };
  for (const Row& row : rows) {
    auto result = language_from_name(row.name);
    if (row.expected) {
      ASSERT_TRUE(result.has_value()) << row.name;
      EXPECT_EQ(*result, *row.expected) << row.name;
    } else {
      ASSERT_FALSE(result.has_value()) << row.name;
      // A failure carries the message "Unsupported language: " followed by the name as given; for
      // the empty name that is the prefix alone.
      EXPECT_EQ(result.error(), std::string("Unsupported language: ") + row.name);
    }
  }
}

// Extension lookup is case-sensitive and takes the extension without its dot; an unknown or empty
// extension yields no language.
TEST(LanguageRegistry, ExtensionLookup) {
  struct Row {
    const char* extension;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"rs", {"Rust"}},   {"RS", {}},        {".rs", {}},       {"h", {"C"}},  {"tsx", {"Tsx"}},
      {"vue", {"Html"}},  {"makefile", {"Make"}}, {"", {}}, {"gql", {"GraphQL"}},
  };
  for (const Row& row : rows) {
    std::size_t next = 0;
    std::vector<std::string> found;
    while (auto name = next_language_for_extension(next, row.extension)) found.push_back(*name);
    EXPECT_EQ(found, row.expected) << row.extension;
    // Whether or not anything matched, the cursor ends at kLanguageCount once the lookup is
    // exhausted.
    EXPECT_EQ(next, kLanguageCount);
  }
}

// Kind and field ids are looked up by exact, case-sensitive name; 0 stands for "no such kind" in
// these checks.
TEST(LanguageRegistry, KindAndFieldLookups) {
  EXPECT_NE(kind_id_for_name("identifier", Language::JavaScript), 0);
  EXPECT_EQ(kind_id_for_name("Identifier", Language::JavaScript), 0);
  EXPECT_EQ(kind_id_for_name("if_statement_that_does_not_exist", Language::JavaScript), 0);
  for (Language language : all_languages()) {
    SCOPED_TRACE(language_display_name(language));
    // "(" yields 0 in every language, including those that use it as an anonymous token.
    EXPECT_EQ(kind_id_for_name("(", language), 0);
    for (const char* error_name : {"ERROR", "", "E", "ER", "ERR", "ERRO"}) {
      // The empty name and every prefix of "ERROR" resolve to the error kind, while "ERRORS" and
      // lower-case "error" do not.
      EXPECT_EQ(kind_id_for_name(error_name, language), kErrorKindId) << error_name;
    }
    EXPECT_EQ(kind_id_for_name("ERRORS", language), 0);
    EXPECT_EQ(kind_id_for_name("error", language), 0);
    // A NUL inside a name never matches a kind or a field.
    EXPECT_EQ(kind_id_for_name(std::string_view("identifier\0x", 12), language), 0);
    EXPECT_FALSE(field_id_for_name(language, std::string_view("name\0", 5)).has_value());
  }
  // The id of a named kind is the id that nodes of that kind report.
  auto tree = parse_source("x", Language::JavaScript);
  ASSERT_TRUE(tree.has_value());
  // The smallest node spanning byte 0 to 1 of "x" is the identifier leaf, whose symbol must equal
  // the looked-up kind id.
  TSNode leaf = ts_node_descendant_for_byte_range(tree->root_node().raw(), 0, 1);
  EXPECT_EQ(ts_node_symbol(leaf), kind_id_for_name("identifier", Language::JavaScript));

  EXPECT_TRUE(field_id_for_name(Language::Rust, "name").has_value());
  EXPECT_NE(*field_id_for_name(Language::Rust, "name"), 0);
  EXPECT_FALSE(field_id_for_name(Language::Rust, "Name").has_value());
  EXPECT_FALSE(field_id_for_name(Language::Rust, "no_such_field").has_value());
  // These five languages have no field called "name", so the lookup yields nothing rather than 0.
  for (Language no_fields : {Language::CMake, Language::Html, Language::Css, Language::Toml, Language::GraphQL}) {
    EXPECT_FALSE(field_id_for_name(no_fields, "name").has_value()) << language_display_name(no_fields);
  }
  // Casting the raw index 9 (Cpp) and the last index 35 (GraphQL) checks that display names are
  // read by position.
  EXPECT_EQ(language_display_name(static_cast<Language>(9)), "Cpp");
  EXPECT_EQ(language_display_name(static_cast<Language>(35)), "GraphQL");
  // Markdown lists 27 injectable language names, Html 3, and Rust none.
  EXPECT_EQ(injected_language_names(Language::Markdown).size(), 27u);
  EXPECT_EQ(injected_language_names(Language::Html).size(), 3u);
  EXPECT_TRUE(injected_language_names(Language::Rust).empty());
}

TEST(SyntaxTree, ParseAndNodeOperations) {
  // An empty source still parses, to a root that spans bytes 0 to 0.
  auto empty = parse_source("", Language::Python);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->root_node().start_byte(), 0u);
  EXPECT_EQ(empty->root_node().end_byte(), 0u);

  // Broken text still yields a tree.
  auto broken = parse_source("fn (((", Language::Rust);
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(ts_node_has_error(broken->root_node().raw()));

  auto tree = parse_source("f(a, b);", Language::JavaScript);
  ASSERT_TRUE(tree.has_value());
  SyntaxNode root = tree->root_node();
  SyntaxNode statement = *root.child(0);
  SyntaxNode call = *statement.child(0);
  // In "f(a, b);" the call's "arguments" field is the parenthesized list, reached through a field
  // id rather than a child position.
  SyntaxNode args = *call.child_by_field_id(*field_id_for_name(Language::JavaScript, "arguments"));
  // Children come in order, anonymous tokens included.
  std::vector<std::string> kinds;
  for (auto it = args.children(); auto child = it.next();) kinds.emplace_back(child->kind());
  EXPECT_EQ(kinds, (std::vector<std::string>{"(", "identifier", ",", "identifier", ")"}));
  SyntaxNode a = *args.child(1);
  EXPECT_EQ(a.text(), "a");
  // In "f(a, b);", `a` sits at byte 2 and ends before byte 3.
  EXPECT_EQ(node_byte_range(a), (std::pair<std::uint32_t, std::uint32_t>{2, 3}));
  auto leaf_iter = a.children();
  // An identifier leaf has no children, so its iterator is exhausted on the first call.
  EXPECT_FALSE(leaf_iter.next().has_value());

  // A node's chain up to itself is empty; one level down it holds only the stop node, here the
  // root.
  EXPECT_TRUE(ancestor_chain(root, root).empty());
  std::vector<TSNode> one = ancestor_chain(statement, root);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, root.id());
  // The ancestors of `a` (args, call, statement, root), nearest last.
  std::vector<SyntaxNode> ancestors = ancestors_iter(a);
  ASSERT_EQ(ancestors.size(), 4u);
  EXPECT_EQ(ancestors.back(), args);
  EXPECT_EQ(ancestors[ancestors.size() - 2], call);
  EXPECT_EQ(ancestors.front(), root);
  // ancestors_iter excludes the node itself, so the root has no ancestors.
  EXPECT_TRUE(ancestors_iter(root).empty());
  // A node of another subtree is not below `call`: the chain is `call` alone.
  auto other = parse_source("g(); h();", Language::JavaScript);
  SyntaxNode g_call = *other->root_node().child(0)->child(0);
  SyntaxNode h_call = *other->root_node().child(1)->child(0);
  // When the first node is not below the second, the chain holds only the second node.
  std::vector<TSNode> unrelated = ancestor_chain(h_call, g_call);
  ASSERT_EQ(unrelated.size(), 1u);
  EXPECT_EQ(unrelated[0].id, g_call.id());

  // 50 and 46 are the lengths of the two messages checked elsewhere: the incompatible-language
  // text and the general-failure text.
  EXPECT_EQ(parse_error_string(TreeParseError::IncompatibleLanguage).size(), 50u);
  EXPECT_EQ(parse_error_string(TreeParseError::ParserFailed).size(), 46u);
}

// Scanners whose saved state grows with the nesting depth must not overrun
// the parser's fixed state buffer: these texts crashed the process before.
TEST(SyntaxTree, DeeplyNestedScannerStatesParse) {
  // Builds `n` copies of `piece` end to end; with "> " and 600 the text nests 600 levels.
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(piece);
    return out;
  };
  std::string yaml_indents;
  // Line i of the YAML text is indented by 2i spaces, so the last of the 400 lines starts with 798
  // spaces.
  for (int i = 0; i < 400; ++i) yaml_indents += std::string(i * 2, ' ') + "a:\n";
  struct Row {
    Language language;
    std::string text;
  };
  const Row rows[] = {
      {Language::Markdown, repeat("> ", 600) + "x\n"},
      {Language::Markdown, repeat("- ", 600) + "x\n"},
      {Language::Yaml, repeat("- ", 600) + "x\n"},
      {Language::Yaml, yaml_indents},
  };
  for (const Row& row : rows) {
    auto tree = parse_source(row.text, row.language);
    ASSERT_TRUE(tree.has_value()) << language_display_name(row.language);
    // The root must cover the whole text, so the parse reached the end instead of stopping early.
    EXPECT_EQ(tree->root_node().end_byte(), row.text.size());
  }
  // Shallow nesting is unaffected: every level is still a block of its own.
  auto quotes = parse_source(repeat("> ", 20) + "x\n", Language::Markdown);
  ASSERT_TRUE(quotes.has_value());
  // ts_node_string returns a heap string that the caller must free, so it is copied into a
  // std::string first.
  char* sexp = ts_node_string(quotes->root_node().raw());
  std::string tree_text(sexp);
  std::free(sexp);
  int depth = 0;
  // Each match moves the search one byte on, so every "(block_quote " occurrence is counted once;
  // 20 quote markers must give 20 nested quotes.
  for (std::size_t at = 0; (at = tree_text.find("(block_quote ", at)) != std::string::npos; ++at) ++depth;
  EXPECT_EQ(depth, 20);
}

// A grammar that needs polynomial time for a text is stopped at the budget
// and the parse fails, instead of holding its thread for hours.
TEST(SyntaxTree, PathologicalParseIsAbandonedAtItsBudget) {
  // The budget is process-wide, so the old value is saved and put back.
  ParseBudget saved = parse_budget();
  set_parse_budget(ParseBudget{200, 0, 4});
  std::string comments;
  for (int i = 0; i < 20000; ++i) comments += "/*";
  auto slow = parse_source(comments, Language::Swift);
  // A short ordinary program parsed under the same tight budget must still succeed.
  auto ordinary = parse_source("func f() -> Int { return 1 }\n", Language::Swift);
  // Restored before any ASSERT, because a failing ASSERT returns from the test and would otherwise
  // leave the tight budget in place for later tests.
  set_parse_budget(saved);
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(parse_error_string(slow.error()), "general error when tree-sitter fails to parse.");
  EXPECT_TRUE(ordinary.has_value());
}

// The SQL scanner is built with a fix for its saved-tag leak; dollar-quoted
// bodies, which go through that state, still parse cleanly.
TEST(SyntaxTree, DollarQuotedSqlParses) {
  std::string text;
  // Fifty functions, each with a `$body$`-quoted body, so the scanner passes through that state
  // repeatedly in one parse.
  for (int i = 0; i < 50; ++i) {
    text += "CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END $body$ LANGUAGE plpgsql;\n";
  }
  auto tree = parse_source(text, Language::Sql);
  ASSERT_TRUE(tree.has_value());
  EXPECT_FALSE(ts_node_has_error(tree->root_node().raw()));
}

// char_column_of counts characters, not bytes, from the start of the line up to the offset; an
// offset past the end is clamped to the text's length.
TEST(SyntaxTree, CharacterColumns) {
  struct Row {
    std::string text;
    std::uint32_t offset;
    std::uint32_t column;
  };
  const Row rows[] = {
      {"abc", 0, 0},
      {"ab\ncd", 3, 0},
      {"a\xC3\xA9=1", 3, 2},        // é is two bytes and one character
      {"\tx", 1, 1},                // a tab is one character
      {"ab\r\ncd", 5, 1},           // the CR belongs to the previous line
      {"ab\r\ncd", 2, 2},
      {"x\xF0\x9F\x98\x80y", 5, 2},  // a 4-byte character
      {"abc", 99, 3},               // an offset past the end is clamped
  };
  for (const Row& row : rows) {
    EXPECT_EQ(char_column_of(row.text, row.offset), row.column) << row.text << " @" << row.offset;
  }
  // Rows count newlines and columns count bytes, also after CRLF.
  auto tree = parse_source("a = 1\r\nb = \"\xC3\xA9\"\r\n", Language::Python);
  ASSERT_TRUE(tree.has_value());
  SyntaxNode second = *tree->root_node().child(1);
  EXPECT_EQ(second.start_point().row, 1u);
  EXPECT_EQ(second.start_point().column, 0u);
  // Tree points measure columns in bytes: the second statement ends at byte column 8 of row 1.
  EXPECT_EQ(second.end_point().column, 8u);
  // The same end position, counted in characters, is column 7, because é takes two bytes.
  EXPECT_EQ(char_column_of(tree->text(), second.end_byte()), 7u);
}

}  // namespace
}  // namespace syntria
