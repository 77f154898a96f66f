// Black-box tests of parse_with_code: request lines to the built executable
// and the exact answer lines, over small workspaces on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "json/writer.h"

namespace {

namespace fs = std::filesystem;
using cli_support::Outcome;
using cli_support::TempDir;

std::string quoted(const std::string& text) {
  std::string out;
  syntria::json::write_string(text, out);
  return out;
}

struct CodeRequest {
  std::string root;
  std::string code;
  std::vector<std::string> include = {"**/*.js"};
  std::string language = "js";
  std::vector<std::string> ignore = {};
};

std::string request_line(const std::string& id, const CodeRequest& r) {
  auto list = [](const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + quoted(items[i]);
    return out + "]";
  };
  return R"({"id":")" + id + R"(","command":"parse_with_code","workspace_root":)" + quoted(r.root) +
         R"(,"include":)" + list(r.include) + R"(,"ignore":)" + list(r.ignore) +
         R"(,"language":)" + quoted(r.language) + R"(,"typescript_code":)" + quoted(r.code) + "}";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string error_answer(const std::string& id, const std::string& message) {
  return R"({"id":")" + id + R"(","status":"error","message":)" + quoted(message) + "}";
}

std::string success_answer(const std::string& id, const std::vector<std::string>& records) {
  std::string data = "[";
  for (size_t i = 0; i < records.size(); ++i) data += (i ? "," : "") + records[i];
  return R"({"id":")" + id + R"(","status":"success","data":)" + data + "]}";
}

std::string record(const std::string& path, const std::string& sha, const std::string& text,
                   int l1, int c1, int l2, int c2, const std::string& fingerprint,
                   const std::string& language = "js") {
  auto pos = [](int l, int c) {
    return R"({"line":)" + std::to_string(l) + R"(,"column":)" + std::to_string(c) + "}";
  };
  return R"({"file":{"path":)" + quoted(path) + R"(,"sha":")" + sha + R"("},"text":)" +
         quoted(text) + R"(,"range":{"start":)" + pos(l1, c1) + R"(,"end":)" + pos(l2, c2) +
         R"(},"language":)" + quoted(language) + R"(,"fingerprint":)" + quoted(fingerprint) + "}";
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The file every row below searches: src/a.js holding "let x = 1;\n".
// sha256sum of that text; the fingerprint shape of an identifier is the
// SHA-256 of "IDENTIFIER".
const std::string kSha = "4c2e6a8978be608645aa7a4732a66dff996b24a6f5be1703b2fa8a2c1b198baa";
const std::string kDeclaration =
    record("src/a.js", kSha, "let x = 1;", 1, 1, 1, 11,
           "symbol:unknown|shape:c2bd27eb59001a2bd6f59c8bac4a5f874d02b11aef0577428963762df2cbd798");
const std::string kProgram =
    record("src/a.js", kSha, "let x = 1;\n", 1, 1, 2, 1,
           "symbol:unknown|shape:7413629d271a4cc8dc9fa14445c617f6f592eb215ac40c87b0ae383f1011dd0d");
const std::string kIdentifier =
    record("src/a.js", kSha, "x", 1, 5, 1, 6,
           "symbol:x|shape:fdaaf435aeb48d9df0acf01465292faeec12fdad3ecaee4546ae577c0bc762ad");

const std::string kChildren =
    "export default { find(ctx: unknown, root: any) { return root.root().children(); } };";
const std::string kWrapperFailed = "Execution error: Uncaught Error: Module execution failed: ";
const std::string kAt27 = "\n    at <wrapper>:27:15";
const std::string kAt27And29 = kAt27 + "\n    at <wrapper>:29:3";

struct Row {
  std::string code;
  std::string answer;  // the data records joined, or an error message
  bool error = false;
  std::vector<std::string> records = {};
};

// Runs every row as one request of one persistent process and compares the
// answers line by line.
void expect_answers(const std::string& root, const std::vector<Row>& rows,
                    const std::string& cwd = "", int seconds = 30) {
  std::string input;
  for (size_t i = 0; i < rows.size(); ++i) {
    input += request_line(std::to_string(i), CodeRequest{root, rows[i].code}) + "\n";
  }
  Outcome outcome = cli_support::run({"--persistent"}, input, cwd, seconds);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> answers = lines_of(outcome.out);
  ASSERT_EQ(answers.size(), rows.size()) << outcome.out;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string id = std::to_string(i);
    std::string expected = rows[i].error ? error_answer(id, rows[i].answer)
                                         : success_answer(id, rows[i].records);
    EXPECT_EQ(answers[i], expected) << rows[i].code;
  }
}

class ParseWithCode : public ::testing::Test {
 protected:
  void SetUp() override { write(dir_.file("ws/src/a.js"), "let x = 1;\n"); }
  std::string root() const { return dir_.file("ws").string(); }
  TempDir dir_;
};

TEST_F(ParseWithCode, TypeScriptFormsAndDefaultExports) {
  const std::string types = R"ts(
interface Options { deep: boolean }
enum Mode { Children, Root }
namespace Util { export const pick = (xs: any[]) => xs; }
class Finder<T> {
  constructor(private readonly mode: Mode, public options?: Options) {}
  run(root: T & { root(): any }): any[] {
    return this.mode === Mode.Children ? Util.pick(root.root().children()) : [root.root()];
  }
}
function logged(value: any, context: ClassMethodDecoratorContext) { return value; }
class Decorated { @logged static find(ctx: any, root: any) { return new Finder(Mode.Root).run(root); } }
export default Decorated;
)ts";
  expect_answers(root(), {
      {kChildren, "", false, {kDeclaration}},
      {types, "", false, {kProgram}},
      {"export default class { static async find(c: any, r: any) { return [r.root()]; } }", "",
       false, {kProgram}},
      {"export default class Named { static find(c, r) { return r.root().children(); } }", "",
       false, {kDeclaration}},
      {"const m = { find: (c, r) => [r.root(), r.root()] }; export default m;", "", false,
       {kProgram, kProgram}},
      {"export default { find() { return []; } }", "", false, {}},
      // Kind names reach the grammar through the rule searches.
      {"export default { find(c, r) { return r.root().findAllByRule({ rule: { kind: 'identifier' } }); } };",
       "", false, {kIdentifier}},
      // A function is no object with a find function, even one named find.
      {"export default function find() { return []; }",
       kWrapperFailed + "Module must export default object with find function" + kAt27And29, true},
      {"export default async function* () {}",
       kWrapperFailed + "Module must export default object with find function" + kAt27And29, true},
  });
}

TEST_F(ParseWithCode, RefusedModules) {
  expect_answers(root(), {
      {"const x = 1; export { x as default };",
       "Transpilation error: Module must have an export default statement", true},
      {"const find = 1;", "Transpilation error: Module must have an export default statement", true},
      {"export default <div/>;", "Transpilation error: '>' expected. at file:///user_module.ts:1:20",
       true},
      {"import { a } from \"b\"; export default { find() { return a; } };",
       kWrapperFailed + "Cannot use import statement outside a module" + kAt27And29, true},
      {"export const y = 2; export default { find() { return []; } };",
       kWrapperFailed + "Unexpected token 'export'" + kAt27And29, true},
      {"await 1; export default { find() { return []; } };",
       kWrapperFailed + "await is only valid in async functions and the top level bodies of modules" +
           kAt27And29,
       true},
  });
}

// Module code is strict and may not hold what only a function body or
// sloppy code may: each is refused before any run, at its place in the
// module text, also where the emitted text's lines and columns differ.
TEST_F(ParseWithCode, TextsThatAreNoModules) {
  const std::string tail = "\nexport default { find(){ return []; } }";
  auto refused = [](const std::string& text) { return "Transpilation error: " + text; };
  expect_answers(root(), {
      {"return;" + tail, refused("Illegal return statement at file:///user_module.ts:1:1"), true},
      {"break;" + tail, refused("Illegal break statement at file:///user_module.ts:1:1"), true},
      {"with ({}) {}" + tail,
       refused("Strict mode code may not include a with statement at file:///user_module.ts:1:1"), true},
      {"let q = 1;\ndelete q;" + tail,
       refused("Delete of an unqualified identifier in strict mode. at file:///user_module.ts:2:8"), true},
      {"eval = 1;" + tail,
       refused("Unexpected eval or arguments in strict mode at file:///user_module.ts:1:1"), true},
      {"var implements;" + tail,
       refused("Unexpected strict mode reserved word at file:///user_module.ts:1:5"), true},
      {"function f(a, a) {}" + tail,
       refused("Duplicate parameter name not allowed in this context at file:///user_module.ts:1:15"),
       true},
      {"label: label: ;" + tail,
       refused("Label 'label' has already been declared at file:///user_module.ts:1:8"), true},
      // Erased types and lowered TypeScript syntax move the emitted text.
      {"interface A {\n  x: number;\n}\ntype B = A;\n  return;" + tail,
       refused("Illegal return statement at file:///user_module.ts:5:3"), true},
      {"enum E { A }\nfunction g(this: any, x: number) { with (x) {} }" + tail,
       refused("Strict mode code may not include a with statement at file:///user_module.ts:2:36"),
       true},
      // Columns count UTF-16 units, as the compiler's own diagnostics do.
      {"const s = '\u00e9\U0001F600'; return 1;" + tail,
       refused("Illegal return statement at file:///user_module.ts:1:18"), true},
      // The syntax the compiler itself refuses keeps its diagnostic.
      {"let x = ;" + tail, refused("Expression expected. at file:///user_module.ts:1:9"), true},
      // Default exports are checked as they run: several are no duplicate
      // export, and a declaration's name binds only inside it.
      {"export default class {} with ({}) {}" + tail,
       refused("Strict mode code may not include a with statement at file:///user_module.ts:1:25"),
       true},
      {"export default function f() {} let f = 1; export default class { static find(c, r) "
       "{ return [r.root()]; } }",
       "", false, {kProgram}},
      // Strict code that is a module runs as before.
      {"function f(a, b) { return arguments.length; }\n"
       "export default { find(c, r) { return f(1, 2) === 2 ? [r.root()] : []; } };",
       "", false, {kProgram}},
  });
}

TEST_F(ParseWithCode, WrapperAndResultFailures) {
  auto fake = [](const std::string& start, const std::string& end, const std::string& kind) {
    return "export default { find() { return [{ _rootId: 0, _nodeId: 0, range: () => ({ start: "
           "{ index: " + start + " }, end: { index: " + end + " } }), kind: () => " + kind +
           " }]; } };";
  };
  expect_answers(root(), {
      {"export default { find(c, r) { return r.root(); } };",
       kWrapperFailed + "find() must return an array of AstNode objects" + kAt27, true},
      {"export default { find(c, r) { return [r.root(), null]; } };",
       kWrapperFailed + "Element at index 1 is not an object" + kAt27, true},
      {"export default { find() { return [{}]; } };",
       kWrapperFailed + "Element at index 0 is not an AstNode (missing _rootId or _nodeId)" + kAt27,
       true},
      // References are read as offsets and resolved in the file's own parse.
      {fake("4.9", "5", "'identifier'"), "", false, {kIdentifier}},
      {fake("4n", "5n", "new String('identifier')"), "", false, {kIdentifier}},
      {fake("3", "7", "'identifier'"),
       "Execution error: Failed to find node: Node not found for range 3..7 and kind 'identifier'",
       true},
      {fake("NaN", "-1", "'program'"),
       "Execution error: Failed to find node: Node not found for range 0..0 and kind 'program'",
       true},
      {fake("1e300", "Infinity", "'program'"),
       "Execution error: Failed to find node: Node not found for range "
       "18446744073709551615..18446744073709551615 and kind 'program'",
       true},
      {fake("0", "1", "7"),
       "Serialization error: Failed to deserialize result: invalid type: expected a string for "
       "`kind` at nodeRefs[0]",
       true},
      {fake("undefined", "1", "'program'"),
       "Serialization error: Failed to deserialize result: missing field `byte_range_start` at "
       "nodeRefs[0]",
       true},
      // A node of another root resolves by its range and kind.
      {"export default { async find() { const o = await syntria.parse('js', 'let y = 2;'); "
       "return o.root().children(); } };",
       "", false, {record("src/a.js", kSha, "let x = 1;", 1, 1, 1, 11,
                          "symbol:unknown|shape:c2bd27eb59001a2bd6f59c8bac4a5f874d02b11aef0577428963762df2cbd798")}},
  });
}

TEST_F(ParseWithCode, RunFaultsEndTheRequestAndTheServiceGoesOn) {
  expect_answers(root(), {
      {"export default { find() { return new Promise(() => {}); } };",
       "Execution error: Promise is still pending, but the event loop has no work left to settle it",
       true},
      {"export default { find() { Promise.reject(new Error('late')); return []; } };",
       "Execution error: Uncaught (in promise) Error: late\n    at find (<anonymous>:4:45)\n"
       "    at <wrapper>:10:43",
       true},
      {kChildren, "", false, {kDeclaration}},
  });
}

// A script that allocates without end fills the engine heap, or runs out of
// its time first where memory is slow (filling a GiB takes over ten seconds
// on some machines); either way the request answers that error and the
// next one is served.
TEST_F(ParseWithCode, EndlessAllocationAnswersAndTheServiceGoesOn) {
  const std::string input =
      request_line("heap", {root(), "export default { find() { const a = []; "
                                    "for (;;) a.push(new Array(3e7).fill(1.5)); } };"}) +
      "\n" + request_line("next", {root(), kChildren}) + "\n";
  Outcome outcome = cli_support::run({"--persistent"}, input, "", 120);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> answers = lines_of(outcome.out);
  ASSERT_EQ(answers.size(), 2u) << outcome.out;
  EXPECT_THAT(answers[0],
              ::testing::AnyOf(
                  error_answer("heap", "Execution error: Out of memory: the script exceeded the "
                                       "engine heap limit of 1024 MiB"),
                  error_answer("heap", "Execution error: Out of time: the script exceeded its "
                                       "time budget of 10000 ms")));
  EXPECT_EQ(answers[1], success_answer("next", {kDeclaration}));
}

// Scripts that would never end, return arrays by their length, or throw
// values that are no errors: each request answers, and so does the request
// after it. Loops of every kind end at the budget in the in-process tests,
// under a small one; here one row waits for the service's own.
TEST_F(ParseWithCode, ScriptCasesAnswerAndTheNextRequestToo) {
  const std::string ws = root();
  auto module = [](const std::string& body) {
    return "export default { async find(c: any, r: any) { " + body + " } };";
  };
  const std::string program = kProgram;
  const std::vector<Row> rows = {
      {module("const ia = new Int32Array(new SharedArrayBuffer(16)); Atomics.wait(ia, 0, 0); "
              "return [];"),
       "Execution error: Out of time: the script exceeded its time budget of 10000 ms", true},
      {module("const a = []; a.length = 2 ** 32 - 1; return a;"), "", false},
      // Defined elements in index order, however far apart.
      {module("const a: any[] = []; a[2 ** 32 - 2] = r.root(); a[7] = r.root().children()[0]; "
              "a.extra = 1; return a;"),
       "", false, {kDeclaration, program}},
      {module("const a = new Array(2 ** 32 - 1); a[3] = 'no node'; return a;"),
       kWrapperFailed + "Element at index 3 is not an object" + kAt27, true},
      {module("throw 1;"), kWrapperFailed + "Uncaught 1" + kAt27, true},
      {module("throw Symbol('s');"), kWrapperFailed + "Uncaught Symbol(s)" + kAt27, true},
      {module("return Promise.reject({ code: 42 });"), kWrapperFailed + "Uncaught #<Object>" + kAt27,
       true},
      {module("throw null;"), kWrapperFailed + "Uncaught null" + kAt27, true},
      {module("throw 'text';"), kWrapperFailed + "Uncaught text" + kAt27, true},
      {module("throw undefined;"), kWrapperFailed + "Uncaught undefined" + kAt27, true},
      // Values with a message show it, as before.
      {module("throw new TypeError('boom');"), kWrapperFailed + "boom" + kAt27, true},
      {module("throw { message: 'plain' };"), kWrapperFailed + "plain" + kAt27, true},
      {"throw new Error('top');\nexport default { find() { return []; } };",
       kWrapperFailed + "top" + kAt27And29, true},
  };
  std::string input;
  for (size_t i = 0; i < rows.size(); ++i) {
    input += request_line(std::to_string(i), CodeRequest{ws, rows[i].code}) + "\n";
    input += request_line("next" + std::to_string(i), CodeRequest{ws, kChildren}) + "\n";
  }
  Outcome outcome = cli_support::run({"--persistent"}, input, "", 120);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> answers = lines_of(outcome.out);
  ASSERT_EQ(answers.size(), 2 * rows.size()) << outcome.out;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string id = std::to_string(i);
    std::string expected = rows[i].error ? error_answer(id, rows[i].answer)
                                         : success_answer(id, rows[i].records);
    EXPECT_EQ(answers[2 * i], expected) << rows[i].code;
    EXPECT_EQ(answers[2 * i + 1], success_answer("next" + id, {kDeclaration})) << rows[i].code;
  }
}

TEST_F(ParseWithCode, ReadFileStaysInsideTheWorkspace) {
  write(dir_.file("outside.txt"), "secret");
  write(dir_.file("ws/inside.txt"), "ok");
  fs::create_symlink(dir_.file("outside.txt"), dir_.file("ws/link.txt"));
  auto reading = [](const std::string& path) {
    return "export default { async find() { const t = await runtime.readFile(" + quoted(path) +
           "); throw new Error('read ' + t); } };";
  };
  const std::string outside = dir_.file("outside.txt").string();
  const std::string failed = kWrapperFailed + "Path validation failed: ";
  expect_answers(root(), {
      {reading("inside.txt"), kWrapperFailed + "read ok" + kAt27, true},
      {reading(dir_.file("ws/inside.txt").string()), kWrapperFailed + "read ok" + kAt27, true},
      {reading("../outside.txt"), failed + "Path is outside workspace: ../outside.txt" + kAt27, true},
      {reading(outside), failed + "Path is outside workspace: " + outside + kAt27, true},
      {reading("link.txt"), failed + "Path is outside workspace: link.txt" + kAt27, true},
      {reading("missing.txt"),
       failed + "Invalid path: Path does not exist: missing.txt" + kAt27, true},
  });
}

TEST_F(ParseWithCode, WorkspaceRootsAndPaths) {
  // The module shows the context it was given.
  const std::string show =
      "export default { find(ctx) { throw new Error(ctx.workspacePath + '|' + ctx.filePath); } };";
  const std::string ws = root();
  expect_answers(ws, {{show, kWrapperFailed + ws + "|src/a.js" + kAt27, true}});
  expect_answers("ws", {{show, kWrapperFailed + "ws|src/a.js" + kAt27, true},
                        {kChildren, "", false, {kDeclaration}}},
                 dir_.file("").string());
  expect_answers(".", {{show, kWrapperFailed + ".|src/a.js" + kAt27, true}}, ws);
}

TEST_F(ParseWithCode, RequestFailuresInOrder) {
  write(dir_.file("ws/bad.js"), "let s = '\xff';\n");
  const std::string ws = root();
  std::string input =
      request_line("lang", {ws, kChildren, {"**/*.js"}, "klingon"}) + "\n" +
      request_line("glob", {ws, kChildren, {"a/[b"}}) + "\n" +
      request_line("utf8", {ws, kChildren, {"bad.js"}}) + "\n" +
      // A module that fails on any file: no file, no run.
      request_line("none", {ws, "export default 1", {"*.py"}}) + "\n" +
      request_line("root", {ws, "export default 1", {}}) + "\n" +
      // Several files; the one failing file fails the whole request.
      request_line("third", {ws, "export default { find(c, r) { if (c.filePath === 'src/a.js') "
                                 "throw new Error('no'); return r.root().children(); } };",
                             {"**/*.js"}, "js", {"bad.js"}}) + "\n";
  write(dir_.file("ws/b.js"), "b;\n");
  write(dir_.file("ws/c.js"), "c;\n");
  // Every file gets a runtime of its own: nothing a run leaves behind is seen
  // by the next, however many files there are (runtimes built one after the
  // other in an isolate included).
  for (int i = 0; i < 20; ++i) write(dir_.file("ws/many/m" + std::to_string(i) + ".js"), "m;\n");
  input += request_line("fresh", {ws, "export default { find(c, r) { if (globalThis.seen || "
                                      "[].mark || ({}).p) throw new Error('shared'); "
                                      "globalThis.seen = 1; Array.prototype.mark = 1; "
                                      "Object.prototype.p = 1; return []; } };",
                                  {"**/*.js"}, "js", {"bad.js"}}) + "\n";
  Outcome outcome = cli_support::run({"--persistent"}, input);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(lines_of(outcome.out),
            (std::vector<std::string>{
                error_answer("lang", "Unsupported language: klingon"),
                error_answer("glob", "Failed to build globs"),
                error_answer("utf8", "Failed to read file"),
                success_answer("none", {}),
                success_answer("root", {}),
                error_answer("third", kWrapperFailed + "no" + kAt27),
                success_answer("fresh", {}),
            }));
}

TEST_F(ParseWithCode, ColumnsCountCharactersOnLongLines) {
  // A line of 1211 bytes after a CRLF, holding a lone CR and 2-, 3- and
  // 4-byte characters: the identifier d is its 607th character.
  std::string line = "ab\rc=";
  for (int i = 0; i < 100; ++i) line += "'\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80'+";
  write(dir_.file("ws/src/long.js"), "\xC3\xA9;\r\n" + line + "\xF0\x9F\x98\x80+d;\n");
  expect_answers(root(), {
      {"export default { find(c, r) { return r.root().findAllByRule({ rule: { regex: '^d$' } }); } };",
       "", false,
       {record("src/long.js", "b11876d2f035b88a423671f0bb3567a7d8c9acb24c3690f04c6af7ee536bc3b9", "d", 2,
               608, 2, 609,
               "symbol:unknown|shape:fdaaf435aeb48d9df0acf01465292faeec12fdad3ecaee4546ae577c0bc762ad")}},
  });
}

// Records of several files, answered whole after the last file has run, in
// single mode without `id` and in line mode with one; the files may come in
// either order.
TEST_F(ParseWithCode, ManyFilesWithAndWithoutId) {
  write(dir_.file("ws/src/b.js"), "let x = 1;\n");
  const std::string b = record(
      "src/b.js", kSha, "let x = 1;", 1, 1, 1, 11,
      "symbol:unknown|shape:c2bd27eb59001a2bd6f59c8bac4a5f874d02b11aef0577428963762df2cbd798");
  const std::string request = request_line("m", {root(), kChildren});
  auto either = [&](const std::string& opening) {
    return std::vector<std::string>{opening + "[" + kDeclaration + "," + b + "]}",
                                    opening + "[" + b + "," + kDeclaration + "]}"};
  };
  // The request without its id entry.
  std::string no_id = request;
  no_id.erase(1, std::string(R"("id":"m",)").size());
  Outcome single = cli_support::run({}, no_id);
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.err, "");
  EXPECT_THAT(either(R"({"status":"success","data":)"), ::testing::Contains(single.out));
  Outcome line = cli_support::run({"--persistent"}, request + "\n" + request + "\n");
  EXPECT_EQ(line.status, 0);
  std::vector<std::string> answers = lines_of(line.out);
  ASSERT_EQ(answers.size(), 2u) << line.out;
  for (const std::string& answer : answers) {
    EXPECT_THAT(either(R"({"id":"m","status":"success","data":)"), ::testing::Contains(answer));
  }
}

// Files of one directory that the runs of a search take several at once. A
// directory of this few entries is walked in its listing order, the same in
// every request, so a first request shows the walk order to the others.
class ParseWithCodeAtOnce : public ::testing::Test {
 protected:
  static constexpr int kFiles = 12;

  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) {
      std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      write(dir_.file("ws/f" + n + ".js"), "let v" + n + " = " + n + ";\nf(v" + n + ");\n");
    }
  }
  std::string root() const { return dir_.file("ws").string(); }

  // The files in walk order: a directory of this few entries is walked by
  // one walker thread in the order the file system lists it, which a search
  // of each file's root shows as well.
  std::vector<std::string> walk_order() {
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
      listed.push_back(entry.path().filename().string());
    }
    std::string answer = ask({request_line("order", {root(), kRootOnly})}).at(0);
    std::vector<std::string> files;
    for (size_t at = 0; (at = answer.find(R"("path":")", at)) != std::string::npos;) {
      at += 8;
      files.push_back(answer.substr(at, answer.find('"', at) - at));
    }
    EXPECT_EQ(listed.size(), size_t{kFiles});
    EXPECT_EQ(files, listed) << answer;
    return listed;
  }

  // The answers of one persistent process to `requests`, in order.
  std::vector<std::string> ask(const std::vector<std::string>& requests, int seconds = 120) {
    std::string input;
    for (const std::string& r : requests) input += r + "\n";
    Outcome outcome = cli_support::run({"--persistent"}, input, "", seconds);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    return lines_of(outcome.out);
  }

  // Checks that `answer` (the search of every file) holds exactly the
  // records that searches of each file alone give, file by file in walk
  // order.
  void expect_as_one_at_a_time(const std::string& code, const std::string& answer) {
    std::vector<std::string> order = walk_order();
    std::vector<std::string> requests;
    for (int i = 0; i < kFiles; ++i) {
      std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      requests.push_back(request_line(n, {root(), code, {"f" + n + ".js"}}));
    }
    std::vector<std::string> alone = ask(requests);
    ASSERT_EQ(alone.size(), size_t{kFiles});
    auto data = [](const std::string& line) {
      size_t from = line.find(R"("data":[)");
      if (from == std::string::npos || line.size() < from + 10) return std::string("?") + line;
      return line.substr(from + 8, line.size() - from - 10);
    };
    std::vector<std::string> chunks;
    for (const std::string& line : alone) {
      chunks.push_back(data(line));
      ASSERT_FALSE(chunks.back().empty()) << line;
    }
    std::string rest = data(answer);
    std::vector<bool> seen(chunks.size(), false);
    std::vector<std::string> files;  // whose records come, in turn
    while (!rest.empty()) {
      size_t found = chunks.size();
      for (size_t i = 0; i < chunks.size(); ++i) {
        if (!seen[i] && rest.compare(0, chunks[i].size(), chunks[i]) == 0) found = i;
      }
      ASSERT_LT(found, chunks.size()) << "no file's records begin " << rest.substr(0, 200);
      seen[found] = true;
      std::string n = (found < 10 ? "0" : "") + std::to_string(found);
      files.push_back("f" + n + ".js");
      rest.erase(0, chunks[found].size());
      if (!rest.empty() && rest[0] == ',') rest.erase(0, 1);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kFiles);
    ASSERT_EQ(files.size(), order.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i], order[i]) << "place " << i;
    }
  }

  static inline const std::string kRootOnly = "export default { find(c, r) { return [r.root()]; } };";
  TempDir dir_;
};

// Spins for `ms` milliseconds of script time.
const std::string kSpin =
    "const spin = (ms) => { const end = Date.now() + ms; while (Date.now() < end) {} };\n";

TEST_F(ParseWithCodeAtOnce, RecordsAsOneFileAfterTheOther) {
  // Runs end in an order of their own: files named later spin less, and
  // every run reads files of the others on the way.
  const std::string code = kSpin +
      "export default { async find(c, r) {\n"
      "  const n = Number(c.filePath.slice(1, 3));\n"
      "  spin((12 - n) * 15);\n"
      "  const texts = await Promise.all(['f00.js', 'f05.js', c.filePath].map(runtime.readFile));\n"
      "  if (!texts[2].startsWith('let v')) throw new Error('read ' + texts[2]);\n"
      "  return n % 2 ? r.root().findAllByRule({ rule: { kind: 'identifier' } }) :\n"
      "                 [...r.root().children(), r.root()];\n"
      "} };";
  std::vector<std::string> answers = ask({request_line("all", {root(), code})});
  ASSERT_EQ(answers.size(), 1u);
  expect_as_one_at_a_time(code, answers[0]);
}

TEST_F(ParseWithCodeAtOnce, FirstFailingFileInWalkOrderAnswers) {
  std::vector<std::string> order = walk_order();
  ASSERT_EQ(order.size(), size_t{kFiles});
  std::string list = "[";
  for (const std::string& f : order) list += (list.size() > 1 ? "," : "") + quoted(f);
  list += "]";
  // `body` sees `at`, the file's place in walk order.
  auto module = [&](const std::string& body) {
    return kSpin + "const order = " + list + ";\nexport default { async find(c, r) {\n"
           "  const at = order.indexOf(c.filePath);\n" + body + "\n  return [];\n} };";
  };
  auto failed = [&](int at) { return kWrapperFailed + "no " + order[at] + kAt27; };
  struct Case {
    const char* name;
    std::string body;
    int answer;  // the place of the failing file that answers
  };
  const std::vector<Case> cases = {
      {"every file fails, later ones sooner",
       "spin((12 - at) * 20); throw new Error('no ' + c.filePath);", 0},
      {"a middle file fails late, later ones at once",
       "if (at === 4) { spin(300); throw new Error('no ' + c.filePath); }\n"
       "  if (at > 4) throw new Error('no ' + c.filePath);", 4},
      {"later files never end: a loop, a promise with work always pending",
       "if (at === 2) { spin(200); throw new Error('no ' + c.filePath); }\n"
       "  if (at === 3) for (;;) {}\n"
       "  if (at > 3) for (;;) await runtime.readFile(c.filePath);", 2},
      {"later files exhaust the heap",
       "if (at === 1) { spin(200); throw new Error('no ' + c.filePath); }\n"
       "  if (at > 1) { const a = []; for (;;) a.push(new Array(1e6).fill(1.5)); }", 1},
  };
  std::vector<std::string> requests;
  for (const Case& c : cases) requests.push_back(request_line(c.name, {root(), module(c.body)}));
  // The service goes on after each.
  requests.push_back(request_line("after", {root(), kRootOnly}));
  std::vector<std::string> answers = ask(requests, 300);
  ASSERT_EQ(answers.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i], error_answer(cases[i].name, failed(cases[i].answer))) << cases[i].name;
  }
  EXPECT_NE(answers.back().find(R"("status":"success")"), std::string::npos) << answers.back();
}

// A file that cannot be read fails the request in its place in walk order,
// as a script failure does: the first failing file answers, whichever way
// it fails, however soon a later one fails.
TEST_F(ParseWithCodeAtOnce, ReadFailuresTakeTheirPlaceInWalkOrder) {
  std::vector<std::string> order = walk_order();
  ASSERT_EQ(order.size(), size_t{kFiles});
  std::string list = "[";
  for (const std::string& f : order) list += (list.size() > 1 ? "," : "") + quoted(f);
  list += "]";
  auto module = [&](const std::string& body) {
    return kSpin + "const order = " + list + ";\nexport default { async find(c, r) {\n"
           "  const at = order.indexOf(c.filePath);\n" + body + "\n  return [];\n} };";
  };
  const std::string read_failed = error_answer("case", "Failed to read file");
  struct Case {
    const char* name;
    int unreadable;  // the place of the file that cannot be read
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"an earlier file's script fails late", 5,
       "if (at === 2) { spin(300); throw new Error('no ' + c.filePath); }",
       error_answer("case", kWrapperFailed + "no " + order[2] + kAt27)},
      {"an earlier file's script fails at once", 5,
       "if (at === 0) throw new Error('no ' + c.filePath);",
       error_answer("case", kWrapperFailed + "no " + order[0] + kAt27)},
      {"later files fail at once", 2, "spin(at === 0 ? 300 : 0); if (at > 2) throw new Error('no');",
       read_failed},
      {"later files never end", 1, "if (at > 1) for (;;) {}", read_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_.file("ws/" + order[c.unreadable]);
    std::ifstream in(file, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    write(file, "let s = '\xff';\n");
    std::vector<std::string> answers =
        ask({request_line("case", {root(), module(c.body)}), request_line("after", {root(), kRootOnly,
                                                                                 {order[0]}})});
    write(file, kept);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], c.answer);
    EXPECT_NE(answers[1].find(R"("status":"success")"), std::string::npos) << answers[1];
  }
}

TEST_F(ParseWithCodeAtOnce, EarlierEndlessFileKeepsTheRequestWaiting) {
  std::vector<std::string> order = walk_order();
  ASSERT_EQ(order.size(), size_t{kFiles});
  // The first file never ends; the second fails at once. One file after the
  // other, the request waits on the first for ever; so it must here.
  const std::string code = "export default { find(c) { if (c.filePath === " + (quoted)(order[0]) +
                           ") for (;;) {} if (c.filePath === " + (quoted)(order[1]) +
                           ") throw new Error('no'); return []; } };";
  Outcome outcome = cli_support::run(
      {"--persistent"}, request_line("wait", {root(), code}) + "\n", "", /*seconds=*/3);
  EXPECT_EQ(outcome.status, -1) << "the process ended instead of waiting";
  EXPECT_EQ(outcome.out, "");
}

TEST_F(ParseWithCodeAtOnce, HeapLimitHoldsForTheWholeSearch) {
  // A run that needs several times a thread's part of the limit, but less
  // than the whole, answers as it does alone: its heap and its buffers.
  const std::string heap =
      "export default { find(c, r) { const a = []; for (let i = 0; i < 24; i++) "
      "a.push(new Array(1e6).fill(i)); return a.length === 24 ? r.root().children() : []; } };";
  const std::string buffer =
      "export default { find(c, r) { try { new ArrayBuffer(400 * 2 ** 20); } catch { return []; } "
      "return [r.root()]; } };";
  const std::string exhaust =
      "export default { find() { const a = []; for (;;) a.push(new Array(1e6).fill(1.5)); } };";
  std::vector<std::string> answers =
      ask({request_line("heap", {root(), heap}), request_line("buffer", {root(), buffer}),
           request_line("exhaust", {root(), exhaust}), request_line("after", {root(), kRootOnly})},
          300);
  ASSERT_EQ(answers.size(), 4u);
  expect_as_one_at_a_time(heap, answers[0]);
  expect_as_one_at_a_time(buffer, answers[1]);
  // Filling the whole heap may take longer than a run's time budget where
  // memory is slow; either way that run's error answers.
  EXPECT_THAT(answers[2],
              ::testing::AnyOf(
                  error_answer("exhaust", "Execution error: Out of memory: the script exceeded "
                                          "the engine heap limit of 1024 MiB"),
                  error_answer("exhaust", "Execution error: Out of time: the script exceeded its "
                                          "time budget of 10000 ms")));
  EXPECT_NE(answers[3].find(R"("status":"success")"), std::string::npos) << answers[3];
}

TEST_F(ParseWithCodeAtOnce, SearchesAfterFaultsAnswerAsTheFirst) {
  // A search leaves the isolates of its threads for the next; searches that
  // end runs, exhaust the heap or refuse buffers, and searches that split
  // the heap limit otherwise, come between. Each clean search answers as
  // the first did, every run in globals of its own.
  const std::string clean =
      "export default { find(c, r) { if (globalThis.mark) throw new Error('seen ' + "
      "globalThis.mark); globalThis.mark = c.filePath; return [r.root(), ...r.root().children()]; } };";
  std::vector<std::string> order = walk_order();
  ASSERT_EQ(order.size(), size_t{kFiles});
  // The first file in walk order fails late; the later ones do not end.
  auto fail_then = [&](const std::string& later) {
    return kSpin + "export default { async find(c, r) {\n"
           "  if (c.filePath === " + (quoted)(order[0]) + ") { spin(200); throw new Error('no ' + "
           "c.filePath); }\n" + later + "\n} };";
  };
  const std::vector<std::pair<std::string, std::string>> between = {
      {"loop", fail_then("for (;;) {}")},
      {"pending", fail_then("for (;;) await runtime.readFile(c.filePath);")},
      {"exhaust", fail_then("const a = []; for (;;) a.push(new Array(1e6).fill(1.5));")},
      {"buffer", "export default { find(c, r) { try { new ArrayBuffer(400 * 2 ** 20); } catch { "
                 "return []; } return [r.root()]; } };"},
  };
  std::vector<std::string> requests = {request_line("clean", {root(), clean})};
  for (const auto& [name, code] : between) {
    requests.push_back(request_line(name, {root(), code}));
    requests.push_back(request_line("clean", {root(), clean}));
  }
  // One file: its isolate has the whole limit.
  requests.push_back(request_line("one", {root(), clean, {"f03.js"}}));
  requests.push_back(request_line("clean", {root(), clean}));
  std::vector<std::string> answers = ask(requests, 300);
  ASSERT_EQ(answers.size(), requests.size());
  ASSERT_NE(answers[0].find(R"("status":"success")"), std::string::npos) << answers[0];
  for (size_t i = 2; i < answers.size(); i += 2) EXPECT_EQ(answers[i], answers[0]) << "request " << i;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(answers[1 + 2 * i],
              error_answer(between[i].first, kWrapperFailed + "no " + order[0] + kAt27));
  }
  EXPECT_NE(answers[7].find(R"("status":"success")"), std::string::npos) << answers[7];
  EXPECT_NE(answers[9].find(R"("status":"success")"), std::string::npos) << answers[9];
  expect_as_one_at_a_time(clean, answers[0]);
}

// Rule searches whose work runs far past what the file's text warrants,
// each answered with the error of a run past its work budget (the budget of
// the service, not one lowered for the test), and the request after each
// answered as usual: replace transforms that each double the captured
// text, and the same chain through findByRule.
TEST_F(ParseWithCode, SearchesPastTheWorkBudgetFailTheRun) {
  std::string doubling = "{T0: {replace: {source: '$B', replace: '1', by: '11'}}";
  for (int i = 1; i < 30; ++i) {
    doubling += ", T" + std::to_string(i) + ": {replace: {source: '$T" + std::to_string(i - 1) +
                "', replace: '1', by: '11'}}";
  }
  doubling += "}";
  auto search = [&](const std::string& op) {
    return "export default { find(c: unknown, r: any) { const found = r.root()." + op +
           "({rule: {pattern: 'let $A = $B;'}, transform: " + doubling +
           "}); return found ? [found].flat() : []; } };";
  };
  const std::string past = kWrapperFailed + "Work budget exceeded by the searches over this file" + kAt27;
  expect_answers(root(), {
                             {search("findAllByRule"), past, true},
                             {kChildren, "", false, {kDeclaration}},
                             {search("findByRule"), past, true},
                             {kChildren, "", false, {kDeclaration}},
                         });
}

}  // namespace
