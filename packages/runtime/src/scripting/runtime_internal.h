// Internals of ScriptRuntime shared by its implementation files.
#pragma once

#include <v8.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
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
inline constexpr std::string_view kOutOfTime =
    "Out of time: the script exceeded its time budget of ";  // + "{} ms"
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
  // Whether nothing is queued now.
  bool empty();
  // Drops queued completions and refuses later ones.
  void close();
};

// What an isolate keeps for the runtimes built in it, one at a time.
struct ScriptIsolate::State {
  // The data of an operation's function template: the isolate's state and
  // the entry. A call reaches the runtime that is current in the isolate.
  struct OpBinding {
    State* state;
    OpEntry entry;
  };

  v8::Isolate* isolate = nullptr;
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator;
  size_t heap_limit_bytes = 0;
  int heap_extensions = 0;
  bool heap_exhausted = false;
  // An array buffer was refused for the allocator's limit (set by whichever
  // thread allocated it).
  std::atomic<bool> buffers_refused{false};
  // terminate() was called, from any thread.
  std::atomic<bool> terminate_requested{false};
  // The deadline of the runtime that lives in it passed (set by the timer
  // thread together with terminate_requested), and the budget it had.
  std::atomic<bool> out_of_time{false};
  std::atomic<int64_t> time_budget_ms{0};
  bool movable = false;
  ScriptRuntime* current = nullptr;  // the runtime that lives in it, if any
  bool spoiled = false;              // a runtime ended with work or a fault
  size_t built = 0;
  std::deque<OpBinding> bindings;  // stable addresses for v8::External
  std::map<std::pair<std::string, OpEntry>, v8::Global<v8::FunctionTemplate>> templates;
  // The microtask queues of the runtimes' contexts. A dropped context stays
  // in the heap until it is collected and the engine may still queue a task
  // on it (never run), so the queues live as long as the isolate.
  std::vector<std::unique_ptr<v8::MicrotaskQueue>> microtask_queues;
};

// The V8 handles a runtime keeps; released before the runtime goes.
struct ScriptRuntime::Handles {
  struct Rejection {
    v8::Global<v8::Promise> promise;
    v8::Global<v8::Value> reason;
  };

  v8::Global<v8::Context> context;
  std::vector<std::pair<std::string, v8::Global<v8::Function>>> ops;
  std::unordered_map<std::string, v8::Global<v8::Module>> modules;
  std::unordered_map<uint64_t, v8::Global<v8::Promise::Resolver>> pending;
  std::vector<Rejection> rejections;
};

// The state of `isolate` (kept in the isolate's data slot 0).
inline ScriptIsolate::State* isolate_state(v8::Isolate* isolate) {
  return static_cast<ScriptIsolate::State*>(isolate->GetData(0));
}

// The runtime that lives in `isolate` now, if any.
inline ScriptRuntime* runtime_of(v8::Isolate* isolate) { return isolate_state(isolate)->current; }

}  // namespace syntria::scripting
