// One run of a user's TypeScript module against one workspace file, in a
// JavaScript runtime of its own.
//
// The run prepares the module (module.h), executes the wrapper script in a
// fresh runtime with the extensions runtime_syntria and runtime_fs and the
// workspace sandbox, waits for the wrapper's promise and the event loop, and
// resolves the node references the script returned in a parse of its own of
// the file text the wrapper read. Nothing of the runtime outlives the run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include <v8.h>

#include "base/expected.h"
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

class ScriptRuntime;

// The runtimes of a series of script runs, built ahead of time on threads of
// its own while earlier runs execute, and disposed there after their runs.
// Every run still gets a runtime of its own that nothing has used before;
// only the cost of building and disposing one leaves the running thread.
// At most `threads` + 1 runtimes wait built at a time, and no more than
// `runs` are built in all.
class ScriptRuntimeSupply {
 public:
  ScriptRuntimeSupply(size_t runs, size_t threads);
  // Stops building, disposes what is left and joins its threads.
  ~ScriptRuntimeSupply();
  ScriptRuntimeSupply(const ScriptRuntimeSupply&) = delete;
  ScriptRuntimeSupply& operator=(const ScriptRuntimeSupply&) = delete;

  // The next runtime (with runtime_syntria and runtime_fs, no sandbox yet),
  // waiting for it if need be; built on the calling thread once the `runs`
  // are used up. Fails with the text of a runtime that could not be built.
  Expected<std::unique_ptr<ScriptRuntime>, std::string> take();
  // Hands a runtime over for disposal on the supply's threads.
  void dispose(std::unique_ptr<ScriptRuntime> runtime);

  // The number of threads a supply for a search gets on this machine.
  static size_t default_threads();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Expected<std::unique_ptr<ScriptRuntime>, std::string>> ready_;
  std::deque<std::unique_ptr<ScriptRuntime>> dropped_;
  size_t to_build_ = 0;
  size_t building_ = 0;
  size_t capacity_ = 1;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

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
// Runs on the calling thread; the script's file reads and parses run on the
// blocking pool meanwhile.
// When `supply` is given, the run takes its runtime from it and hands it
// back for disposal.
Expected<ScriptRunResult, ScriptError> run_user_script(std::string_view typescript_code,
                                                       std::string_view workspace_root,
                                                       std::string_view language,
                                                       std::string_view file_path,
                                                       ScriptRuntimeSupply* supply = nullptr);

// The prefixes of the run's own failure texts.
inline constexpr std::string_view kFailedToDeserialize = "Failed to deserialize result: ";
inline constexpr std::string_view kFailedToParseResult = "Failed to parse result: ";
inline constexpr std::string_view kFailedToFindNode = "Failed to find node: ";
inline constexpr std::string_view kWrapperScriptName = "<wrapper>";

}  // namespace syntria::scripting
