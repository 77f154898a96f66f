// Helpers of the scripting tests: run a classic script in a runtime and read
// its settled result as JSON text or as texts, tables of script cases, and a
// temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/scripting/extensions/fs.h"
#include "runtime/scripting/extensions/parse.h"
#include "runtime/scripting/runtime.h"

namespace syntria::scripting::testing {

// Executes `source` as a classic script named "<test>", resolves its
// completion value and gives `read(isolate, context, value)` of the result
// inside the runtime's scopes, or the host's error text.
template <class T, class Read>
Expected<T, std::string> run_settled(ScriptRuntime& runtime, const std::string& source, Read read) {
  auto value = runtime.execute_script("<test>", source);
  if (!value) return unexpected(value.error());
  auto settled = runtime.resolve(*value);
  if (!settled) return unexpected(settled.error());
  v8::Isolate* isolate = runtime.isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Context> context = runtime.context();
  v8::Context::Scope context_scope(context);
  return read(isolate, context, settled->get(isolate));
}

// JSON.stringify of the settled result ("undefined" for undefined).
inline Expected<std::string, std::string> run_json(ScriptRuntime& runtime,
                                                   const std::string& source) {
  return run_settled<std::string>(
      runtime, source,
      [](v8::Isolate* isolate, v8::Local<v8::Context> context,
         v8::Local<v8::Value> result) -> Expected<std::string, std::string> {
        v8::Local<v8::String> json;
        if (result->IsUndefined()) return std::string("undefined");
        if (!v8::JSON::Stringify(context, result).ToLocal(&json))
          return unexpected(std::string("not JSON"));
        return read_string_arg(isolate, json);
      });
}

// The elements of the array the result settles to, each read as text.
inline Expected<std::vector<std::string>, std::string> run_strings(ScriptRuntime& runtime,
                                                                   const std::string& source) {
  return run_settled<std::vector<std::string>>(
      runtime, source,
      [](v8::Isolate* isolate, v8::Local<v8::Context> context,
         v8::Local<v8::Value> result) -> Expected<std::vector<std::string>, std::string> {
        if (!result->IsArray()) return unexpected(std::string("not an array"));
        v8::Local<v8::Array> array = result.As<v8::Array>();
        std::vector<std::string> out;
        for (uint32_t i = 0; i < array->Length(); ++i) {
          v8::Local<v8::Value> element;
          if (!array->Get(context, i).ToLocal(&element))
            return unexpected(std::string("no element"));
          out.push_back(read_string_arg(isolate, element));
        }
        return out;
      });
}

// Wraps `body` in an async function that has the operations as `ops`.
inline std::string with_ops(const std::string& body) {
  return "(async () => { const ops = await import('ext:core/ops');\n" + body + "\n})()";
}

// One case of a table run by expect_cases: a script expression and the JSON
// text of its value, or "{class}: {message}" of what it throws.
struct ScriptCase {
  const char* call;
  const char* expected;
};

// Runs `prelude` (statements of an async function with `ops`), then every
// case's expression in order in the same function (awaited, so a case may be
// a promise), and compares each with its expectation.
inline void expect_cases(ScriptRuntime& runtime, const std::string& prelude,
                         const std::vector<ScriptCase>& cases) {
  std::string body = prelude + "\nconst out = [];\n";
  for (const ScriptCase& row : cases) {
    body += std::string("try { out.push(JSON.stringify(await (") + row.call +
            "))); } catch (e) { out.push(JSON.stringify(e.constructor.name + ': ' + e.message)); }\n";
  }
  body += "return out;";
  auto got = run_strings(runtime, with_ops(body));
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ((*got)[i], cases[i].expected) << "case: " << cases[i].call;
}

// Registers the root node of the first injected tree of root `root_id`
// (scripts reach injected trees only through searches from the root) and
// gives its id.
inline uint32_t register_injected_root(ScriptRuntime& runtime, uint32_t root_id) {
  OpStateHold hold(runtime.op_state());
  const ParsedRoot& root = syntria_state_mut(hold)->roots.at(root_id);
  EXPECT_FALSE(root.injected().empty());
  if (root.injected().empty()) return 0;
  return node_id_for(root, root.injected().front().tree.root_node());
}

// A runtime with both extensions and, when `root` is not empty, a
// WorkspaceSandbox on it.
inline std::unique_ptr<ScriptRuntime> make_runtime(const std::filesystem::path& root = {},
                                                   RuntimeOptions options = {}) {
  std::vector<Extension> extensions;
  extensions.push_back(runtime_syntria());
  extensions.push_back(runtime_fs());
  auto runtime = ScriptRuntime::create(std::move(extensions), options);
  EXPECT_TRUE(runtime.has_value()) << (runtime ? "" : runtime.error());
  if (!runtime) return nullptr;
  if (!root.empty()) (*runtime)->op_state().put(WorkspaceSandbox{root});
  return std::move(*runtime);
}

// A fresh folder under the system's temporary folder, removed with the
// object.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "syntria-script-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      ADD_FAILURE() << "mkdtemp failed";
    else
      path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace syntria::scripting::testing
