// Match records, SHA-256 and fingerprints. The fingerprints of whole files
// are checked against a plain rendering of the algorithm that asks
// tree-sitter for every parent and scans every list anew.
#include "runtime/commands/match_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/writer.h"
#include "runtime/commands/match_record_text.h"

namespace syntria::runtime {
namespace {

// Goes through the entry that also parses embedded languages, so root.injected() holds the script
// tree of an html source.
ParsedRoot parse(std::string_view language, std::string text) {
  Expected<ParsedRoot> root = parse_source_with_injections(language, std::move(text), "t");
  EXPECT_TRUE(root) << root.error();
  return std::move(*root);
}

// Every node of a tree in pre-order, named and anonymous.
std::vector<SyntaxNode> tree_nodes(const SyntaxTree& tree) {
  std::vector<SyntaxNode> out;
  // An explicit stack keeps deep trees off the call stack; children are pushed last to first so
  // the first child is popped next, giving pre-order.
  std::vector<SyntaxNode> stack{tree.root_node()};
  while (!stack.empty()) {
    SyntaxNode node = stack.back();
    stack.pop_back();
    out.push_back(node);
    for (std::uint32_t i = node.child_count(); i-- > 0;) stack.push_back(*node.child(i));
  }
  return out;
}

// Only the main tree; callers that want embedded trees add them with tree_nodes.
std::vector<SyntaxNode> all_nodes(const ParsedRoot& root) { return tree_nodes(root.main()); }

// The id of the first node in pre-order of `kind` whose text is `text`.
std::uint32_t id_of(const ParsedRoot& root, std::string_view kind, std::string_view text) {
  // The first node in pre-order wins, so among equal texts the outermost or earliest is chosen.
  for (const SyntaxNode& node : all_nodes(root)) {
    if (node.kind_view() == kind && node.text() == text) return node_id_for(root, node);
  }
  // On no match the failure is recorded and 0 returned, so the caller goes on with that id.
  ADD_FAILURE() << "no " << kind << " '" << text << "'";
  return 0;
}

// ---- the plain rendering ----

std::optional<std::uint32_t> plain_parent(const ParsedRoot& root, std::uint32_t id) {
  // Each call asks tree-sitter for the parent afresh; an unknown id or any root, an embedded
  // tree's root included, has none.
  Expected<SyntaxNode> node = node_by_id(root, id);
  if (!node) return std::nullopt;
  std::optional<SyntaxNode> parent = node->parent();
  if (!parent) return std::nullopt;
  return node_id_for(root, *parent);
}

// Walks from the node itself up to its root; at each node of a declaration kind the first direct
// child of kind identifier or type_identifier is put in front, so names read outermost first. In
// class K { m() { const v = 5; } } the method's name is of neither kind, so 5 gives K.v; a
// declaration with no such child adds nothing, and no names at all give unknown.
std::string plain_symbol(const ParsedRoot& root, std::uint32_t id) {
  static const std::vector<std::string> kDeclarations = {"mod_item",
                                                         "impl_item",
                                                         "enum_item",
                                                         "trait_item",
                                                         "struct_item",
                                                         "function_item",
                                                         "class_definition",
                                                         "method_definition",
                                                         "class_declaration",
                                                         "variable_declarator",
                                                         "function_definition",
                                                         "function_declaration",
                                                         "interface_declaration",
                                                         "type_alias_declaration"};
  std::vector<std::string> names;
  std::optional<std::uint32_t> x = id;
  while (x) {
    std::optional<NodeInfo> info = node_info_by_id(root, *x);
    // An id the store does not know makes the whole symbol unknown.
    if (!info) return "unknown";
    if (std::find(kDeclarations.begin(), kDeclarations.end(), info->kind) != kDeclarations.end()) {
      std::vector<std::uint32_t> children = child_node_ids(root, *x).value();
      for (std::uint32_t child : children) {
        std::string kind = node_info_by_id(root, child)->kind;
        if (kind == "identifier" || kind == "type_identifier") {
          names.insert(names.begin(), node_text(root, child).value());
          break;
        }
      }
    }
    x = plain_parent(root, *x);
  }
  if (names.empty()) return "unknown";
  std::string out;
  // Names A, f and g give A.f.g.
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "." : "") + names[i];
  return out;
}

// True when child is a proper ancestor of match, found by walking up from match; match itself does
// not count.
bool plain_is_ancestor(const ParsedRoot& root, std::uint32_t child, std::uint32_t match) {
  for (std::optional<std::uint32_t> x = plain_parent(root, match); x; x = plain_parent(root, *x)) {
    if (*x == child) return true;
  }
  return false;
}

// Looks through the node's ancestors nearest first for one whose lower-cased kind contains any of
// kParts, so type_arguments counts through arguments. There the index is how many children of
// exactly the node's kind come before the child that is the node or holds it; when no child of
// that kind holds it the walk goes on upward, and reaching the root gives no index.
std::optional<std::uint32_t> plain_index(const ParsedRoot& root, std::uint32_t id) {
  static const std::vector<std::string> kParts = {"formal_parameters",
                                                  "required_parameters",
                                                  "parameters",
                                                  "arguments",
                                                  "argument_list",
                                                  "array",
                                                  "tuple",
                                                  "list"};
  std::string kind = node_info_by_id(root, id)->kind;
  std::uint32_t c = id;
  while (std::optional<std::uint32_t> a = plain_parent(root, c)) {
    std::string lower = node_info_by_id(root, *a)->kind;
    // Only the ancestor's kind is lower-cased; the node's own kind is compared as it is.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    bool list_like = std::any_of(kParts.begin(), kParts.end(), [&](const std::string& p) {
      return lower.find(p) != std::string::npos;
    });
    if (list_like) {
      std::uint32_t count = 0;
      std::vector<std::uint32_t> children = child_node_ids(root, *a).value();
      for (std::uint32_t child : children) {
        // In f([a, b], c) the identifier b gets 1 from the list literal, while c gets 0 in f's
        // arguments because the list before it is not an identifier.
        if (node_info_by_id(root, child)->kind != kind) continue;
        if (child == id || plain_is_ancestor(root, child, id)) return count;
        ++count;
      }
    }
    c = *a;
  }
  return std::nullopt;
}

// Symbol, then the SHA-256 hex of the node's shape from depth 0, then the index only when one was
// found.
std::string plain_fingerprint(const ParsedRoot& root, std::uint32_t id) {
  std::string out =
      "symbol:" + plain_symbol(root, id) + "|shape:" + sha256_hex(node_shape(root, id, 0));
  if (std::optional<std::uint32_t> index = plain_index(root, id)) {
    out += "|index:" + std::to_string(*index);
  }
  return out;
}

// ---- tests ----

TEST(Sha256Hex, KnownDigests) {
  // Well-known SHA-256 inputs: empty, three bytes, 56 bytes that need a second padding block, and
  // a million bytes over many blocks.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(NodeShape, CallWithArguments) {
  ParsedRoot root = parse("python", "f(x, 1)\n");
  std::uint32_t call = id_of(root, "call", "f(x, 1)");
  // Identifiers become IDENTIFIER and anonymous tokens show as kind:text, so ( is (:( and a comma
  // is ,:, while a short literal keeps its text as integer:1; children are joined by commas inside
  // the parent's parentheses.
  EXPECT_EQ(node_shape(root, call, 0),
            "call(IDENTIFIER,argument_list((:(,IDENTIFIER,,:,,integer:1,):)))");
  // The third argument is the starting depth: from 49 the call's two children sit at depth 50 and
  // become ..., and from 50 the call itself does.
  EXPECT_EQ(node_shape(root, call, 49), "call(...,...)");
  EXPECT_EQ(node_shape(root, call, 50), "...");
  // No declaration above the call gives symbol unknown, and no list-like ancestor leaves out the
  // index part.
  EXPECT_EQ(match_fingerprint(root, call),
            "symbol:unknown|shape:" +
                sha256_hex("call(IDENTIFIER,argument_list((:(,IDENTIFIER,,:,,integer:1,):)))"));
}

// Identifier text is dropped and a short literal's text kept, while two 100-character strings give
// one shape, so long literal text is dropped as well.
TEST(NodeShape, IdentifiersAbstractedShortLiteralsKept) {
  auto shape_of_call = [](std::string text) {
    ParsedRoot root = parse("python", text + "\n");
    return node_shape(root, id_of(root, "call", text), 0);
  };
  const std::string long_a = "'" + std::string(100, 'a') + "'";
  const std::string long_b = "'" + std::string(100, 'b') + "'";
  EXPECT_EQ(shape_of_call("f(x, 1)"), shape_of_call("gg(yy, 1)"));
  EXPECT_NE(shape_of_call("f(x, 1)"), shape_of_call("f(x, 2)"));
  EXPECT_EQ(shape_of_call("f(" + long_a + ")"), shape_of_call("f(" + long_b + ")"));
  // type_identifier is not abstracted.
  ParsedRoot rust = parse("rust", "struct A;\nstruct B;\n");
  EXPECT_NE(node_shape(rust, id_of(rust, "struct_item", "struct A;"), 0),
            node_shape(rust, id_of(rust, "struct_item", "struct B;"), 0));
}

// Sixty nested lists put the leaf past depth 50, so 1 and 2 shape alike; id 0 is the module root
// here.
TEST(NodeShape, DifferencesBelowDepthFiftyDoNotCount) {
  auto nested = [](const char* leaf) {
    return std::string(60, '[') + leaf + std::string(60, ']') + "\n";
  };
  ParsedRoot a = parse("python", nested("1"));
  ParsedRoot b = parse("python", nested("2"));
  EXPECT_EQ(node_shape(a, 0, 0), node_shape(b, 0, 0));
  EXPECT_NE(node_shape(a, 0, 0).find("..."), std::string::npos);
}

TEST(MatchFingerprint, SymbolPaths) {
  struct Case {
    const char* language;
    const char* source;
    const char* kind;
    const char* text;
    const char* symbol;
  };
  const Case cases[] = {
      {"python", "class A:\n  def f(self):\n    def g():\n      return 7\n", "integer", "7",
       "A.f.g"},
      {"python", "def f():\n  pass\n", "function_definition", "def f():\n  pass", "f"},
      {"python", "x = 1\n", "integer", "1", "unknown"},
      {"rust", "mod m { impl S { fn f() { let y = 3; } } }\n", "integer_literal", "3", "m.S.f"},
      // The C function's name sits inside its declarator: no name.
      {"c", "int main() { return 0; }\n", "number_literal", "0", "unknown"},
      {"typescript", "class K { m() { const v = 5; } }\n", "number", "5", "K.v"},
  };
  for (const Case& c : cases) {
    ParsedRoot root = parse(c.language, c.source);
    std::string fingerprint = match_fingerprint(root, id_of(root, c.kind, c.text));
    // Only the part before the first bar, the symbol, is compared.
    EXPECT_EQ(fingerprint.substr(0, fingerprint.find('|')), std::string("symbol:") + c.symbol)
        << c.source;
  }
}

TEST(MatchFingerprint, ListIndexes) {
  struct Case {
    const char* source;
    const char* kind;
    const char* text;
    const char* index;  // "" for none
  };
  const Case cases[] = {
      {"f(a, b, c)\n", "identifier", "c", "|index:2"},
      {"f(1, b)\n", "identifier", "b", "|index:0"},
      {"f([a, b], c)\n", "identifier", "b", "|index:1"},
      {"f([a, b], c)\n", "identifier", "c", "|index:0"},
      // The integer decides through its call, the second call of the list.
      {"f(g(1), h(2))\n", "integer", "2", "|index:0"},
      {"f(g(1), h(2))\n", "call", "h(2)", "|index:1"},
      // No identifier child of the outer list holds h: no index at all.
      {"f(g(1), h(2))\n", "identifier", "h", ""},
      {"x = 1\n", "integer", "1", ""},
  };
  for (const Case& c : cases) {
    ParsedRoot root = parse("python", c.source);
    std::string fingerprint = match_fingerprint(root, id_of(root, c.kind, c.text));
    // Everything from |index: on is compared, or the empty text when the fingerprint has none.
    std::size_t at = fingerprint.find("|index:");
    EXPECT_EQ(at == std::string::npos ? "" : fingerprint.substr(at), c.index)
        << c.source << " " << c.text;
  }
  // Substring test: a Rust type_arguments list is list-like.
  ParsedRoot rust = parse("rust", "type T = Vec<u8>;\n");
  EXPECT_NE(match_fingerprint(rust, id_of(rust, "primitive_type", "u8")).find("|index:0"),
            std::string::npos);
}

// Every node of a few real texts, fingerprinted in pre-order by one builder
// and out of order by another, against the plain rendering.
TEST(MatchFingerprint, AgreesWithPlainRendering) {
  struct Case {
    const char* language;
    const char* source;
  };
  const Case cases[] = {
      {"python",
       "import os\nclass A(B, C):\n  def f(self, a, b=[1, 2, (3, 4)]):\n"
       "    return g(a, b, *[x for x in (1, 2)])\n\nprint(A().f(1, [2, 3]))\n"},
      {"typescript",
       "interface I { a: number[] }\ntype T = [string, number];\n"
       "function f(a: number, b: string): void { const v = [a, b, [a]]; h(v, 1, 'x'); }\n"
       "class K { m(x, y) { return x(y, [y]); } }\n"},
      {"rust",
       "mod m { struct S(u8, u16); impl S { fn f(a: u8, b: u8) -> Vec<u8> { vec![a, b] } } }\n"},
      {"c", "int f(int a, int b) { int v[] = {1, 2, a}; return g(a, b, v[0]); }\n"},
      // Error recovery: missing and zero-width nodes beside real ones.
      {"python", "f(a, b\nclass A(:\n  def g(x, [y\n    return (1,\n"},
      {"typescript", "function f(a, { return [a, h(; }\nconst = [1,, 2\n"},
      {"c", "int f(int a int b) { g(a, ; return }\nint x = 2\nint y[] = {x, 3\n"},
      // Nodes of the embedded script walk up inside their own tree.
      {"html", "<p>x</p><script>function f(a, b) { return [a, b]; }</script>\n"},
  };
  for (const Case& c : cases) {
    ParsedRoot root = parse(c.language, c.source);
    std::vector<SyntaxNode> nodes = all_nodes(root);
    // Nodes of embedded trees get ids from the same root and are fingerprinted beside the main
    // tree's.
    for (const InjectedTree& injected : root.injected()) {
      std::vector<SyntaxNode> more = tree_nodes(injected.tree);
      nodes.insert(nodes.end(), more.begin(), more.end());
    }
    std::vector<std::uint32_t> ids;
    for (const SyntaxNode& node : nodes) ids.push_back(node_id_for(root, node));
    // Both builders work over the same root; one is asked in pre-order and the other in reverse,
    // so whatever a builder carries from earlier answers must not change a later one.
    FingerprintBuilder in_order(root);
    FingerprintBuilder reversed(root);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::string expected = plain_fingerprint(root, ids[i]);
      EXPECT_EQ(in_order.fingerprint(ids[i]), expected) << c.language << " " << nodes[i].kind();
      // Counting from the end makes the second builder see the ids last to first.
      std::uint32_t back = ids[ids.size() - 1 - i];
      EXPECT_EQ(reversed.fingerprint(back), plain_fingerprint(root, back))
          << c.language << " " << nodes[ids.size() - 1 - i].kind() << " '"
          << nodes[ids.size() - 1 - i].text() << "'";
    }
  }
}

TEST(MatchRecordBuilder, PositionsAgreeWithTheNodeStore) {
  // Multi-byte characters, CRLF line ends and a line longer than the
  // column blocks.
  std::string source = "a = 'é'\r\nb = \"ü\" + c\r\n";
  std::string line = "d = [";
  for (int i = 0; i < 3000; ++i) line += "'ä', x" + std::to_string(i) + ", ";
  source += line + "]\n";
  ParsedRoot root = parse("python", source);
  MatchRecordBuilder records(root, "p.py", "sha", "py");
  for (const SyntaxNode& node : all_nodes(root)) {
    std::uint32_t id = node_id_for(root, node);
    Expected<MatchRecord> record = records.record(id);
    ASSERT_TRUE(record);
    NodeRange range = node_range(root, id).value();
    // Records are 1-based where node_range is 0-based, and columns count characters, not bytes:
    // 'é' is two bytes but one column.
    EXPECT_EQ(record->start.line, range.start.line + 1);
    EXPECT_EQ(record->start.column, range.start.column + 1);
    EXPECT_EQ(record->end.line, range.end.line + 1);
    EXPECT_EQ(record->end.column, range.end.column + 1);
    // And against the tree's rows and the column counted back to the line's
    // start (the id leads to a node with the same bytes).
    EXPECT_EQ(record->start.line, node.start_point().row + 1);
    EXPECT_EQ(record->start.column, char_column_of(source, node.start_byte()) + 1);
    EXPECT_EQ(record->end.line, node.end_point().row + 1);
    EXPECT_EQ(record->end.column, char_column_of(source, node.end_byte()) + 1);
    EXPECT_EQ(record->text, node_text(root, id).value());
  }
  // An unknown id gives an error with this exact text instead of a record.
  EXPECT_EQ(records.record(999999).error(), "Invalid node ID: 999999");
}

TEST(MatchRecordsToJson, KeyOrderAndEmptyList) {
  EXPECT_EQ(json::to_string(match_records_to_json({})), "[]");
  // The fields in order are path, sha, text, language, fingerprint, start and end, while the JSON
  // puts file with path and sha first, then text, range, language and fingerprint.
  MatchRecord record{"src/a.py", "00ff", "f(\"x\")", "py", "symbol:unknown|shape:ab",
                     {1, 1},     {2, 4}};
  EXPECT_EQ(json::to_string(match_records_to_json({record})),
            R"J([{"file":{"path":"src/a.py","sha":"00ff"},"text":"f(\"x\")",)J"
            R"J("range":{"start":{"line":1,"column":1},"end":{"line":2,"column":4}},)J"
            R"J("language":"py","fingerprint":"symbol:unknown|shape:ab"}])J");
}

// Texts the writer must escape or copy exactly: every control character,
// quotes, backslashes, DEL, multi-byte characters and bytes that are not
// UTF-8 at all (lone continuation bytes, a cut sequence, 0xFF).
std::string odd_text(std::mt19937& random) {
  static const std::vector<std::string> pieces = {
      "\"", "\\", "/", "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\x80",
      "\xc3", "\xff", "\r\n", "\t", "\b", "\f", std::string(1, '\0'), "plain", ""};
  std::string out;
  // Up to seven parts, about a third of them a single random control byte from 0x00 to 0x1F; a
  // count of 0 or the empty piece allows empty text.
  const int count = static_cast<int>(random() % 8);
  for (int i = 0; i < count; ++i) {
    if (random() % 3 == 0) {
      out += static_cast<char>(random() % 0x20);
    } else {
      out += pieces[random() % pieces.size()];
    }
  }
  return out;
}

MatchRecord odd_record(std::mt19937& random) {
  auto position = [&] {
    // Lines take edge values, 0 and the largest 32-bit number among them; columns take any 32-bit
    // number.
    const std::uint32_t edges[] = {0, 1, 9, 10, 4294967295u};
    return MatchPosition{edges[random() % 5], static_cast<std::uint32_t>(random())};
  };
  return MatchRecord{odd_text(random), odd_text(random), odd_text(random), odd_text(random),
                     odd_text(random), position(),       position()};
}

std::string array_text(std::unique_ptr<DataWriter> data) {
  // A false from write fails the check, and whatever text was written is still returned.
  TextStream out;
  EXPECT_TRUE(data->write(out));
  return out.text;
}

// The written text of records is the JSON writer's text of their value form,
// one record at a time and as whole answers, however the records were added.
TEST(MatchRecordText, AgreesWithTheValueForm) {
  // A fixed seed draws the same records on every run, so a failing index can be replayed.
  std::mt19937 random(30);
  for (int i = 0; i < 2000; ++i) {
    MatchRecord record = odd_record(random);
    std::string text;
    append_match_record_json(record, text);
    ASSERT_EQ(text, json::to_string(match_record_to_json(record))) << i;
  }
  // Answers of 0 to many records, some of them past the length at which a
  // run of single records is split.
  const std::string long_text(300000, 'x');
  for (std::size_t count : {0, 1, 2, 7, 40}) {
    std::vector<MatchRecord> records;
    for (std::size_t i = 0; i < count; ++i) records.push_back(odd_record(random));
    // Every third record, starting with the first, gets 300000 more bytes, which pushes answers
    // with any of them past the split length.
    for (std::size_t i = 0; i < count; i += 3) records[i].text += long_text;
    const std::string expected = json::to_string(match_records_to_json(records));
    WrittenRecords one_by_one;
    for (const MatchRecord& record : records) one_by_one.add(record);
    EXPECT_EQ(array_text(std::move(one_by_one).into_data()), expected) << count;
    // Runs of varying length, empty runs among them, mixed with single records.
    WrittenRecords in_runs;
    for (std::size_t i = 0; i < count;) {
      // Runs of 0 to 3 records, never past the end; a run of 0 adds empty text and leaves i where
      // it is, so the loop draws again.
      const std::size_t length = std::min<std::size_t>(random() % 4, count - i);
      // About half the runs of one record go through add rather than add_text.
      if (length == 1 && random() % 2 == 0) {
        in_runs.add(records[i]);
      } else {
        in_runs.add_text(match_records_text(
            std::span<const MatchRecord>(records).subspan(i, length)));
      }
      i += length;
    }
    EXPECT_EQ(array_text(std::move(in_runs).into_data()), expected) << count;
  }
}

}  // namespace
}  // namespace syntria::runtime
