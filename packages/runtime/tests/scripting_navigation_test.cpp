// The navigation operations through scripts: single steps, sibling walks
// from zero-width nodes and roots, fields, ancestors, and navigation that
// stays inside an injected tree.
#include <gtest/gtest.h>

#include "scripting_support.h"

namespace syntria::scripting {
namespace {

using testing::expect_cases;
using testing::make_runtime;
using testing::register_injected_root;
using testing::run_json;
using testing::with_ops;

// Root 0: JavaScript "f(a, b);". Root 1: Python "import a, b" (two children
// in the field `name`). Root 2: JavaScript with three statements. Root 3: C
// whose for loop lacks its second ";", a zero-width node followed by ")".
constexpr const char* kSources = R"js(
  await ops.op_parse('javascript', 'f(a, b);');
  await ops.op_parse('python', 'import a, b');
  await ops.op_parse('javascript', 'a; b; c;');
  await ops.op_parse('c', 'void g() { for (i = 0 i < n; i++) {} }');
  return 0;
)js";

// This snippet depends on the four parses above landing as roots 0 to 3, each with its tree root
// as node 0. `kids` lists anonymous tokens too, so the arguments of `f(a, b)` give five ids: `(`,
// `a`, `,`, `b`, `)`. For `import a, b`, the skipped slots are the `import` keyword and the comma
// between the two dotted names.
constexpr const char* kNodes = R"js(
  const kids = (root, id) => ops.op_node_children(root, id);
  const [stmt] = kids(0, 0);
  const [call, semi] = kids(0, stmt);
  const [callee, args] = kids(0, call);
  const [lp, a, comma, b, rp] = kids(0, args);
  const [imp] = kids(1, 0);
  const [, d1, , d2] = kids(1, imp);
  const [s1, s2, s3] = kids(2, 0);
)js";

// In root 3, `body` is the third child of the function definition and `loop` is the second child
// of the body, after its `{`. The zero-width missing `;` sits at byte 32: counting `void g() { for
// (i = 0 i < n; i++) {} }` from zero, that is exactly where the `)` begins. Node ids given as -1
// are converted to 4294967295 before the lookup, which is why that number appears in the error
// text.
TEST(ScriptingNavigation, StepsWalksFieldsAndAncestors) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  // `kSources` returns 0 only after all four awaited parses have completed, so every later case
  // can rely on all four roots.
  ASSERT_EQ(*run_json(*runtime, with_ops(kSources)), "0");
  // The case list runs after both snippets, so `kids`, the destructured ids and the root-3 loop
  // children are all in scope for every case.
  expect_cases(
      *runtime, std::string(kNodes) + R"js(
        const body = kids(3, kids(3, 0)[0])[2];
        const loop = kids(3, body)[1];
        const [forKw, fl, init, semi1, update, zw, frp, loopBody] = kids(3, loop);
      )js",
      {
          // Single steps see anonymous tokens.
          {"ops.op_node_next(0, a) === comma && ops.op_node_prev(0, b) === comma", "true"},
          {"[ops.op_node_next(0, rp), ops.op_node_prev(0, lp), ops.op_node_parent(0, 0)]",
           "[null,null,null]"},
          {"ops.op_node_parent(0, a) === args", "true"},
          {"[ops.op_node_next(0, 0), ops.op_node_prev(0, 0)]", "[null,null]"},
          {"ops.op_node_child(0, args, 0) === lp", "true"},
          {"[ops.op_node_child(0, args, 5), ops.op_node_child(0, args, -1)]", "[null,null]"},
          {"ops.op_node_child(0, args, '0')", R"("TypeError: expected u32")"},
          {"kids(0, args).every((id, i) => ops.op_node_child(0, args, i) === id)", "true"},
          {"JSON.stringify(kids(0, args)) === JSON.stringify(kids(0, args))", "true"},
          {"[kids(0, a), ops.op_node_kind(0, lp), ops.op_node_text(0, comma)]", R"([[],"(",","])"},
          // Fields.
          {"[ops.op_node_field(0, call, 'function') === callee, "
           "ops.op_node_field(0, call, 'arguments') === args]",
           "[true,true]"},
          {"[ops.op_node_field(0, call, 'nope'), ops.op_node_field(0, call, ''), "
           "ops.op_node_field(0, call, 5), ops.op_node_field(0, call)]",
           "[null,null,null,null]"},
          {"[ops.op_node_field_children(0, call, 'nope'), ops.op_node_field_children(0, call, 7)]",
           "[[],[]]"},
          {"JSON.stringify(ops.op_node_field_children(1, imp, 'name')) === JSON.stringify([d1, d2])",
           "true"},
          {"ops.op_node_field(1, imp, 'name') === d1", "true"},
          {"ops.op_node_field_children(1, d1, 'name')", "[]"},
          // Ancestors: parent first, the root last.
          {"ops.op_node_ancestors(0, 0)", "[]"},
          {"ops.op_node_ancestors(0, stmt)", "[0]"},
          {"JSON.stringify(ops.op_node_ancestors(0, a)) === JSON.stringify([args, call, stmt, 0])",
           "true"},
          // Sibling walks, nearest first.
          {"JSON.stringify(ops.op_node_prev_all(0, rp)) === JSON.stringify([b, comma, a, lp])",
           "true"},
          {"JSON.stringify(ops.op_node_next_all(0, lp)) === JSON.stringify([a, comma, b, rp])",
           "true"},
          {"[ops.op_node_next_all(0, rp), ops.op_node_prev_all(0, lp)]", "[[],[]]"},
          // A root walks over its own children after the first.
          {"JSON.stringify(ops.op_node_next_all(2, 0)) === JSON.stringify([s2, s3])", "true"},
          {"ops.op_node_prev_all(2, 0)", "[]"},
          // The zero-width missing ";" lands the cursor on the ")" after it.
          {"[ops.op_node_kind(3, zw), ops.op_node_range(3, zw).start.index, "
           "ops.op_node_range(3, zw).end.index]",
           R"([";",32,32])"},
          {"ops.op_node_next(3, zw) === frp", "true"},
          {"JSON.stringify(ops.op_node_next_all(3, zw)) === JSON.stringify([loopBody])", "true"},
          {"JSON.stringify(ops.op_node_prev_all(3, zw)) === "
           "JSON.stringify([zw, update, semi1, init, fl, forKw])",
           "true"},
          // Failures: arguments, then the root, then the node.
          {"ops.op_node_parent('x', 0)", R"("TypeError: expected u32")"},
          {"ops.op_node_parent(9, 999)", R"("Error: Invalid root ID")"},
          {"ops.op_node_next(0, 999)", R"("Error: Invalid node ID: 999")"},
          {"ops.op_node_children(0, -1)", R"("Error: Invalid node ID: 4294967295")"},
          {"ops.op_node_field_children(9, 0, 'x')", R"("Error: Invalid root ID")"},
          {"ops.op_node_ancestors(0, 999)", R"("Error: Invalid node ID: 999")"},
      });
}

// `register_injected_root` gives the id of the JavaScript tree inside the Html root, and scripts
// use that id as a node of root 0. Navigation treats it as a root: it has no parent and no
// siblings, and every ancestor list stops at it.
TEST(ScriptingNavigation, StaysInsideAnInjectedTree) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  ASSERT_EQ(*run_json(*runtime,
                      with_ops("return ops.op_parse('html', '<p>x</p>\\n<script>f(a, b)</script>');")),
            "0");
  // The returned id is only meaningful together with root 0, which is the root every case below
  // passes.
  uint32_t injected = register_injected_root(*runtime, 0);
  expect_cases(*runtime,
               "const js = " + std::to_string(injected) + R"js(;
                 const [stmt] = ops.op_node_children(0, js);
                 const [call] = ops.op_node_children(0, stmt);
                 const [, args] = ops.op_node_children(0, call);
               )js",
               {
                   {"ops.op_node_kind(0, js)", R"("program")"},
                   {"[ops.op_node_parent(0, js), ops.op_node_next(0, js), ops.op_node_prev(0, js)]",
                    "[null,null,null]"},
                   {"ops.op_node_ancestors(0, js)", "[]"},
                   {"ops.op_node_ancestors(0, args).at(-1) === js", "true"},
                   {"ops.op_node_parent(0, stmt) === js", "true"},
                   {"ops.op_node_text(0, call)", "\"f(a, b)\""},
                   // Positions are those of the whole Html text.
                   {"ops.op_node_range(0, call)",
                    R"({"start":{"line":1,"column":8,"index":17},"end":{"line":1,"column":15,"index":24}})"},
                   {"ops.op_node_field(0, call, 'arguments') === args", "true"},
                   {"ops.op_node_prev_all(0, js)", "[]"},
               });
}

}  // namespace
}  // namespace syntria::scripting
