// A JavaScript runtime host over V8: a runtime is one context, with a
// microtask queue of its own, built from extensions (operations, a state
// initialiser, an ES module entry) in an isolate of its own or in one that
// runtimes share one after the other. It executes classic scripts, resolves
// promises while running its event loop (microtasks, blocking-pool
// completions, platform tasks) and turns JavaScript exceptions into error
// texts.
//
// A runtime is used from the thread that created it. It owns its operation
// state and is dropped as a whole: pending work of its operations is
// abandoned, its context reaches no later runtime, and blocking tasks that
// are still running when it goes never touch its isolate.
#pragma once

#include <v8.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "runtime/scripting/blocking_pool.h"
#include "runtime/scripting/convert.h"
#include "runtime/scripting/op_state.h"

namespace syntria::scripting {

class OpCall;
class OpSettle;
class ScriptIsolate;
class ScriptRuntime;

// The entry of an operation. It reads its arguments from `call`, does its
// work and either sets a result, throws an OpError or (asynchronous
// operations) hands its work to the blocking pool through
// OpCall::spawn_blocking.
using OpEntry = void (*)(OpCall& call);

// One operation declaration: its name (beginning with "op_"), whether it is
// asynchronous (returns a promise) and its entry.
struct OpDecl {
  const char* name;
  bool is_async;
  OpEntry entry;
};

// An ES module that an extension brings: its specifier (scheme "ext:") and
// its source text. The host compiles and evaluates it while it builds the
// runtime. Modules import the operations as named exports of "ext:core/ops"
// and other extension modules by specifier; every other import is refused.
struct ModuleEntry {
  std::string specifier;
  std::string source;
};

// An extension of the host: a name, its operations, an optional initialiser
// of its records in the operation state and an optional ES module entry.
// Records in the operation state hold no V8 handles: they outlive the
// isolate by a moment when the runtime is dropped.
struct Extension {
  std::string name;
  std::vector<OpDecl> ops;
  std::function<void(OpState&)> init_state;
  std::optional<ModuleEntry> module;
};

// The specifier under which modules import the operations.
inline constexpr std::string_view kOpsModuleSpecifier = "ext:core/ops";

// Settings of a runtime.
struct RuntimeOptions {
  // The engine heap limit. A script that reaches it is terminated and the
  // run fails with an error text; the process goes on. Array buffers of the
  // runtime together may take as much memory again.
  size_t heap_limit_bytes = size_t{1} << 30;
  // The runtime may be built on one thread and then used, or dropped, on
  // another (by one thread at a time): every use then takes the isolate's
  // lock. Values of such a runtime are read inside a ScriptRuntime::Scope,
  // which takes it too.
  bool movable_between_threads = false;
  // The isolate to build the runtime in, shared with the runtimes built in
  // it before and after (see ScriptIsolate); its own settings then hold and
  // the two above are not looked at. Empty: an isolate of the runtime's own,
  // disposed with it.
  std::shared_ptr<ScriptIsolate> isolate;
};

// An engine isolate in which runtimes are built one after the other, never
// two at a time. Each runtime is still a fresh context with its own globals,
// microtask queue, operation state and module instances; what the runtimes
// of one isolate share is the engine heap (and so its limit), the engine's
// compiled code and the function templates of the operations. The
// operations of a dropped runtime's context fail if anything calls them.
//
// An isolate takes another runtime only while it is reusable(): no runtime
// lives in it, and every runtime before ended with its event loop idle (no
// microtask, promise rejection or operation left, nothing terminated) and
// without running out of engine memory or array buffer room. Otherwise a new
// isolate is needed.
class ScriptIsolate {
 public:
  struct State;  // the host's

  // Starts the engine if needed and creates an isolate with the heap limit
  // and thread setting of `options` (its `isolate` is not looked at).
  static std::shared_ptr<ScriptIsolate> create(const RuntimeOptions& options = {});

  // Disposes the isolate. Every runtime built in it is gone by then: each
  // holds its isolate.
  ~ScriptIsolate();
  ScriptIsolate(const ScriptIsolate&) = delete;
  ScriptIsolate& operator=(const ScriptIsolate&) = delete;

  bool reusable() const;
  // Ends the script code and the event loop of the runtime that lives in
  // the isolate now, or the next one built in it, with the text "Execution
  // terminated"; the isolate takes no further runtime. Safe to call from
  // any thread while the isolate exists.
  void terminate();
  // The runtimes built in it so far.
  size_t runtimes_built() const;

 private:
  friend class ScriptRuntime;
  ScriptIsolate();
  std::unique_ptr<State> state_;
};

// A code cache for one classic script (see ScriptRuntime::execute_script):
// the bytes to consume and, after the compile, whether the engine refused
// them (another engine build or other engine flags), in which case the
// script was compiled from its source as usual.
struct ScriptCodeCache {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool rejected = false;
};

// A source text the caller keeps alive and unchanged for as long as the
// runtime lives (an embedded text): the engine reads it in place instead of
// copying it. Only Latin-1 text, one byte per character.
struct StaticLatin1Source {
  const char* data = nullptr;
  size_t size = 0;
};

// One queued completion of an asynchronous operation; see OpCall.
struct CompletionQueue;
using Completion = std::function<void(OpSettle&)>;
void push_completion(const std::shared_ptr<CompletionQueue>& queue, uint64_t op_id,
                     Completion completion);

// The view of one operation call that an entry works with.
class OpCall {
 public:
  OpCall(ScriptRuntime& runtime, const v8::FunctionCallbackInfo<v8::Value>& info)
      : runtime_(runtime), info_(info) {}

  v8::Isolate* isolate() const { return info_.GetIsolate(); }
  // Argument `index`; `undefined` when the call has fewer arguments.
  v8::Local<v8::Value> arg(int index) const { return info_[index]; }
  int arg_count() const { return info_.Length(); }
  OpState& state();
  ScriptRuntime& runtime() { return runtime_; }

  // Sets the call's result.
  void set_result(v8::Local<v8::Value> value) { info_.GetReturnValue().Set(value); }
  // Converts `result` (op_value_to_v8) and sets it, or throws its OpError or
  // the conversion's TypeError.
  void finish(const Expected<OpValue, OpError>& result);
  // Throws `error` from the call.
  void throw_error(const OpError& error);
  // For asynchronous operations that fail before any work starts: returns
  // an already rejected promise to the script.
  void return_rejected(const OpError& error);

  // For asynchronous operations: returns a new promise to the script, runs
  // `work` on the blocking pool and later, on the runtime's thread inside its
  // event loop, calls `settle` with the work's value or with the join
  // failure text ("task failed: {}"); `settle` resolves or rejects the
  // promise through OpSettle. `work` and `settle` must hold no V8 handles:
  // when the runtime is dropped before the work ends, `settle` is never
  // called, and both are destroyed on whichever thread lets go of them last.
  template <class T>
  void spawn_blocking(std::function<T()> work,
                      std::function<void(OpSettle&, Expected<T, std::string>)> settle);

 private:
  // Registers a pending promise, sets it as the result and returns its id
  // and the queue its completion goes to; id 0 when no promise could be
  // made (an exception is then pending).
  std::pair<uint64_t, std::shared_ptr<CompletionQueue>> begin_async();

  ScriptRuntime& runtime_;
  const v8::FunctionCallbackInfo<v8::Value>& info_;
};

// The settling of one asynchronous operation's promise, on the runtime's
// thread. Exactly one of resolve/reject takes effect.
class OpSettle {
 public:
  OpSettle(ScriptRuntime& runtime, v8::Local<v8::Promise::Resolver> resolver)
      : runtime_(runtime), resolver_(resolver) {}

  v8::Isolate* isolate() const;
  OpState& state();
  // Fulfils the promise with the converted value, or rejects it with the
  // conversion's TypeError.
  void resolve(const OpValue& value);
  void reject(const OpError& error);

 private:
  ScriptRuntime& runtime_;
  v8::Local<v8::Promise::Resolver> resolver_;
};

// A script value a runtime handed out (a handle into its isolate). It may
// outlive the runtime: it then lets go of its handle without touching the
// disposed isolate, and is empty. Movable, not copyable.
class ScriptValue {
 public:
  ScriptValue() = default;
  ScriptValue(std::shared_ptr<const bool> alive, v8::Isolate* isolate, v8::Local<v8::Value> value)
      : alive_(std::move(alive)), handle_(isolate, value) {}
  ScriptValue(ScriptValue&& other) noexcept { take(other); }
  ScriptValue& operator=(ScriptValue&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ScriptValue() { release(); }

  // Whether the value is gone (never set, or its runtime was dropped).
  bool empty() const { return handle_.IsEmpty() || !alive_ || !*alive_; }
  // The value; the caller holds a HandleScope of the runtime's isolate, and
  // the value is not empty().
  v8::Local<v8::Value> get(v8::Isolate* isolate) const { return handle_.Get(isolate); }

 private:
  // A handle of a disposed isolate is forgotten, never reset or moved:
  // both would write into the isolate's freed memory.
  void forget_if_dead() {
    if (alive_ && !*alive_) handle_.Empty();
  }
  void release() {
    forget_if_dead();
    handle_.Reset();
    alive_.reset();
  }
  void take(ScriptValue& other) {
    other.forget_if_dead();
    alive_ = std::move(other.alive_);
    handle_ = std::move(other.handle_);
  }
  std::shared_ptr<const bool> alive_;
  v8::Global<v8::Value> handle_;
};

// A runtime: one context with the extensions' operations and modules, in an
// isolate of its own or a shared one. Not copyable or movable; held by
// unique_ptr.
class ScriptRuntime {
 public:
  // Starts the engine if needed (start_engine), creates an isolate with the
  // heap limit of `options` (or takes `options.isolate`) and a context in
  // it, runs every extension's state initialiser in order, and evaluates the
  // extensions' modules in order, running the event loop until each has
  // finished. Fails with the error text of a module that cannot be
  // compiled, linked or evaluated (the half-built runtime is dropped), or
  // when the shared isolate is not reusable().
  static Expected<std::unique_ptr<ScriptRuntime>, std::string> create(
      std::vector<Extension> extensions, const RuntimeOptions& options = {});

  ~ScriptRuntime();
  ScriptRuntime(const ScriptRuntime&) = delete;
  ScriptRuntime& operator=(const ScriptRuntime&) = delete;

  v8::Isolate* isolate() const { return isolate_; }
  // The runtime's context; the caller needs a HandleScope of the isolate.
  v8::Local<v8::Context> context() const;
  OpState& op_state() { return op_state_; }

  // Holds the isolate's lock for its life when the runtime moves between
  // threads; does nothing otherwise.
  class Lock {
   public:
    explicit Lock(const ScriptRuntime& runtime) {
      if (runtime.movable_) locker_.emplace(runtime.isolate_);
    }
    Lock(v8::Isolate* isolate, bool movable) {
      if (movable) locker_.emplace(isolate);
    }

   private:
    std::optional<v8::Locker> locker_;
  };

  // Enters the runtime's isolate and context with a HandleScope for the
  // scope's life (and its lock, see Lock): what a caller needs to read the
  // runtime's values through the V8 API.
  class Scope {
   public:
    explicit Scope(ScriptRuntime& runtime)
        : lock_(runtime),
          isolate_scope_(runtime.isolate()),
          handle_scope_(runtime.isolate()),
          context_scope_(runtime.context()) {}

   private:
    Lock lock_;
    v8::Isolate::Scope isolate_scope_;
    v8::HandleScope handle_scope_;
    v8::Context::Scope context_scope_;
  };

  // Compiles and runs `source` as a classic script named `name` and gives
  // its completion value. Microtasks do not run here (see resolve). Fails
  // with the error text of a compile error or an exception ("Uncaught ...",
  // see js_error_text), or with the heap-limit text when the script ran out
  // of engine memory.
  Expected<ScriptValue, std::string> execute_script(std::string_view name, std::string_view source);

  // The same for an embedded text, compiled from `cache` when the engine
  // accepts it (see ScriptCodeCache).
  Expected<ScriptValue, std::string> execute_script(std::string_view name, StaticLatin1Source source,
                                                    ScriptCodeCache& cache);

  // A code cache of the script `source` named `name` that has run in this
  // runtime, holding the functions it has compiled so far (the engine's
  // compilation cache hands back the script that ran). Empty when the
  // engine cannot serialise it.
  std::vector<uint8_t> create_code_cache(std::string_view name, StaticLatin1Source source);

  // Calls the global function `function` with the one string argument
  // `argument` and gives its result; fails as execute_script does, and with
  // "{function} is not a function" when the global is not one.
  Expected<ScriptValue, std::string> call_global(std::string_view function,
                                                 std::string_view argument);

  // Whether a script of this runtime ran out of engine memory; the runtime
  // can then run nothing more.
  bool heap_exhausted() const;

  // Bounds the time of everything the runtime runs from now until it is
  // dropped (its scripts, its event loop, script code that reads of its
  // values run) by `deadline`, replacing a bound set before. Once the
  // deadline passes, a timer thread terminates the engine's execution: the
  // script code or event loop under way, and any started later, fail with
  // "Out of time: the script exceeded its time budget of {budget} ms", and
  // the isolate takes no further runtime. Code blocked in Atomics.wait is
  // woken by the termination; a synchronous operation of the engine ends at
  // its next check for interrupts.
  void limit_time(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds budget);

  // Whether the deadline of limit_time passed while the runtime lived.
  bool out_of_time() const;

  // The failure text of script code that was terminated: the heap-limit
  // text when the script ran out of engine memory, the time-budget text
  // when it ran out of time, else "Execution terminated".
  std::string terminated_text() const;

  // Whether the runtime's isolate reached its engine heap limit or refused
  // an array buffer for the limit of its allocator: what a script of this
  // runtime did may differ from what it does under a larger limit.
  bool memory_limit_reached() const;

  // Runs the event loop until no work is left: microtasks, completions of
  // asynchronous operations, the platform's foreground tasks. Then gives the
  // promise's fulfilment value (or `value` itself when it is not a promise).
  // Fails, in this order: when the script ran out of engine memory; when a
  // promise other than `value` was rejected and nothing handled it
  // ("Uncaught (in promise) ..."); when `value` was rejected ("Uncaught
  // ..."); when `value` is still pending with no work left to settle it.
  Expected<ScriptValue, std::string> resolve(const ScriptValue& value);

  // Runs the event loop until no work is left; the failures of resolve()
  // except those about a promise of the caller.
  Expected<void, std::string> run_event_loop();

  // Asynchronous operations started and not yet settled.
  size_t pending_ops() const;

  // Records that script code ran after the last loop ended (a getter that
  // the host read): no loop looks after what it left, so dropping the
  // runtime leaves a shared isolate unable to take another (see
  // ScriptIsolate::reusable).
  void note_code_run_outside_loop() { idle_ = false; }

 private:
  friend class OpCall;
  friend class OpSettle;
  friend class ScriptIsolate;
  struct Handles;
  struct Callbacks;

  ScriptRuntime() = default;
  Expected<void, std::string> init(std::vector<Extension> extensions,
                                   const RuntimeOptions& options);
  Expected<void, std::string> install_ops();
  Expected<void, std::string> evaluate_modules();
  Expected<void, std::string> run_loop(v8::Local<v8::Promise> awaited);
  Expected<void, std::string> check_faults(v8::Local<v8::Promise> awaited);
  Expected<ScriptValue, std::string> run_compiled(v8::MaybeLocal<v8::Script> script,
                                                  v8::TryCatch& try_catch);
  void settle_completion(uint64_t op_id, Completion& completion);
  void clear_time_limit();
  ScriptValue hand_out(v8::Local<v8::Value> value);

  std::shared_ptr<ScriptIsolate> host_;
  v8::Isolate* isolate_ = nullptr;
  v8::MicrotaskQueue* microtasks_ = nullptr;  // kept by the isolate's state
  std::unique_ptr<Handles> handles_;
  std::vector<Extension> extensions_;
  std::shared_ptr<CompletionQueue> completions_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  OpState op_state_;
  uint64_t next_op_id_ = 1;
  uint64_t time_watch_ = 0;  // the deadline armed by limit_time, if any
  bool movable_ = false;
  // Whether the last script or loop of the runtime ended with no work left
  // and no fault; a runtime dropped otherwise spoils a shared isolate.
  bool idle_ = false;
};

// The host's text for a JavaScript exception: "Uncaught " (or, for a
// rejection nothing handled, "Uncaught (in promise) "), the engine's
// description of the value ("Error: message" for an error object), then
// "\n    at {}" for every frame of its stack trace.
std::string js_error_text(v8::Isolate* isolate, v8::Local<v8::Value> exception, bool in_promise);

// ---------------------------------------------------------------------------
// Reading operation arguments by type.

// How an argument of type T is read; specialise for structured arguments.
template <class T>
struct ArgReader;

template <>
struct ArgReader<uint32_t> {
  static Expected<uint32_t, OpError> read(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    return read_u32_arg(isolate, value);
  }
};

template <>
struct ArgReader<std::string> {
  static Expected<std::string, OpError> read(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    return read_string_arg(isolate, value);
  }
};

// Reads the call's arguments `first`, `first` + 1, ... as Args, left to
// right; the first argument that fails ends the reading with its OpError and
// later ones are not looked at.
template <class... Args>
Expected<std::tuple<Args...>, OpError> read_args(OpCall& call, int first = 0);

// ---------------------------------------------------------------------------
// Implementation details below.

template <class T>
void OpCall::spawn_blocking(std::function<T()> work,
                            std::function<void(OpSettle&, Expected<T, std::string>)> settle) {
  auto [op_id, queue] = begin_async();
  if (op_id == 0) return;
  syntria::scripting::spawn_blocking<T>(
      std::move(work),
      [queue = queue, op_id = op_id, settle = std::move(settle)](Expected<T, std::string> outcome) {
        auto shared = std::make_shared<Expected<T, std::string>>(std::move(outcome));
        push_completion(queue, op_id,
                        [settle, shared](OpSettle& s) { settle(s, std::move(*shared)); });
      });
}

namespace detail {
template <class... Args, size_t... I>
Expected<std::tuple<Args...>, OpError> read_args(OpCall& call, int first,
                                                 std::index_sequence<I...>) {
  std::tuple<std::optional<Args>...> slots;
  std::optional<OpError> failure;
  auto read_one = [&](auto index) -> bool {
    constexpr size_t k = decltype(index)::value;
    using T = std::tuple_element_t<k, std::tuple<Args...>>;
    auto value = ArgReader<T>::read(call.isolate(), call.arg(first + static_cast<int>(k)));
    if (!value) {
      failure = std::move(value).error();
      return false;
    }
    std::get<k>(slots).emplace(std::move(*value));
    return true;
  };
  if (!(read_one(std::integral_constant<size_t, I>{}) && ...)) return unexpected(*failure);
  return std::tuple<Args...>(std::move(*std::get<I>(slots))...);
}
}  // namespace detail

template <class... Args>
Expected<std::tuple<Args...>, OpError> read_args(OpCall& call, int first) {
  return detail::read_args<Args...>(call, first, std::index_sequence_for<Args...>{});
}

}  // namespace syntria::scripting
