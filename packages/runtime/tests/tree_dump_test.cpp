// The dump writers against independent oracles: tree-sitter's own
// S-expression writer, and a recursive indented writer built from the node
// accessors (ts_node_child, ts_node_field_name_for_child) rather than from a
// tree cursor. Both oracles recurse, so they only see shallow trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/tree_dump.h"
#include "syntria-core/tree_sitter.h"

namespace syntria::runtime {
namespace {

// One parse input: language selects the grammar that parse_source uses, and text is the source.
struct Sample {
  Language language;
  const char* text;
};

// One small text per language with a grammar; some with syntax errors.
const std::vector<Sample>& samples() {
  // Built on the first call and kept for the rest of the process. The last six rows are broken
  // texts, so the comparisons cover ERROR and MISSING nodes even before the mutations add more.
  static const std::vector<Sample> rows = {
      {Language::Rust, "fn main() { let x: Vec<u8> = vec![1, 2]; x.len() }"},
      {Language::Python, "def f(x, *a):\n    return [y for y in x if y] + a\n"},
      {Language::JavaScript, "const a = f(1, 'b', `c${d}`); // c\nclass K { #p = 1; get q() { return this.#p } }"},
      {Language::TypeScript, "let a: Map<string, number[]> = new Map(); type T = keyof typeof a;"},
      {Language::Tsx, "const e = <div a={x} {...y}>{x}<b/></div>;"},
      {Language::Go, "package main\nfunc main() { x := []int{1}; for _, v := range x { _ = v } }\n"},
      {Language::Java, "class A<T> { @Override int f(int... x) { return x.length; } }"},
      {Language::C, "#include <a.h>\nint main(void) { int a[2] = {0}; return a[0]; }"},
      {Language::Cpp, "template <class T> struct S { T x; }; auto f = [](int a) { return a; };"},
      {Language::CSharp, "class A { int F() => 1; string S { get; set; } }"},
      {Language::Ruby, "def f(x)\n  x.map { |y| y + 1 }\nend\n"},
      {Language::Swift, "func f(x: Int) -> Int { return x + 1 }\nlet s = \"a\\(b)\"\n"},
      {Language::Kotlin, "fun f(x: Int): Int { return x + 1 }\nval s = \"a${b}\"\n"},
      {Language::Json, "{\"a\": [1, true, null, {\"b\": -2.5e3}]}"},
      {Language::Yaml, "a: 1\nb:\n  - x\n  - {c: d}\n"},
      {Language::Bash, "for i in 1 2; do echo \"$i\" | wc -c; done\n"},
      {Language::Lua, "local x = f(1)\nfunction g(...) return ... end\n"},
      {Language::Scala, "object A { def f(x: Int) = x match { case 1 => 2 } }\n"},
      {Language::Elixir, "defmodule A do\n  def f(x), do: x |> g()\nend\n"},
      {Language::Haskell, "f :: Int -> Int\nf x = x + 1\n"},
      {Language::Html, "<p class=\"a\">Hi<br></p><script>let a = 1;</script><style>p{}</style>"},
      {Language::Css, "a > b:hover { color: red !important; }"},
      {Language::Markdown, "# Title\n\n- a\n- b\n\n```js\nx\n```\n"},
      {Language::Dart, "int f(int x) => x + 1;\n"},
      {Language::Hcl, "resource \"a\" \"b\" {\n  x = [1, 2]\n}\n"},
      {Language::Make, "all: a.o\n\tcc -o $@ $^\n"},
      {Language::Nix, "{ a = 1; b = [ 1 2 ]; c = x: x; }"},
      {Language::Php, "<?php function f($x) { return $x + 1; }"},
      {Language::Prisma, "model User {\n  id Int @id\n}\n"},
      {Language::Solidity, "contract A { function f() public returns (uint) { return 1; } }"},
      {Language::Sql, "SELECT a, count(*) FROM t WHERE b = 1 GROUP BY a;"},
      {Language::Svelte, "<script>let x = 1;</script>\n{#if x}<p>{x}</p>{/if}\n"},
      {Language::Toml, "[a]\nb = [1, 2]\nc = { d = \"e\" }\n"},
      // Texts with ERROR, MISSING and unexpected-character nodes.
      {Language::JavaScript, "let x = (1 + ;\nfoo(@);"},
      {Language::Python, "def f(:\n  return \x01\n"},
      {Language::Json, "{\"a\": [1, 2, }"},
      {Language::Rust, "fn f( { let = ; }"},
      {Language::C, "int f( { return 1 }"},
      {Language::Go, "package main\nfunc (x {"},
  };
  return rows;
}

std::string tree_sitter_sexp(TSNode node) {
  // ts_node_string returns a heap string that the caller must release with free, so it is copied
  // into a std::string first.
  char* text = ts_node_string(node);
  std::string out(text);
  std::free(text);
  return out;
}

// The indented dump written straight from the recursive description, with
// the node accessors.
void reference_lines(TSNode node, const char* field, std::uint32_t depth, bool named_only, std::string& out) {
  // With named_only set, an anonymous node is left out together with its whole subtree, because
  // the return comes before the loop over children. Each kept line is two spaces per depth, then
  // the field name the parent gives this child, then "MISSING " for an inserted node, then the
  // node type.
  if (named_only && !ts_node_is_named(node)) return;
  out.append(2 * depth, ' ');
  if (field != nullptr) out += std::string(field) + ": ";
  if (ts_node_is_missing(node)) out += "MISSING ";
  out += ts_node_type(node);
  TSPoint s = ts_node_start_point(node);
  TSPoint e = ts_node_end_point(node);
  // Rows and columns are the zero-based TSPoint values, and columns count bytes, as IndentedLayout
  // checks.
  out += " (Pos { row: " + std::to_string(s.row) + ", column: " + std::to_string(s.column) + " })-(Pos { row: " +
         std::to_string(e.row) + ", column: " + std::to_string(e.column) + " })\n";
  // Children are visited in order with the field name for each index, so this recursion goes as
  // deep as the tree.
  for (std::uint32_t i = 0; i < ts_node_child_count(node); ++i) {
    reference_lines(ts_node_child(node, i), ts_node_field_name_for_child(node, i), depth + 1, named_only, out);
  }
}

std::string reference_dump(TSNode root, bool named_only) {
  std::string out;
  // The root gets no field prefix and depth 0, so its line has no indentation.
  reference_lines(root, nullptr, 0, named_only, out);
  return out;
}

std::string dump(TSNode root, TreeDumpFormat format) {
  std::string out;
  // EXPECT_TRUE records a refusal at kMaxDumpBytes without ending the test, and whatever was
  // written is still returned for comparison.
  EXPECT_TRUE(write_tree_dump(root, format, out, kMaxDumpBytes));
  return out;
}

// Variants of a text with a few bytes deleted, repeated or replaced by
// characters that the grammars tend to reject (a fixed sequence of
// pseudo-random edits, so failures reproduce).
std::vector<std::string> mutations(const std::string& text, std::uint32_t seed) {
  // Characters that the default case inserts one at a time.
  static const std::string junk = "({[;'\"@#\\`$\x01\xff\xc3\n";
  std::vector<std::string> out;
  // The multiplier is odd, so the product and the +1 map each seed to a different start state, and
  // each sample gets its own variants.
  std::uint32_t state = seed * 2654435761u + 1;
  // A linear congruential step. The low bits of such a step cycle quickly, so the shift drops them
  // before the value is reduced modulo bound. The result lies in [0, bound), or is 0 when bound is
  // 0. Calls happen in a fixed order, so adding or moving a call changes every later variant.
  auto next = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return bound == 0 ? 0 : (state >> 8) % bound;
  };
  // 24 variants, each a single edit of the original text rather than of the previous variant.
  for (int i = 0; i < 24; ++i) {
    std::string t = text;
    // at ranges over 0 to size inclusive, so an edit can fall at the very end. There erase removes
    // nothing and substr gives an empty string, so such a variant may equal the original.
    std::uint32_t at = next(static_cast<std::uint32_t>(t.size()) + 1);
    switch (next(3)) {
      // Deletes 1 to 4 bytes; erase clips the count at the end of the string.
      case 0: t.erase(at, 1 + next(4)); break;
      // Repeats the 1 to 6 bytes that start at at (fewer near the end) by inserting a copy right
      // before them.
      case 1: t.insert(at, t.substr(at, 1 + next(6))); break;
      // Inserts one junk character at at.
      default: t.insert(at, 1, junk[next(static_cast<std::uint32_t>(junk.size()))]); break;
    }
    out.push_back(std::move(t));
  }
  return out;
}

TEST(TreeDump, MatchesTheOraclesOnEveryLanguage) {
  // Count the texts whose oracle S-expression holds each unusual entry; they are checked after the
  // loop.
  int unexpected_seen = 0, missing_seen = 0, error_seen = 0;
  std::uint32_t seed = 0;
  for (const Sample& sample : samples()) {
    // Seeds start at 1 and rise by one per sample, so every run sees the same variants. The
    // original text is put first.
    std::vector<std::string> texts = mutations(sample.text, ++seed);
    texts.insert(texts.begin(), sample.text);
    for (const std::string& text : texts) {
      // Names the language and the text in any failure below, so a failing variant can be
      // reproduced.
      SCOPED_TRACE(std::string(language_display_name(sample.language)) + ": " + text);
      auto tree = parse_source(text, sample.language);
      ASSERT_TRUE(tree.has_value());
      TSNode root = tree->root_node().raw();
      std::string expected = tree_sitter_sexp(root);
      // All three formats are compared on the same root. "sexp" is checked against tree-sitter's
      // writer, "ast" against the reference that skips anonymous nodes, and "cst" against the
      // reference that keeps them.
      EXPECT_EQ(dump(root, TreeDumpFormat::Sexp), expected);
      EXPECT_EQ(dump(root, TreeDumpFormat::Ast), reference_dump(root, true));
      EXPECT_EQ(dump(root, TreeDumpFormat::Cst), reference_dump(root, false));
      unexpected_seen += expected.find("(UNEXPECTED ") != std::string::npos;
      missing_seen += expected.find("(MISSING ") != std::string::npos;
      // No space follows ERROR here, because an ERROR node without children is written as
      // "(ERROR)".
      error_seen += expected.find("(ERROR") != std::string::npos;
    }
  }
  // The variants reach the unusual entries of the S-expression.
  EXPECT_GT(unexpected_seen, 0);
  EXPECT_GT(missing_seen, 0);
  EXPECT_GT(error_seen, 0);
}

// Parses and dumps in one call; a failed parse is recorded and yields an empty string.
std::string dump_of(const char* text, Language language, TreeDumpFormat format) {
  auto tree = parse_source(text, language);
  EXPECT_TRUE(tree.has_value());
  return tree ? dump(tree->root_node().raw(), format) : "";
}

TEST(TreeDump, IndentedLayout) {
  // A missing named node in a field: written in both forms, with equal
  // start and end; anonymous tokens only in "cst".
  const char* text = "const {a: } = b;";
  // The missing identifier takes the field value, gets its "MISSING " prefix after the field name,
  // and starts and ends at column 9. The "ast" form leaves out "const" with its field kind, along
  // with every bracket and punctuation token, all of which the "cst" form below keeps.
  EXPECT_EQ(dump_of(text, Language::JavaScript, TreeDumpFormat::Ast),
            "program (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 16 })\n"
            "  lexical_declaration (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 16 })\n"
            "    variable_declarator (Pos { row: 0, column: 6 })-(Pos { row: 0, column: 15 })\n"
            "      name: object_pattern (Pos { row: 0, column: 6 })-(Pos { row: 0, column: 11 })\n"
            "        pair_pattern (Pos { row: 0, column: 7 })-(Pos { row: 0, column: 9 })\n"
            "          key: property_identifier (Pos { row: 0, column: 7 })-(Pos { row: 0, column: 8 })\n"
            "          value: MISSING identifier (Pos { row: 0, column: 9 })-(Pos { row: 0, column: 9 })\n"
            "      value: identifier (Pos { row: 0, column: 14 })-(Pos { row: 0, column: 15 })\n");
  EXPECT_EQ(dump_of(text, Language::JavaScript, TreeDumpFormat::Cst),
            "program (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 16 })\n"
            "  lexical_declaration (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 16 })\n"
            "    kind: const (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 5 })\n"
            "    variable_declarator (Pos { row: 0, column: 6 })-(Pos { row: 0, column: 15 })\n"
            "      name: object_pattern (Pos { row: 0, column: 6 })-(Pos { row: 0, column: 11 })\n"
            "        { (Pos { row: 0, column: 6 })-(Pos { row: 0, column: 7 })\n"
            "        pair_pattern (Pos { row: 0, column: 7 })-(Pos { row: 0, column: 9 })\n"
            "          key: property_identifier (Pos { row: 0, column: 7 })-(Pos { row: 0, column: 8 })\n"
            "          : (Pos { row: 0, column: 8 })-(Pos { row: 0, column: 9 })\n"
            "          value: MISSING identifier (Pos { row: 0, column: 9 })-(Pos { row: 0, column: 9 })\n"
            "        } (Pos { row: 0, column: 10 })-(Pos { row: 0, column: 11 })\n"
            "      = (Pos { row: 0, column: 12 })-(Pos { row: 0, column: 13 })\n"
            "      value: identifier (Pos { row: 0, column: 14 })-(Pos { row: 0, column: 15 })\n"
            "    ; (Pos { row: 0, column: 15 })-(Pos { row: 0, column: 16 })\n");

  // A missing anonymous token is written in "cst" only.
  const char* unclosed = "let x = (1 + 2;";
  // The parser inserts the closing ")" with zero width at column 14, right before ";".
  const std::string missing = "MISSING ) (Pos { row: 0, column: 14 })-(Pos { row: 0, column: 14 })\n";
  EXPECT_NE(dump_of(unclosed, Language::JavaScript, TreeDumpFormat::Cst).find(missing), std::string::npos);
  // The missing ")" is not named, so "ast" leaves it out, while the S-expression below writes it
  // as a quoted token after MISSING.
  EXPECT_EQ(dump_of(unclosed, Language::JavaScript, TreeDumpFormat::Ast).find("MISSING"), std::string::npos);
  EXPECT_EQ(dump_of(unclosed, Language::JavaScript, TreeDumpFormat::Sexp),
            "(program (lexical_declaration (variable_declarator name: (identifier) value: (parenthesized_expression "
            "(binary_expression left: (number) right: (number)) (MISSING \")\")))))");

  // Columns count bytes: "1" follows a two-byte character and "=".
  EXPECT_NE(dump_of("\xC3\xA9=1\n", Language::Python, TreeDumpFormat::Ast)
                .find("      right: integer (Pos { row: 0, column: 3 })-(Pos { row: 0, column: 4 })\n"),
            std::string::npos);
}

TEST(TreeDump, FormatNamesAreExact) {
  EXPECT_EQ(tree_dump_format_from_name("sexp"), TreeDumpFormat::Sexp);
  EXPECT_EQ(tree_dump_format_from_name("ast"), TreeDumpFormat::Ast);
  EXPECT_EQ(tree_dump_format_from_name("cst"), TreeDumpFormat::Cst);
  // Case changes, surrounding spaces, a trailing newline and the empty name are each rejected;
  // only the three lower-case names match.
  for (const char* name : {"AST", " ast", "ast ", "", "Sexp", "cst\n"}) {
    EXPECT_FALSE(tree_dump_format_from_name(name).has_value()) << name;
  }
}

TEST(TreeDump, WritersStopAtTheLimit) {
  auto tree = parse_source("[[1, 2], [3]]", Language::Json);
  ASSERT_TRUE(tree.has_value());
  TSNode root = tree->root_node().raw();
  // The limit counts the whole string, prefix included. With "ab" already present, a limit of
  // whole.size() + 2 fits exactly and the dump is appended, while one byte less is refused.
  for (TreeDumpFormat format : {TreeDumpFormat::Sexp, TreeDumpFormat::Ast, TreeDumpFormat::Cst}) {
    const std::string whole = dump(root, format);
    std::string out = "ab";
    EXPECT_TRUE(write_tree_dump(root, format, out, whole.size() + 2));
    EXPECT_EQ(out, "ab" + whole);
    out = "ab";
    EXPECT_FALSE(write_tree_dump(root, format, out, whole.size() + 1));
    // On a refusal the string may keep part of the dump, but never grows past the limit.
    EXPECT_LE(out.size(), whole.size() + 1);
  }
  // The indented forms write nothing when the dump does not fit.
  std::string out = "ab";
  // dump_tree_root flattens the tree into the node list that write_dump_text renders. A limit of
  // 10 is below "ab" plus the document line alone.
  EXPECT_FALSE(write_dump_text(dump_tree_root(root), out, false, 10));
  EXPECT_EQ(out, "ab");
}

TEST(TreeDump, DeepTreesAreWrittenWithoutRecursion) {
  // 100,000 nested arrays overflow tree-sitter's recursive writer.
  const std::size_t depth = 100000;
  auto tree = parse_source(std::string(depth, '[') + std::string(depth, ']'), Language::Json);
  ASSERT_TRUE(tree.has_value());
  TSNode root = tree->root_node().raw();
  std::string sexp;
  // Written without recursion and within kMaxDumpBytes, at about 800,000 bytes.
  ASSERT_TRUE(write_sexp_text(root, sexp, kMaxDumpBytes));
  std::string expected = "(document";
  for (std::size_t i = 0; i < depth; ++i) expected += " (array";
  expected += std::string(depth + 1, ')');
  EXPECT_EQ(sexp, expected);

  // One entry per node, in document order, each with its depth. Array k sits at index 2k-1 with
  // depth k, and its "[" comes right after it, so the innermost "[" is at 2*depth with depth
  // depth+1. The "]" tokens follow, innermost first, and the last is the outermost one at depth 2,
  // under document and the first array.
  DumpTree nodes = dump_tree_root(root);
  ASSERT_EQ(nodes.size(), 1 + 3 * depth);  // document, and per level "[" array "]"
  EXPECT_EQ(nodes[2 * depth].depth, depth + 1);  // the innermost "["
  EXPECT_EQ(nodes.back().depth, 2u);             // the outermost "]"
  // The indented forms need about depth^2 bytes, far over the limit.
  std::string text;
  // Arrays alone at depths 1 to 100,000 need 2 spaces of indentation per level, about 10^10 bytes,
  // so the writer refuses and text stays empty.
  EXPECT_FALSE(write_dump_text(nodes, text, true, kMaxDumpBytes));
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace syntria::runtime
