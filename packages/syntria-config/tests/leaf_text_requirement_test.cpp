// The texts the file filter requires of pattern leaves, against what the
// matcher does with those leaves on real code: for every leaf kind of every
// grammar at every strictness, a leaf that the matcher lets take part in a
// match without its text must not be required (or searches would skip files
// that hold a match), and a leaf of a kind that occurs in the code must be
// required wherever the matcher compares its text. Comment leaves are the
// one exception to the second rule: the filter does not tell comments
// apart, and lets a comment leaf through where the matcher skips comment
// nodes instead of matching them by kind.
#include <gtest/gtest.h>

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "syntria-config/rule.h"
#include "syntria-config/rule/text_requirement.h"
#include "syntria-core/find.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/match_tree/match_node.h"

namespace syntria {
namespace {

// No sample holds this text, so a leaf with it is used up by a node of a
// sample only where the matcher does not compare the leaf's text.
constexpr std::string_view kAbsentText = "leaf_text_held_by_no_sample";

// Code in every language with a grammar, holding a named leaf, an unnamed
// leaf and, where the grammar has one, a comment: each kind of node that
// the leaf comparison tells apart.
struct Sample {
  Language language;
  std::string_view code;
};

constexpr Sample kSamples[] = {
    {Language::Rust, "// note\nfn main() { let x = f(1) + 2; }\n"},
    {Language::Python, "# note\ndef f(x):\n    return x + 1\n"},
    {Language::JavaScript, "// note\nconst a = f(1, 'b');\n"},
    {Language::TypeScript, "// note\nlet a: number = f(1);\n"},
    {Language::Tsx, "// note\nconst e = <div>{x}</div>;\n"},
    {Language::Go, "// note\npackage main\nfunc main() { x := 1; _ = x }\n"},
    {Language::Java, "// note\nclass A { int f() { return 1; } }\n"},
    {Language::C, "/* note */\nint main(void) { return f(1); }\n"},
    {Language::Cpp, "// note\ntemplate <class T> T id(T x) { return x; }\n"},
    {Language::CSharp, "// note\nclass A { int F() { return 1; } }\n"},
    {Language::Ruby, "# note\ndef f(x)\n  x + 1\nend\n"},
    {Language::Swift, "// note\nfunc f(x: Int) -> Int { return x + 1 }\n"},
    {Language::Kotlin, "// note\nfun f(x: Int): Int { return x + 1 }\n"},
    {Language::Json, "// note\n{\"a\": [1, true, null]}\n"},
    {Language::Yaml, "# note\na: 1\nb:\n  - x\n"},
    {Language::Bash, "# note\necho \"$HOME\" | wc -c\n"},
    {Language::Lua, "-- note\nlocal x = f(1)\n"},
    {Language::Scala, "// note\nobject A { def f(x: Int) = x + 1 }\n"},
    {Language::Elixir, "# note\ndefmodule A do\n  def f(x), do: x + 1\nend\n"},
    {Language::Haskell, "-- note\nf :: Int -> Int\nf x = x + 1\n"},
    {Language::Html, "<!-- note --><html><body><p class=\"a\">Hi</p></body></html>\n"},
    {Language::Css, "/* note */ a { color: red; }\n"},
    {Language::Markdown, "# Title\n\nSome text.\n\n- item\n"},
    {Language::Dart, "// note\nint f(int x) { return x + 1; }\n"},
    {Language::Hcl, "# note\nresource \"a\" \"b\" {\n  x = 1\n}\n"},
    {Language::Make, "# note\nall: a.o\n\tcc -o all a.o\n"},
    {Language::Nix, "# note\n{ a = 1; b = [ 1 2 ]; }\n"},
    {Language::Php, "// note\nfunction f($x) { return $x + 1; }\n"},
    {Language::Prisma, "// note\nmodel User {\n  id Int @id\n}\n"},
    {Language::Solidity, "// note\ncontract A { function f() public {} }\n"},
    {Language::Sql, "-- note\nSELECT a FROM t WHERE b = 1;\n"},
    {Language::Svelte, "<!-- note -->\n<script>let x = 1;</script>\n<p>{x}</p>\n"},
    {Language::Toml, "# note\n[a]\nb = 1\n"},
};

struct LeafKind {
  std::uint16_t id;
  bool named;
};

// Every kind a pattern leaf can have in `grammar`: each visible symbol,
// named or not, and ERROR, which stands for any kind.
std::vector<LeafKind> leaf_kinds(const TSLanguage* grammar) {
  std::vector<LeafKind> kinds;
  const std::uint32_t count = ts_language_symbol_count(grammar);
  for (std::uint32_t id = 0; id < count; ++id) {
    const TSSymbolType type = ts_language_symbol_type(grammar, static_cast<TSSymbol>(id));
    if (type == TSSymbolTypeRegular || type == TSSymbolTypeAnonymous) {
      kinds.push_back({static_cast<std::uint16_t>(id), type == TSSymbolTypeRegular});
    }
  }
  kinds.push_back({kErrorKindId, true});
  return kinds;
}

// Where a leaf stands in the patterns it is tried in. The inner element
// has the ERROR kind, so that it is tried at every node with children.
enum class Place : std::uint8_t { Alone, OnlyChild, AfterEllipsis, BeforeEllipsis };
constexpr std::array<Place, 4> kPlaces = {Place::Alone, Place::OnlyChild, Place::AfterEllipsis,
                                          Place::BeforeEllipsis};
constexpr std::array<std::string_view, 4> kPlaceNames = {"alone", "only child", "after $$$",
                                                         "before $$$"};

Pattern pattern_of(Place place, const PatternElement& leaf, Strictness strictness) {
  Pattern pattern;
  pattern.strictness = strictness;
  if (place == Place::Alone) {
    pattern.elements = {leaf};
    return pattern;
  }
  PatternElement inner;
  inner.kind = PatternElement::Kind::Inner;
  inner.kind_id = kErrorKindId;
  inner.first_child = 1;
  PatternElement ellipsis;
  ellipsis.kind = PatternElement::Kind::MetaVar;
  ellipsis.spec = MetaVarSpec::ellipsis();
  std::vector<PatternElement> children;
  if (place == Place::AfterEllipsis) children.push_back(ellipsis);
  children.push_back(leaf);
  if (place == Place::BeforeEllipsis) children.push_back(ellipsis);
  inner.child_count = static_cast<std::uint32_t>(children.size());
  pattern.elements = {inner};
  pattern.elements.insert(pattern.elements.end(), children.begin(), children.end());
  return pattern;
}

std::vector<SyntaxNode> nodes_of(const SyntaxTree& tree) {
  std::vector<SyntaxNode> nodes;
  PreOrderWalk walk(tree.root_node());
  while (std::optional<SyntaxNode> node = walk.next()) nodes.push_back(*node);
  return nodes;
}

bool is_comment_kind(const char* name) {
  return name != nullptr && std::string_view(name).find("comment") != std::string_view::npos;
}

// Where the matcher first uses `leaf` up at one of `nodes` at `strictness`,
// trying every place in turn.
struct Use {
  Place place;
  SyntaxNode node;
};

std::optional<Use> first_use(const PatternElement& leaf, Strictness strictness,
                             const std::vector<SyntaxNode>& nodes) {
  for (Place place : kPlaces) {
    const Pattern pattern = pattern_of(place, leaf, strictness);
    for (const SyntaxNode& node : nodes) {
      CaptureEnvHandle env;
      if (step_uses_element(match_pattern_element(pattern, pattern.root(), node, env, strictness))) {
        return Use{place, node};
      }
    }
  }
  return std::nullopt;
}

TEST(LeafTextRequirement, FilterRequiresTheTextsTheMatcherCompares) {
  // Every grammar has a sample, so that a grammar added later is checked too.
  for (Language language : all_languages()) {
    const bool sampled = std::any_of(std::begin(kSamples), std::end(kSamples),
                                     [&](const Sample& sample) { return sample.language == language; });
    EXPECT_EQ(sampled, language_grammar(language) != nullptr) << language_display_name(language);
  }
  constexpr std::size_t kShownFaults = 20;
  std::vector<std::string> faults;
  for (const Sample& sample : kSamples) {
    const std::string language(language_display_name(sample.language));
    const TSLanguage* grammar = language_grammar(sample.language);
    ASSERT_NE(grammar, nullptr) << language;
    auto tree = parse_source(sample.code, sample.language);
    ASSERT_TRUE(tree) << language;
    const std::vector<SyntaxNode> nodes = nodes_of(*tree);
    const std::vector<LeafKind> kinds = leaf_kinds(grammar);

    std::set<std::uint16_t> kinds_in_sample;
    bool named_leaf = false;
    bool unnamed_leaf = false;
    bool comment = false;
    for (const SyntaxNode& node : nodes) {
      kinds_in_sample.insert(node.kind_id());
      if (node.child_count() == 0) (node.is_named() ? named_leaf : unnamed_leaf) = true;
      comment = comment || is_comment_node(node);
    }
    const bool grammar_has_comments = std::any_of(kinds.begin(), kinds.end(), [&](const LeafKind& kind) {
      return is_comment_kind(ts_language_symbol_name(grammar, kind.id));
    });
    EXPECT_TRUE(named_leaf) << language << ": the sample has no named leaf";
    EXPECT_TRUE(unnamed_leaf) << language << ": the sample has no unnamed leaf";
    EXPECT_EQ(comment, grammar_has_comments) << language << ": a comment in the sample";

    for (const LeafKind& kind : kinds) {
      PatternElement leaf;
      leaf.kind = PatternElement::Kind::Leaf;
      leaf.is_named = kind.named;
      leaf.kind_id = kind.id;
      leaf.text = std::string(kAbsentText);
      const char* kind_name = ts_language_symbol_name(grammar, kind.id);
      for (std::size_t level = 0; level < kStrictnessNames.size(); ++level) {
        const Strictness strictness = static_cast<Strictness>(level);
        const std::optional<Use> use = first_use(leaf, strictness, nodes);
        const TextRequirement requirement = rule_text_requirement(
            Rule::make<RuleTag::Pattern>(pattern_of(Place::Alone, leaf, strictness)), sample.language);
        const bool required = !requirement.may_match(sample.code);
        const std::string case_text = language + (kind.named ? " named `" : " unnamed `") + kind_name +
                                      "` at " + std::string(strictness_name(strictness)) + ": ";
        if (use && required) {
          faults.push_back(case_text + "required, but used up (" +
                           std::string(kPlaceNames[static_cast<std::size_t>(use->place)]) + ") by `" +
                           std::string(use->node.text()) + "`");
        } else if (!use && !required && !is_comment_kind(kind_name) &&
                   (kind.id == kErrorKindId || kinds_in_sample.contains(kind.id))) {
          faults.push_back(case_text + "compared with every node of the sample, but not required");
        }
      }
    }
  }
  std::string shown;
  for (std::size_t i = 0; i < faults.size() && i < kShownFaults; ++i) shown += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, among them:\n" << shown;
}

}  // namespace
}  // namespace syntria
