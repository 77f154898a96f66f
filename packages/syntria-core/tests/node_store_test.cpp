/*
 * Tests how a source with embedded regions is parsed into one main tree plus one injected tree per
 * region language name, and how the node store hands out numeric ids for nodes of any of these
 * trees. The root node holds id 0 after parsing. Later ids are issued in the order nodes are first
 * registered, keyed by start byte, end byte and kind name, so nodes sharing that triple share one
 * id. Each id leads back to the first such node in pre-order, with the main tree before injected
 * trees. The helpers rebuild that expected mapping by a plain pre-order walk, and the tests
 * compare lookups, reference resolution and span search against it.
 */
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "syntria-core/node_store.h"
#include "parsed_root_support.h"

namespace syntria {
namespace {

using testing::parse;
using testing::preorder;

// The main tree comes first, then each injected tree in the root's own order; first_nodes depends
// on this order to pick which node of a shared triple counts as first.
std::vector<const SyntaxTree*> trees_of(const ParsedRoot& root) {
  std::vector<const SyntaxTree*> trees{&root.main()};
  for (const InjectedTree& injected : root.injected()) trees.push_back(&injected.tree);
  return trees;
}

using Triple = std::tuple<std::uint32_t, std::uint32_t, std::string>;
// The identity the store uses for a node: two nodes with equal byte range and kind name count as
// one, whatever their parent or tree.
Triple triple_of(const SyntaxNode& node) { return {node.start_byte(), node.end_byte(), node.kind()}; }

// The first node in pre-order of each triple, main tree before injected
// trees: what an id must lead back to.
std::map<Triple, SyntaxNode> first_nodes(const ParsedRoot& root) {
  std::map<Triple, SyntaxNode> first;
  for (const SyntaxTree* tree : trees_of(root)) {
    // try_emplace keeps the entry already present, so a triple maps to its earliest node in
    // pre-order; a later node with the same triple is ignored.
    for (const SyntaxNode& node : preorder(*tree)) first.try_emplace(triple_of(node), node);
  }
  return first;
}

// Linear pre-order search; gives nullopt when no node has the kind, and the callers that
// dereference the result rely on the kind existing.
std::optional<SyntaxNode> first_of_kind(const SyntaxTree& tree, std::string_view kind) {
  for (const SyntaxNode& node : preorder(tree)) {
    if (node.kind_view() == kind) return node;
  }
  return std::nullopt;
}

std::vector<Language> injected_languages(const ParsedRoot& root) {
  std::vector<Language> out;
  for (const InjectedTree& injected : root.injected()) out.push_back(injected.language());
  // Sorting lets rows list languages in any order; duplicates stay, since two region names of one
  // language give two trees.
  std::sort(out.begin(), out.end());
  return out;
}

// Read in binary so the bytes reach the parser unchanged; a file that cannot be opened yields an
// empty string, which the row loop below rejects.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(NodeStoreTest, ParseFailures) {
  struct Row {
    const char* language;
    const char* source;
    const char* error;
  };
  // Names are taken as written: the leading space in " rust" and the whole "rust,ignore" info
  // string reach the error message untrimmed.
  const std::vector<Row> rows = {
      {"python3", "x = 1", "Unsupported language: python3"},
      {" rust", "", "Unsupported language:  rust"},
      {"markdown", "```mermaid\ngraph\n```\n", "Unknown injected language 'mermaid': Unsupported language: mermaid"},
      {"md", "```js\na\n```\n\n```rust,ignore\nb\n```\n",
       "Unknown injected language 'rust,ignore': Unsupported language: rust,ignore"},
      {"html", "<style type=\"text/less\">a{}</style>", "Unknown injected language 'less': Unsupported language: less"},
  };
  for (const Row& row : rows) {
    Expected<ParsedRoot> root = parse_source_with_injections(row.language, row.source, "f");
    ASSERT_FALSE(root.has_value()) << row.source;
    EXPECT_EQ(root.error(), row.error);
  }
}

TEST(NodeStoreTest, OneInjectedTreePerRegionName) {
  using L = Language;
  struct Row {
    const char* language;
    const char* source;
    std::vector<Language> injected;
  };
  const std::vector<Row> rows = {
      {"markdown", "```RUST\nfn f() {}\n```\n", {L::Rust}},
      {"markdown", "```js\na\n```\n\n```javascript\nb\n```\n", {L::JavaScript, L::JavaScript}},
      {"markdown", "```\nplain\n```\n", {}},
      // Resolves, but no grammar is available here: no tree, no failure.
      {"markdown", "```graphql\n{ a }\n```\n", {}},
      {"html", "<p>no code</p>", {}},
      {"html", "<script>a</script><style>b{}</style><script>c</script>", {L::JavaScript, L::Css}},
      {"html", "<style lang=\"scss\">a{}</style>", {L::Css}},
      {"html", "<script lang=\"TS\">let a: number;</script>", {L::TypeScript}},
      // The style's range lies before the script's in one list: the parser
      // rejects ranges out of order, so that language gets no tree.
      {"html", "<style lang=\"javascript\">s</style><script>j</script>", {}},
      {"svelte", "<script lang=\"ts\">let a = 1;</script>", {L::TypeScript}},
      {"javascript", "const s = '<script>x</script>';", {}},
  };
  for (const Row& row : rows) {
    ParsedRoot root = parse(row.language, row.source);
    EXPECT_EQ(injected_languages(root), row.injected) << row.source;
    // Every injected tree holds the whole source text, so its node offsets are offsets into the
    // full file rather than into the region.
    for (const InjectedTree& injected : root.injected()) EXPECT_EQ(injected.tree.text(), row.source);
  }
}

TEST(NodeStoreTest, RegionsOfALanguageAreParsedTogether) {
  // A call opened in one script element and closed in the next is one node
  // of the injected tree, with offsets into the whole text.
  std::string source = "<script>foo(</script><p>x</p><script>1)</script>";
  ParsedRoot root = parse("html", source);
  ASSERT_EQ(root.injected().size(), 1u);
  std::optional<SyntaxNode> call = first_of_kind(root.injected()[0].tree, "call_expression");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->start_byte(), source.find("foo"));
  // The call ends after the closing parenthesis of the second script: for "1)" that is the
  // position of "1" plus 2 bytes.
  EXPECT_EQ(call->end_byte(), source.find("1)") + 2);
  std::optional<SyntaxNode> number = first_of_kind(root.injected()[0].tree, "number");
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(number->text(), "1");
  // With no ERROR node, the parser saw the two script bodies as one continuous text, not as two
  // fragments.
  EXPECT_FALSE(first_of_kind(root.injected()[0].tree, "ERROR").has_value());
}

TEST(NodeStoreTest, RootAndIds) {
  ParsedRoot root = parse("python", "foo(1)\n");
  EXPECT_EQ(root.file_name(), "file");
  EXPECT_EQ(root.language(), Language::Python);
  // Parsing registers only the root, so the next id to issue is 1.
  EXPECT_EQ(root.next_id(), 1u);
  std::optional<NodeInfo> info = node_info_by_id(root, 0);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->kind, "module");
  EXPECT_EQ(info->start_byte, 0u);
  EXPECT_EQ(info->end_byte, 7u);
  EXPECT_FALSE(info->is_leaf);
  EXPECT_TRUE(info->is_named);
  EXPECT_EQ(node_id_for(root, root.main().root_node()), 0u);

  // The statement and its call span the same bytes but get two ids, and
  // each id leads back to its own node.
  SyntaxNode statement = *first_of_kind(root.main(), "expression_statement");
  SyntaxNode call = *first_of_kind(root.main(), "call");
  ASSERT_EQ(node_byte_range(statement), node_byte_range(call));
  EXPECT_EQ(node_id_for(root, statement), 1u);
  EXPECT_EQ(node_id_for(root, call), 2u);
  // Asking again for a registered node returns its id and issues none, as next_id then shows.
  EXPECT_EQ(node_id_for(root, statement), 1u);
  EXPECT_EQ(root.next_id(), 3u);
  EXPECT_EQ(*node_by_id(root, 1), statement);
  EXPECT_EQ(*node_by_id(root, 2), call);
  // Listing children registers each child that has no id yet; the statement's only child, the
  // call, already holds id 2.
  EXPECT_EQ(*child_node_ids(root, 1), std::vector<std::uint32_t>{2});

  // Children, named and anonymous; asking again registers nothing.
  std::vector<std::uint32_t> args = *child_node_ids(root, 2);
  ASSERT_EQ(args.size(), 2u);  // identifier, argument_list
  std::vector<std::uint32_t> parens = *child_node_ids(root, args[1]);
  ASSERT_EQ(parens.size(), 3u);  // "(", integer, ")"
  std::uint32_t next = root.next_id();
  EXPECT_EQ(*child_node_ids(root, args[1]), parens);
  // The second listing of the same children issues no new ids.
  EXPECT_EQ(root.next_id(), next);
  EXPECT_EQ(*node_text(root, args[1]), "(1)");
  std::optional<NodeInfo> paren = node_info_by_id(root, parens[0]);
  EXPECT_EQ(paren->kind, "(");
  EXPECT_TRUE(paren->is_leaf);
  EXPECT_FALSE(paren->is_named);
  // The integer is a leaf, so its child list is empty rather than an error.
  EXPECT_TRUE(child_node_ids(root, parens[1])->empty());
}

TEST(NodeStoreTest, ErrorTexts) {
  ParsedRoot root = parse("python", "x = 1\n");
  EXPECT_FALSE(node_info_by_id(root, 99).has_value());
  // Id 99 has never been issued, which gives the "Invalid node ID" text; only the root's id 0
  // exists at this point.
  EXPECT_EQ(node_by_id(root, 99).error(), "Invalid node ID: 99");
  EXPECT_EQ(node_range(root, 1).error(), "Invalid node ID: 1");
  EXPECT_EQ(node_text(root, 4294967295u).error(), "Invalid node ID: 4294967295");
  EXPECT_EQ(child_node_ids(root, 7).error(), "Invalid node ID: 7");

  EXPECT_EQ(resolve_node_ref(root, {"foo", 3, 7}).error(), "Node not found for range 3..7 and kind 'foo'");
  EXPECT_EQ(resolve_node_ref(root, {"identifier", 0, 2}).error(),
            "Node not found for range 0..2 and kind 'identifier'");
  // Ranges are 64-bit and printed in full: 1 shifted left by 40 is 1099511627776.
  EXPECT_EQ(resolve_node_ref(root, {"identifier", 1ull << 40, (1ull << 40) + 1}).error(),
            "Node not found for range 1099511627776..1099511627777 and kind 'identifier'");
  // Failed lookups and failed resolutions register nothing.
  EXPECT_EQ(root.next_id(), 1u);

  // An id registered from a node that no tree of this root holds.
  ParsedRoot other = parse("python", "yy = 22\n");
  // Registering a node of another root still issues the next id here, but looking it up fails with
  // a different message than an unissued id.
  std::uint32_t id = node_id_for(root, *first_of_kind(other.main(), "integer"));
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(node_by_id(root, id).error(), "Node not found for ID: 1");
  EXPECT_EQ(node_text(root, id).error(), "Node not found for ID: 1");
  EXPECT_EQ(child_node_ids(root, id).error(), "Node not found for ID: 1");
}

TEST(NodeStoreTest, ResolveNodeRef) {
  std::string source = "<p>t</p><script>let abc = 1;</script>";
  ParsedRoot root = parse("html", source);
  std::uint64_t at = source.find("abc");
  Expected<std::uint32_t> id = resolve_node_ref(root, {"identifier", at, at + 3});
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(*id, 1u);
  EXPECT_EQ(root.next_id(), 2u);
  EXPECT_EQ(*resolve_node_ref(root, {"identifier", at, at + 3}), 1u);
  EXPECT_EQ(root.next_id(), 2u);
  EXPECT_EQ(node_by_id(root, 1)->tree().language(), Language::JavaScript);
  EXPECT_EQ(*node_text(root, 1), "abc");
  EXPECT_EQ(*resolve_node_ref(root, {"document", 0, source.size()}), 0u);
  std::optional<NodeInfo> info = node_info_by_id(root, 1);
  EXPECT_TRUE(info->is_leaf);
  EXPECT_TRUE(info->is_named);
}

TEST(NodeStoreTest, Positions) {
  struct Row {
    const char* language;
    const char* source;
    std::vector<std::uint32_t> path;  // child indices from the root
    NodePosition start;
    NodePosition end;
  };
  const std::vector<Row> rows = {
      // Windows line ends: the second line starts at column 0, and the
      // carriage return is a character of the first line.
      {"javascript", "a;\r\nb;", {1, 0}, {1, 0, 4}, {1, 1, 5}},
      {"javascript", "a;\r\nb;", {}, {0, 0, 0}, {1, 2, 6}},
      {"javascript", "a;\rb;", {1}, {0, 3, 3}, {0, 5, 5}},
      // A tab and two two-byte characters before the node: column 3 and
      // index 5 bytes past the line's first byte.
      {"javascript", "a;\n\t\xC3\xA9\xC3\xA9;", {1, 1}, {1, 3, 8}, {1, 4, 9}},
      {"python", "s = '\xF0\x9F\x98\x80'\n", {0, 0, 2}, {0, 4, 4}, {0, 7, 10}},
  };
  // Compared as a tuple so that a failure prints line, column and byte index together.
  auto fields = [](const NodePosition& p) { return std::make_tuple(p.line, p.column, p.index); };
  for (const Row& row : rows) {
    // Column counts characters while index is a byte offset from the start of the text; in the
    // Python row the emoji is one column but four bytes, so the string ends at column 7 and byte
    // 10.
    ParsedRoot root = parse(row.language, row.source);
    SyntaxNode node = root.main().root_node();
    for (std::uint32_t index : row.path) node = *node.child(index);
    // node_range takes an id, so the node is registered first.
    Expected<NodeRange> range = node_range(root, node_id_for(root, node));
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(fields(range->start), fields(row.start)) << row.source;
    EXPECT_EQ(fields(range->end), fields(row.end)) << row.source;
  }
}

TEST(NodeStoreTest, SharedTripleLeadsToTheFirstNodeInPreOrder) {
  // Python's yield node and its keyword token span the same bytes with the
  // same kind name: one id, leading to the outer node.
  ParsedRoot root = parse("python", "def f():\n    yield\n");
  std::vector<SyntaxNode> yields;
  for (const SyntaxNode& node : preorder(root.main())) {
    if (node.kind_view() == "yield") yields.push_back(node);
  }
  ASSERT_EQ(yields.size(), 2u);
  ASSERT_EQ(node_byte_range(yields[0]), node_byte_range(yields[1]));
  std::uint32_t id = node_id_for(root, yields[1]);
  EXPECT_EQ(node_id_for(root, yields[0]), id);
  EXPECT_EQ(*node_by_id(root, id), yields[0]);
  // The id's record describes the node registered first (here the keyword token, which is
  // unnamed), while node_by_id returns the first node in pre-order (the outer yield).
  EXPECT_FALSE(node_info_by_id(root, id)->is_named);  // the record is of the node registered
  // The outer yield's only child is its keyword token, which has the same triple, so the child
  // list holds the parent's own id.
  EXPECT_EQ(*child_node_ids(root, id), std::vector<std::uint32_t>{id});

  // Two inserted closing braces at the end of the text: zero-width nodes of
  // one triple in different parents.
  ParsedRoot broken = parse("javascript", "function f() { if (x) {");
  std::vector<SyntaxNode> missing;
  for (const SyntaxNode& node : preorder(broken.main())) {
    if (node.is_missing() && node.kind_view() == "}") missing.push_back(node);
  }
  ASSERT_EQ(missing.size(), 2u);
  // Registering the later missing brace first still yields an id that leads to the earlier brace.
  std::uint32_t brace = node_id_for(broken, missing[1]);
  EXPECT_EQ(node_id_for(broken, missing[0]), brace);
  EXPECT_EQ(*node_by_id(broken, brace), missing[0]);
}

TEST(NodeStoreTest, EveryNodeLeadsBackToTheFirstNodeOfItsTriple) {
  struct Row {
    const char* language;
    std::string source;
  };
  const std::vector<Row> rows = {
      {"python", "def g():\n    yield\n    yield x\nclass A:\n    def f(self): return (yield)\n"},
      {"javascript", "function f() { if (x) {\n  for (;;) { if (y) {"},
      {"javascript", read_file(std::string(SYNTRIA_SOURCE_DIR) +
                               "/deps/node_modules/tree-sitter-javascript/grammar.js")},
      {"html", "<script>f(</script><p>a</p><script>1)</script><style>p{}</style><script lang=ts>let x: T;</script>"},
      {"markdown", "# T\n\n```js\na(\n```\n\n> ```javascript\n> b\n> ```\n\n```html\n<script>c</script>\n```\n"},
      // Statement lists whose hidden inner nodes end in bytes of no visible
      // node.
      {"bash", "a=1\nb=$(c)\nf() { x; }\nif y; then z; fi\na=1\nb=$(c)\n\n# d\ne &\n"},
      {"markdown", "p\n\n- i\n- j\n\n> q\n> r\n\n    c\n\n***\n\n1. o\n\n| a |\n|---|\n| 1 |\n\ntext\n"},
  };
  for (const Row& row : rows) {
    ASSERT_FALSE(row.source.empty());
    // Nodes registered in pre-order, against the reverse order (the later
    // node of a shared triple registered first), and references resolved.
    for (int mode = 0; mode < 3; ++mode) {
      ParsedRoot root = parse(row.language, row.source);
      std::map<Triple, SyntaxNode> first = first_nodes(root);
      std::vector<SyntaxNode> nodes;
      for (const SyntaxTree* tree : trees_of(root)) {
        std::vector<SyntaxNode> part = preorder(*tree);
        nodes.insert(nodes.end(), part.begin(), part.end());
      }
      // Mode 1 registers in reverse pre-order, so for a shared triple the later node always gets
      // the id first; mode 2 goes through reference resolution instead of node registration.
      if (mode == 1) std::reverse(nodes.begin(), nodes.end());
      for (const SyntaxNode& node : nodes) {
        std::uint32_t id = mode == 2 ? *resolve_node_ref(root, {node.kind(), node.start_byte(), node.end_byte()})
                                     : node_id_for(root, node);
        Expected<SyntaxNode> back = node_by_id(root, id);
        ASSERT_TRUE(back.has_value()) << back.error();
        ASSERT_EQ(*back, first.at(triple_of(node))) << row.language << " mode " << mode << " " << node.kind();
      }
      // Every triple got exactly one id, the root's id 0 included, so the number of ids issued
      // equals the number of distinct triples.
      EXPECT_EQ(root.next_id(), first.size());
      for (const auto& [triple, node] : first) {
        // The span search starts from the main tree's root, so only triples whose first node lies
        // in the main tree are checked.
        if (node.tree_ptr() != &root.main()) continue;
        auto found = find_node_by_range_and_kind(root.main().root_node(), std::get<0>(triple),
                                                 std::get<1>(triple), std::get<2>(triple));
        ASSERT_TRUE(found.has_value());
        ASSERT_EQ(*found, node);
      }
    }
  }
}

TEST(NodeStoreTest, MalformedTextsLeadBackToTheFirstNodeOfItsTriple) {
  // Error recovery builds odd trees (zero-width missing nodes, ERROR nodes
  // around regions); the span-pruned search and the memoised lookups must
  // still give what a plain pre-order search of every node gives.
  const std::vector<std::string> languages = {"html", "svelte", "markdown", "javascript", "python", "yaml"};
  const std::vector<std::string> pieces = {"<script>", "</script>", "<style>", "</style>", "```js\n", "```\n",
                                           "<script lang=ts>", "{#if x}", "\n  - ", "> ", "(", ")", "{", "}",
                                           "\"", "'", " ", "\n", "\r", "a", "=", ";", ":", "\xC3\xA9", "\xFF"};
  // A fixed seed keeps the 300 generated texts the same on every run.
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    std::string source;
    // Between 0 and 119 pieces, drawn with repetition, so tags, fences and brackets are often left
    // unbalanced.
    for (std::uint32_t i = 0, n = rng() % 120; i < n; ++i) source += pieces[rng() % pieces.size()];
    const std::string& language = languages[round % languages.size()];
    Expected<ParsedRoot> parsed = parse_source_with_injections(language, source, "f");
    // Any parse failure skips the round; nothing is checked for that text.
    if (!parsed) continue;  // an unknown fenced-block language
    ParsedRoot& root = *parsed;
    std::map<Triple, SyntaxNode> first = first_nodes(root);
    for (const SyntaxTree* tree : trees_of(root)) {
      for (const SyntaxNode& node : preorder(*tree)) {
        Expected<SyntaxNode> back = node_by_id(root, node_id_for(root, node));
        ASSERT_TRUE(back.has_value()) << language << ": " << source;
        ASSERT_EQ(*back, first.at(triple_of(node))) << language << ": " << source;
        std::optional<SyntaxNode> found =
            find_node_by_range_and_kind(tree->root_node(), node.start_byte(), node.end_byte(), node.kind());
        ASSERT_TRUE(found.has_value()) << language << ": " << source;
        EXPECT_EQ(triple_of(*found), triple_of(node));
        // A brute-force search for the first node of the same triple, which the span-pruned search
        // must agree with.
        for (const SyntaxNode& earlier : preorder(*tree)) {
          if (triple_of(earlier) != triple_of(node)) continue;
          ASSERT_EQ(*found, earlier) << language << ": " << source;
          break;
        }
      }
    }
  }
}

TEST(NodeStoreTest, DeepTrees) {
  constexpr int kDepth = 100000;
  std::string source = std::string(kDepth, '[') + std::string(kDepth, ']');
  ParsedRoot root = parse("json", source);
  SyntaxNode node = root.main().root_node();
  std::vector<SyntaxNode> nodes = preorder(root.main());
  SyntaxNode innermost = nodes[0];
  for (const SyntaxNode& n : nodes) {
    // The innermost array is the only one spanning exactly two bytes, "[]", so it starts at byte
    // 99999.
    if (n.kind_view() == "array" && n.end_byte() - n.start_byte() == 2) innermost = n;
  }
  ASSERT_EQ(innermost.start_byte(), static_cast<std::uint32_t>(kDepth - 1));
  std::uint32_t id = node_id_for(root, innermost);
  EXPECT_EQ(*node_by_id(root, id), innermost);
  // Its two children are the bracket tokens "[" and "]".
  EXPECT_EQ(child_node_ids(root, id)->size(), 2u);
  // The text is one line, so the column equals the byte offset.
  EXPECT_EQ(node_range(root, id)->start.column, static_cast<std::uint32_t>(kDepth - 1));

  // A fresh root makes resolution run on a store where only the root is registered.
  ParsedRoot fresh = parse("json", source);
  Expected<std::uint32_t> ref = resolve_node_ref(fresh, {"array", kDepth - 1, kDepth + 1});
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(*node_text(fresh, *ref), "[]");
  // The right range with the wrong kind finds nothing.
  EXPECT_FALSE(find_node_by_range_and_kind(node, kDepth - 1, kDepth + 1, "object").has_value());
  // A zero-width range at byte 100000 matches no array, and the error prints both bounds.
  EXPECT_EQ(resolve_node_ref(fresh, {"array", kDepth, kDepth}).error(),
            "Node not found for range 100000..100000 and kind 'array'");
}

TEST(NodeStoreTest, MovingARootKeepsItsNodesAndIds) {
  ParsedRoot root = parse("python", "a = 1\n");
  SyntaxNode integer = *first_of_kind(root.main(), "integer");
  std::uint32_t id = node_id_for(root, integer);
  // Node handles taken before the move stay usable afterwards, and their ids still resolve in the
  // moved-to root.
  auto shared = std::make_shared<ParsedRoot>(std::move(root));
  EXPECT_EQ(integer.text(), "1");
  EXPECT_EQ(*node_by_id(*shared, id), integer);
  std::map<std::uint32_t, ParsedRoot> roots;
  roots.emplace(7, std::move(*shared));
  roots.emplace(8, parse("python", "b = 2\n"));
  // Move-assigning over an existing root replaces its trees and ids, so the id issued in the first
  // root still works in the second.
  roots.at(8) = std::move(roots.at(7));
  EXPECT_EQ(*node_text(roots.at(8), id), "1");
  EXPECT_EQ(node_id_for(roots.at(8), integer), id);
}

}  // namespace
}  // namespace syntria
