// The edit operations through scripts: replacement edits, the order in which
// a list is applied, overlapping, inverted and out-of-range edits, and the
// decoding failures of malformed lists.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "scripting_support.h"

namespace syntria::scripting {
namespace {

using testing::expect_cases;
using testing::make_runtime;
using testing::run_json;
using testing::with_ops;

// Root 0: JavaScript "f(a, b);", `args` is "(a, b)" starting at byte 1.
// Root 1: "x(\u00e9, b);", whose `b` starts at byte 6 (character 5).
constexpr const char* kPrelude = R"js(
  await ops.op_parse('javascript', 'f(a, b);');
  await ops.op_parse('javascript', 'x(\u00e9, b);');
  const kids = (root, id) => ops.op_node_children(root, id);
  const argsOf = (root) => kids(root, kids(root, kids(root, 0)[0])[0])[1];
  const args = argsOf(0);
  const call = ops.op_node_parent(0, args);
  const [, a, , b] = kids(0, args);
  const args1 = argsOf(1);
  const b1 = kids(1, args1)[3];
  const edit = (start_pos, end_pos, inserted_text) => ({start_pos, end_pos, inserted_text});
  const commit = (edits) => ops.op_node_commit_edits(0, args, edits);
)js";

TEST(ScriptingEdits, ReplaceAndCommit) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  expect_cases(
      *runtime, kPrelude,
      {
          {"ops.op_node_replace(0, a, 'z')", R"({"start_pos":2,"end_pos":3,"inserted_text":"z"})"},
          {"ops.op_node_replace(0, a, 5)", R"({"start_pos":2,"end_pos":3,"inserted_text":""})"},
          {"commit([])", R"j("(a, b)")j"},
          {"commit([ops.op_node_replace(0, args, 'X')])", R"("X")"},
          {"ops.op_node_commit_edits(0, call, [ops.op_node_replace(0, b, 'B'), "
           "ops.op_node_replace(0, a, 'A')])",
           R"j("f(A, B)")j"},
          // Equal starts keep the list's order; only an insertion lets the
          // next edit at its offset through.
          {"commit([edit(2, 2, '1'), edit(2, 2, '2')])", R"j("(12a, b)")j"},
          {"commit([edit(2, 2, 'I'), edit(2, 3, 'R')])", R"j("(IR, b)")j"},
          {"commit([edit(2, 3, 'R'), edit(2, 2, 'I')])", R"j("(R, b)")j"},
          // An edit starting inside the one applied before is dropped whole.
          {"commit([edit(3, 6, 'Y'), edit(2, 5, 'X')])", R"j("(Xb)")j"},
          // An end before the start repeats the text between them.
          {"commit([edit(5, 2, 'X')])", R"j("(a, Xa, b)")j"},
          // Offsets outside the node are clamped to its ends.
          {"commit([edit(0, 100, 'X')])", R"("X")"},
          {"commit([edit(100, 100, 'Z')])", R"("(a, b)Z")"},
          {"commit([edit(4294967295, 0, 'Q')])", R"j("(a, b)Q(a, b)")j"},
          {"commit([edit(2, 3, 'A'), edit(0, 1, 'B')])", R"j("B(A, b)")j"},
          // Offsets as BigInts, clamped numbers, a String object.
          {"commit([edit(2n, 3n, new String('S'))])", R"j("(S, b)")j"},
          {"commit([edit(NaN, -5, 'N'), edit(1e20, 2 ** 40, 'E')])", R"("N(a, b)E")"},
          {"commit([edit(2 ** 32 + 2, 3, 'W')])", R"j("(a, b)W, b)")j"},
          // Offsets count bytes of the whole text.
          {"ops.op_node_replace(1, b1, 'B')", R"({"start_pos":6,"end_pos":7,"inserted_text":"B"})"},
          {"ops.op_node_commit_edits(1, args1, [ops.op_node_replace(1, b1, 'B')])",
           "\"(\xC3\xA9, B)\""},
          // An offset inside a character cuts it; the broken bytes become
          // U+FFFD in the string.
          {"ops.op_node_commit_edits(1, args1, [edit(3, 3, 'Z')])",
           "\"(\xEF\xBF\xBDZ\xEF\xBF\xBD, b)\""},
          // Nothing changes: the text and the ids are those of before.
          {"(commit([edit(2, 3, 'Q')]), [ops.op_node_text(0, args), ops.op_node_text(0, a)])",
           R"j(["(a, b)","a"])j"},
      });
}

TEST(ScriptingEdits, MalformedListsFailBeforeTheRootIsLookedUp) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  expect_cases(
      *runtime, kPrelude,
      {
          {"ops.op_node_commit_edits(9, 0, 'edits')",
           R"("TypeError: invalid type: string, expected array")"},
          {"ops.op_node_commit_edits(0, args)",
           R"("TypeError: invalid type: undefined, expected array")"},
          {"ops.op_node_commit_edits('x', args, 'edits')", R"("TypeError: expected u32")"},
          {"commit([{start_pos: 1, inserted_text: ''}])", R"("TypeError: missing field `end_pos`")"},
          {"commit([{}])", R"("TypeError: missing field `start_pos`")"},
          {"commit([{start_pos: 1, end_pos: undefined, inserted_text: ''}])",
           R"("TypeError: missing field `end_pos`")"},
          {"commit([{end_pos: '2'}])", R"("TypeError: invalid type: string, expected integer")"},
          {"commit([edit(1, 2, 3)])", R"("TypeError: invalid type: number, expected string")"},
          {"commit([edit(null, 2, '')])", R"("TypeError: invalid type: null, expected integer")"},
          {"commit([5])", R"("TypeError: invalid type: number, expected object")"},
          {"commit([edit(1, 1, ''), , edit(1, 1, '')])",
           R"("TypeError: invalid type: undefined, expected object")"},
          {"commit([{get start_pos() { throw new Error('boom'); }, end_pos: 1, inserted_text: ''}])",
           R"("TypeError: failed to read field `start_pos`: Error: boom")"},
          {"commit(new Proxy([edit(1, 1, '')], {get(t, k) { if (k === '0') throw 7; return t[k]; }}))",
           R"("TypeError: invalid type: object, expected array")"},
          {"commit(Object.defineProperty([], '0', {get() { throw 'no'; }}))",
           R"("TypeError: failed to read element 0: no")"},
          {"ops.op_node_commit_edits(9, 0, [])", R"("Error: Invalid root ID")"},
          {"ops.op_node_commit_edits(0, 999, [])", R"("Error: Invalid node ID: 999")"},
          {"ops.op_node_replace(0, 999, 'x')", R"("Error: Invalid node ID: 999")"},
          // The runtime goes on after every failure.
          {"commit([edit(2, 3, 'ok')])", R"j("(ok, b)")j"},
      });
}

// The peak resident memory of the process so far, in KiB.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Only the edits that are applied have their texts copied: a list that
// names one large text many times in edits that are dropped costs no memory
// beyond that text, whatever the list's length.
TEST(ScriptingEdits, DroppedEditsCopyNoText) {
  auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  ASSERT_EQ(*run_json(*runtime, with_ops("globalThis.big = 'x'.repeat(2 ** 26); return 0;")), "0");
  const long before = peak_rss_kib();
  expect_cases(*runtime, kPrelude,
               {
                   {"commit([edit(1, 7, 'R'), ...Array(24).fill(edit(2, 3, big))])", R"("R")"},
                   {"commit([edit(2, 3, big)]).length", std::to_string((1 << 26) + 5).c_str()},
               });
  EXPECT_LT(peak_rss_kib() - before, 512 * 1024);
}

}  // namespace
}  // namespace syntria::scripting
