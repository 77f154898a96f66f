// run_user_script and the reading of the wrapper's result.
#include "runtime/scripting/script_run.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "runtime/scripting/convert.h"
#include "runtime/scripting/engine.h"
#include "runtime/scripting/extensions/fs.h"
#include "runtime/scripting/extensions/parse.h"
#include "runtime/scripting/module.h"
#include "runtime/scripting/runtime.h"
#include "syntria-core/tree_sitter.h"
#include "isolate_shelf.h"

namespace syntria::scripting {
namespace {

// Texts of the result reader.
namespace output_text {
constexpr std::string_view kMissingField = "missing field `";      // + name + "`"
constexpr std::string_view kExpectedObject = "invalid type: expected an object";
constexpr std::string_view kExpectedArray = "invalid type: expected an array for `";
constexpr std::string_view kExpectedString = "invalid type: expected a string for `";
constexpr std::string_view kExpectedOffset = "invalid type: expected a number or BigInt for `";
constexpr std::string_view kRuntimeSetup = "cannot build the script runtime: ";
constexpr std::string_view kSeriesStopped = "the series of runs was stopped";
}  // namespace output_text

// Reads one object of the result: its properties by name, with the place
// of the object ("" for the result itself, " at nodeRefs[3]" for an
// element) in every failure text.
class OutputReader {
 public:
  OutputReader(v8::Isolate* isolate, v8::Local<v8::Context> context,
               v8::Local<v8::Object> object, std::string place)
      : isolate_(isolate), context_(context), object_(object), place_(std::move(place)) {}

  // The value of `key`, failing when it is absent (or undefined) or when
  // reading it throws.
  Expected<v8::Local<v8::Value>, std::string> field(std::string_view key) const {
    v8::TryCatch try_catch(isolate_);
    auto name = make_string(isolate_, key);
    v8::Local<v8::Value> value;
    if (!name || !object_->Get(context_, *name).ToLocal(&value)) {
      if (try_catch.HasCaught()) return unexpected(value_to_utf8(isolate_, try_catch.Exception()));
      return unexpected(std::string("cannot read `") + std::string(key) + "`" + place_);
    }
    if (value->IsUndefined()) {
      return unexpected(std::string(output_text::kMissingField) + std::string(key) + "`" + place_);
    }
    return value;
  }

  Expected<std::string, std::string> text(std::string_view key) const {
    auto value = field(key);
    if (!value) return unexpected(std::move(value).error());
    v8::Local<v8::Value> v = *value;
    if (v->IsStringObject()) v = v.As<v8::StringObject>()->ValueOf();
    if (!v->IsString()) return unexpected(invalid(output_text::kExpectedString, key));
    return read_string_arg(isolate_, v);
  }

  Expected<uint64_t, std::string> offset(std::string_view key) const {
    auto value = field(key);
    if (!value) return unexpected(std::move(value).error());
    v8::Local<v8::Value> v = *value;
    if (v->IsNumber()) return u64_from_number(v.As<v8::Number>()->Value());
    if (v->IsBigInt()) return v.As<v8::BigInt>()->Uint64Value();
    return unexpected(invalid(output_text::kExpectedOffset, key));
  }

  std::string invalid(std::string_view prefix, std::string_view key) const {
    return std::string(prefix) + std::string(key) + "`" + place_;
  }

 private:
  v8::Isolate* isolate_;
  v8::Local<v8::Context> context_;
  v8::Local<v8::Object> object_;
  std::string place_;
};

Expected<NodeRef, std::string> read_node_ref(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                             v8::Local<v8::Value> value, uint32_t index) {
  std::string place = " at nodeRefs[" + std::to_string(index) + "]";
  if (!value->IsObject()) return unexpected(std::string(output_text::kExpectedObject) + place);
  OutputReader reader(isolate, context, value.As<v8::Object>(), place);
  NodeRef ref;
  auto start = reader.offset("byte_range_start");
  if (!start) return unexpected(std::move(start).error());
  auto end = reader.offset("byte_range_end");
  if (!end) return unexpected(std::move(end).error());
  auto kind = reader.text("kind");
  if (!kind) return unexpected(std::move(kind).error());
  ref.byte_range_start = *start;
  ref.byte_range_end = *end;
  ref.kind = std::move(*kind);
  return ref;
}

// A runtime with both extensions, without a sandbox yet, in `isolate` or
// in one of its own.
Expected<std::unique_ptr<ScriptRuntime>, std::string> build_runtime(
    std::shared_ptr<ScriptIsolate> isolate) {
  std::vector<Extension> extensions;
  extensions.push_back(runtime_syntria());
  extensions.push_back(runtime_fs());
  RuntimeOptions options;
  options.isolate = std::move(isolate);
  return ScriptRuntime::create(std::move(extensions), options);
}

// Executes the wrapper and reads its settled result.
Expected<ScriptOutput, ScriptError> run_wrapper(ScriptRuntime& runtime, const std::string& wrapper) {
  ScriptRuntime::Lock lock(runtime);  // the values below are let go under it
  auto promise = runtime.execute_script(kWrapperScriptName, wrapper);
  if (!promise) return unexpected(execution_error(std::move(promise).error()));
  auto settled = runtime.resolve(*promise);
  if (!settled) return unexpected(execution_error(std::move(settled).error()));
  ScriptRuntime::Scope scope(runtime);
  v8::Isolate* isolate = runtime.isolate();
  v8::Local<v8::Value> value = settled->get(isolate);
  // The wrapper's result is plain data that reads without running script
  // code, unless the script made it otherwise (an accessor in its array).
  Expected<ScriptOutput, std::string> output = unexpected(std::string());
  {
    v8::Isolate::DisallowJavascriptExecutionScope no_code(
        isolate, v8::Isolate::DisallowJavascriptExecutionScope::THROW_ON_FAILURE);
    output = read_script_output(isolate, runtime.context(), value);
  }
  if (!output) {
    // Read again with the script's code; what that code leaves (a queued
    // task holding its context) must not outlast the runtime.
    runtime.note_code_run_outside_loop();
    output = read_script_output(isolate, runtime.context(), value);
  }
  if (!output) {
    // A getter that ran the engine out of memory or out of time is the
    // script's failure.
    if (runtime.heap_exhausted()) return unexpected(execution_error(std::move(output).error()));
    if (runtime.out_of_time()) return unexpected(execution_error(runtime.terminated_text()));
    return unexpected(
        serialization_error(std::string(kFailedToDeserialize) + std::move(output).error()));
  }
  return std::move(*output);
}

// Parses the source the script read and resolves its references in order.
Expected<ScriptRunResult, ScriptError> resolve_output(ScriptOutput output, std::string_view language,
                                                      std::string_view file_path) {
  auto parsed =
      parse_source_with_injections(language, std::move(output.source), std::string(file_path));
  if (!parsed) {
    return unexpected(
        execution_error(std::string(kFailedToParseResult) + std::move(parsed).error()));
  }
  ScriptRunResult result;
  result.root = std::make_shared<SharedParsedRoot>(std::move(*parsed));
  std::lock_guard lock(result.root->mutex);
  result.node_ids.reserve(output.node_refs.size());
  for (const NodeRef& ref : output.node_refs) {
    auto id = resolve_node_ref(result.root->root, ref);
    if (!id) return unexpected(execution_error(std::string(kFailedToFindNode) + id.error()));
    result.node_ids.push_back(*id);
  }
  return result;
}

}  // namespace

Expected<ScriptOutput, std::string> read_script_output(v8::Isolate* isolate,
                                                       v8::Local<v8::Context> context,
                                                       v8::Local<v8::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return unexpected(std::string(output_text::kExpectedObject));
  OutputReader reader(isolate, context, value.As<v8::Object>(), "");
  auto refs = reader.field("nodeRefs");
  if (!refs) return unexpected(std::move(refs).error());
  if (!(*refs)->IsArray()) return unexpected(reader.invalid(output_text::kExpectedArray, "nodeRefs"));
  v8::Local<v8::Array> array = refs->As<v8::Array>();
  ScriptOutput output;
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::TryCatch try_catch(isolate);
    v8::Local<v8::Value> element;
    if (!array->Get(context, i).ToLocal(&element)) {
      return unexpected(value_to_utf8(isolate, try_catch.Exception()));
    }
    auto ref = read_node_ref(isolate, context, element, i);
    if (!ref) return unexpected(std::move(ref).error());
    output.node_refs.push_back(std::move(*ref));
  }
  auto source = reader.text("source");
  if (!source) return unexpected(std::move(source).error());
  output.source = std::move(*source);
  return output;
}

std::chrono::milliseconds script_time_budget(uint64_t text_bytes) {
  return std::chrono::milliseconds(parse_budget_ms(text_bytes));
}

Expected<ScriptRunResult, ScriptError> run_user_script(std::string_view typescript_code,
                                                       std::string_view workspace_root,
                                                       std::string_view language,
                                                       std::string_view file_path,
                                                       ScriptRunSeries* series) {
  const auto started = std::chrono::steady_clock::now();
  start_engine();
  auto root = canonical_workspace_root(workspace_root);
  if (!root) return unexpected(io_error(std::move(root).error()));
  // The file the run is for, as the script's own read of it finds it; one
  // that cannot be looked at counts as empty.
  std::error_code size_error;
  const uintmax_t text_bytes = std::filesystem::file_size(*root / file_path, size_error);
  const std::chrono::milliseconds budget = script_time_budget(size_error ? 0 : text_bytes);
  auto runtime = series ? series->take() : build_runtime(nullptr);
  if (!runtime) {
    return unexpected(
        execution_error(std::string(output_text::kRuntimeSetup) + std::move(runtime).error()));
  }
  // Nothing of the runtime is needed past the script's result.
  auto drop = [&] {
    if (series) return series->give_back(std::move(*runtime));
    runtime->reset();
  };
  (*runtime)->limit_time(started + budget, budget);
  (*runtime)->op_state().put(WorkspaceSandbox{std::move(*root)});
  auto code = prepare_user_module(typescript_code);
  if (!code) {
    drop();
    return unexpected(std::move(code).error());
  }
  std::string wrapper = build_wrapper_script(*code, file_path, language, workspace_root);
  auto output = run_wrapper(**runtime, wrapper);
  drop();
  if (!output) return unexpected(std::move(output).error());
  return resolve_output(std::move(*output), language, file_path);
}

// ---------------------------------------------------------------------------
// ScriptRunSeries.

// One building thread: its isolate, and the runtime of its isolate that is
// out (built, not yet dropped), if any. A runtime given back waits in
// `returned` until the thread drops it.
struct ScriptRunSeries::Lane {
  std::condition_variable wake;  // for the lane's thread alone
  std::shared_ptr<ScriptIsolate> isolate;
  ScriptRuntime* out = nullptr;
  std::unique_ptr<ScriptRuntime> returned;
};

ScriptRunSeries::ScriptRunSeries(size_t runs, size_t threads,
                                 const RuntimeOptions& isolate_options)
    : to_build_(runs), isolate_options_(isolate_options) {
  isolate_options_.isolate.reset();
  start_engine();
  for (size_t i = 0; i < threads; ++i) lanes_.push_back(std::make_unique<Lane>());
  for (auto& lane : lanes_) {
    try {
      threads_.emplace_back([this, &lane = *lane] { work(lane); });
    } catch (const std::system_error&) {
      break;  // fewer helpers; take() builds what they do not
    }
  }
}

ScriptRunSeries::~ScriptRunSeries() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (auto& lane : lanes_) lane->wake.notify_one();
  threads_.clear();  // joins; each drops what was given back to it first
  ready_.clear();    // runtimes first, then the isolates they hold
  for (auto& lane : lanes_) lane->returned.reset();
  if (reuse_idle_isolates_ && own_isolate_movable_) {
    IsolateShelf::process().put(std::move(own_isolate_), isolate_options_.heap_limit_bytes);
  }
}

void ScriptRunSeries::reuse_idle_isolates(bool reuse) {
  std::lock_guard lock(mutex_);
  reuse_idle_isolates_ = reuse;
  if (reuse) isolate_options_.movable_between_threads = true;
}

void ScriptRunSeries::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (own_isolate_) own_isolate_->terminate();
  for (auto& lane : lanes_) {
    if (lane->isolate) lane->isolate->terminate();
  }
}

// A runtime that cannot be built because the series was stopped meanwhile
// (its isolate terminated while the runtime was built) is a stopped take,
// with that text. Otherwise it is a fault of the service's own setup, or of
// an isolate short of memory; either way it is noted as a run at the memory
// limit is, so that a caller may try again with more. Under mutex_.
Expected<std::unique_ptr<ScriptRuntime>, std::string> ScriptRunSeries::failed_build(
    std::string text) {
  if (stopped_) return unexpected(std::string(output_text::kSeriesStopped));
  memory_limit_noted_ = true;
  return unexpected(std::move(text));
}

bool ScriptRunSeries::take_memory_limit_note() {
  std::lock_guard lock(mutex_);
  return std::exchange(memory_limit_noted_, false);
}

size_t ScriptRunSeries::default_threads() {
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

size_t ScriptRunSeries::isolates_made() const {
  std::lock_guard lock(mutex_);
  return isolates_made_;
}

namespace {

// Whether `isolate` must give way to a new one before the next runtime.
bool needs_new_isolate(const std::shared_ptr<ScriptIsolate>& isolate) {
  return !isolate || !isolate->reusable() ||
         isolate->runtimes_built() >= ScriptRunSeries::kRunsPerIsolate;
}

}  // namespace

void ScriptRunSeries::work(Lane& lane) {
  pthread_setname_np(pthread_self(), "script-build");
  RuntimeOptions options = isolate_options_;
  options.movable_between_threads = true;
  std::unique_lock lock(mutex_);
  for (;;) {
    lane.wake.wait(lock, [&] {
      return stopping_ || lane.returned || (lane.out == nullptr && to_build_ > 0);
    });
    if (lane.returned) {
      std::unique_ptr<ScriptRuntime> dropped = std::move(lane.returned);
      lane.out = nullptr;
      lock.unlock();
      dropped.reset();
      lock.lock();
      continue;
    }
    if (stopping_) return;
    --to_build_;
    ++building_;
    bool fresh = needs_new_isolate(lane.isolate);
    if (fresh) ++isolates_made_;
    // The lane's isolate changes under the lock, where stop() reaches it.
    std::shared_ptr<ScriptIsolate> old;
    if (fresh) old = std::move(lane.isolate);
    std::shared_ptr<ScriptIsolate> isolate = lane.isolate;
    lock.unlock();
    if (fresh) {
      old.reset();  // the old one goes before the new one comes
      isolate = ScriptIsolate::create(options);
    }
    lock.lock();
    if (fresh) lane.isolate = isolate;
    if (stopped_) isolate->terminate();
    lock.unlock();
    auto runtime = build_runtime(std::move(isolate));
    lock.lock();
    --building_;
    if (runtime) lane.out = runtime->get();
    ready_.push_back(std::move(runtime));
    ready_changed_.notify_one();
  }
}

Expected<std::unique_ptr<ScriptRuntime>, std::string> ScriptRunSeries::take() {
  std::unique_lock lock(mutex_);
  if (stopped_) return unexpected(std::string(output_text::kSeriesStopped));
  // A runtime is coming when one is ready or being built, or when runtimes
  // are left to build and a thread is free (or will be once it has dropped
  // what was given back to it).
  bool coming = !ready_.empty() || building_ > 0;
  for (size_t i = 0; i < threads_.size() && !coming && to_build_ > 0; ++i) {
    coming = lanes_[i]->out == nullptr || lanes_[i]->returned != nullptr;
  }
  if (!coming) {
    bool fresh = needs_new_isolate(own_isolate_);
    if (fresh) ++isolates_made_;
    // The own isolate changes under the lock, where stop() reaches it.
    std::shared_ptr<ScriptIsolate> old;
    if (fresh) old = std::move(own_isolate_);
    std::shared_ptr<ScriptIsolate> isolate = own_isolate_;
    bool from_shelf = reuse_idle_isolates_;
    bool movable = isolate_options_.movable_between_threads;
    lock.unlock();
    if (fresh) {
      old.reset();
      if (from_shelf) isolate = IsolateShelf::process().take(isolate_options_.heap_limit_bytes);
      if (!isolate) isolate = ScriptIsolate::create(isolate_options_);
      lock.lock();
      own_isolate_ = isolate;
      own_isolate_movable_ = movable;  // shelf isolates all are
      if (stopped_) isolate->terminate();
      lock.unlock();
    }
    auto runtime = build_runtime(std::move(isolate));
    if (!runtime) {
      lock.lock();
      return failed_build(std::move(runtime).error());
    }
    return runtime;
  }
  ready_changed_.wait(lock, [&] { return !ready_.empty(); });
  auto runtime = std::move(ready_.front());
  ready_.pop_front();
  if (!runtime) return failed_build(std::move(runtime).error());
  return runtime;
}

void ScriptRunSeries::give_back(std::unique_ptr<ScriptRuntime> runtime) {
  if (!runtime) return;
  {
    std::lock_guard lock(mutex_);
    if (runtime->memory_limit_reached()) memory_limit_noted_ = true;
    for (auto& lane : lanes_) {
      if (lane->out == runtime.get()) {
        lane->returned = std::move(runtime);
        lane->wake.notify_one();
        return;
      }
    }
  }
  runtime.reset();  // built on the calling thread
}

}  // namespace syntria::scripting
