// Records made from the tree's nodes as the scan finds them, against the
// records made the plain way: the scan's node ids, the node store and the
// fingerprint builder that reads everything through it.
#include "runtime/commands/match_record_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "runtime/commands/match_record_text.h"
#include "runtime/commands/rule_scan.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-core/lang/core.h"

namespace syntria::runtime {
namespace {

// The path holds a non-ASCII character, so both record forms must write the same bytes for it;
// every writer and builder in these tests gets this path and this fixed sha.
constexpr std::string_view kPath = "dir/f\u00e9.x";
constexpr std::string_view kSha = "0123abcd";

// Rules that every grammar has matches of, each reaching the tree another
// way: every node (zero-width ones included), every named node, the parent
// (behind the scan), the first child, the previous and the next sibling.
const char* const kRules[] = {
    R"({"regex":"^"})",
    R"({"pattern":"$A"})",
    R"({"inside":{"regex":"^"}})",
    R"({"has":{"regex":"^","stopBy":"end"}})",
    R"({"follows":{"regex":"^"}})",
    R"({"precedes":{"pattern":"$A"}})",
};

// Turns a JSON rule text into a prepared rule for one language. It returns nullopt when the rule
// cannot be read from the JSON or does not build for the language, and compare_all_rules then
// skips that rule. The JSON text itself is taken to parse, since .value() is used unchecked.
std::optional<PreparedRule> prepared(const std::string& document, Language language) {
  PreparedRuleSpec spec;
  Expected<SerializableRule> rule = rule_from_json(json::parse(document).value());
  if (!rule) return std::nullopt;
  spec.rule = std::move(*rule);
  // Each build gets a fresh registration from new_rule_registration, so no rule's build depends on
  // another's.
  auto built = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), language});
  if (!built) return std::nullopt;
  return std::move(*built);
}

// The file name given to the parser is the fixed "f". A failed parse yields nullopt, which the
// callers treat as no records.
std::optional<ParsedRoot> parse(Language language, const std::string& text) {
  Expected<ParsedRoot> root = parse_source_with_injections(language_display_name(language), text, "f");
  if (!root) return std::nullopt;
  return std::move(*root);
}

// The records of the rule's matches made the plain way, one text each.
std::vector<std::string> plain_records(Language language, const std::string& text, const PreparedRule& rule) {
  // Every call parses the text afresh, so ids handed out while building these records stay in this
  // root and never reach the root the writer uses.
  std::vector<std::string> out;
  std::optional<ParsedRoot> root = parse(language, text);
  if (!root) return out;
  // The builder takes owned string copies of path and sha, while the writer below takes the views.
  // Each id from scan_match_ids must give a record, since .value() is taken unchecked.
  MatchRecordBuilder builder(*root, std::string(kPath), std::string(kSha), "lang");
  for (std::uint32_t id : scan_match_ids(*root, rule)) {
    out.emplace_back();
    append_match_record_json(builder.record(id).value(), out.back());
  }
  return out;
}

// The same made as the matches are found; `registered` is what the node
// store holds after the scan.
std::vector<std::string> written_records(Language language, const std::string& text, const PreparedRule& rule,
                                         std::uint32_t* registered = nullptr) {
  // The text is parsed again here rather than sharing a root with plain_records, so whatever that
  // path registers cannot change what this one sees.
  std::vector<std::string> out;
  std::optional<ParsedRoot> root = parse(language, text);
  if (!root) return out;
  // The scan starts at the main tree's root node and yields nodes, not ids, so the writer has to
  // find each node's place in the tree on its own.
  RuleMatchIter scan(root->main().root_node(), rule, *root);
  MatchRecordWriter writer(*root, kPath, kSha, "lang");
  // The loop ends when next_scan_match returns nullopt, that is, when the scan has no more
  // matches.
  while (std::optional<SyntaxNode> node = next_scan_match(scan)) {
    out.emplace_back();
    // Each record is written straight into the back string; the order of records follows the scan.
    writer.append(*node, out.back());
    // The value form gives the same text.
    std::string again;
    // Serialising the value form through the same append_match_record_json that plain_records uses
    // makes the two writer paths byte-comparable.
    append_match_record_json(writer.record(*node), again);
    EXPECT_EQ(again, out.back());
  }
  // next_id after the scan is how many ids the node store has handed out.
  if (registered) *registered = root->next_id();
  return out;
}

// Compares the two forms of every rule over `text`; returns the number of
// records compared.
std::size_t compare_all_rules(Language language, const std::string& text, const std::string& label) {
  // A rule that does not prepare for this language adds nothing to the count.
  std::size_t compared = 0;
  for (const char* document : kRules) {
    std::optional<PreparedRule> rule = prepared(document, language);
    if (!rule) continue;
    const std::vector<std::string> plain = plain_records(language, text, *rule);
    const std::vector<std::string> written = written_records(language, text, *rule);
    // A size mismatch is reported, but the records are still compared over the shorter list's
    // length.
    EXPECT_EQ(written.size(), plain.size()) << label << " " << document;
    for (std::size_t i = 0; i < std::min(plain.size(), written.size()); ++i) {
      if (written[i] != plain[i]) {
        ADD_FAILURE() << label << " " << document << " record " << i << "\n  written: " << written[i]
                      << "\n  plain:   " << plain[i];
        // Only the first differing record per rule is reported, so one fault does not flood the
        // output.
        break;
      }
    }
    // The plain count is added even when the forms disagree; the caller only checks that something
    // was compared.
    compared += plain.size();
  }
  return compared;
}

// A sample of each language: declarations, lists and nesting.
struct Sample {
  // Which grammar parses the text, and the key the coverage check at the end of the test looks
  // for.
  Language language;
  const char* text;
};

// The test below needs a sample for each language in all_languages, so a language added without a
// sample here fails it.
const Sample kSamples[] = {
    {Language::Rust, "mod m { struct S(u8, u16); impl S { fn f(a: u8, b: u8) -> Vec<u8> { vec![a, b, (a, b).0] } } }\n"
                     "enum E { A(i32), B { x: [u8; 2] } }\ntrait T { fn g(&self, x: &[u8]) -> (u8, u8); }\n"},
    {Language::Python, "import os\nclass A(B, C):\n  def f(self, a, b=[1, 2, (3, 4)]):\n"
                       "    return g(a, b, *[x for x in (1, 2)], k={'a': [b]})\n\nprint(A().f(1, [2, 3]))\n"},
    {Language::JavaScript, "function f(a, b) { const v = [a, b, [a, [b]]]; return g(v, 1, 'x', `t${a}`); }\n"
                           "class K { m(x, y) { return x(y, [y]); } }\nlet o = { a: [1, 2], b: (c) => c };\n"},
    {Language::TypeScript, "interface I { a: number[] }\ntype T = [string, number];\n"
                           "function f(a: number, b: string): void { const v = [a, b, [a]]; h<T>(v, 1, 'x'); }\n"
                           "class K<X, Y> { m(x: X, y: Y) { return x(y, [y]); } }\n"},
    {Language::Tsx, "function C(p: P) { return <div a={[1, 2]}>{p.x}<b>{f(1, 2)}</b></div>; }\n"},
    {Language::Go, "package main\nfunc f(a, b int) []int { v := []int{a, b}; return append(v, g(a, b)...) }\n"
                   "type S struct { x, y int }\nfunc (s S) m(p ...int) {}\n"},
    {Language::Java, "class A<T> extends B { int f(int a, int[] b) { return g(a, b[0], new int[]{1, 2}); }\n"
                     "  interface I { void m(String... s); } }\n"},
    {Language::C, "struct s { int a[3]; };\nint f(int a, int b) { int v[] = {1, 2, a}; return g(a, b, v[0]); }\n"
                  "#define M(x, y) ((x) + (y))\nstatic int (*p[2])(int, char);\n"},
    {Language::CMake, "project(p C CXX)\nset(V a b \"c d\")\nif(X)\n  add_library(l ${V})\nendif()\n"},
    {Language::Cpp, "namespace n { template <class T, int N> struct A { T v[N]; auto f(T a, T b) { return g(a, b, {1, 2}); } }; }\n"
                    "int main() { std::vector<int> v{1, 2, 3}; return [](int x, int y) { return x + y; }(v[0], v[1]); }\n"},
    {Language::CSharp, "class A<T> : B { int F(int a, params int[] b) { var v = new[] { a, b[0] }; return G(a, v, (1, 2)); } }\n"},
    {Language::Ruby, "class A < B\n  def f(a, b = [1, 2], *c)\n    g(a, [b, c], k: {x: [1]})\n  end\nend\n"},
    {Language::Swift, "class A: B { func f(a: Int, b: [Int]) -> (Int, Int) { return (g(a, b[0]), [1, 2].count) } }\n"},
    {Language::Kotlin, "class A(val x: Int) : B() { fun f(a: Int, b: List<Int>): Pair<Int, Int> = Pair(g(a, b[0]), listOf(1, 2).size) }\n"},
    {Language::Json, "{\"a\": [1, true, null, [2, [3]]], \"b\": {\"c\": [], \"d\": \"\u00e9\"}}"},
    {Language::Yaml, "a: 1\nb:\n  - x\n  - [y, z, [1, 2]]\nc: {d: e, f: [g]}\n"},
    {Language::Bash, "f() { local a=(1 2 3); echo \"${a[@]}\" $(g 1 2) | h; }\nfor i in 1 2 3; do f \"$i\"; done\n"},
    {Language::Lua, "local function f(a, b) return g(a, {1, 2, {b}}) end\nlocal t = {x = f(1, 2), [3] = 4}\n"},
    {Language::Scala, "object A { def f(x: Int, y: List[Int]) = g(x, y(0), List(1, 2)); val t = (1, 2) }\n"},
    {Language::Elixir, "defmodule A do\n  def f(a, b), do: g(a, [b, {1, 2}], k: [x: 1])\nend\n"},
    {Language::Haskell, "f :: Int -> [Int] -> (Int, Int)\nf x ys = (g x (head ys), length [1, 2])\n"},
    {Language::Html, "<p class=\"a\">x <b>y</b></p><script>function f(a, b) { return [a, b]; }</script>\n"
                     "<style>a { color: red; }</style>\n"},
    {Language::Css, "a, b > c { color: rgb(1, 2, 3); margin: 0 auto; }\n@media (max-width: 1px) { d { e: f(g, h); } }\n"},
    {Language::Markdown, "# T\n\n- a\n- b\n  1. c\n\n```python\ndef f(a, b): return [a, b]\n```\n\n*x* `y`\n"},
    {Language::Dart, "class A extends B { int f(int a, List<int> b) { return g(a, b[0], [1, 2]); } }\n"},
    {Language::Hcl, "resource \"a\" \"b\" {\n  x = [1, 2, [3]]\n  y = f(1, 2)\n  z { w = {a = 1} }\n}\n"},
    {Language::Make, "all: a.o b.o\n\tcc -o all $(OBJS) $(call f,1,2)\nOBJS := a.o b.o\n"},
    {Language::Nix, "{ a = 1; b = [ 1 2 [ 3 ] ]; c = x: y: f x [ y ]; d = let e = 1; in e; }"},
    {Language::Php, "<?php\nclass A extends B { function f($a, array $b = [1, 2]) { return g($a, $b[0], [3, [4]]); } }\n"},
    {Language::Prisma, "model User {\n  id Int @id @default(autoincrement())\n  tags String[]\n  @@index([id, tags])\n}\n"},
    {Language::Proto, "syntax = \"proto3\";\nmessage A { repeated int32 x = 1; map<string, B> m = 2; }\n"
                      "service S { rpc F(A) returns (B); }\n"},
    {Language::Solidity, "contract A is B { function f(uint a, uint[] memory b) public returns (uint, uint) { return (g(a, b[0]), [1, 2].length); } }\n"},
    {Language::Sql, "SELECT a, f(b, c) FROM t WHERE d IN (1, 2, 3) AND e = (SELECT g FROM h);\n"},
    {Language::Svelte, "<script>let x = [1, 2]; function f(a, b) { return [a, b]; }</script>\n<p>{f(x, 1)}</p>\n"},
    {Language::Toml, "[a]\nb = [1, 2, [3]]\nc = { d = \"e\", f = [] }\n[[g]]\nh = 1\n"},
    {Language::GraphQL, "query Q($a: Int, $b: [String]) { f(x: $a, y: [1, 2]) { g h(z: {w: 1}) } }\n"},
};

// The texts derived from a sample: itself, with Windows line ends, cut
// short in three places (error recovery: ERROR and MISSING nodes), and with
// bytes dropped.
std::vector<std::string> variants(const std::string& text, std::mt19937& random) {
  // Eight texts in all: the text unchanged, the CRLF copy, three prefixes and three copies with
  // bytes dropped.
  std::vector<std::string> out{text};
  std::string crlf;
  // Each '\n' gets a '\r' put before it; a "\r\n" already in the text becomes "\r\r\n".
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  out.push_back(crlf);
  // The cuts fall at four fifths, two fifths and one fifth of the length; a 100-byte text is cut
  // to 80, 40 and 20 bytes.
  for (std::size_t part : {4u, 2u, 1u}) {
    std::size_t cut = text.size() * part / 5;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    out.push_back(text.substr(0, cut));
  }
  // Three rounds, each starting from the unchanged text and dropping up to three bytes.
  for (int round = 0; round < 3; ++round) {
    std::string dropped = text;
    // The size check keeps at least one byte in the text.
    for (int i = 0; i < 3 && dropped.size() > 1; ++i) {
      // The shared generator keeps moving across samples, so each sample gets different drops but
      // the whole run repeats exactly for one seed.
      std::size_t at = std::uniform_int_distribution<std::size_t>(0, dropped.size() - 1)(random);
      // Non-ASCII bytes are never dropped, so the text stays valid UTF-8. A skipped try still
      // counts, so a round can drop fewer than three bytes.
      if (static_cast<unsigned char>(dropped[at]) >= 0x80) continue;
      dropped.erase(at, 1);
    }
    out.push_back(dropped);
  }
  return out;
}

TEST(MatchRecordWriter, AgreesWithTheNodeStoreInEveryLanguage) {
  // A fixed seed makes the dropped bytes, and so any failure, the same on every run.
  std::mt19937 random(30);
  std::vector<Language> covered;
  for (const Sample& sample : kSamples) {
    std::size_t compared = 0;
    for (const std::string& text : variants(sample.text, random)) {
      compared += compare_all_rules(sample.language, text, std::string(language_display_name(sample.language)));
    }
    // Languages without a grammar in this build parse nothing.
    if (parse(sample.language, sample.text)) {
      EXPECT_GT(compared, 0u) << language_display_name(sample.language);
    }
    covered.push_back(sample.language);
  }
  for (Language language : all_languages()) {
    EXPECT_NE(std::find(covered.begin(), covered.end(), language), covered.end()) << language_display_name(language);
  }
}

// Odd texts: deep nesting (also past the shape's depth of 50), a minified
// line, a huge flat list, multi-byte characters, same-span nodes of one
// kind, missing nodes.
TEST(MatchRecordWriter, AgreesWithTheNodeStoreOnOddTexts) {
  // Concatenates `piece` n times; used for the deep nesting and the long flat lists.
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Text {
    Language language;
    std::string text;
  };
  // Each entry is labelled with its own text in failure messages, so a failing case shows exactly
  // what was parsed.
  const Text texts[] = {
      {Language::Python, "x = " + repeat("[", 150) + "1" + repeat("]", 150) + "\n"},
      {Language::JavaScript, "f(" + repeat("g(a, [", 60) + "0" + repeat("])", 60) + ");\n"},
      {Language::C, "int f() { return " + repeat("(", 120) + "x" + repeat(")", 120) + "; }\n"},
      {Language::JavaScript, "var a=[" + repeat("1,b(c,d),[e,f],", 100) + "0];function g(h,i){return[h,i]}\n"},
      {Language::Json, "[" + repeat("1,", 500) + "2]"},
      {Language::Python, "\u00e9 = ['\u4e2d\u6587', 'x\U0001F600y', f(\u00e9, '\u00e9')]\r\nprint(\u00e9)\r\n"},
      {Language::Rust, "fn f() { let x = ((((a)))); let y = [[[[1]]]]; }\n"},
      {Language::C, "int f(int a int b) { g(a, ; return }\nint x = 2\nint y[] = {x, 3\n"},
      {Language::TypeScript, "function f(a, { return [a, h(; }\nconst = [1,, 2\n"},
      {Language::Python, "f(a, b\nclass A(:\n  def g(x, [y\n    return (1,\n"},
      // A named node whose only child is a token of the same kind and span:
      // the token's id leads to its parent, in shapes and upward walks.
      {Language::Cpp, "struct A { A() noexcept {} void f(int a) noexcept(true); };\n"
                      "auto g(int b) noexcept -> decltype(h(b, {1, 2})) { return decltype(b)(b); }\n"},
      {Language::Dart, "class A extends B { A() : super(); int f(int a) => g(this, [this, super.x], (this)); }\n"},
  };
  // Sixty classes, each nested in the one before it and indented two more spaces, with a function
  // at depth sixty inside the last.
  std::string nested_classes;
  for (int i = 0; i < 60; ++i) nested_classes += repeat("  ", i) + "class C" + std::to_string(i) + ":\n";
  nested_classes += repeat("  ", 60) + "def f(a, b): return [a, (b, a)]\n";
  std::size_t compared = 0;
  for (const Text& sample : texts) compared += compare_all_rules(sample.language, sample.text, sample.text);
  compared += compare_all_rules(Language::Python, nested_classes, "nested classes");
  // The lower bound makes sure the rules really matched across these texts rather than quietly
  // parsing nothing.
  EXPECT_GT(compared, 15000u);
}

// Binary mode keeps '\r' bytes as they are; a file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of `dir` with `extension`, in name order, up to `budget` bytes;
// none over 40 KB (a flat list whose every element reports the list makes
// records quadratic in its length).
std::vector<std::filesystem::path> corpus(const std::filesystem::path& dir, std::string_view extension,
                                          std::size_t budget, bool recursive = false) {
  std::vector<std::filesystem::path> files;
  // The error_code overloads make a missing or unreadable directory give an empty list instead of
  // throwing.
  std::error_code error;
  auto add = [&](const std::filesystem::directory_entry& entry) {
    if (entry.is_regular_file(error) && entry.path().extension() == extension) files.push_back(entry.path());
  };
  if (recursive) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) add(entry);
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) add(entry);
  }
  // Sorting by path makes the chosen files the same on every run, whatever order the directory
  // lists them in.
  std::sort(files.begin(), files.end());
  std::vector<std::filesystem::path> kept;
  std::size_t used = 0;
  for (const auto& file : files) {
    const std::size_t size = std::filesystem::file_size(file, error);
    // A file over the size cap or one that would overrun the budget is skipped, but later, smaller
    // files can still fit in what remains.
    if (error || size > 40'000 || used + size > budget) continue;
    used += size;
    kept.push_back(file);
  }
  return kept;
}

// The sources of a grammar's test corpus: the text between each test's
// header (a name between two lines of "=") and its "---" line.
std::vector<std::string> corpus_sources(const std::string& text) {
  // Splits on '\n' only; a final newline adds no empty line, and any '\r' stays at the end of its
  // line.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // True when line i exists, has at least three characters, and all of them are c.
  auto rule_of = [&](std::size_t i, char c) {
    return i < lines.size() && lines[i].size() >= 3 && lines[i].find_first_not_of(c) == std::string::npos;
  };
  std::vector<std::string> sources;
  // A header is a '=' line, a name line and a second '=' line. The source runs from the next line
  // up to the first '-' line or the end of the file. For example, lines "===", "name", "===", "x =
  // 1", "---" give the source "x = 1\n".
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    if (!rule_of(i, '=') || !rule_of(i + 2, '=')) continue;
    std::string source;
    std::size_t j = i + 3;
    for (; j < lines.size() && !rule_of(j, '-'); ++j) source += lines[j] + "\n";
    sources.push_back(source);
    // The search resumes after the "---" line, so the expected-tree lines that follow are passed
    // over until the next header.
    i = j;
  }
  return sources;
}

// Real files: C headers and the Python library with every rule, and the
// test corpora that grammar packages ship.
TEST(MatchRecordWriter, AgreesWithTheNodeStoreOnRealFiles) {
  struct Corpus {
    const char* dir;
    const char* extension;
    Language language;
    std::size_t budget;
  };
  // Fixed paths on the build machine; a directory that is not there yields no files and adds
  // nothing to the count.
  const Corpus corpora[] = {
      {"/usr/include", ".h", Language::C, 100'000},
      {"/usr/include/linux", ".h", Language::C, 60'000},
      {"/usr/lib/python3.11", ".py", Language::Python, 100'000},
  };
  std::size_t compared = 0;
  for (const Corpus& c : corpora) {
    for (const auto& file : corpus(c.dir, c.extension, c.budget)) {
      compared += compare_all_rules(c.language, read_file(file), file.string());
    }
  }
  // The build supplies this macro; each grammar package's test corpus lies somewhere under its
  // directory.
  const std::filesystem::path modules = std::filesystem::path(SYNTRIA_NODE_MODULES_DIR);
  const std::pair<const char*, Language> grammars[] = {
      {"tree-sitter-dart", Language::Dart}, {"tree-sitter-nix", Language::Nix}, {"tree-sitter-prisma", Language::Prisma}};
  for (const auto& [package, language] : grammars) {
    for (const auto& file : corpus(modules / package, ".txt", 80'000, true)) {
      std::size_t n = 0;
      for (const std::string& source : corpus_sources(read_file(file))) {
        // The label names the file and the index of the test within it.
        compared += compare_all_rules(language, source, file.string() + " #" + std::to_string(n++));
      }
    }
  }
  // This bound fails the test when too few of these directories exist, since then only a little
  // was compared.
  EXPECT_GT(compared, 50000u);
}

// Records made as the matches are found leave nothing per record in the
// node store.
TEST(MatchRecordWriter, KeepsNothingPerRecord) {
  // Each row repeats one unit of source text many times, so the number of records grows with the
  // text while the tree's shape per unit stays the same.
  struct Row {
    Language language;
    const char* rule;
    std::string_view unit;
  };
  const Row rows[] = {
      {Language::C, R"({"kind":"identifier"})", "int f(int a) { return g(a, b[1], c.d); }\n"},
      {Language::C, R"J({"pattern":"g($A, $$$B)"})J", "int f(int a) { return g(a, b[1], g(c, d)); }\n"},
      {Language::C, R"({"kind":"identifier","inside":{"kind":"call_expression","stopBy":"end"}})",
       "int f(int a) { return g(a, b[1], c.d); }\n"},
      {Language::C, R"({"kind":"call_expression","has":{"kind":"identifier","stopBy":"end"}})",
       "int f(int a) { return g(a, b[1], h(c)); }\n"},
  };
  for (const Row& row : rows) {
    std::optional<PreparedRule> rule = prepared(row.rule, row.language);
    ASSERT_TRUE(rule) << row.rule;
    std::size_t records[2] = {0, 0};
    // The first pass uses 2000 copies of the unit, the second 4000.
    for (int twice = 0; twice < 2; ++twice) {
      std::string text;
      for (int i = 0; i < 2000 * (twice + 1); ++i) text += row.unit;
      std::optional<ParsedRoot> root = parse(row.language, text);
      ASSERT_TRUE(root);
      RuleMatchIter scan(root->main().root_node(), *rule, *root);
      MatchRecordWriter writer(*root, kPath, kSha, "c");
      std::string out;
      while (std::optional<SyntaxNode> node = next_scan_match(scan)) {
        writer.append(*node, out);
        ++records[twice];
      }
      // The main root's own id, given at the parse, and nothing else.
      EXPECT_EQ(root->next_id(), 1u) << row.rule;
    }
    // Twice the text gives exactly twice the records. Together with next_id staying at 1, this
    // shows records are made without the store growing.
    EXPECT_EQ(records[1], 2 * records[0]) << row.rule;
    // At least one match per unit on average, so the store check above covers well over a thousand
    // records.
    EXPECT_GT(records[0], 1000u) << row.rule;
  }
}

// The nodes of a tree asked for in pre-order, backwards and shuffled: the
// path moves back and forth and still gives the plain fingerprints.
TEST(MatchRecordWriter, AnyOrderOfNodes) {
  const Sample samples[] = {
      {Language::Python, "class A(B):\n  def f(self, a, b=[1, (2, 3)]):\n    return g(a, [b], *c)\n"},
      {Language::C, "int f(int a, int b) { int v[] = {1, 2, a}; return g(a, b, v[0]); }\nint x = 2\n"},
      {Language::TypeScript, "function f(a, { return [a, h(; }\nclass K { m(x) { return [x, [x]]; } }\n"},
  };
  std::mt19937 random(7);
  for (const Sample& sample : samples) {
    // Two parses of one text: the writer uses one and the FingerprintBuilder the other, so ids the
    // builder registers cannot affect the writer's root.
    std::optional<ParsedRoot> plain_root = parse(sample.language, sample.text);
    std::optional<ParsedRoot> root = parse(sample.language, sample.text);
    ASSERT_TRUE(plain_root && root);
    std::vector<SyntaxNode> nodes;
    std::vector<SyntaxNode> plain_nodes;
    // A pre-order walk of each tree. Children are pushed last first so the first child pops next.
    // Both trees give the same sequence, so index i names the same node in both.
    for (auto [r, out] : {std::pair{&*root, &nodes}, std::pair{&*plain_root, &plain_nodes}}) {
      std::vector<SyntaxNode> stack{r->main().root_node()};
      while (!stack.empty()) {
        SyntaxNode node = stack.back();
        stack.pop_back();
        out->push_back(node);
        // `i-- > 0` runs from child_count - 1 down to 0 without unsigned wrap-around, and does
        // nothing for a leaf.
        for (std::uint32_t i = node.child_count(); i-- > 0;) stack.push_back(*node.child(i));
      }
    }
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Three orders: forward pre-order, its reverse, and then the shuffled copy appended next.
    std::vector<std::vector<std::size_t>> orders{order, {order.rbegin(), order.rend()}};
    std::shuffle(order.begin(), order.end(), random);
    orders.push_back(order);
    for (const auto& sequence : orders) {
      // A fresh writer for each order, so the position reached in one order does not carry into
      // the next.
      MatchRecordWriter writer(*root, kPath, kSha, "x");
      FingerprintBuilder plain(*plain_root);
      for (std::size_t i : sequence) {
        // node_id_for gives the plain builder the id of the matching node in its own root, and its
        // fingerprint is the expected value.
        EXPECT_EQ(writer.fingerprint(nodes[i]), plain.fingerprint(node_id_for(*plain_root, plain_nodes[i])))
            << sample.text << " " << nodes[i].kind() << " '" << nodes[i].text() << "'";
      }
    }
  }
}

}  // namespace
}  // namespace syntria::runtime
