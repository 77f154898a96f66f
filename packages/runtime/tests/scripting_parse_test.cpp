// The syntax-tree extension: op_parse, root ids, and the steps every
// synchronous root operation shares (tried with two operations of this test).
#include <gtest/gtest.h>

#include "scripting_support.h"

namespace syntria::scripting {
namespace {

using testing::run_json;
using testing::with_ops;

// Test operations on a root, built with the same entry adaptor as the real
// ones: the kind and the text of a node.
Expected<OpValue, OpError> test_node_kind(const ParsedRoot& root, uint32_t node) {
  // An unknown id gives an empty result here. The error text matches the real operations' "Invalid
  // node ID: N", including ids that arrived as wrapped negatives.
  auto info = node_info_by_id(root, node);
  if (!info) return unexpected(op_error("Invalid node ID: " + std::to_string(node)));
  return OpValue(info->kind);
}

// `node_text` reports its own failure text, which is passed through unchanged as the operation's
// error.
Expected<OpValue, OpError> test_node_text(const ParsedRoot& root, uint32_t node) {
  auto text = node_text(root, node);
  if (!text) return unexpected(op_error(text.error()));
  return OpValue(std::move(*text));
}

// A record result and a text argument: the root's file name with `suffix`.
Expected<OpValue, OpError> test_root_record(const ParsedRoot& root, std::string suffix) {
  // An `OpRecord` reaches the script as an object and an empty `OpValue` as null. The suffix
  // argument shows text conversion: a missing argument or `{}` gives the empty suffix, and a lone
  // surrogate becomes U+FFFD.
  return OpValue(OpRecord{{"file", OpValue(root.file_name() + suffix)},
                          {"next", OpValue(root.next_id())},
                          {"named", OpValue(true)},
                          {"none", OpValue()}});
}

// Each test operation goes through `root_op`, the same adaptor as the real operations. It converts
// the arguments, looks up the root and only then calls the function, which gives the failure order
// checked below.
std::unique_ptr<ScriptRuntime> make_parse_runtime() {
  Extension tests;
  tests.name = "test_ops";
  tests.ops = {{"op_test_node_kind", false, &root_op<&test_node_kind>},
               {"op_test_node_text", false, &root_op<&test_node_text>},
               {"op_test_root_record", false, &root_op<&test_root_record>}};
  std::vector<Extension> extensions;
  extensions.push_back(runtime_syntria());
  extensions.push_back(runtime_fs());
  extensions.push_back(std::move(tests));
  auto runtime = ScriptRuntime::create(std::move(extensions));
  // EXPECT rather than ASSERT, because this helper returns a value. On failure it returns null,
  // and each caller's ASSERT_TRUE then stops the test.
  EXPECT_TRUE(runtime.has_value()) << (runtime ? "" : runtime.error());
  return runtime ? std::move(*runtime) : nullptr;
}

// Failed parses take no root id: the Rust parse gets 0, and the TypeScript one gets 1 after two
// failures. A non-string language name is read as empty text, hence the bare "Unsupported
// language: ". The first failure is an `Error` instance.
TEST(ScriptingParse, RootIdsCountCompletedParsesOnly) {
  auto runtime = make_parse_runtime();
  ASSERT_TRUE(runtime);
  auto result = run_json(*runtime, with_ops(R"js(
    const out = [await ops.op_parse("rust", "fn main() {}")];
    try { await ops.op_parse("Nope", "x"); } catch (e) { out.push(e.constructor.name + ": " + e.message); }
    try { await ops.op_parse(42, "x"); } catch (e) { out.push(e.message); }
    out.push(await ops.op_parse("TypeScript", "let a = 1;"));
    return out;)js"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"([0,"Error: Unsupported language: Nope","Unsupported language: ",1])");
}

// Sorting the two ids removes any dependence on which parse finishes first. The JSON source `7` is
// not a string, so that root's text is empty.
TEST(ScriptingParse, ParsesAndAnswersThroughTheSandboxApi) {
  auto runtime = make_parse_runtime();
  ASSERT_TRUE(runtime);
  // Two parses started together both get an id; the sandbox's root object
  // carries it. A non-string source parses as the empty text.
  auto result = run_json(*runtime, with_ops(R"js(
    const [a, b] = await Promise.all([syntria.parse("python", "x = 1\n"), syntria.parse("json", 7)]);
    const ids = [a._rootId, b._rootId].sort();
    return [ids, ops.op_test_node_kind(a._rootId, 0), ops.op_test_node_text(a._rootId, 0),
            ops.op_test_node_text(b._rootId, 0), ops.op_test_root_record(b._rootId, "!")];)js"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      *result,
      R"([[0,1],"module","x = 1\n","",{"file":"anonymous!","next":1,"named":true,"none":null}])");
}

// An unknown language in a script element rejects the whole Html parse, with the inner error
// appended to the message. No id is taken, so the next parse still gets 0.
TEST(ScriptingParse, InjectedLanguageThatIsUnknownRejectsTheParse) {
  auto runtime = make_parse_runtime();
  ASSERT_TRUE(runtime);
  auto result = run_json(*runtime, with_ops(R"js(
    try { await ops.op_parse("html", "<script lang=\"coffee\">x</script>"); return "parsed"; }
    catch (e) { return [e.message, await ops.op_parse("html", "<p>fine</p>")]; })js"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"(["Unknown injected language 'coffee': Unsupported language: coffee",0])");
}

// The shared steps of synchronous root operations: argument failures first
// and in argument order, then the root lookup, then the operation's own
// failures; every failure can be caught and the runtime goes on.
TEST(ScriptingParse, RootOperationStepsAndFailureOrder) {
  // Number arguments are truncated and wrapped modulo 2^32: 0.9, -0.5, 2n**64n and 4294967296 all
  // become 0, and -1 becomes 4294967295. Strings are refused. Root 1 with node 'b' reports the
  // TypeError rather than the unknown root, which shows that all arguments are checked before the
  // root lookup.
  auto runtime = make_parse_runtime();
  ASSERT_TRUE(runtime);
  struct Row {
    const char* call;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"ops.op_test_node_kind(0, 0)", R"("source_file")"},
      {"ops.op_test_node_kind(0.9, 0n)", R"("source_file")"},
      {"ops.op_test_node_kind(2n**64n, -0.5)", R"("source_file")"},
      {"ops.op_test_node_kind('0', 0)", R"("TypeError: expected u32")"},
      {"ops.op_test_node_kind('a', 'b')", R"("TypeError: expected u32")"},
      {"ops.op_test_node_kind(0)", R"("TypeError: expected u32")"},
      {"ops.op_test_node_kind(1, 'b')", R"("TypeError: expected u32")"},
      {"ops.op_test_node_kind(1, 0)", R"("Error: Invalid root ID")"},
      {"ops.op_test_node_kind(-1, 0)", R"("Error: Invalid root ID")"},
      {"ops.op_test_node_kind(0, -1)", R"("Error: Invalid node ID: 4294967295")"},
      {"ops.op_test_node_kind(0, 4294967296)", R"("source_file")"},
      {"ops.op_test_node_text(0, 77)", R"("Error: Invalid node ID: 77")"},
      {"ops.op_test_root_record(0)", R"({"file":"anonymous","next":1,"named":true,"none":null})"},
      {"ops.op_test_root_record(0, {})",
       R"({"file":"anonymous","next":1,"named":true,"none":null})"},
      {"ops.op_test_root_record(0, '\\ud800x')",
       "{\"file\":\"anonymous\xEF\xBF\xBDx\",\"next\":1,\"named\":true,\"none\":null}"},
  };
  // Each call gets its own try, so a throw records its error and the next row still runs. The
  // outputs therefore line up one to one with the rows.
  std::string body = "await ops.op_parse('rust', 'fn f() {}'); const out = [];\n";
  for (const Row& row : rows) {
    body += std::string("try { out.push(") + row.call +
            "); } catch (e) { out.push(e.constructor.name + ': ' + e.message); }\n";
  }
  body += "return out;";
  auto result = run_json(*runtime, with_ops(body));
  ASSERT_TRUE(result) << result.error();
  // The expected array is joined with bare commas to match the compact JSON that `run_json`
  // returns.
  std::string expected = "[";
  for (size_t i = 0; i < rows.size(); ++i)
    expected += (i ? "," : "") + std::string(rows[i].expected);
  expected += "]";
  EXPECT_EQ(*result, expected);
}

// Root 0 exists only in the first runtime, so the second runtime refuses it: parsed roots belong
// to each runtime's own state.
TEST(ScriptingParse, RootIdsBelongToTheirRuntime) {
  auto first = make_parse_runtime();
  auto second = make_parse_runtime();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(*run_json(*first, with_ops("return ops.op_parse('go', 'package a');")), "0");
  auto result = run_json(
      *second,
      with_ops("try { return ops.op_test_node_kind(0, 0); } catch (e) { return e.message; }"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"("Invalid root ID")");
}

TEST(ScriptingParse, RootIdsWrapAndReplace) {
  auto runtime = make_parse_runtime();
  ASSERT_TRUE(runtime);
  {
    // The hold sits in its own block, so it is released before the script runs.
    OpStateHold hold(runtime->op_state());
    // Starting the counter at the largest u32 makes the three parses get 4294967295, then 0, then
    // 1. Root 0 therefore holds the second source, and three separate roots remain.
    syntria_state_mut(hold)->next_root_id = 4294967295u;
  }
  auto result = run_json(*runtime, with_ops(R"js(
    const a = await ops.op_parse("rust", "fn a() {}");
    const b = await ops.op_parse("rust", "fn b() {}");
    const c = await ops.op_parse("rust", "fn c() {}");
    return [a, b, c, ops.op_test_node_text(0, 0)];)js"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"([4294967295,0,1,"fn b() {}"])");
  OpStateHold hold(runtime->op_state());
  EXPECT_EQ(syntria_state_mut(hold)->roots.size(), 3u);
}

}  // namespace
}  // namespace syntria::scripting

namespace syntria::scripting {
namespace {

// A parse started and left alone: its result is dropped, but its rejection,
// handled by nothing, fails the run although the script's promise fulfils.
TEST(ScriptingParse, UnawaitedParsesAreWaitedFor) {
  // The script here is a plain expression without `with_ops`. The unawaited parse still completes,
  // because its tree is root 0 in the next run. The failing parse's unhandled rejection fails its
  // run with the "Uncaught (in promise)" text, even though the script's value is "done".
  auto runtime = make_parse_runtime();
  ASSERT_TRUE(runtime);
  auto fine = run_json(*runtime, "syntria.parse('rust', 'fn a() {}'); 'done'");
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(*fine, R"("done")");
  EXPECT_EQ(*run_json(*runtime, with_ops("return ops.op_test_node_text(0, 0);")), R"("fn a() {}")");
  auto failed = run_json(*runtime, "syntria.parse('nope', ''); 'done'");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Uncaught (in promise) Error: Unsupported language: nope");
}

}  // namespace
}  // namespace syntria::scripting
