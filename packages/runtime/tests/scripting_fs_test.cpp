// The workspace file extension: path checks against the sandbox root and
// op_read_file through scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "scripting_support.h"

namespace syntria::scripting {
namespace {

namespace fs = std::filesystem;

// T/ws is the workspace; T/ws2 shares its prefix; T/outside.txt and
// T/elsewhere lie outside.
class ScriptingFsWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = dir_.path();
    root_ = top_ / "ws";
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "dir");
    fs::create_directories(top_ / "ws2");
    fs::create_directories(top_ / "elsewhere");
    write(root_ / "src/a.ts", "let a = 1;\n");
    write(root_ / "bad.bin", "ok\xff\xfe");
    write(top_ / "ws2/a", "sibling");
    write(top_ / "outside.txt", "secret");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(top_ / "outside.txt", root_ / "link_out");
    fs::create_symlink("src/a.ts", root_ / "link_in");
    fs::create_symlink(top_ / "ws2", root_ / "link_dir_out");
    fs::create_symlink(root_ / "src/a.ts", top_ / "elsewhere/into_ws");
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  testing::TempDir dir_;
  fs::path top_;
  fs::path root_;
};

// Each row is checked against the root as the service keeps it and the same
// root with a trailing separator, which changes no answer.
TEST_F(ScriptingFsWorkspace, ValidatePathTable) {
  const std::string a = (root_ / "src/a.ts").string();
  struct Row {
    std::string path;
    std::string expected;  // the canonical path, or the error's display text
  };
  const std::vector<Row> rows = {
      {"src/a.ts", a},
      {a, a},
      {"./src/../src/a.ts", a},
      {"", root_.string()},
      {"link_in", a},
      {(top_ / "elsewhere/into_ws").string(), a},
      {"../outside.txt", "Path is outside workspace: ../outside.txt"},
      {(top_ / "outside.txt").string(),
       "Path is outside workspace: " + (top_ / "outside.txt").string()},
      {"link_out", "Path is outside workspace: link_out"},
      {"link_dir_out/a", "Path is outside workspace: link_dir_out/a"},
      {(top_ / "ws2/a").string(), "Path is outside workspace: " + (top_ / "ws2/a").string()},
      {"../ws2/a", "Path is outside workspace: ../ws2/a"},
      {"..", "Path is outside workspace: .."},
      {"/", "Path is outside workspace: /"},
      {"missing.txt", "Invalid path: Path does not exist: missing.txt"},
      {"../nowhere", "Invalid path: Path does not exist: ../nowhere"},
      {"src/a.ts/x", "IO error: Not a directory (os error 20)"},
      {std::string("src\0/../../outside.txt", 22),
       "IO error: file name contained an unexpected NUL byte"},
  };
  for (const fs::path& root : {root_, root_ / ""}) {
    WorkspaceSandbox sandbox{root};
    for (const Row& row : rows) {
      auto checked = validate_path(sandbox, row.path);
      std::string got = checked ? checked->string() : sandbox_error_text(checked.error());
      EXPECT_EQ(got, row.expected) << "root " << root << ", path " << row.path;
    }
  }
}

TEST_F(ScriptingFsWorkspace, ReadFileThroughScripts) {
  auto runtime = testing::make_runtime(root_);
  ASSERT_TRUE(runtime);
  struct Row {
    std::string argument;  // a JavaScript expression
    std::string expected;  // the text, or the rejection's message
  };
  const std::vector<Row> rows = {
      {"'src/a.ts'", "let a = 1;\n"},
      {"'" + (root_ / "link_in").string() + "'", "let a = 1;\n"},
      {"'bad.bin'", "Failed to read file: stream did not contain valid UTF-8"},
      {"'dir'", "Failed to read file: Is a directory (os error 21)"},
      {"''", "Failed to read file: Is a directory (os error 21)"},
      {"42", "Failed to read file: Is a directory (os error 21)"},
      {"'fifo'", "Failed to read file: not a regular file"},
      {"'missing.txt'", "Path validation failed: Invalid path: Path does not exist: missing.txt"},
      {"'../outside.txt'", "Path validation failed: Path is outside workspace: ../outside.txt"},
      {"'link_out'", "Path validation failed: Path is outside workspace: link_out"},
      {"'src/a.ts/x'", "Path validation failed: IO error: Not a directory (os error 20)"},
  };
  std::string script = "(async () => { const out = [];\n";
  for (const Row& row : rows) {
    script += "try { out.push(await runtime.readFile(" + row.argument +
              ")); } catch (e) { out.push(e.constructor.name + ': ' + e.message); }\n";
  }
  script += "return out; })()";
  auto result = testing::run_json(*runtime, script);
  ASSERT_TRUE(result) << result.error();
  v8::Isolate* isolate = runtime->isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handle_scope(isolate);
  v8::Context::Scope context_scope(runtime->context());
  std::string expected = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    bool ok = rows[i].expected.rfind("Failed", 0) != 0 && rows[i].expected.rfind("Path", 0) != 0;
    std::string text = ok ? rows[i].expected : "Error: " + rows[i].expected;
    auto quoted =
        v8::JSON::Stringify(runtime->context(), *make_string(isolate, text)).ToLocalChecked();
    expected += (i ? "," : "") + read_string_arg(isolate, quoted);
  }
  expected += "]";
  EXPECT_EQ(*result, expected);
}

// A failed check rejects before any work is queued; a read waits for the
// pool. Reads started together all settle.
TEST_F(ScriptingFsWorkspace, CheckFailuresRejectAtOnceAndReadsMayOverlap) {
  auto runtime = testing::make_runtime(root_);
  ASSERT_TRUE(runtime);
  auto result = testing::run_json(*runtime, R"js((async () => {
    const ops = await import("ext:core/ops");
    let state = "pending";
    ops.op_read_file("missing.txt").catch(() => { state = "rejected"; });
    await null;
    const texts = await Promise.all([runtime.readFile("src/a.ts"), runtime.readFile("link_in")]);
    return [state, ...texts];
  })())js");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"(["rejected","let a = 1;\n","let a = 1;\n"])");
}

TEST_F(ScriptingFsWorkspace, NoSandboxInTheState) {
  auto runtime = testing::make_runtime();
  ASSERT_TRUE(runtime);
  auto result = testing::run_json(
      *runtime, "runtime.readFile('src/a.ts').then(() => 'read', (e) => e.message)");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"("WorkspaceSandbox is not initialized in the operation state")");
}

// A symbolic link swapped in after the check, at the last component or
// in the middle of the path, is not followed by the read.
TEST_F(ScriptingFsWorkspace, ReadDoesNotFollowSwappedLinks) {
  auto direct = read_workspace_file(root_ / "src/a.ts");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, "let a = 1;\n");
  for (const fs::path& path : {root_ / "link_out", root_ / "link_dir_out/a"}) {
    auto read = read_workspace_file(path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error(), "Too many levels of symbolic links (os error 40)") << path;
  }
}

// One buffer read into again and again holds each file's bytes and nothing
// of a longer file read before, whatever its size or capacity.
TEST_F(ScriptingFsWorkspace, ReadsIntoAReusedBuffer) {
  write(root_ / "big", std::string(200000, 'x'));
  write(root_ / "empty", "");
  std::string bytes = "held before";
  for (const char* name : {"big", "src/a.ts", "empty", "bad.bin", "big", "empty"}) {
    ASSERT_TRUE(read_workspace_bytes(root_ / name, bytes)) << name;
    std::ifstream file(root_ / name, std::ios::binary);
    EXPECT_EQ(bytes, std::string(std::istreambuf_iterator<char>(file), {})) << name;
  }
  EXPECT_FALSE(read_workspace_bytes(root_ / "link_out", bytes));
  EXPECT_FALSE(read_workspace_bytes(root_ / "fifo", bytes));
}

}  // namespace
}  // namespace syntria::scripting
