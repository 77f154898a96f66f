// Script values converted into JSON: the forms kept, the values refused, and
// cycles, depth and size that end in a failure instead of a hang or a crash.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "runtime/scripting/value_reader.h"
#include "scripting_support.h"

namespace syntria::scripting {
namespace {

// The JSON text of the value of `expression`, or "{class}: {message}".
std::string json_of(ScriptRuntime& runtime, const std::string& expression) {
  auto value = runtime.execute_script("<json>", "(" + expression + ")");
  if (!value) return "script failed: " + value.error();
  v8::Isolate* isolate = runtime.isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handle_scope(isolate);
  v8::Context::Scope context_scope(runtime.context());
  auto json = value_to_json(isolate, value->get(isolate));
  if (!json) return std::string(error_class_name(json.error().error_class)) + ": " + json.error().message;
  return json::to_string(*json);
}

TEST(ScriptingValueReader, ConvertsScriptValuesToJson) {
  auto runtime = testing::make_runtime();
  ASSERT_TRUE(runtime);
  const std::vector<testing::ScriptCase> cases = {
      {"{a: 1, b: 'x', c: [true, null, undefined, , 2.5], d: undefined, e: -3}",
       R"({"a":1,"b":"x","c":[true,null,null,null,2.5],"e":-3})"},
      {"[2n ** 63n, -(2n ** 63n), new String('s'), -0]",
       R"([9223372036854775808,-9223372036854775808,"s",0])"},
      {"{nested: {kind: 'identifier', not: {regex: '^a'}}}",
       R"({"nested":{"kind":"identifier","not":{"regex":"^a"}}})"},
      {"[2n ** 64n]", "TypeError: cannot convert a BigInt beyond 64 bits to JSON"},
      {"{n: NaN}", "TypeError: cannot convert a non-finite number to JSON"},
      {"[Infinity]", "TypeError: cannot convert a non-finite number to JSON"},
      {"{f() {}}", "TypeError: cannot convert a function to JSON"},
      {"[Symbol('s')]", "TypeError: cannot convert a symbol to JSON"},
      {"(() => { const o = {}; o.self = {back: o}; return o; })()",
       "TypeError: cannot convert a cyclic value to JSON"},
      // A value reached twice without a cycle is converted twice.
      {"(() => { const s = {k: 1}; return [s, s]; })()", R"([{"k":1},{"k":1}])"},
      {"(() => { let o = {}; for (let i = 0; i < 200; ++i) o = {o}; return o; })()",
       "TypeError: recursion limit exceeded"},
      // Shared halves that would expand to 2^60 values stop at the budget.
      {"(() => { let o = [1]; for (let i = 0; i < 60; ++i) o = [o, o]; return o; })()",
       "TypeError: value too large to convert to JSON"},
      {"{get boom() { throw new Error('no'); }}", "TypeError: failed to read field `boom`: Error: no"},
      {"new Proxy({}, {ownKeys() { throw 1; }})",
       "TypeError: failed to read the keys of an object: 1"},
  };
  for (const auto& row : cases) EXPECT_EQ(json_of(*runtime, row.call), row.expected) << row.call;
}

}  // namespace
}  // namespace syntria::scripting
