// Creation and disposal of a script runtime, its operations and modules.
#include "runtime/scripting/runtime.h"

#include <libplatform/libplatform.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "array_buffer_allocator.h"
#include "base/exception_text.h"
#include "runtime/scripting/engine.h"
#include "run_watchdog.h"
#include "runtime_internal.h"

namespace syntria::scripting {
namespace {

// The old generation's size at which an isolate's first full collection is
// due (see ScriptIsolate::create).
constexpr size_t kInitialOldGenerationBytes = size_t{16} << 20;

// Falls back to the empty string when make_string gives no string, so callers that build error
// messages, names or specifiers always get a usable handle, though the text may then be empty.
v8::Local<v8::String> v8_text(v8::Isolate* isolate, std::string_view text) {
  auto s = make_string(isolate, text);
  return s ? *s : v8::String::Empty(isolate);
}

}  // namespace

// The engine's callbacks into a runtime; a nested type so that they reach
// its private parts.
struct ScriptRuntime::Callbacks {
  // A C++ exception (an allocation that fails) must not unwind through the
  // engine's frames: it becomes an Error of the call, and the promises the
  // call had registered are abandoned so that the loop does not wait on them.
  static void op_trampoline(const v8::FunctionCallbackInfo<v8::Value>& info) {
    // The External holds the address of the OpBinding that install_ops recorded in the isolate's
    // State when it made this operation's template; it names both the State and the C++ entry to
    // call.
    auto* binding =
        static_cast<ScriptIsolate::State::OpBinding*>(info.Data().As<v8::External>()->Value());
    // State::current is set by init and cleared by the runtime's destructor, so it names the one
    // runtime that lives in the isolate now, or none.
    ScriptRuntime* current = binding->state->current;
    // An operation function of a runtime dropped before (its context may
    // still hold code that the engine runs) never reaches the runtime that
    // lives in the isolate now.
    if (current == nullptr || info.GetIsolate()->GetCurrentContext() != current->context()) {
      info.GetIsolate()->ThrowException(v8::Exception::Error(
          v8_text(info.GetIsolate(), "the runtime of this operation is gone")));
      return;
    }
    ScriptRuntime& runtime = *current;
    OpCall call(runtime, info);
    // Operation ids are handed out in order by begin_async, so the ids this call registered are
    // exactly those from first_op_id up to the new next_op_id_. For example, with next_op_id_ at 7
    // and an entry that begins two async steps, ids 7 and 8 are the ones abandoned below.
    uint64_t first_op_id = runtime.next_op_id_;
    std::string failure;
    try {
      // On success the entry has already set the call's result (or thrown its own error) through
      // OpCall, so nothing is left to do here.
      binding->entry(call);
      return;
    } catch (...) {
      failure = exception_text(std::current_exception());
    }
    // Dropping the pending resolvers removes them from pending_ops(), so a loop that waits while
    // operations are pending does not wait on promises that nothing will ever settle.
    for (uint64_t id = first_op_id; id < runtime.next_op_id_; ++id) {
      runtime.handles_->pending.erase(id);
    }
    call.throw_error(op_error(std::string(host_text::kOpFailed) + failure));
  }

  // Marking the heap as exhausted makes the isolate unreusable and makes terminated_text report
  // the memory limit. Each grant adds a quarter of the initial limit, but at least 32 MiB: an
  // initial limit of 64 MiB gives 32 MiB more, one of 256 MiB gives 64 MiB. After four grants the
  // limit is returned unchanged.
  static size_t near_heap_limit(void* data, size_t current_limit, size_t initial_limit) {
    auto* state = static_cast<ScriptIsolate::State*>(data);
    state->heap_exhausted = true;
    state->isolate->TerminateExecution();
    // Room for the termination to unwind. Granted a few times only: a
    // script that still allocates after that leaves V8 no choice.
    if (state->heap_extensions >= 4) return current_limit;
    ++state->heap_extensions;
    return current_limit + std::max<size_t>(initial_limit / 4, size_t{32} << 20);
  }

  // Collects the rejections that no handler has caught yet: a rejection without a handler is
  // recorded, and one that gains a handler later is removed again, so the list ends up holding
  // only those still unhandled.
  static void promise_rejected(v8::PromiseRejectMessage message) {
    v8::Local<v8::Promise> promise = message.GetPromise();
    v8::Isolate* isolate = promise->GetIsolate();
    ScriptRuntime* runtime = runtime_of(isolate);
    if (runtime == nullptr || !runtime->handles_) return;
    // Rejections in the context of a runtime dropped before are not this
    // runtime's.
    v8::Local<v8::Context> origin;
    // A promise whose creation context cannot be read is ignored as well.
    if (!promise->GetCreationContext().ToLocal(&origin) || origin != runtime->context()) return;
    auto& rejections = runtime->handles_->rejections;
    switch (message.GetEvent()) {
      case v8::kPromiseRejectWithNoHandler:
        rejections.push_back({v8::Global<v8::Promise>(isolate, promise),
                              v8::Global<v8::Value>(isolate, message.GetValue())});
        break;
      case v8::kPromiseHandlerAddedAfterReject:
        // Only the first matching entry is removed; a promise is recorded once per unhandled
        // rejection.
        for (auto it = rejections.begin(); it != rejections.end(); ++it) {
          if (it->promise == promise) {
            rejections.erase(it);
            break;
          }
        }
        break;
      default:
        break;
    }
  }

  // Static imports resolve only against the runtime's module map, which holds the operations
  // module and the extension modules; the import assertions are not consulted. An unknown
  // specifier throws a TypeError, and the empty result makes instantiation fail.
  static v8::MaybeLocal<v8::Module> resolve_module(v8::Local<v8::Context> context,
                                                   v8::Local<v8::String> specifier,
                                                   v8::Local<v8::FixedArray> assertions,
                                                   v8::Local<v8::Module> referrer) {
    v8::Isolate* isolate = context->GetIsolate();
    ScriptRuntime* runtime = runtime_of(isolate);
    std::string name = read_string_arg(isolate, specifier);
    auto it = runtime->handles_->modules.find(name);
    if (it != runtime->handles_->modules.end()) return it->second.Get(isolate);
    isolate->ThrowException(
        v8::Exception::TypeError(v8_text(isolate, std::string(host_text::kImportRefused) + name)));
    return {};
  }

  // Dynamic import() reaches only extension modules that have already been
  // evaluated; everything else is refused.
  static v8::MaybeLocal<v8::Promise> import_dynamically(v8::Local<v8::Context> context,
                                                        v8::Local<v8::Data> options,
                                                        v8::Local<v8::Value> resource,
                                                        v8::Local<v8::String> specifier,
                                                        v8::Local<v8::FixedArray> assertions) {
    // Every failure to resolve is reported as a rejection of the returned promise, not as a thrown
    // exception; only a resolver that cannot be made gives an empty result.
    v8::Isolate* isolate = context->GetIsolate();
    ScriptRuntime* runtime = runtime_of(isolate);
    v8::Local<v8::Promise::Resolver> resolver;
    if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return {};
    std::string name = read_string_arg(isolate, specifier);
    // The modules are those of the runtime that lives in the isolate now,
    // for its own context only (not for code of one dropped before).
    v8::Local<v8::Module> module;
    if (runtime != nullptr && runtime->handles_ && context == runtime->context()) {
      auto it = runtime->handles_->modules.find(name);
      if (it != runtime->handles_->modules.end()) module = it->second.Get(isolate);
    }
    // A module that is known but has not finished evaluating, or whose evaluation failed, is
    // refused like an unknown one.
    if (!module.IsEmpty() && module->GetStatus() == v8::Module::kEvaluated) {
      std::ignore = resolver->Resolve(context, module->GetModuleNamespace());
    } else {
      std::ignore =
          resolver->Reject(context, v8::Exception::TypeError(v8_text(
                                        isolate, std::string(host_text::kImportRefused) + name)));
    }
    return resolver->GetPromise();
  }

  // The evaluation step of the synthetic operations module: it sets each export declared in
  // install_ops to the function this runtime made for it, in the order of handles_->ops. Module
  // evaluation yields a promise, so an already resolved one is returned.
  static v8::MaybeLocal<v8::Value> evaluate_ops_module(v8::Local<v8::Context> context,
                                                       v8::Local<v8::Module> module) {
    v8::Isolate* isolate = context->GetIsolate();
    ScriptRuntime* runtime = runtime_of(isolate);
    for (auto& [name, function] : runtime->handles_->ops) {
      if (module->SetSyntheticModuleExport(isolate, v8_text(isolate, name), function.Get(isolate))
              .IsNothing()) {
        return {};
      }
    }
    v8::Local<v8::Promise::Resolver> resolver;
    if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return {};
    std::ignore = resolver->Resolve(context, v8::Undefined(isolate));
    return resolver->GetPromise();
  }
};

// ---------------------------------------------------------------------------
// Isolates.

ScriptIsolate::ScriptIsolate() : state_(std::make_unique<State>()) {}

// A shared pointer, because a runtime built with options.isolate shares this isolate with the
// runtimes built before and after it.
std::shared_ptr<ScriptIsolate> ScriptIsolate::create(const RuntimeOptions& options) {
  start_engine();
  std::shared_ptr<ScriptIsolate> host(new ScriptIsolate());
  State& state = *host->state_;
  state.heap_limit_bytes = options.heap_limit_bytes;
  state.movable = options.movable_between_threads;
  // The array buffer allocator is bounded by the same byte limit as the heap, and sets
  // buffers_refused when it refuses memory, which makes the isolate unreusable.
  state.allocator.reset(
      new_bounded_array_buffer_allocator(options.heap_limit_bytes, state.buffers_refused));
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = state.allocator.get();
  // An initial heap size of zero leaves the start to the engine; only the maximum comes from the
  // options.
  params.constraints.ConfigureDefaultsFromHeapSize(0, options.heap_limit_bytes);
  // Left to itself the engine lets the old generation grow to some 50 MiB
  // before its first full collection. The runtimes built one after another
  // in an isolate each leave a context of about half a megabyte behind, so
  // an isolate's first hundred runtimes would fill that much fresh
  // (page-faulting) memory; a small start collects them early and reuses the
  // same pages. The limit does not change, and the engine sets later
  // collections by the live data it finds.
  params.constraints.set_initial_old_generation_size_in_bytes(
      std::min(kInitialOldGenerationBytes, options.heap_limit_bytes));
  state.isolate = v8::Isolate::New(params);
  // The same Lock a runtime takes, chosen by whether the isolate may move between threads.
  ScriptRuntime::Lock lock(state.isolate, state.movable);
  // Slot 0 holds the State, so code that has only the isolate can find its State.
  state.isolate->SetData(0, &state);
  state.isolate->AddNearHeapLimitCallback(&ScriptRuntime::Callbacks::near_heap_limit, &state);
  // Microtasks run only when the host asks; each runtime gets its own queue in init.
  state.isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  // Uncaught exceptions carry a stack trace of at most 10 frames.
  state.isolate->SetCaptureStackTraceForUncaughtExceptions(true, 10);
  state.isolate->SetPromiseRejectCallback(&ScriptRuntime::Callbacks::promise_rejected);
  state.isolate->SetHostImportModuleDynamicallyCallback(
      &ScriptRuntime::Callbacks::import_dynamically);
  return host;
}

// The order matters: every handle is released under the isolate's lock first, then the platform
// forgets the isolate, and only then is it disposed.
ScriptIsolate::~ScriptIsolate() {
  State& state = *state_;
  {
    ScriptRuntime::Lock lock(state.isolate, state.movable);
    v8::Isolate::Scope isolate_scope(state.isolate);
    state.templates.clear();  // every Global goes before the isolate does
    state.microtask_queues.clear();
    // A heap limit of 0 leaves the current limit as it is when the callback goes.
    state.isolate->RemoveNearHeapLimitCallback(&ScriptRuntime::Callbacks::near_heap_limit, 0);
  }
  // The default platform drops the isolate's task queues; without a platform there is nothing to
  // notify.
  if (v8::Platform* platform = engine_platform()) {
    v8::platform::NotifyIsolateShutdown(platform, state.isolate);
  }
  state.isolate->Dispose();
}

// Another runtime may be built here only if none lives in the isolate and nothing has left it in
// doubt: an unfinished run, an exhausted heap, a refused buffer or a requested termination.
bool ScriptIsolate::reusable() const {
  return state_->current == nullptr && !state_->spoiled && !state_->heap_exhausted &&
         !state_->buffers_refused.load() && !state_->terminate_requested.load();
}

// The flag is set before the engine is told, so reusable() already refuses the isolate when the
// termination lands.
void ScriptIsolate::terminate() {
  state_->terminate_requested.store(true);
  state_->isolate->TerminateExecution();
}

// Counts every runtime whose init got past the reusability check, including those that failed
// later.
size_t ScriptIsolate::runtimes_built() const { return state_->built; }

// ---------------------------------------------------------------------------
// Runtimes.

Expected<std::unique_ptr<ScriptRuntime>, std::string> ScriptRuntime::create(
    std::vector<Extension> extensions, const RuntimeOptions& options) {
  start_engine();
  std::unique_ptr<ScriptRuntime> runtime(new ScriptRuntime());
  // A failed init drops the runtime here, and its destructor undoes whatever init had reached.
  auto ready = runtime->init(std::move(extensions), options);
  if (!ready) return unexpected(std::move(ready).error());
  return runtime;
}

// host_ is empty when init failed before taking an isolate.
bool ScriptRuntime::heap_exhausted() const {
  return host_ && host_->state_->heap_exhausted;
}

bool ScriptRuntime::memory_limit_reached() const {
  return host_ && (host_->state_->heap_exhausted || host_->state_->buffers_refused.load());
}

Expected<void, std::string> ScriptRuntime::init(std::vector<Extension> extensions,
                                                const RuntimeOptions& options) {
  std::shared_ptr<ScriptIsolate> host = options.isolate ? options.isolate
                                                        : ScriptIsolate::create(options);
  // Failing here leaves host_ empty, so the destructor returns without touching the isolate.
  if (!host->reusable()) return unexpected(std::string("the isolate cannot take another runtime"));
  ScriptIsolate::State& state = *host->state_;
  host_ = std::move(host);
  isolate_ = state.isolate;
  movable_ = state.movable;
  extensions_ = std::move(extensions);
  completions_ = std::make_shared<CompletionQueue>();
  Lock lock(*this);
  // current is set before the context and modules are built, so the engine's callbacks during
  // module evaluation already reach this runtime.
  state.current = this;
  ++state.built;
  handles_ = std::make_unique<Handles>();

  for (Extension& extension : extensions_) {
    // The extensions' state is ready before any operation can be called from module code.
    if (extension.init_state) extension.init_state(op_state_);
  }

  v8::Isolate::Scope isolate_scope(isolate_);
  v8::HandleScope handle_scope(isolate_);
  // The queue is kept in the isolate's State rather than the runtime, and is cleared only when the
  // isolate goes, since the context bound to it may stay in the heap after the runtime is dropped.
  state.microtask_queues.push_back(
      v8::MicrotaskQueue::New(isolate_, v8::MicrotasksPolicy::kExplicit));
  microtasks_ = state.microtask_queues.back().get();
  v8::Local<v8::Context> context =
      v8::Context::New(isolate_, nullptr, {}, {}, {}, microtasks_);
  handles_->context.Reset(isolate_, context);
  v8::Context::Scope context_scope(context);
  auto installed = install_ops();
  if (!installed) return installed;
  return evaluate_modules();
}

Expected<void, std::string> ScriptRuntime::install_ops() {
  v8::Local<v8::Context> context = isolate_->GetCurrentContext();
  ScriptIsolate::State& state = *host_->state_;
  for (const Extension& extension : extensions_) {
    for (const OpDecl& decl : extension.ops) {
      // One template per operation and isolate; every context makes its
      // own function from it.
      auto [it, fresh] = state.templates.try_emplace({decl.name, decl.entry});
      if (fresh) {
        // A binding is recorded only for a fresh template; the External below keeps its address
        // for as long as the template exists.
        state.bindings.push_back({&state, decl.entry});
        v8::Local<v8::External> data = v8::External::New(isolate_, &state.bindings.back());
        it->second.Reset(
            isolate_, v8::FunctionTemplate::New(isolate_, &Callbacks::op_trampoline, data,
                                                v8::Local<v8::Signature>(), 0,
                                                v8::ConstructorBehavior::kThrow));
      }
      v8::Local<v8::Function> function;
      if (!it->second.Get(isolate_)->GetFunction(context).ToLocal(&function)) {
        return unexpected(std::string("cannot create the operation ") + decl.name);
      }
      function->SetName(v8_text(isolate_, decl.name));
      handles_->ops.emplace_back(decl.name, v8::Global<v8::Function>(isolate_, function));
    }
  }
  std::vector<v8::Local<v8::String>> names;
  for (auto& [name, function] : handles_->ops) names.push_back(v8_text(isolate_, name));
  // The synthetic module declares the export names now; evaluate_ops_module fills in the values
  // when it is evaluated.
  v8::Local<v8::Module> ops_module = v8::Module::CreateSyntheticModule(
      isolate_, v8_text(isolate_, kOpsModuleSpecifier), names, &Callbacks::evaluate_ops_module);
  // Registered under kOpsModuleSpecifier so that resolve_module and import_dynamically find it
  // like any extension module.
  handles_->modules.emplace(std::string(kOpsModuleSpecifier),
                            v8::Global<v8::Module>(isolate_, ops_module));
  return {};
}

namespace {

// Code caches of extension modules by specifier, shared by the runtimes of
// the process: every runtime compiles the same module texts, and consuming
// a cache is cheaper than parsing again.
struct ModuleCodeCache {
  // The source is kept next to the bytes so that a cache made from another text under the same
  // specifier is never consumed.
  struct Entry {
    std::string source;
    std::vector<uint8_t> bytes;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

ModuleCodeCache& module_code_cache() {
  static ModuleCodeCache* cache = new ModuleCodeCache();  // never destroyed
  return *cache;
}

// The bytes are copied out under the lock, so the compilation itself runs without holding it and
// threads only wait for the copy.
v8::MaybeLocal<v8::Module> compile_module(v8::Isolate* isolate, const ModuleEntry& entry) {
  v8::ScriptOrigin origin(isolate, v8_text(isolate, entry.specifier), 0, 0, false, -1,
                          v8::Local<v8::Value>(), false, false, /*is_module=*/true);
  ModuleCodeCache& cache = module_code_cache();
  std::vector<uint8_t> bytes;
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(entry.specifier);
    if (it != cache.entries.end() && it->second.source == entry.source) bytes = it->second.bytes;
  }
  if (!bytes.empty()) {
    // The CachedData only points at the local copy, which outlives the Source that owns it.
    auto* data = new v8::ScriptCompiler::CachedData(bytes.data(), static_cast<int>(bytes.size()));
    v8::ScriptCompiler::Source source(v8_text(isolate, entry.source), origin, data);
    v8::MaybeLocal<v8::Module> module =
        v8::ScriptCompiler::CompileModule(isolate, &source, v8::ScriptCompiler::kConsumeCodeCache);
    // The module is returned when the cache was accepted, or when compilation failed anyway; only
    // a rejected cache with a compiled module leads to a plain compilation that replaces the
    // entry.
    if (!source.GetCachedData()->rejected || module.IsEmpty()) return module;
  }
  v8::ScriptCompiler::Source source(v8_text(isolate, entry.source), origin);
  v8::Local<v8::Module> module;
  if (!v8::ScriptCompiler::CompileModule(isolate, &source).ToLocal(&module)) return {};
  // A fresh cache is made from the unbound module script and stored only when it has bytes; with
  // several threads the last one to store wins.
  std::unique_ptr<v8::ScriptCompiler::CachedData> made(
      v8::ScriptCompiler::CreateCodeCache(module->GetUnboundModuleScript()));
  if (made && made->length > 0) {
    std::lock_guard lock(cache.mutex);
    cache.entries[entry.specifier] = {entry.source,
                                      std::vector<uint8_t>(made->data, made->data + made->length)};
  }
  return module;
}

}  // namespace

// Compiles every extension module first, so that modules may import each
// other, then links and evaluates the operations module and the extension
// modules in extension order.
Expected<void, std::string> ScriptRuntime::evaluate_modules() {
  // The returned context is the one init entered, which is this runtime's own.
  v8::Local<v8::Context> context = isolate_->GetCurrentContext();
  // The operations module first, so that scripts can import it even when no
  // extension module does.
  std::vector<v8::Local<v8::Module>> entries = {
      handles_->modules.at(std::string(kOpsModuleSpecifier)).Get(isolate_)};
  for (const Extension& extension : extensions_) {
    if (!extension.module) continue;
    // A TryCatch for each module, so the error text names that module's compilation failure.
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Module> module;
    if (!compile_module(isolate_, *extension.module).ToLocal(&module)) {
      return unexpected(js_error_text(isolate_, try_catch.Exception(), false));
    }
    // All modules are in the map before any is instantiated, so imports between extension modules
    // resolve whatever their order.
    handles_->modules.emplace(extension.module->specifier,
                              v8::Global<v8::Module>(isolate_, module));
    entries.push_back(module);
  }
  for (v8::Local<v8::Module> module : entries) {
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Value> evaluation;
    if (module->InstantiateModule(context, &Callbacks::resolve_module).IsNothing() ||
        !module->Evaluate(context).ToLocal(&evaluation)) {
      // A termination or an exhausted heap is reported as such, not as the exception the TryCatch
      // holds.
      if (heap_exhausted() || try_catch.HasTerminated()) return unexpected(terminated_text());
      return unexpected(js_error_text(isolate_, try_catch.Exception(), false));
    }
    // A module's evaluation result is passed to resolve, and any error it gives ends the
    // initialisation.
    auto done = resolve(hand_out(evaluation));
    if (!done) return unexpected(std::move(done).error());
  }
  return {};
}

// The time limit is cleared first, so that once the watchdog's callback can no longer run, the
// rest of the teardown may change the isolate.
ScriptRuntime::~ScriptRuntime() {
  clear_time_limit();  // the timer no longer reaches the isolate
  *alive_ = false;
  if (completions_) completions_->close();
  // Values handed out see alive_ false, and the completion queue is closed for the asynchronous
  // operations still holding it.
  if (!host_) return;
  {
    Lock lock(*this);
    v8::Isolate::Scope isolate_scope(isolate_);
    v8::HandleScope handle_scope(isolate_);
    if (handles_ && !handles_->context.IsEmpty()) {
      // The engine forgets the finalisation callbacks that the context's
      // registries have waiting, instead of running them in a later
      // runtime's loop.
      v8::Context::Scope context_scope(handles_->context.Get(isolate_));
      // The notification is given with the runtime's context entered.
      isolate_->ContextDisposedNotification();
    }
    handles_.reset();  // every Global goes before the isolate does
    ScriptIsolate::State& state = *host_->state_;
    // A runtime that left a run unfinished (idle_ false) or a termination pending leaves the
    // isolate spoiled, so reusable() refuses it afterwards.
    if (!idle_ || isolate_->IsExecutionTerminating()) state.spoiled = true;
    state.current = nullptr;
  }
  // The lock block has closed before this line: when the runtime made its own isolate, the
  // isolate's destructor runs here and takes the lock itself.
  host_.reset();  // an isolate of the runtime's own goes with it
}

// Valid only while handles_ exists, that is between init and destruction.
v8::Local<v8::Context> ScriptRuntime::context() const { return handles_->context.Get(isolate_); }

// Every handed-out value shares the runtime's alive_ flag, so it can tell once the runtime is
// gone.
ScriptValue ScriptRuntime::hand_out(v8::Local<v8::Value> value) {
  return ScriptValue(alive_, isolate_, value);
}

Expected<ScriptValue, std::string> ScriptRuntime::run_compiled(v8::MaybeLocal<v8::Script> script,
                                                               v8::TryCatch& try_catch) {
  // idle_ stays false until the run is known to be finished; a runtime dropped in between spoils
  // its isolate.
  idle_ = false;
  v8::Local<v8::Context> context = isolate_->GetCurrentContext();
  v8::Local<v8::Script> compiled;
  v8::Local<v8::Value> result;
  if (!script.ToLocal(&compiled) || !compiled->Run(context).ToLocal(&result)) {
    // A termination leaves no real exception in the TryCatch, so it is checked first.
    if (heap_exhausted() || try_catch.HasTerminated()) return unexpected(terminated_text());
    return unexpected(js_error_text(isolate_, try_catch.Exception(), false));
  }
  return hand_out(result);
}

Expected<ScriptValue, std::string> ScriptRuntime::execute_script(std::string_view name,
                                                                 std::string_view source) {
  Scope scope(*this);
  v8::TryCatch try_catch(isolate_);
  auto source_text = make_string(isolate_, source);
  // A source text that make_string cannot turn into a string ends the call with its message before
  // anything is compiled.
  if (!source_text) return unexpected(source_text.error().message);
  v8::ScriptOrigin origin(isolate_, v8_text(isolate_, name));
  return run_compiled(v8::Script::Compile(context(), *source_text, &origin), try_catch);
}

namespace {

// An embedded Latin-1 text the engine reads in place.
class StaticSourceResource : public v8::String::ExternalOneByteStringResource {
 public:
  // The engine reads the embedded text in place instead of copying it, so the text must live as
  // long as any string made from it.
  explicit StaticSourceResource(StaticLatin1Source source) : source_(source) {}
  const char* data() const override { return source_.data; }
  size_t length() const override { return source_.size; }
  // Called by the engine once the string is collected; the resource owns only itself, not the
  // text.
  void Dispose() override { delete this; }

 private:
  StaticLatin1Source source_;
};

// On success the engine owns the resource and disposes of it later.
v8::MaybeLocal<v8::String> static_source_string(v8::Isolate* isolate, StaticLatin1Source source) {
  auto* resource = new StaticSourceResource(source);
  v8::MaybeLocal<v8::String> text = v8::String::NewExternalOneByte(isolate, resource);
  if (text.IsEmpty()) delete resource;  // refused: the engine did not take it
  return text;
}

}  // namespace

Expected<ScriptValue, std::string> ScriptRuntime::execute_script(std::string_view name,
                                                                 StaticLatin1Source source,
                                                                 ScriptCodeCache& cache) {
  Scope scope(*this);
  v8::TryCatch try_catch(isolate_);
  v8::Local<v8::String> text;
  if (!static_source_string(isolate_, source).ToLocal(&text)) {
    return unexpected(std::string("the engine cannot hold the text of ") + std::string(name));
  }
  v8::ScriptOrigin origin(isolate_, v8_text(isolate_, name));
  // Reset on every call, so it only tells about this call's cache.
  cache.rejected = false;
  // Without cached bytes the script is compiled from its text.
  if (cache.data == nullptr || cache.size == 0) {
    v8::ScriptCompiler::Source plain(text, origin);
    return run_compiled(v8::ScriptCompiler::Compile(context(), &plain), try_catch);
  }
  // The cached data only borrows the bytes (BufferNotOwned).
  auto* data = new v8::ScriptCompiler::CachedData(cache.data, static_cast<int>(cache.size));
  v8::ScriptCompiler::Source cached(text, origin, data);
  v8::MaybeLocal<v8::Script> script =
      v8::ScriptCompiler::Compile(context(), &cached, v8::ScriptCompiler::kConsumeCodeCache);
  // The caller can see a rejected cache here and make a new one with create_code_cache.
  cache.rejected = cached.GetCachedData()->rejected;
  return run_compiled(script, try_catch);
}

// Compiles the text without running it, in the runtime's context, and gives its code cache; any
// failure gives an empty vector.
std::vector<uint8_t> ScriptRuntime::create_code_cache(std::string_view name,
                                                      StaticLatin1Source source) {
  Scope scope(*this);
  v8::TryCatch try_catch(isolate_);
  v8::Local<v8::String> text;
  if (!static_source_string(isolate_, source).ToLocal(&text)) return {};
  v8::ScriptOrigin origin(isolate_, v8_text(isolate_, name));
  v8::ScriptCompiler::Source again(text, origin);
  v8::Local<v8::Script> script;
  if (!v8::ScriptCompiler::Compile(context(), &again).ToLocal(&script)) return {};
  std::unique_ptr<v8::ScriptCompiler::CachedData> made(
      v8::ScriptCompiler::CreateCodeCache(script->GetUnboundScript()));
  // A cache without bytes is treated like a failure.
  if (!made || made->length <= 0) return {};
  return std::vector<uint8_t>(made->data, made->data + made->length);
}

// Looks up a global by name and calls it with the argument as its only parameter and undefined as
// its receiver.
Expected<ScriptValue, std::string> ScriptRuntime::call_global(std::string_view function,
                                                              std::string_view argument) {
  Scope scope(*this);
  v8::Local<v8::Context> context = this->context();
  v8::TryCatch try_catch(isolate_);
  auto text = make_string(isolate_, argument);
  if (!text) return unexpected(text.error().message);
  v8::Local<v8::Value> callee;
  if (!context->Global()->Get(context, v8_text(isolate_, function)).ToLocal(&callee) ||
      !callee->IsFunction()) {
    return unexpected(std::string(function) + " is not a function");
  }
  v8::Local<v8::Value> args[] = {*text};
  // The runtime counts as busy only once the call is about to run.
  idle_ = false;
  v8::Local<v8::Value> result;
  if (!callee.As<v8::Function>()->Call(context, v8::Undefined(isolate_), 1, args).ToLocal(&result)) {
    if (heap_exhausted() || try_catch.HasTerminated()) return unexpected(terminated_text());
    return unexpected(js_error_text(isolate_, try_catch.Exception(), false));
  }
  return hand_out(result);
}

// The exhausted heap is named first, then the deadline, then a plain termination. For example, a
// limit of 268435456 bytes shifted right by 20 reads "256 MiB".
std::string ScriptRuntime::terminated_text() const {
  if (heap_exhausted()) {
    return std::string(host_text::kOutOfMemory) +
           std::to_string(host_->state_->heap_limit_bytes >> 20) + " MiB";
  }
  if (out_of_time()) {
    return std::string(host_text::kOutOfTime) +
           std::to_string(host_->state_->time_budget_ms.load()) + " ms";
  }
  return std::string(host_text::kTerminated);
}

void ScriptRuntime::limit_time(std::chrono::steady_clock::time_point deadline,
                               std::chrono::milliseconds budget) {
  // Any earlier deadline is cancelled first, so a runtime has at most one armed at a time.
  clear_time_limit();
  ScriptIsolate::State* state = host_->state_.get();
  state->time_budget_ms.store(budget.count());
  // The timer's call runs under the watchdog's lock, which cancelling takes
  // as well: once the runtime has cleared its limit, the isolate (shared
  // with runtimes built later, or disposed) is never touched.
  time_watch_ = RunWatchdog::process().arm(deadline, [state] {
    state->out_of_time.store(true);
    state->terminate_requested.store(true);
    state->isolate->TerminateExecution();
  });
}

void ScriptRuntime::clear_time_limit() {
  // Exchanging with 0 makes a second clear cancel nothing.
  RunWatchdog::process().cancel(std::exchange(time_watch_, 0));
}

bool ScriptRuntime::out_of_time() const { return host_ && host_->state_->out_of_time.load(); }

// Zero once handles_ is gone.
size_t ScriptRuntime::pending_ops() const { return handles_ ? handles_->pending.size() : 0; }

// ---------------------------------------------------------------------------
// Operation calls.

OpState& OpCall::state() { return runtime_.op_state_; }

void OpCall::throw_error(const OpError& error) {
  isolate()->ThrowException(op_error_to_v8(isolate(), error));
}

// A value the engine cannot take is thrown like an operation error.
void OpCall::finish(const Expected<OpValue, OpError>& result) {
  if (!result) return throw_error(result.error());
  auto value = op_value_to_v8(isolate(), *result);
  if (!value) return throw_error(value.error());
  set_result(*value);
}

// Gives the script an already rejected promise instead of a thrown error. When no resolver can be
// made, no result is set.
void OpCall::return_rejected(const OpError& error) {
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(isolate()->GetCurrentContext()).ToLocal(&resolver)) return;
  std::ignore = resolver->Reject(isolate()->GetCurrentContext(), op_error_to_v8(isolate(), error));
  set_result(resolver->GetPromise());
}

// Registers a resolver under a new operation id and makes its promise the call's result. Gives the
// id and the completion queue, which may outlive the runtime; {0, nullptr} means no promise could
// be made.
std::pair<uint64_t, std::shared_ptr<CompletionQueue>> OpCall::begin_async() {
  v8::Local<v8::Context> context = isolate()->GetCurrentContext();
  v8::Local<v8::Promise::Resolver> resolver;
  if (!v8::Promise::Resolver::New(context).ToLocal(&resolver)) return {0, nullptr};
  uint64_t op_id = runtime_.next_op_id_++;
  runtime_.handles_->pending.emplace(op_id, v8::Global<v8::Promise::Resolver>(isolate(), resolver));
  set_result(resolver->GetPromise());
  return {op_id, runtime_.completions_};
}

v8::Isolate* OpSettle::isolate() const { return runtime_.isolate_; }

OpState& OpSettle::state() { return runtime_.op_state_; }

// A value that cannot be converted rejects the promise instead of resolving it.
void OpSettle::resolve(const OpValue& value) {
  v8::Local<v8::Context> context = runtime_.context();
  auto converted = op_value_to_v8(isolate(), value);
  if (!converted) return reject(converted.error());
  std::ignore = resolver_->Resolve(context, *converted);
}

// The rejection uses the runtime's context, not whatever context is current.
void OpSettle::reject(const OpError& error) {
  std::ignore = resolver_->Reject(runtime_.context(), op_error_to_v8(isolate(), error));
}

}  // namespace syntria::scripting
