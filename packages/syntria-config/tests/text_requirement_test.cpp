// What a rule needs in a text: the formulas derived for the rule forms, the
// text search, and, over real corpora of this machine, that a text the
// requirement turns away never holds a match of its rule.
#include "syntria-config/rule/text_requirement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "json/writer.h"
#include "rule_support.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-core/node_store.h"

namespace syntria {
namespace {

using testing::json_of;

Expected<PreparedRule, PreparedRuleError> prepare(const std::string& rule, Language language,
                                                  const std::string& constraints = "") {
  PreparedRuleSpec spec;
  spec.rule = testing::doc(rule);
  if (!constraints.empty()) spec.constraints = testing::rule_map(constraints);
  return build_prepared_rule(spec, testing::fresh_env(language));
}

std::string requirement_of(const std::string& rule, Language language,
                           const std::string& constraints = "", bool whole_tokens = false) {
  auto prepared = prepare(rule, language, constraints);
  if (!prepared) return "build failed: " + prepared_rule_error_text(prepared.error());
  return prepared_rule_text_requirement(*prepared, whole_tokens ? std::optional(language) : std::nullopt)
      .debug_text();
}

TEST(TextRequirement, FormulasOfRuleForms) {
  struct Row {
    Language language;
    const char* rule;
    const char* constraints;
    const char* requirement;
  };
  const Row rows[] = {
      // Named leaves are compared by text; punctuation and meta-variables
      // need nothing.
      {Language::C, R"J({"pattern":"memcpy($A, $B, $C)"})J", "", R"J("memcpy")J"},
      {Language::Python, R"J({"pattern":"isinstance($A, str)"})J", "", R"J(all("str", "isinstance"))J"},
      {Language::Python, R"J({"pattern":"$A"})J", "", "true"},
      {Language::Python, R"J({"pattern":"f($$$ARGS)"})J", "", R"J("f")J"},
      // A leaf written several times is looked for once.
      {Language::Python, R"J({"pattern":"f(f, g, f)"})J", "", R"J(all("f", "g"))J"},
      // Keywords are unnamed: matched by kind at every level.
      {Language::Python, R"J({"pattern":"return $A"})J", "", "true"},
      // Each strictness as the matcher compares named leaves.
      {Language::JavaScript, R"J({"pattern":{"context":"foo(1)","strictness":"cst"}})J", "",
       R"J(all("1", "foo"))J"},
      {Language::JavaScript, R"J({"pattern":{"context":"foo(1)","strictness":"ast"}})J", "",
       R"J(all("1", "foo"))J"},
      {Language::JavaScript, R"J({"pattern":{"context":"foo(1)","strictness":"relaxed"}})J", "",
       R"J(all("1", "foo"))J"},
      {Language::JavaScript, R"J({"pattern":{"context":"foo(1)","strictness":"signature"}})J", "",
       "true"},
      {Language::JavaScript, R"J({"pattern":{"context":"foo(1)","strictness":"template"}})J", "",
       R"J(all("1", "foo"))J"},
      // The substitute character: x$A is a leaf compared as written after
      // substitution, $A.unwrap() needs only the method name.
      {Language::Rust, R"J({"pattern":"$A.unwrap()"})J", "", R"J("unwrap")J"},
      // Regular expressions: the prefilter's literals, in any ASCII case.
      {Language::Python, R"J({"regex":"memcpy"})J", "", R"J(regex("memcpy"))J"},
      {Language::Python, R"J({"regex":"abc|xyz"})J", "", R"J(regex("xyz", "abc"))J"},
      {Language::Python, R"J({"regex":"a.*"})J", "", "true"},
      {Language::Python, R"J({"regex":"(?i)memcpy"})J", "", "true"},
      {Language::Python, R"J({"regex":"\\x{212A}elvin"})J", "", "true"},
      {Language::Python, R"J({"regex":"Kelvin"})J", "", R"J(regex("kelvin"))J"},
      // Composites and relations.
      {Language::Python, R"J({"any":[{"pattern":"foo"},{"pattern":"bar"}]})J", "",
       R"J(any("foo", "bar"))J"},
      {Language::Python, R"J({"any":[{"pattern":"foo"},{"kind":"identifier"}]})J", "", "true"},
      {Language::Python, R"J({"any":[]})J", "", "false"},
      {Language::Python, R"J({"all":[{"pattern":"foo"},{"regex":"bar"}]})J", "",
       R"J(all("foo", regex("bar")))J"},
      {Language::Python, R"J({"not":{"pattern":"foo"}})J", "", "true"},
      {Language::Python,
       R"J({"kind":"call","has":{"pattern":"foo","stopBy":"end"},"inside":{"pattern":"bar","stopBy":"end"}})J",
       "", R"J(all("bar", "foo"))J"},
      {Language::Python, R"J({"pattern":"foo","precedes":{"pattern":"bar"}})J", "",
       R"J(all("foo", "bar"))J"},
      {Language::Python, R"J({"pattern":"foo","follows":{"pattern":"bar","stopBy":{"pattern":"baz"}}})J",
       "", R"J(all("foo", "bar"))J"},
      {Language::Python, R"J({"nthChild":{"position":1,"ofRule":{"pattern":"foo"}}})J", "", "true"},
      // A constraint counts where every match captures its name.
      {Language::Python, R"J({"pattern":"foo($A)"})J", R"J({"A":{"regex":"bar"}})J",
       R"J(all("foo", regex("bar")))J"},
      {Language::Python, R"J({"any":[{"pattern":"foo($A)"},{"pattern":"baz"}]})J",
       R"J({"A":{"pattern":"bar"}})J", R"J(any("foo", "baz"))J"},
      {Language::Python, R"J({"pattern":"foo($$$A)"})J", R"J({"A":{"pattern":"bar"}})J", R"J("foo")J"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(requirement_of(row.rule, row.language, row.constraints), row.requirement)
        << row.rule << " " << row.constraints;
  }
}

constexpr const char* kManyWords =
    R"J({"any":[{"pattern":"w01"},{"pattern":"w02"},{"pattern":"w03"},{"pattern":"w04"},{"pattern":"w05"},
        {"pattern":"w06"},{"pattern":"w07"},{"pattern":"w08"},{"pattern":"w09 + w1"},{"regex":"memcpy"}]})J";

TEST(TextRequirement, TextSearch) {
  struct Row {
    const char* rule;
    const char* text;
    bool may_match;
  };
  const Row rows[] = {
      {R"J({"pattern":"isinstance($A, str)"})J", "isinstance(x, str)", true},
      {R"J({"pattern":"isinstance($A, str)"})J", "isinstance(x, int)", false},
      {R"J({"pattern":"isinstance($A, str)"})J", "", false},
      {R"J({"any":[{"pattern":"foo"},{"pattern":"bar"}]})J", "xx bar", true},
      {R"J({"any":[{"pattern":"foo"},{"pattern":"bar"}]})J", "fo ba", false},
      // Regex literals are looked for in any case, at either end.
      {R"J({"regex":"Memcpy"})J", "MEMCPY", true},
      {R"J({"regex":"memcpy"})J", "x = memcp", false},
      {R"J({"regex":"memcpy"})J", "memcpy", true},
      {R"J({"regex":"mem(cpy|set)"})J", "MEMSET(a)", true},
      {R"J({"regex":"mem(cpy|set)"})J", "memmove(a)", false},
      {R"J({"regex":"abc"})J", "aAaAbAbC", true},
      {R"J({"regex":"abc"})J", "ab", false},
      {R"J({"regex":"abc"})J", "aaAbC", true},
      {R"J({"regex":"abcdefghijklmnopqrstuvwxyz"})J", "xxABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
      {R"J({"regex":"abcdefghijklmnopqrstuvwxyz"})J", "abcdefghijklmno pqrstuvwxyz", false},
      // Many strings are looked for in one pass.
      {kManyWords, "x = w09 + w1", true},
      {kManyWords, "x = w09 + MEMCPY", true},
      {kManyWords, "x = w10 + w00", false},
  };
  for (const Row& row : rows) {
    auto prepared = prepare(row.rule, Language::Python);
    ASSERT_TRUE(prepared) << row.rule;
    EXPECT_EQ(prepared_rule_text_requirement(*prepared).may_match(row.text), row.may_match)
        << row.rule << " on " << row.text;
  }
  EXPECT_TRUE(TextRequirement().requires_nothing());
  EXPECT_TRUE(TextRequirement().may_match(""));
}

// With the language known, leaves of the identifier token of C and Python
// are looked for as whole tokens; other leaves, `template` (which compares
// a leaf's text with a node of any kind) and other languages as before.
TEST(TextRequirement, WholeTokenFormulas) {
  struct Row {
    Language language;
    const char* rule;
    const char* requirement;
  };
  const Row rows[] = {
      {Language::C, R"J({"pattern":"memcpy($A, $B, $C)"})J", R"J(w"memcpy")J"},
      {Language::C, R"J({"pattern":"$A.len"})J", R"J(w"len")J"},
      {Language::C, R"J({"pattern":"word_t $A;"})J", R"J(w"word_t")J"},
      {Language::C, R"J({"pattern":{"context":"memcpy(a)","strictness":"template"}})J", R"J(all("a", "memcpy"))J"},
      {Language::C, R"J({"pattern":"f(\"abc\", 12)"})J", R"J(all("12", "abc", w"f"))J"},
      {Language::Python, R"J({"pattern":"isinstance($A, str)"})J", R"J(all(w"str", w"isinstance"))J"},
      {Language::Python, R"J({"pattern":"print($A)"})J", R"J(w"print")J"},
      {Language::JavaScript, R"J({"pattern":"foo($A)"})J", R"J("foo")J"},
      {Language::C, R"J({"any":[{"pattern":"memcpy($$$)"},{"regex":"memcpy"}]})J", R"J(any(w"memcpy", regex("memcpy")))J"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(requirement_of(row.rule, row.language, "", true), row.requirement) << row.rule;
  }
}

TEST(TextRequirement, WholeTokenSearch) {
  struct Row {
    const char* text;
    bool may_match;
  };
  const Row rows[] = {
      {"memcpy(a, b, c);", true},
      {"x = (memcpy)(a, b, c);", true},
      {"__builtin_memcpy(a, b, c); wmemcpy(a, b, c); memcpy_s(a, b, c); memcpy2(a)", false},
      {"memcpy", true},
      {"xmemcpy", false},
      {"memcpyx memcpy", true},
      {"amemcpy bmemcpy_ memcpy(", true},
      {"\"memcpy\"", true},
      // A run of identifier bytes before the word can end a token that the
      // word does not continue: numbers, directive names, escapes.
      {"1ulmemcpy(a, b, c)", true},
      {"0x1.fmemcpy(a, b, c)", true},
      {"0x1'fmemcpy(a, b, c)", true},
      {"1e+fmemcpy(a, b, c)", true},
      {"#endifmemcpy(a, b, c)", true},
      {"#  \t ifmemcpy(a, b, c)", true},
      {"x \\umemcpy", true},
      {"x $amemcpy", true},
      {"\xc3\xa9" "amemcpy", true},
      {"x !rmemcpy", true},
      {"  amemcpy", false},
      {"(ab_memcpy) ,cmemcpy; _memcpy", false},
  };
  auto prepared = prepare(R"J({"pattern":"memcpy($A, $B, $C)"})J", Language::C);
  ASSERT_TRUE(prepared);
  const TextRequirement requirement = prepared_rule_text_requirement(*prepared, Language::C);
  for (const Row& row : rows) {
    EXPECT_EQ(requirement.may_match(row.text), row.may_match) << row.text;
  }
  // Occurrences after a long run cost one step per byte of the text.
  std::string glued(1 << 20, 'a');
  for (int i = 0; i < 20000; ++i) glued += "memcpy";
  EXPECT_FALSE(requirement.may_match(glued));
  EXPECT_TRUE(requirement.may_match(glued + " memcpy"));
  // Found among many strings in one pass, then checked as a token.
  auto many = prepare(kManyWords, Language::C);
  ASSERT_TRUE(many);
  const TextRequirement many_words = prepared_rule_text_requirement(*many, Language::C);
  EXPECT_FALSE(many_words.may_match("xw01 w02x w09 + w1x"));
  EXPECT_TRUE(many_words.may_match("xw01 w02x w09 + w1 x"));
}

// What can stand right before and after a word in the glued texts below.
const std::vector<const char*> kGlueBefore = {
    "", " ", "(", "1", "0x1", "0x1.f", "0x1'f", "1e+f", "1e-f", "1ul", "1.f", ".5f", "1.", "1_0", "1j",
    "#endif", "#  if", "# define ", "#define x ", "\\u00e9", "\\", "$a", "a$", "\xc3\xa9", "a", "_", "'a'",
    "\"a\"", "L", "u8", "f", "rb", "x.", "x->", "e", "@", "`", "/* x */", "// x\n", "# x\n", "\"\\n", "'\\t",
    "R\"x(", "if", "\\\n", "f\"{", "print ", "not", "0b1", "0o7", "1E5", "!r", "x!a", "f\"{x!s"};
const std::vector<const char*> kGlueAfter = {"", " ", "(a, b, c)", "(a, b)", "_s(a, b, c)", "x(a, b, c)",
                                             "1(a, b)", "$(a, b)", ";", ".x", "\xc3\xa9", "\"", "'", ")",
                                             "(a, b):\n  pass\n", "()", "}\"", " x;"};

// Random texts of fragments that glue to a word in every way the lexers
// could split them, parsed for real: a text turned away holds no match.
TEST(TextRequirement, AWholeTokenTurnedAwayHoldsNoMatchInGluedTexts) {
  struct Row {
    Language language;
    std::vector<const char*> rules;
    std::vector<const char*> fragments;
  };
  const Row rows[] = {
      {Language::C,
       {R"J({"pattern":"memcpy($A, $B, $C)"})J", R"J({"pattern":"memcpy"})J", R"J({"pattern":"$A.memcpy"})J",
        R"J({"pattern":"memcpy $A;"})J", R"J({"pattern":"goto memcpy;"})J"},
       {"memcpy", "memcpy", "memcpy", "(a, b, c)", "(", ")", ",", ";", " ", "\t", "\n", "1", "0x1", ".", "'",
        "\"", "#", "# ", "if", "endif", "define", "include", "ul", "f", "e", "+", "-", "L", "u8", "R", "_", "x",
        "\\", "\\u00e9", "$", "\xc3\xa9", "/*", "*/", "//", "->", "{", "}", "<", ">", "goto ", "\\\n", "@",
        "`", "a.", "::", "\"\\n"}},
      {Language::Python,
       {R"J({"pattern":"isinstance($A, $B)"})J", R"J({"pattern":"isinstance"})J", R"J({"pattern":"$A.isinstance"})J",
        R"J({"pattern":"def isinstance(): $$$"})J"},
       {"isinstance", "isinstance", "isinstance", "(a, b)", "(", ")", ",", ":", " ", "\t", "\n", "1", "0x1", ".",
        "'", "\"", "#", "f\"{", "}\"", "rb'", "if", "else", "def ", "j", "L", "e", "+", "-", "_", "x", "\\",
        "$", "\xc3\xa9", "print", "print ", "lambda", "@", "`", "a.", "\"\"\"", "{", "}", "1_0", "not "}},
  };
  std::uint32_t state = 12345;
  auto next = [&](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  std::size_t turned_away = 0;
  std::size_t matched = 0;
  for (const Row& row : rows) {
    std::vector<std::pair<PreparedRule, TextRequirement>> rules;
    for (const char* rule : row.rules) {
      auto prepared = prepare(rule, row.language);
      ASSERT_TRUE(prepared) << rule;
      TextRequirement requirement = prepared_rule_text_requirement(*prepared, row.language);
      rules.emplace_back(std::move(*prepared), std::move(requirement));
    }
    const auto fragment = [&](const std::vector<const char*>& list) {
      return list[next(static_cast<std::uint32_t>(list.size()))];
    };
    for (int round = 0; round < 8000; ++round) {
      // Random fragments, then the word glued to what may end a token
      // before it and to what follows, then more fragments.
      std::string text;
      for (std::uint32_t i = next(4); i > 0; --i) text += fragment(row.fragments);
      text += fragment(kGlueBefore);
      text += row.fragments[0];
      text += fragment(kGlueAfter);
      for (std::uint32_t i = next(4); i > 0; --i) text += fragment(row.fragments);
      auto root = parse_source_with_injections(language_aliases(row.language).front(), text, "f");
      ASSERT_TRUE(root);
      for (const auto& [prepared, requirement] : rules) {
        RuleMatchIter matches(root->main().root_node(), prepared, *root);
        const bool has_match = next_match_node_id(matches).has_value();
        matched += has_match;
        if (requirement.may_match(text)) continue;
        ++turned_away;
        EXPECT_FALSE(has_match) << language_display_name(row.language) << " needs " << requirement.debug_text()
                                << " in: " << text;
      }
    }
  }
  EXPECT_GT(matched, 1000u);
  EXPECT_GT(turned_away, 1000u);
}

// Strings too many for the one-pass search are not looked for one by one,
// which would cost a pass over the text for each: the requirement then
// asks for nothing.
TEST(TextRequirement, StringsTooManyForOnePassAreNotLookedForOneByOne) {
  // Names with few common prefixes, which the engine cannot share.
  std::string list = "[";
  std::uint32_t state = 7;
  for (int i = 0; i < 20000; ++i) {
    list += 'q';
    for (int j = 0; j < 10; ++j) {
      state = state * 1103515245u + 12345u;
      list += static_cast<char>('a' + (state >> 16) % 26);
    }
    list += ", ";
  }
  list += "last]";
  auto prepared = prepare(R"({"pattern":)" + json::to_string(json::Value(list)) + "}", Language::Python);
  ASSERT_TRUE(prepared);
  const TextRequirement requirement = prepared_rule_text_requirement(*prepared);
  EXPECT_TRUE(requirement.requires_nothing());
  EXPECT_TRUE(requirement.may_match("x = [last]"));
}

// ---- Over real corpora -------------------------------------------------

namespace fs = std::filesystem;

struct Corpus {
  Language language;
  std::vector<std::string> texts;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Up to `limit` files of `language` below `root`, every `stride`-th one in
// path order, each small enough to keep the test quick and valid UTF-8.
std::vector<std::string> corpus_texts(const fs::path& root, Language language, std::size_t stride,
                                      std::size_t limit) {
  std::vector<fs::path> paths;
  std::error_code error;
  if (!fs::is_directory(root, error)) return {};
  std::span<const std::string_view> extensions = language_extensions(language);
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       it != end; it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file(error)) continue;
    std::string extension = it->path().extension().string();
    if (extension.size() < 2) continue;
    if (std::find(extensions.begin(), extensions.end(), extension.substr(1)) == extensions.end()) continue;
    if (it->file_size(error) > 24 * 1024) continue;
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < paths.size() && texts.size() < limit; i += stride) {
    std::string text = read_text(paths[i]);
    if (is_valid_utf8(text)) texts.push_back(std::move(text));
  }
  return texts;
}

std::string json_text(const std::string& text) { return json::to_string(json::Value(text)); }

std::string regex_quoted(const std::string& word) {
  std::string out;
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) out += '\\';
    out += c;
  }
  return out;
}

// Rules made from the corpus's own code: small nodes as patterns at every
// strictness, the same with a named leaf turned into a meta-variable,
// identifiers as leaf patterns and regular expressions, and composites,
// relations and constraints of them.
std::vector<std::pair<std::string, std::string>> generated_rules(const Corpus& corpus) {
  std::vector<std::string> snippets;
  std::vector<std::string> abstracted;
  std::vector<std::string> words;
  std::set<std::string> seen;
  std::size_t counter = 0;
  for (const std::string& text : corpus.texts) {
    auto tree = parse_source(text, corpus.language);
    if (!tree) continue;
    PreOrderWalk walk(tree->root_node());
    while (std::optional<SyntaxNode> node = walk.next()) {
      std::string_view node_text = node->text();
      if (!node->is_named() || node_text.size() < 3 || node_text.size() > 48 ||
          node_text.find('\n') != std::string_view::npos || !seen.insert(std::string(node_text)).second) {
        continue;
      }
      ++counter;
      if (node->is_leaf()) {
        if (words.size() < 8 && counter % 7 == 0) words.emplace_back(node_text);
        continue;
      }
      if (snippets.size() >= 6 || counter % 11 != 0) continue;
      snippets.emplace_back(node_text);
      // The first named leaf below the node becomes $A.
      PreOrderWalk inner(*node);
      while (std::optional<SyntaxNode> leaf = inner.next()) {
        if (leaf->is_leaf() && leaf->is_named() && leaf->end_byte() > leaf->start_byte()) {
          std::string changed(node_text);
          changed.replace(leaf->start_byte() - node->start_byte(), leaf->end_byte() - leaf->start_byte(), "$A");
          abstracted.push_back(changed);
          break;
        }
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> rules;
  auto add = [&](std::string rule, std::string constraints = "") {
    rules.emplace_back(std::move(rule), std::move(constraints));
  };
  for (std::string_view strictness : kStrictnessNames) {
    for (const std::string& snippet : snippets) {
      add(R"({"pattern":{"context":)" + json_text(snippet) + R"(,"strictness":")" + std::string(strictness) + "\"}}");
    }
    for (const std::string& pattern : abstracted) {
      add(R"({"pattern":{"context":)" + json_text(pattern) + R"(,"strictness":")" + std::string(strictness) + "\"}}");
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::string& other = words[(i + 1) % words.size()];
    const std::string leaf = R"({"pattern":)" + json_text(word) + "}";
    add(leaf);
    add(R"({"regex":)" + json_text(regex_quoted(word)) + "}");
    add(R"({"regex":)" + json_text("^" + regex_quoted(word) + "$") + "}");
    add(R"({"regex":)" + json_text(regex_quoted(word) + "|" + regex_quoted(other)) + "}");
    add(R"({"regex":)" + json_text("(?i)" + regex_quoted(word)) + "}");
    add(R"({"any":[)" + leaf + R"(,{"pattern":)" + json_text(other) + "}]}");
    add(R"({"all":[{"regex":)" + json_text(regex_quoted(word)) + "}," + leaf + "]}");
    add(R"({"not":)" + leaf + "}");
    add(R"({"has":)" + leaf.substr(0, leaf.size() - 1) + R"(,"stopBy":"end"}})");
    add(R"({"inside":)" + leaf + "}");
    add(R"({"precedes":)" + leaf + "}");
    add(R"({"follows":)" + leaf + "}");
  }
  // Enough strings to be looked for in one pass.
  if (!words.empty()) {
    std::string many = R"({"any":[)";
    for (const std::string& word : words) many += R"({"pattern":)" + json_text(word) + "},";
    for (const std::string& snippet : snippets) many += R"({"regex":)" + json_text(regex_quoted(snippet)) + "},";
    many.back() = ']';
    add(many + "}");
  }
  for (std::size_t i = 0; i < abstracted.size() && !words.empty(); ++i) {
    const std::string pattern = R"({"pattern":)" + json_text(abstracted[i]) + "}";
    add(pattern, R"({"A":{"regex":)" + json_text(regex_quoted(words[i % words.size()])) + "}}");
    add(pattern, R"({"A":{"pattern":)" + json_text(words[i % words.size()]) + "}}");
  }
  return rules;
}

std::vector<Corpus> corpora() {
  const fs::path deps = fs::path(SYNTRIA_SOURCE_DIR) / "deps" / "node_modules";
  std::vector<Corpus> out;
  std::vector<std::string> python;
  for (const char* root : {"/usr/lib/python3.11", "/usr/lib/python3.12", "/usr/lib/python3.13"}) {
    if (python.empty()) python = corpus_texts(root, Language::Python, 29, 30);
  }
  out.push_back({Language::Python, std::move(python)});
  out.push_back({Language::C, corpus_texts("/usr/include", Language::C, 61, 30)});
  for (Language language : {Language::JavaScript, Language::TypeScript, Language::Cpp, Language::Rust,
                            Language::Json, Language::Markdown, Language::Bash, Language::Yaml,
                            Language::Toml, Language::Go, Language::Dart, Language::Swift, Language::Nix}) {
    out.push_back({language, corpus_texts(deps, language, 3, 20)});
  }
  return out;
}

// A text whose requirement fails must hold no match of the rule anywhere in
// its main tree: skipping it then changes no answer.
TEST(TextRequirement, ATextTurnedAwayHoldsNoMatchOverRealCorpora) {
  std::size_t turned_away = 0;
  std::size_t let_through = 0;
  std::size_t matched = 0;
  for (const Corpus& corpus : corpora()) {
    if (corpus.texts.empty()) continue;
    std::vector<ParsedRoot> roots;
    for (const std::string& text : corpus.texts) {
      auto root = parse_source_with_injections(language_aliases(corpus.language).front(), text, "f");
      if (root) roots.push_back(std::move(*root));
    }
    for (const auto& [rule_text, constraints] : generated_rules(corpus)) {
      auto prepared = prepare(rule_text, corpus.language, constraints);
      if (!prepared) continue;  // a snippet that does not compile as a pattern
      // Without the language, and with it (whole identifier tokens where
      // the language allows).
      for (const std::optional<Language> language : {std::optional<Language>(), std::optional(corpus.language)}) {
      const TextRequirement requirement = prepared_rule_text_requirement(*prepared, language);
      for (const ParsedRoot& root : roots) {
        auto has_match = [&] {
          RuleMatchIter matches(root.main().root_node(), *prepared, root);
          return next_match_node_id(matches).has_value();
        };
        if (requirement.may_match(root.text())) {
          // Some of the texts let through, to see that the rules match.
          if (++let_through % 4 == 0) matched += has_match();
          continue;
        }
        ++turned_away;
        EXPECT_FALSE(has_match()) << language_display_name(corpus.language) << " " << rule_text << " "
                                << constraints << " needs " << requirement.debug_text() << " in:\n"
                                << root.text().substr(0, 400);
      }
      }
    }
  }
  // The corpora were found and the rules both match and skip.
  EXPECT_GT(matched, 500u) << turned_away << " turned away, " << let_through << " let through";
  EXPECT_GT(turned_away, let_through) << matched << " matched";
}

}  // namespace
}  // namespace syntria
