// Helpers of the scripting tests: run a classic script in a runtime and read
// its settled result as JSON text, and a temporary folder.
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
// completion value and gives JSON.stringify of the result, or the host's
// error text.
inline Expected<std::string, std::string> run_json(ScriptRuntime& runtime,
                                                   const std::string& source) {
  auto value = runtime.execute_script("<test>", source);
  if (!value) return unexpected(value.error());
  auto settled = runtime.resolve(*value);
  if (!settled) return unexpected(settled.error());
  v8::Isolate* isolate = runtime.isolate();
  v8::Isolate::Scope isolate_scope(isolate);
  v8::HandleScope handle_scope(isolate);
  v8::Local<v8::Context> context = runtime.context();
  v8::Context::Scope context_scope(context);
  v8::Local<v8::Value> result = settled->get(isolate);
  v8::Local<v8::String> json;
  if (result->IsUndefined()) return std::string("undefined");
  if (!v8::JSON::Stringify(context, result).ToLocal(&json))
    return unexpected(std::string("not JSON"));
  return read_string_arg(isolate, json);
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
