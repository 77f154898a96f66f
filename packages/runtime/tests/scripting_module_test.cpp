// Module preparation: the TypeScript forms the compiler lowers, every
// default-export form and every refused form, and the transpiler's start.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/scripting/module.h"

namespace syntria::scripting {
namespace {

// Each row is checked against the exact text the compiler prints. A single `let __defaultExport;`
// always comes first, and every `export default` becomes an assignment to it. The printer
// normalises spacing and adds missing semicolons, so `function () {}` comes back as `function () {
// }` and `return []` as `return [];`.
TEST(PrepareUserModule, RewritesEveryDefaultExportForm) {
  struct Row {
    std::string module;
    std::string code;
  };
  const std::vector<Row> rows = {
      {"export default { find() { return []; } };",
       "let __defaultExport;\n__defaultExport = { find() { return []; } };\n"},
      {"export default async function* f(a, b) { yield 1; }",
       "let __defaultExport;\n__defaultExport = async function* f(a, b) { yield 1; };\n"},
      {"export default function () {}",
       "let __defaultExport;\n__defaultExport = function () { };\n"},
      {"export default class Foo extends Object { static find() { return [] } }",
       "let __defaultExport;\n__defaultExport = class Foo extends Object {\n"
       "    static find() { return []; }\n};\n"},
      {"export default class { static find() { return [] } }",
       "let __defaultExport;\n__defaultExport = class {\n    static find() { return []; }\n};\n"},
      {"export default (1, 2)", "let __defaultExport;\n__defaultExport = (1, 2);\n"},
      // Every default export is rewritten; the last one run wins.
      {"export default 1; export default 2;",
       "let __defaultExport;\n__defaultExport = 1;\n__defaultExport = 2;\n"},
      // Comments go, string texts stay as written.
      {"// a\n/* b */ export default { s: \"\\uD800😀\" } // c",
       "let __defaultExport;\n__defaultExport = { s: \"\\uD800😀\" };\n"},
      // Other items are left for the engine to refuse.
      {"import {a} from \"b\"; export default {find(){return a}}",
       "let __defaultExport;\nimport { a } from \"b\";\n__defaultExport = { find() { return a; } };\n"},
      {"export const y = 2; export default {}",
       "let __defaultExport;\nexport const y = 2;\n__defaultExport = {};\n"},
      {"await 1; export default {}", "let __defaultExport;\nawait 1;\n__defaultExport = {};\n"},
      // Type-only imports vanish with the types.
      {"import type {a} from \"b\"; export default {find(){return []}}",
       "let __defaultExport;\n__defaultExport = { find() { return []; } };\n"},
  };
  // ASSERT_TRUE stops at the first module that fails to prepare, so `code.error()` is only read on
  // failure and `*code` only on success.
  for (const Row& row : rows) {
    auto code = prepare_user_module(row.module);
    ASSERT_TRUE(code) << row.module << ": " << script_error_text(code.error());
    EXPECT_EQ(*code, row.code) << row.module;
  }
}

// Type-only constructs leave nothing behind: the interface line and the annotations are gone.
// Runtime constructs are lowered instead. The enum and the namespace become a `var` plus an
// immediately called function, and the parameter properties become class fields assigned in the
// constructor.
TEST(PrepareUserModule, LowersTypeScriptToWhatTheEngineRuns) {
  auto code = prepare_user_module(R"ts(
interface A { x: number }
enum E { A, B }
namespace N { export const y = 1; }
class P { constructor(private a: number, public b?: string) {} }
function g<T>(x: T): T { return x; }
export default { find(ctx: any, root: any): any[] { return root.root().children(); } };
)ts");
  ASSERT_TRUE(code) << script_error_text(code.error());
  // The output keeps the source order of the statements. In the enum lines, `E[E["A"] = 0] = "A"`
  // builds both the name-to-number and the number-to-name entries.
  EXPECT_EQ(*code,
            "let __defaultExport;\n"
            "var E;\n(function (E) {\n    E[E[\"A\"] = 0] = \"A\";\n    E[E[\"B\"] = 1] = \"B\";\n"
            "})(E || (E = {}));\n"
            "var N;\n(function (N) {\n    N.y = 1;\n})(N || (N = {}));\n"
            "class P {\n    a;\n    b;\n    constructor(a, b) {\n        this.a = a;\n"
            "        this.b = b;\n    }\n}\n"
            "function g(x) { return x; }\n"
            "__defaultExport = { find(ctx, root) { return root.root().children(); } };\n");
  // Syntax newer than the engine is lowered into helpers.
  for (const char* module : {
           "function d(v: any, c: any) { return v } @d class A {} export default A",
           "export default { find() { using x = null; return [] } }",
           "class C { accessor a = 1; } export default C",
       }) {
    // These modules are checked only for the absence of the newer keyword, not for the helper code
    // that replaces it, so any printing of the helpers passes.
    auto lowered = prepare_user_module(module);
    ASSERT_TRUE(lowered) << module;
    // All three searches run on every lowered module, so no output may contain any of the three
    // keywords, not only the one its module used.
    EXPECT_EQ(lowered->find('@'), std::string::npos) << *lowered;
    EXPECT_EQ(lowered->find("using "), std::string::npos) << *lowered;
    EXPECT_EQ(lowered->find("accessor "), std::string::npos) << *lowered;
  }
}

TEST(PrepareUserModule, Failures) {
  struct Row {
    std::string module;
    std::string text;
  };
  // An aliased named export does not count: only the `export default` statement satisfies the
  // check. Plain code and the empty text fail with the same message.
  const std::vector<Row> rows = {
      {"const x = 1; export { x as default };",
       "Transpilation error: Module must have an export default statement"},
      {"const x = 1;", "Transpilation error: Module must have an export default statement"},
      {"", "Transpilation error: Module must have an export default statement"},
      {"let x = ;\nexport default 1",
       "Transpilation error: Expression expected. at file:///user_module.ts:1:9"},
      // TypeScript, not TSX.
      {"export default\n  <div/>;", "Transpilation error: '>' expected. at file:///user_module.ts:2:7"},
  };
  for (const Row& row : rows) {
    auto code = prepare_user_module(row.module);
    // The streamed `*code` is evaluated only when the assertion fails, that is, when `code` does
    // hold a value.
    ASSERT_FALSE(code) << row.module << " gave " << *code;
    EXPECT_EQ(code.error().kind, ScriptError::Kind::kTranspilation);
    EXPECT_EQ(script_error_text(code.error()), row.text) << row.module;
  }
}

// 15 + 400000 characters of nested arrays exhaust the transpiler's stack. This must come back as
// an ordinary transpilation error, and the transpiler must still serve the next module.
TEST(PrepareUserModule, DeepNestingFailsWithoutHarm) {
  std::string deep = "export default " + std::string(200000, '[') + std::string(200000, ']');
  auto code = prepare_user_module(deep);
  ASSERT_FALSE(code);
  EXPECT_EQ(script_error_text(code.error()),
            "Transpilation error: Maximum call stack size exceeded");
  // A plain module preparing right after the overflow shows that the failure left the transpiler
  // usable.
  EXPECT_TRUE(prepare_user_module("export default 7"));
}

// The first call reports the transpiler started from a code cache that the engine accepted.
// Preparing the same text again returns the same output without raising `transpiles`, so results
// are kept per module text, and `starts` stays at one.
TEST(PrepareUserModule, StartsOnceFromTheBuiltCacheAndKeepsResults) {
  std::string module = "export default { find() { return ['kept']; } };";
  auto first = prepare_user_module(module);
  ASSERT_TRUE(first);
  // The snapshot is taken after the first preparation, so `started` is already expected to be true
  // here.
  TranspilerStatus before = transpiler_status();
  EXPECT_TRUE(before.started);
  EXPECT_TRUE(before.cache_present);
  EXPECT_FALSE(before.cache_rejected) << "the engine refused the build's code cache";
  auto again = prepare_user_module(module);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  TranspilerStatus after = transpiler_status();
  EXPECT_EQ(after.transpiles, before.transpiles);
  EXPECT_EQ(after.starts, 1);
}

// `code` starts out as a "not run" error, so if the thread never assigned it the assertion fails
// visibly. `join` completes before `code` is read.
TEST(PrepareUserModule, ServesCallsFromAnotherThread) {
  Expected<std::string, ScriptError> code = unexpected(transpilation_error("not run"));
  std::thread([&] { code = prepare_user_module("export default { other: 'thread' };"); }).join();
  ASSERT_TRUE(code) << script_error_text(code.error());
  EXPECT_EQ(*code, "let __defaultExport;\n__defaultExport = { other: 'thread' };\n");
}

// Every text is embedded as a JSON string literal, with quotes, backslashes, newlines and tabs
// escaped. For example, the path `d"ir/\a⏎b.ts` appears as "d\"ir/\\a\nb.ts".
TEST(BuildWrapperScript, WritesTextsAsJsonStrings) {
  std::string wrapper = build_wrapper_script("let a = \"x\";\n", "d\"ir/\\a\nb.ts", "TypeScript",
                                             "/w\tx");
  // The prepared code becomes the body of `Function`, joined with `; return __defaultExport;`. The
  // leading `;` ends a last statement that has none, and the default export becomes the function's
  // result.
  EXPECT_NE(wrapper.find(R"(Function("let a = \"x\";\n" + "; return __defaultExport;"))"),
            std::string::npos);
  EXPECT_NE(wrapper.find(R"(readFile("d\"ir/\\a\nb.ts"))"), std::string::npos);
  EXPECT_NE(wrapper.find(R"(parse("TypeScript", source))"), std::string::npos);
  // The file path appears twice, once for reading the source and again in the context object
  // beside the workspace path.
  EXPECT_NE(wrapper.find(R"({ workspacePath: "/w\tx", filePath: "d\"ir/\\a\nb.ts" })"),
            std::string::npos);
}

}  // namespace
}  // namespace syntria::scripting
