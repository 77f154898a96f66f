// The rule searches through scripts: rules with constraints, utility rules
// and transforms, the reading of the rule argument, every failure text, and
// documents that loop or hold values JSON cannot carry.
#include <gtest/gtest.h>

#include "scripting_support.h"

namespace syntria::scripting {
namespace {

using testing::expect_cases;
using testing::make_runtime;
using testing::register_injected_root;

// Root 0: JavaScript with nested calls. Root 1: Html with a comment and a
// script holding a comment.
constexpr const char* kPrelude = R"js(
  await ops.op_parse('javascript', 'f(g(1)); f(2); f("x"); h(y);');
  await ops.op_parse('html', '<!-- c --><script>f(); // d</script>');
  const texts = (root, ids) => ids.map((id) => ops.op_node_text(root, id));
  const all = (rule, root = 0, node = 0) => texts(root, ops.op_node_find_all_by_rule(root, node, rule));
  const first = (rule, root = 0, node = 0) => {
    const id = ops.op_node_find_by_rule(root, node, rule);
    return id === null ? null : ops.op_node_text(root, id);
  };
  const calls = {rule: {kind: 'call_expression'}};
)js";

TEST(ScriptingRuleSearches, RulesWithConstraintsUtilsAndTransforms) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  expect_cases(
      *runtime, kPrelude,
      {
          // Nested matches are all listed, the outer one first.
          {"all(calls)", R"j(["f(g(1))","g(1)","f(2)","f(\"x\")","h(y)"])j"},
          {"first(calls)", R"j("f(g(1))")j"},
          // The start node is a candidate.
          {"(() => { const c = ops.op_node_find_by_rule(0, 0, calls); "
           "return [ops.op_node_find_by_rule(0, c, calls) === c, "
           "ops.op_node_find_all_by_rule(0, c, calls)[0] === c]; })()",
           "[true,true]"},
          {"[first({rule: {kind: 'class_declaration'}}), all({rule: {kind: 'class_declaration'}})]",
           "[null,[]]"},
          // A relation matches the node it is tried at: the first node in
          // walk order whose parent is a call, not that call.
          {"[first({rule: {inside: {kind: 'call_expression'}}}), "
           "all({rule: {inside: {kind: 'call_expression'}}})]",
           R"j(["f",["f","(g(1))","g","(1)","f","(2)","f","(\"x\")","h","(y)"]])j"},
          {"first({rule: {kind: 'number', inside: {kind: 'call_expression', stopBy: 'end', "
           "has: {kind: 'call_expression', stopBy: 'end'}}}})",
           R"j("1")j"},
          {"all({rule: {pattern: 'f($X)'}, constraints: {X: {kind: 'number'}}})", R"j(["f(2)"])j"},
          {"all({rule: {pattern: 'f($X)'}, constraints: {X: {regex: '^g'}}})", R"j(["f(g(1))"])j"},
          {"all({rule: {matches: 'isF'}, utils: {isF: {pattern: 'f($$$)'}}})",
           R"j(["f(g(1))","f(2)","f(\"x\")"])j"},
          {"all({rule: {pattern: 'f($X)'}, transform: {Y: {substring: {source: '$X', startChar: 1}}},"
           " constraints: {X: {kind: 'string'}}})",
           R"j(["f(\"x\")"])j"},
          {"all({rule: {pattern: 'f($X)'}, transform: {Y: 'convert($X, toCase=upperCase)'}})",
           R"j(["f(g(1))","f(2)","f(\"x\")"])j"},
          // Null and undefined parts are absent; other properties ignored.
          {"all({rule: {kind: 'number'}, constraints: null, transform: undefined, utils: null, "
           "fix: 'zz', other: 1})",
           R"j(["1","2"])j"},
          // A BigInt where a number belongs reads as that number.
          {"all({rule: {kind: 'expression_statement', nthChild: 2n}})", R"j(["f(2);"])j"},
          // The same nodes keep their ids.
          {"JSON.stringify(ops.op_node_find_all_by_rule(0, 0, calls)) === "
           "JSON.stringify(ops.op_node_find_all_by_rule(0, 0, calls))",
           "true"},
          // Utility rules that call themselves through inside and has end.
          {"all({rule: {matches: 'loop'}, utils: {loop: "
           "{any: [{inside: {matches: 'loop'}}, {has: {matches: 'loop'}}]}}})",
           "[]"},
          {"all({rule: {matches: 'a'}, utils: "
           "{a: {all: [{kind: 'number'}, {inside: {matches: 'b'}}]}, b: {has: {matches: 'a'}}}})",
           "[]"},
          // With a base case the recursion answers every node that is or
          // holds a number.
          {"all({rule: {matches: 'num'}, utils: "
           "{num: {any: [{kind: 'number'}, {has: {matches: 'num'}}]}}})",
           R"j(["f(g(1)); f(2); f(\"x\"); h(y);","f(g(1));","f(g(1))","(g(1))","g(1)","(1)","1",)j"
           R"j("f(2);","f(2)","(2)","2"])j"},
          // A utility used again at a node answers for the captures it
          // meets there: the first branch binds F to the argument, so U
          // fails in it and must still match in the second.
          {"all({rule: {any: [{all: [{has: {field: 'arguments', has: {pattern: '$F'}}}, {matches: 'U'}]}, "
           "{matches: 'U'}]}, utils: {U: {pattern: '$F($$$)'}}})",
           R"j(["f(g(1))","g(1)","f(2)","f(\"x\")","h(y)"])j"},
          // Html from its root: the page only, not the script.
          {"all({rule: {kind: 'comment'}}, 1)", R"j(["<!-- c -->"])j"},
          {"all({rule: {regex: '^// d$'}}, 1)", "[]"},
      });
}

TEST(ScriptingRuleSearches, FailureTexts) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  expect_cases(
      *runtime, kPrelude,
      {
          {"ops.op_node_find_by_rule(0, 0, {})", R"j("TypeError: missing field `rule`")j"},
          {"ops.op_node_find_all_by_rule(0, 0, {rule: undefined, utils: {}})",
           R"j("TypeError: missing field `rule`")j"},
          {"ops.op_node_find_all_by_rule(0, 0, 'rule')",
           R"j("TypeError: invalid type: string, expected object")j"},
          {"ops.op_node_find_all_by_rule(0, 0)",
           R"j("TypeError: invalid type: undefined, expected object")j"},
          {"ops.op_node_find_by_rule('x', 0, {})", R"j("TypeError: expected u32")j"},
          {"ops.op_node_find_by_rule(9, 0, {})", R"j("TypeError: missing field `rule`")j"},
          {"ops.op_node_find_by_rule(9, 0, {rule: 5})", R"j("Error: Invalid root ID")j"},
          {"ops.op_node_find_by_rule(0, 999, {rule: 5})", R"j("Error: Invalid node ID: 999")j"},
          {"(() => { const r = {kind: 'number'}; r.not = r; "
           "return ops.op_node_find_all_by_rule(0, 0, {rule: r}); })()",
           R"j("TypeError: cannot convert a cyclic value to JSON")j"},
          {"ops.op_node_find_all_by_rule(0, 0, {rule: {kind: 'number', nthChild: 2n ** 70n}})",
           R"j("TypeError: cannot convert a BigInt beyond 64 bits to JSON")j"},
          // A large text named again is refused before it is copied again.
          {"(() => { const big = 'x'.repeat(2 ** 28); return ops.op_node_find_all_by_rule(0, 0, "
           "{rule: {kind: 'number'}, utils: {u1: {kind: big}, u2: {kind: big}}}); })()",
           R"j("TypeError: value too large to convert to JSON")j"},
          {"ops.op_node_find_all_by_rule(0, 0, {rule: {kind: 'number'}, "
           "get utils() { throw new Error('boom'); }})",
           R"j("TypeError: failed to read field `utils`: Error: boom")j"},
          {"all({rule: null})", R"j("Error: Invalid rule: invalid type: null, expected struct SerializableRule")j"},
          {"all({rule: {kind: 5}})", R"j("Error: Invalid rule: invalid type: integer `5`, expected a string")j"},
          {"all({rule: {kind: 'number'}, constraints: 5})",
           R"j("Error: Invalid constraints: invalid type: integer `5`, expected a map")j"},
          {"all({rule: {kind: 'number'}, transform: 'x'})",
           R"j("Error: Invalid transform: invalid type: string \"x\", expected a map")j"},
          {"all({rule: {kind: 'number'}, utils: []})",
           R"j("Error: Invalid utils: invalid type: sequence, expected a map")j"},
          {"all({rule: {pattern: ''}})",
           R"j("Error: Failed to create matcher: `rule` is not configured correctly.")j"},
          {"all({rule: {matches: 'nowhere'}})",
           R"j("Error: Failed to create matcher: `rule` is not configured correctly.")j"},
          {"all({rule: {pattern: 'f($X)'}, constraints: {B: {kind: 'number'}}})",
           R"j("Error: Failed to create matcher: Undefined meta var `B` used in `constraints`.")j"},
          {"all({rule: {pattern: 'f($X)'}, transform: {Y: {substring: {source: '$Z'}}}})",
           R"j("Error: Failed to create matcher: Undefined meta var `Z` used in `transform`.")j"},
          {"all({rule: {pattern: 'f($X)'}, transform: {Y: {substring: {source: '$_'}}}})",
           R"j("Error: Failed to create matcher: `transform` is not configured correctly.")j"},
          // A case tag with a value after it names no case.
          {"all({rule: {pattern: 'f($X)'}, transform: {Y: \"convert($X, toCase=!camelCase '')\"}})",
           R"j("Error: Failed to create matcher: `transform` is not configured correctly.")j"},
          {"all({rule: {kind: 'nope'}})",
           R"j("Error: Failed to create matcher: `rule` is not configured correctly.")j"},
          // The runtime goes on.
          {"all({rule: {kind: 'number'}})", R"j(["1","2"])j"},
      });
}

// From a node of an injected tree the walk covers that tree, with the rule
// built for the page's language.
TEST(ScriptingRuleSearches, InjectedStartNodeSearchesItsOwnTree) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  ASSERT_EQ(*testing::run_json(*runtime, testing::with_ops(
                                             "return ops.op_parse('html', "
                                             "'<!-- c --><script>f(); // d</script>');")),
            "0");
  uint32_t js = register_injected_root(*runtime, 0);
  expect_cases(*runtime, "const js = " + std::to_string(js) + ";",
               {
                   {"ops.op_node_find_all_by_rule(0, js, {rule: {regex: '^// d$'}})"
                    ".map((id) => ops.op_node_kind(0, id))",
                    R"j(["comment"])j"},
                   {"ops.op_node_find_all_by_rule(0, 0, {rule: {regex: '^// d$'}})", "[]"},
                   {"ops.op_node_text(0, ops.op_node_find_by_rule(0, js, {rule: {regex: '^f'}}))",
                    R"j("f(); // d")j"},
               });
}

// The rule and pattern searches over one root share the work budget of its
// text (lowered here to 3000 units): a search past it fails, the searches
// over that root after it fail too, before doing any work, and a search over
// another root, with a budget of its own, answers.
TEST(ScriptingRuleSearches, SearchesOfARootShareItsWorkBudget) {
  const WorkBudgetSize saved = work_budget_size();
  set_work_budget_size(WorkBudgetSize{3000, 0});
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  std::string nested = "{any: [{kind: 'number'}, {matches: 'U'}]}";
  for (int i = 0; i < 5; ++i) nested = "{nthChild: {position: 'n', ofRule: " + nested + "}}";
  std::string wide = "f(";
  for (int i = 0; i < 40; ++i) wide += std::string(i ? ", " : "") + (i % 2 ? "x" : "1");
  wide += ");";
  const std::string prelude = "await ops.op_parse('javascript', '" + wide + "');\n" +
                              "await ops.op_parse('javascript', 'g(1);');\n" +
                              "const costly = {rule: {matches: 'U'}, utils: {U: {nthChild: {position: 1, ofRule: " +
                              nested + "}}}};\n" +
                              "const texts = (root, ids) => ids.map((id) => ops.op_node_text(root, id));\n";
  const char* past = R"j("Error: Work budget exceeded by the searches over this file")j";
  const std::string call = "[\"" + wide.substr(0, wide.size() - 1) + "\"]";
  expect_cases(*runtime, prelude,
               {
                   {"texts(0, ops.op_node_find_all(0, 0, 'f($$$)'))", call.c_str()},
                   {"ops.op_node_find_all_by_rule(0, 0, costly)", past},
                   {"ops.op_node_find_by_rule(0, 0, {rule: {kind: 'number'}})", past},
                   {"ops.op_node_find(0, 0, '1')", past},
                   {"ops.op_node_find_all(0, 0, '$A')", past},
                   {"texts(1, ops.op_node_find_all_by_rule(1, 0, {rule: {kind: 'number'}}))", R"j(["1"])j"},
                   {"texts(1, [ops.op_node_find(1, 0, 'g($A)')])", R"j(["g(1)"])j"},
               });
  set_work_budget_size(saved);
}

}  // namespace
}  // namespace syntria::scripting
