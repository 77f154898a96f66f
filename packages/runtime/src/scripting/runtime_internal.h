// Internals of ScriptRuntime shared by its implementation files.
#pragma once

#include <v8.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/scripting/runtime.h"

namespace syntria::scripting {

// Error texts of the host.
namespace host_text {
inline constexpr std::string_view kUncaught = "Uncaught ";
inline constexpr std::string_view kUncaughtInPromise = "Uncaught (in promise) ";
inline constexpr std::string_view kFrame = "\n    at ";
inline constexpr std::string_view kPendingForever =
    "Promise is still pending, but the event loop has no work left to settle it";
inline constexpr std::string_view kOutOfMemory =
    "Out of memory: the script exceeded the engine heap limit of ";  // + "{} MiB"
inline constexpr std::string_view kTerminated = "Execution terminated";
inline constexpr std::string_view kImportRefused = "Import refused: ";  // + specifier
inline constexpr std::string_view kOpFailed = "Operation failed: ";     // + exception text
}  // namespace host_text

// Completions of asynchronous operations, handed from pool threads to the
// runtime's thread. Once closed (the runtime is gone) it takes nothing more:
// a late completion is destroyed by whoever pushes it.
struct CompletionQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<uint64_t, Completion>> items;
  bool closed = false;

  // Takes every queued completion, waiting up to `wait` for the first.
  std::deque<std::pair<uint64_t, Completion>> take(std::chrono::milliseconds wait);
  // Drops queued completions and refuses later ones.
  void close();
};

// The V8 handles a runtime keeps; released before the isolate is disposed.
struct ScriptRuntime::Handles {
  struct Binding {
    ScriptRuntime* runtime;
    const OpDecl* decl;
  };
  struct Rejection {
    v8::Global<v8::Promise> promise;
    v8::Global<v8::Value> reason;
  };

  v8::Global<v8::Context> context;
  std::deque<Binding> bindings;  // stable addresses for v8::External
  std::vector<std::pair<std::string, v8::Global<v8::Function>>> ops;
  std::unordered_map<std::string, v8::Global<v8::Module>> modules;
  std::unordered_map<uint64_t, v8::Global<v8::Promise::Resolver>> pending;
  std::vector<Rejection> rejections;
};

// The runtime that owns `isolate` (kept in the isolate's data slot 0).
inline ScriptRuntime* runtime_of(v8::Isolate* isolate) {
  return static_cast<ScriptRuntime*>(isolate->GetData(0));
}

}  // namespace syntria::scripting
