// The pattern and kind searches through scripts: the start node as a
// candidate, matches in pre-order, searches from the root that reach Html
// and Markdown injected code, and kind ids on their low 16 bits.
#include <gtest/gtest.h>

#include "scripting_support.h"

namespace syntria::scripting {
namespace {

using testing::expect_cases;
using testing::make_runtime;

// Root 0: JavaScript. Root 1: Html with a main-tree text and a script.
// Root 2: Markdown with JavaScript and Python code blocks. Root 3:
// JavaScript with a syntax error.
constexpr const char* kPrelude = R"js(
  await ops.op_parse('javascript', 'f(a, b); g(f(c, d));');
  await ops.op_parse('html', '<p>x; y</p><script>f(a); x; y</script>');
  await ops.op_parse('markdown', '# T\n\n```js\nlet x = 1;\n```\n\n```python\nx = 2\n```\n');
  await ops.op_parse('javascript', 'f(a b);');
  const texts = (root, ids) => ids.map((id) => ops.op_node_text(root, id));
  const kindsOf = (root, ids) => ids.map((id) => ops.op_node_kind(root, id));
)js";

TEST(ScriptingSearches, PatternSearches) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  expect_cases(
      *runtime, kPrelude,
      {
          {"texts(0, [ops.op_node_find(0, 0, 'f($A, $B)')])", R"j(["f(a, b)"])j"},
          {"texts(0, ops.op_node_find_all(0, 0, 'f($A, $B)'))", R"j(["f(a, b)","f(c, d)"])j"},
          // The start node is the first candidate.
          {"(() => { const c = ops.op_node_find(0, 0, 'g($X)'); "
           "return [ops.op_node_find(0, c, '$Y') === c, ops.op_node_find_all(0, c, '$Y')[0] === c]; })()",
           "[true,true]"},
          {"[ops.op_node_find(0, 0, 'h($A)'), ops.op_node_find_all(0, 0, 'h($A)')]", "[null,[]]"},
          // The same nodes keep their ids.
          {"JSON.stringify(ops.op_node_find_all(0, 0, '$A($B, $C)')) === "
           "JSON.stringify(ops.op_node_find_all(0, 0, '$A($B, $C)'))",
           "true"},
          {"ops.op_node_find(0, 0, '')",
           R"j("Error: Invalid pattern: No AST root is detected. Please check the pattern source ``.")j"},
          {"ops.op_node_find_all(9, 0, 'x')", R"j("Error: Invalid root ID")j"},
          {"ops.op_node_find_all(0, 999, 'x')", R"j("Error: Invalid node ID: 999")j"},
          // Html: find looks into the script only when the page has no match;
          // find_all appends the script's matches to the page's.
          {"kindsOf(1, [ops.op_node_find(1, 0, 'f($A)')])", R"j(["call_expression"])j"},
          {"kindsOf(1, ops.op_node_find_all(1, 0, 'f($A)'))", R"j(["call_expression"])j"},
          // "x; y" is one text node in Html but two statements in
          // JavaScript: the script is left out without a failure.
          {"kindsOf(1, ops.op_node_find_all(1, 0, 'x; y'))", R"j(["text"])j"},
          {"kindsOf(1, [ops.op_node_find(1, 0, 'x; y')])", R"j(["text"])j"},
          // From any other node only its own tree is searched.
          {"ops.op_node_find_all(1, ops.op_node_children(1, 0)[1], 'f($A)')", "[]"},
          // Markdown: both code blocks, tree by tree.
          {"kindsOf(2, ops.op_node_find_all(2, 0, 'x'))", R"j(["identifier","identifier"])j"},
          {"ops.op_node_find_all(2, 0, 'x').map((id) => ops.op_node_range(2, id).start.line)",
           "[3,7]"},
      });
}

// The kind ids of the tests, from the grammar.
std::string kind_ids() {
  return "const ident = " +
         std::to_string(kind_id_for_name("identifier", Language::JavaScript)) +
         "; const htmlText = " + std::to_string(kind_id_for_name("text", Language::Html)) + ";";
}

TEST(ScriptingSearches, KindSearches) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  expect_cases(
      *runtime, std::string(kPrelude) + kind_ids(),
      {
          {"texts(0, [ops.op_node_find_by_kind(0, 0, ident)])", R"j(["f"])j"},
          {"texts(0, ops.op_node_find_all_by_kind(0, 0, ident))", R"j(["f","a","b","g","f","c","d"])j"},
          // Only the low 16 bits count.
          {"JSON.stringify(ops.op_node_find_all_by_kind(0, 0, ident + 65536)) === "
           "JSON.stringify(ops.op_node_find_all_by_kind(0, 0, ident))",
           "true"},
          {"kindsOf(3, ops.op_node_find_all_by_kind(3, 0, 65535))", R"j(["ERROR"])j"},
          {"[ops.op_node_find_by_kind(0, 0, 9999), ops.op_node_find_all_by_kind(0, 0, 9999)]",
           "[null,[]]"},
          {"ops.op_node_find_by_kind(0, 0, 'identifier')", R"j("TypeError: expected u32")j"},
          // Kind searches never enter injected trees.
          {"ops.op_node_find_all_by_kind(1, 0, ident)", "[]"},
          {"texts(1, ops.op_node_find_all_by_kind(1, 0, htmlText))", R"j(["x; y"])j"},
          {"ops.op_node_find_all_by_kind(0, 999, ident)", R"j("Error: Invalid node ID: 999")j"},
      });
}

}  // namespace
}  // namespace syntria::scripting

namespace syntria::scripting {
namespace {

// Every operation that walks a tree does so without recursion: a source
// nested 20000 arrays deep is navigated, searched and edited.
TEST(ScriptingSearches, DeeplyNestedSourcesAreWalkedWithoutRecursion) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  const int depth = 20000;
  std::string source = std::string(depth, '[') + "x" + std::string(depth, ']') + ";";
  expect_cases(
      *runtime,
      "await ops.op_parse('javascript', '" + source + R"js(');
        const deepest = ops.op_node_find(0, 0, 'x');
      )js",
      {
          {"ops.op_node_text(0, deepest)", R"j("x")j"},
          {"ops.op_node_ancestors(0, deepest).length", std::to_string(depth + 2).c_str()},
          {"[ops.op_node_inside(0, deepest, '[x]'), ops.op_node_has(0, 0, 'x'), "
           "ops.op_node_matches(0, deepest, 'y')]",
           "[true,true,false]"},
          {"ops.op_node_find_all(0, 0, '[[x]]').length", "1"},
          {"ops.op_node_find_all_by_rule(0, 0, {rule: {kind: 'array', has: {kind: 'identifier'}}})"
           ".length",
           "1"},
          {"ops.op_node_find_all_by_rule(0, 0, {rule: {kind: 'identifier', inside: "
           "{kind: 'array', stopBy: 'end', nthChild: 1}}}).length",
           "1"},
          {"ops.op_node_commit_edits(0, 0, [ops.op_node_replace(0, deepest, 'y')]).length",
           std::to_string(2 * depth + 2).c_str()},
      });
}

}  // namespace
}  // namespace syntria::scripting
