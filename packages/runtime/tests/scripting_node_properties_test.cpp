// The node property operations through scripts: kinds, texts, ranges and
// flags of registered nodes, and the failures of unknown roots and nodes.
#include <gtest/gtest.h>

#include "scripting_support.h"

namespace syntria::scripting {
namespace {

using testing::expect_cases;
using testing::make_runtime;

// Root 0 is Bash "a\nbé c": two commands; `c` is the second command's
// argument, after a two-byte character. Root 1 is Rust, root 2 empty Python,
// root 3 Python ending with a newline.
constexpr const char* kPrelude = R"js(
  await ops.op_parse('bash', 'a\nb\u00e9 c');
  await ops.op_parse('rust', 'fn f() {}');
  await ops.op_parse('python', '');
  await ops.op_parse('python', 'x = 1\n');
  const [first, second] = ops.op_node_children(0, 0);
  const [name, c] = ops.op_node_children(0, second);
  const [fn, f, params] = ops.op_node_children(1, ops.op_node_children(1, 0)[0]);
  const [open] = ops.op_node_children(1, params);
)js";

TEST(ScriptingNodeProperties, AnswersOfRegisteredNodes) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  expect_cases(
      *runtime, kPrelude,
      {
          {"ops.op_root_node(0)", "0"},
          {"ops.op_root_node(3)", "0"},
          {"ops.op_root_filename(2)", R"("anonymous")"},
          {"ops.op_node_kind(0, 0)", R"("program")"},
          {"ops.op_node_kind(0, c)", R"("word")"},
          {"ops.op_node_text(0, second)", "\"b\xC3\xA9 c\""},
          {"ops.op_node_range(0, c)",
           R"({"start":{"line":1,"column":3,"index":6},"end":{"line":1,"column":4,"index":7}})"},
          {"ops.op_node_range(0, name)",
           R"({"start":{"line":1,"column":0,"index":2},"end":{"line":1,"column":2,"index":5}})"},
          {"ops.op_node_range(2, 0)",
           R"({"start":{"line":0,"column":0,"index":0},"end":{"line":0,"column":0,"index":0}})"},
          {"ops.op_node_text(2, 0)", R"("")"},
          {"ops.op_node_range(3, 0).end", R"({"line":1,"column":0,"index":6})"},
          // A node whose only children are tokens is no leaf but a named
          // leaf; a token is neither named nor has children.
          {"[ops.op_node_is_leaf(1, params), ops.op_node_is_named_leaf(1, params)]", "[false,true]"},
          {"[ops.op_node_is_leaf(1, f), ops.op_node_is_named_leaf(1, f), ops.op_node_is_named(1, f)]",
           "[true,true,true]"},
          {"[ops.op_node_kind(1, open), ops.op_node_is_named(1, open), ops.op_node_is_leaf(1, open)]",
           R"(["(",false,true])"},
          {"[ops.op_node_is_named_leaf(0, second), ops.op_node_is_named(0, 0)]", "[false,true]"},
          // The sandbox's node objects answer through the same operations.
          {"(async () => { const r = await syntria.parse('bash', 'a\\nb\\u00e9 c');"
           " const n = r.root(); return [n.kind(), n.range().end.index, n.id(), n.text(),"
           " n.isLeaf(), n.isNamed(), n.isNamedLeaf(), r.filename()]; })()",
           R"(["program",7,0,"a\nbé c",false,true,false,"anonymous"])"},
      });
}

TEST(ScriptingNodeProperties, FailuresInArgumentRootNodeOrder) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  expect_cases(*runtime, kPrelude,
               {
                   {"ops.op_node_id(4000000000, 77)", "77"},
                   {"ops.op_node_id(0, 2n)", "2"},
                   {"ops.op_node_id('0', 1)", R"("TypeError: expected u32")"},
                   {"ops.op_node_id(0)", R"("TypeError: expected u32")"},
                   {"ops.op_root_node(9)", R"("Error: Invalid root ID")"},
                   {"ops.op_root_filename('x')", R"("TypeError: expected u32")"},
                   {"ops.op_node_kind('a', 'b')", R"("TypeError: expected u32")"},
                   {"ops.op_node_kind(9, 999)", R"("Error: Invalid root ID")"},
                   {"ops.op_node_kind(0, 999)", R"("Error: Invalid node ID: 999")"},
                   {"ops.op_node_is_leaf(0, -1)", R"("Error: Invalid node ID: 4294967295")"},
                   {"ops.op_node_is_named(2, 1)", R"("Error: Invalid node ID: 1")"},
                   {"ops.op_node_text(0, 999)", R"("Error: Invalid node ID: 999")"},
                   {"ops.op_node_range(0, 999)", R"("Error: Invalid node ID: 999")"},
                   {"ops.op_node_is_named_leaf(0, 999)", R"("Error: Invalid node ID: 999")"},
                   // Ids of one root mean whatever they stand for in another.
                   {"ops.op_node_kind(2, c)", R"("Error: Invalid node ID: 4")"},
                   {"ops.op_node_kind(1, name)", R"("identifier")"},
               });
}

}  // namespace
}  // namespace syntria::scripting

namespace syntria::scripting {
namespace {

// The sandbox's node objects call each operation with their own root and
// node ids and wrap the ids that come back in node objects.
TEST(ScriptingSandboxApi, NodeMethodsReachEveryOperation) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  expect_cases(
      *runtime, R"js(
        const root = (await syntria.parse('javascript', 'f(a, b); g(1);')).root();
        const call = root.find('f($A, $B)');
        const [lp, a, comma, b] = call.field('arguments').children();
        const number = )js" + std::to_string(kind_id_for_name("number", Language::JavaScript)) + ";",
      {
          {"[call.text(), call.kind(), call.parent().kind(), call.child(0).text()]",
           R"j(["f(a, b)","call_expression","expression_statement","f"])j"},
          {"[a.next().text(), b.prev().text(), a.nextAll().map((n) => n.text()), "
           "b.prevAll().length, a.ancestors().length]",
           R"j([",",",",[",","b",")"],3,4])j"},
          {"[call.fieldChildren('arguments').length, call.field('nope'), a.parent().parent().id() "
           "=== call.id()]",
           "[1,null,true]"},
          {"[a.matches('a'), a.inside('f($$$)'), call.has('b'), a.precedes('b'), b.follows('a')]",
           "[true,true,true,true,true]"},
          {"root.findAll('$F($$$)').map((n) => n.text())", R"j(["f(a, b)","g(1)"])j"},
          {"[root.findByKind(number).text(), root.findAllByKind(number + 65536).length]",
           R"j(["1",1])j"},
          {"[root.findByRule({rule: {kind: 'number'}}).text(), "
           "root.findAllByRule({rule: {kind: 'identifier'}}).map((n) => n.text())]",
           R"j(["1",["f","a","b","g"]])j"},
          {"call.commitEdits([a.replace('x'), b.replace('y')])", R"j("f(x, y)")j"},
          {"[lp.isLeaf(), lp.isNamed(), call.isNamedLeaf(), a.range().start]",
           R"j([true,false,false,{"line":0,"column":2,"index":2}])j"},
      });
}

}  // namespace
}  // namespace syntria::scripting
