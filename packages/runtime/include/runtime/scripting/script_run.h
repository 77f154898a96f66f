// One run of a user's TypeScript module against one workspace file, in a
// JavaScript runtime of its own.
//
// The run prepares the module (module.h), executes the wrapper script in a
// fresh runtime with the extensions runtime_syntria and runtime_fs and the
// workspace sandbox, waits for the wrapper's promise and the event loop, and
// resolves the node references the script returned in a parse of its own of
// the file text the wrapper read. Nothing of the runtime outlives the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <v8.h>

#include "base/expected.h"
#include "runtime/scripting/runtime.h"
#include "runtime/scripting/script_error.h"
#include "syntria-core/node_store.h"

namespace syntria::scripting {

// A ParsedRoot shared between a run and its caller, with the lock that
// guards it.
struct SharedParsedRoot {
  explicit SharedParsedRoot(ParsedRoot parsed) : root(std::move(parsed)) {}
  std::mutex mutex;
  ParsedRoot root;
};

// What a run gives: the parse of the file text the script read, and one
// node id in it per node the script returned, in that order, duplicates
// kept.
struct ScriptRunResult {
  std::shared_ptr<SharedParsedRoot> root;
  std::vector<uint32_t> node_ids;
};

// The wrapper's fulfilment value as read back: one NodeRef per returned
// node, and the file text.
struct ScriptOutput {
  std::vector<NodeRef> node_refs;
  std::string source;
};

// Reads `value` as a ScriptOutput. Only the keys nodeRefs and source (and,
// per element of nodeRefs, byte_range_start, byte_range_end and kind) are
// read, by name; a key whose value is undefined counts as absent. Offsets: a
// Number truncated toward zero (NaN and negative values give 0, 2^64 and
// above 2^64 - 1), a BigInt modulo 2^64. Texts: strings or String objects.
// Fails with a text naming the first key or element at fault ("missing field
// `source`", "invalid type: expected a string for `kind` at nodeRefs[2]"),
// or the text of an exception a property read threw. The caller has entered
// the value's isolate and context.
Expected<ScriptOutput, std::string> read_script_output(v8::Isolate* isolate,
                                                       v8::Local<v8::Context> context,
                                                       v8::Local<v8::Value> value);

// The runtimes of a series of script runs (the files of one request),
// built ahead on threads of their own while earlier runs execute, and
// dropped there after their runs. Each thread keeps an engine isolate and
// builds one runtime at a time in it; every run still gets a runtime of its
// own that nothing has used before: a fresh context with its own globals,
// microtask queue, operation state, sandbox module and roots. What the runs
// of one thread share is the engine heap and the code compiled for the
// extension modules. An isolate is replaced after a runtime that left work
// or a fault behind (a failed run) or ran out of engine memory, and after
// kRunsPerIsolate runtimes. At most `threads` runtimes exist at a time, and
// no more than `runs` are built ahead in all; with no threads, or once the
// `runs` are used up, take() builds on the calling thread. Its isolates have
// the heap limit of `isolate_options` (runtimes built on the calling thread
// also its thread setting; those of its threads move between threads).
class ScriptRunSeries {
 public:
  static constexpr size_t kRunsPerIsolate = 1000;

  ScriptRunSeries(size_t runs, size_t threads, const RuntimeOptions& isolate_options = {});
  // Stops building, drops what is left and joins its threads.
  ~ScriptRunSeries();
  ScriptRunSeries(const ScriptRunSeries&) = delete;
  ScriptRunSeries& operator=(const ScriptRunSeries&) = delete;

  // The next runtime (with runtime_syntria and runtime_fs, no sandbox yet),
  // waiting for it if need be. Fails with the text of a runtime that could
  // not be built.
  Expected<std::unique_ptr<ScriptRuntime>, std::string> take();
  // Hands a runtime that take() gave back to be dropped; a caller gives each
  // back before it takes the next.
  void give_back(std::unique_ptr<ScriptRuntime> runtime);

  // Ends the run under way (its script code and event loop stop with
  // "Execution terminated", see ScriptIsolate::terminate) and every later
  // take() fails, as does a take() whose runtime was being built: both with
  // "the series of runs was stopped". Safe to call from any thread while the
  // series exists.
  void stop();

  // Whether a runtime given back since the last call reached its memory
  // limit (ScriptRuntime::memory_limit_reached), or take() failed to build
  // one (which an isolate short of memory may cause); clears the note.
  bool take_memory_limit_note();

  // The isolates made so far.
  size_t isolates_made() const;

  // When on, the isolate of the runtimes built on the calling thread comes
  // from the process's shelf of idle isolates with this series' heap limit
  // when one waits there, and goes back onto the shelf when the series ends
  // if it can take further runtimes (no fault, not stopped, not out of
  // memory); such isolates move between threads. When off (as it starts),
  // the series' isolates are disposed with it. Set before the first take()
  // to take from the shelf; turning it off later only keeps the isolate
  // off the shelf, and an isolate made before it was turned on (bound to
  // its thread) never goes onto it.
  void reuse_idle_isolates(bool reuse);

  // The number of threads a series for a search gets on this machine.
  static size_t default_threads();

 private:
  struct Lane;
  void work(Lane& lane);
  Expected<std::unique_ptr<ScriptRuntime>, std::string> failed_build(std::string text);

  mutable std::mutex mutex_;
  std::condition_variable ready_changed_;  // for the taking thread
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::deque<Expected<std::unique_ptr<ScriptRuntime>, std::string>> ready_;
  size_t to_build_ = 0;
  size_t building_ = 0;
  size_t isolates_made_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  bool memory_limit_noted_ = false;
  bool reuse_idle_isolates_ = false;
  RuntimeOptions isolate_options_;
  // Runtimes built on the calling thread.
  std::shared_ptr<ScriptIsolate> own_isolate_;
  // Whether own_isolate_ may move between threads: only such an isolate
  // goes onto the shelf.
  bool own_isolate_movable_ = false;
  std::vector<std::jthread> threads_;
};

// The time one run may take for a file of `text_bytes` bytes: the parse
// budget (parse_budget(), read at each call) of such a text, its base plus
// its share per MiB.
std::chrono::milliseconds script_time_budget(uint64_t text_bytes);

// Runs `typescript_code` against the file `file_path` (normally relative to
// the workspace root) of the workspace `workspace_root` (as the request gave
// it); `language` is the request's language text, which a language carries.
// Steps and failures, in order:
//   - the root is canonicalised: kIo with the operating system's text;
//   - a runtime is built (a fault of the service's own setup: kExecution);
//   - the module is prepared: its kTranspilation error;
//   - the wrapper is executed under the name "<wrapper>" and its promise
//     resolved while the event loop runs until no work is left: kExecution
//     with the host's text for an unhandled rejection, then for the
//     wrapper's rejection, then for a promise that can never settle, or the
//     engine's out-of-memory text;
//   - the result is read: kSerialization "Failed to deserialize result: {}";
//   - the source is parsed with file_path as its file name: kExecution
//     "Failed to parse result: {}";
//   - each reference is resolved in order: kExecution "Failed to find node:
//     {}" for the first that names no node.
// The run, from its start until its result is read, has the time of
// script_time_budget for the file's size (as found below the canonical
// root; 0 when it cannot be found): a run that passes it ends with kExecution
// "Out of time: the script exceeded its time budget of {} ms" (see
// ScriptRuntime::limit_time), whatever the script was doing.
// Runs on the calling thread; the script's file reads and parses run on the
// blocking pool meanwhile.
// When `series` is given, the run takes its runtime from it and gives it
// back to be dropped; otherwise it builds one in an isolate of its own.
Expected<ScriptRunResult, ScriptError> run_user_script(std::string_view typescript_code,
                                                       std::string_view workspace_root,
                                                       std::string_view language,
                                                       std::string_view file_path,
                                                       ScriptRunSeries* series = nullptr);

// The prefixes of the run's own failure texts.
inline constexpr std::string_view kFailedToDeserialize = "Failed to deserialize result: ";
inline constexpr std::string_view kFailedToParseResult = "Failed to parse result: ";
inline constexpr std::string_view kFailedToFindNode = "Failed to find node: ";
inline constexpr std::string_view kWrapperScriptName = "<wrapper>";

}  // namespace syntria::scripting
