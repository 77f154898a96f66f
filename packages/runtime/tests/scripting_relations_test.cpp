// The relational predicates through scripts: which candidates each one
// tests (anonymous tokens, comments and zero-width nodes included), fresh
// captures per candidate, the root's main language for injected nodes, and
// the failure order.
#include <gtest/gtest.h>

#include "scripting_support.h"

namespace syntria::scripting {
namespace {

using testing::expect_cases;
using testing::make_runtime;
using testing::register_injected_root;
using testing::run_json;
using testing::with_ops;

// Root 0: JavaScript with a call, a comment and a second call. Root 1: C
// whose for loop lacks its second ";" (a zero-width node before ")").
// Root 2: Html with a script element.
constexpr const char* kSources = R"js(
  await ops.op_parse('javascript', 'f(a, b); // c\ng(1);');
  await ops.op_parse('c', 'void g() { for (i = 0 i < n; i++) {} }');
  await ops.op_parse('html', '<p>x</p><script>f(a, b)</script>');
  return 0;
)js";

constexpr const char* kNodes = R"js(
  const kids = (root, id) => ops.op_node_children(root, id);
  const [stmt1, comment, stmt2] = kids(0, 0);
  const [call] = kids(0, stmt1);
  const [, args] = kids(0, call);
  const [, a, comma, b] = kids(0, args);
  const loop = kids(1, kids(1, kids(1, 0)[0])[2])[1];
  const [, , , , , zw] = kids(1, loop);
)js";

TEST(ScriptingRelations, CandidatesOfEachPredicate) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  ASSERT_EQ(*run_json(*runtime, with_ops(kSources)), "0");
  expect_cases(
      *runtime, kNodes,
      {
          {"[ops.op_node_matches(0, call, 'f($A, $B)'), ops.op_node_matches(0, call, 'g($$$)')]",
           "[true,false]"},
          // A meta-variable used twice must capture equal texts.
          {"[ops.op_node_matches(0, call, 'f($A, $A)'), ops.op_node_matches(0, a, '$A')]",
           "[false,true]"},
          {"[ops.op_node_inside(0, a, 'f($$$)'), ops.op_node_inside(0, a, 'g($$$)')]",
           "[true,false]"},
          {"[ops.op_node_inside(0, 0, '$X'), ops.op_node_inside(0, a, '$X')]", "[false,true]"},
          // has looks below the node only.
          {"[ops.op_node_has(0, call, 'a'), ops.op_node_has(0, a, 'a'), ops.op_node_matches(0, a, 'a')]",
           "[true,false,true]"},
          {"ops.op_node_has(0, 0, '1')", "true"},
          // Sibling predicates see tokens and comments, but not what lies
          // below a sibling.
          {"[ops.op_node_precedes(0, a, 'b'), ops.op_node_follows(0, b, 'a'), "
           "ops.op_node_precedes(0, b, 'a')]",
           "[true,true,false]"},
          {"[ops.op_node_precedes(0, stmt1, '// c'), ops.op_node_follows(0, stmt2, '// c')]",
           "[true,true]"},
          {"[ops.op_node_precedes(0, stmt1, '1'), ops.op_node_precedes(0, stmt1, 'g(1);')]",
           "[false,true]"},
          // A root walks among its own children after the first.
          {"[ops.op_node_precedes(0, 0, '// c'), ops.op_node_follows(0, 0, '$X')]", "[true,false]"},
          // From the zero-width ";" the walk starts on the ")" after it.
          {"[ops.op_node_kind(1, zw), ops.op_node_precedes(1, zw, '{}'), "
           "ops.op_node_follows(1, zw, 'i++'), ops.op_node_precedes(1, zw, ')')]",
           R"([";",true,true,false])"},
          // Failures: arguments, root, node, then the pattern.
          {"ops.op_node_matches('0', 0, 'a')", R"("TypeError: expected u32")"},
          {"ops.op_node_has(9, 999, '')", R"("Error: Invalid root ID")"},
          {"ops.op_node_inside(0, 999, '')", R"("Error: Invalid node ID: 999")"},
          {"ops.op_node_follows(0, a, '')",
           R"("Error: Invalid pattern: No AST root is detected. Please check the pattern source ``.")"},
          // A pattern that is no string reads as the empty text.
          {"ops.op_node_precedes(0, a, 5)",
           R"("Error: Invalid pattern: No AST root is detected. Please check the pattern source ``.")"},
          {"ops.op_node_matches(0, a, 'a; b')",
           R"("Error: Invalid pattern: Multiple AST nodes are detected. Please check the pattern source `a; b`.")"},
      });
}

TEST(ScriptingRelations, InjectedNodesUseTheMainLanguageAndTheirOwnTree) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  ASSERT_EQ(*run_json(*runtime, with_ops(kSources)), "0");
  uint32_t js = register_injected_root(*runtime, 2);
  expect_cases(*runtime,
               "const js = " + std::to_string(js) + R"js(;
                 const [stmt] = ops.op_node_children(2, js);
                 const [call] = ops.op_node_children(2, stmt);
               )js",
               {
                   {"ops.op_node_kind(2, call)", R"("call_expression")"},
                   // 'f(a, b)' compiled as Html text matches no JavaScript node.
                   {"ops.op_node_matches(2, call, 'f(a, b)')", "false"},
                   {"ops.op_node_inside(2, js, '$X')", "false"},
                   // The Html elements around the script are no ancestors.
                   {"ops.op_node_inside(2, call, '<script>$$$</script>')", "false"},
                   {"ops.op_node_inside(2, call, '$X')", "true"},
               });
}

}  // namespace
}  // namespace syntria::scripting
