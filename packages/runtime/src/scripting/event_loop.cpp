// The event loop of a script runtime: microtasks, completions of
// asynchronous operations and the platform's foreground tasks, until no
// work is left.
#include <libplatform/libplatform.h>

#include "base/exception_text.h"
#include "runtime/scripting/engine.h"
#include "runtime/scripting/runtime.h"
#include "runtime_internal.h"

namespace syntria::scripting {
namespace {

// How long the loop sleeps waiting for a completion before it looks at the
// platform's foreground tasks again.
constexpr std::chrono::milliseconds kIdleWait{5};

}  // namespace

std::deque<std::pair<uint64_t, Completion>> CompletionQueue::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex);
  if (items.empty() && wait.count() > 0) {
    ready.wait_for(lock, wait, [&] { return !items.empty(); });
  }
  std::deque<std::pair<uint64_t, Completion>> out;
  out.swap(items);
  return out;
}

bool CompletionQueue::empty() {
  std::lock_guard lock(mutex);
  return items.empty();
}

void CompletionQueue::close() {
  std::deque<std::pair<uint64_t, Completion>> dropped;
  std::lock_guard lock(mutex);
  closed = true;
  dropped.swap(items);
}

void push_completion(const std::shared_ptr<CompletionQueue>& queue, uint64_t op_id,
                     Completion completion) {
  {
    std::lock_guard lock(queue->mutex);
    if (!queue->closed) {
      queue->items.emplace_back(op_id, std::move(completion));
      queue->ready.notify_one();
      return;
    }
  }
  // The runtime is gone: `completion` dies here, on this thread, unrun.
}

void ScriptRuntime::settle_completion(uint64_t op_id, Completion& completion) {
  auto it = handles_->pending.find(op_id);
  if (it == handles_->pending.end()) return;
  v8::Local<v8::Promise::Resolver> resolver = it->second.Get(isolate_);
  handles_->pending.erase(it);
  OpSettle settle(*this, resolver);
  // As in an operation's entry, a C++ exception rejects the promise rather
  // than unwinding out of the loop.
  try {
    completion(settle);
  } catch (...) {
    settle.reject(
        op_error(std::string(host_text::kOpFailed) + exception_text(std::current_exception())));
  }
}

Expected<void, std::string> ScriptRuntime::check_faults(v8::Local<v8::Promise> awaited) {
  // A termination asked for while no script code ran ends the loop as well.
  if (heap_exhausted() || isolate_->IsExecutionTerminating() ||
      host_->state_->terminate_requested.load()) {
    return unexpected(terminated_text());
  }
  // The awaited promise's rejection is the caller's to report, not an
  // unhandled one.
  auto& rejections = handles_->rejections;
  if (!awaited.IsEmpty()) {
    std::erase_if(rejections, [&](const Handles::Rejection& r) { return r.promise == awaited; });
  }
  if (rejections.empty()) return {};
  std::string text = js_error_text(isolate_, rejections.front().reason.Get(isolate_), true);
  rejections.clear();
  return unexpected(std::move(text));
}

Expected<void, std::string> ScriptRuntime::run_loop(v8::Local<v8::Promise> awaited) {
  v8::Platform* platform = engine_platform();
  for (;;) {
    // A task that ran the engine out of memory ends the pumping: the engine
    // lets the next one (a finalisation cleanup posts one per registered
    // object) run again, and it would allocate past the limit's extensions.
    while (!heap_exhausted() && v8::platform::PumpMessageLoop(platform, isolate_)) {
    }
    if (!heap_exhausted()) microtasks_->PerformCheckpoint(isolate_);
    if (auto ok = check_faults(awaited); !ok) return ok;
    // The engine's own background work (an asynchronous WebAssembly
    // compile) posts a foreground task when it is done; it counts as work.
    bool waiting = !handles_->pending.empty() || isolate_->HasPendingBackgroundTasks();
    // Rather than sleep until a pool thread gets to the work of an
    // operation, the loop does queued work itself (its completion is queued
    // as any other).
    if (!handles_->pending.empty() && completions_->empty()) blocking_pool().run_queued_task();
    auto ready = completions_->take(waiting ? kIdleWait : std::chrono::milliseconds(0));
    if (ready.empty() && !waiting) {
      idle_ = true;
      return {};
    }
    for (auto& [op_id, completion] : ready) {
      v8::HandleScope scope(isolate_);
      settle_completion(op_id, completion);
      microtasks_->PerformCheckpoint(isolate_);
      if (auto ok = check_faults(awaited); !ok) return ok;
    }
  }
}

Expected<void, std::string> ScriptRuntime::run_event_loop() {
  Scope scope(*this);
  return run_loop(v8::Local<v8::Promise>());
}

Expected<ScriptValue, std::string> ScriptRuntime::resolve(const ScriptValue& value) {
  Scope scope(*this);
  v8::Local<v8::Value> local =
      value.empty() ? v8::Local<v8::Value>(v8::Undefined(isolate_)) : value.get(isolate_);
  v8::Local<v8::Promise> promise;
  if (!local.IsEmpty() && local->IsPromise()) promise = local.As<v8::Promise>();
  auto loop = run_loop(promise);
  if (!loop) return unexpected(std::move(loop).error());
  if (promise.IsEmpty()) return hand_out(local);
  switch (promise->State()) {
    case v8::Promise::kFulfilled:
      return hand_out(promise->Result());
    case v8::Promise::kRejected:
      return unexpected(js_error_text(isolate_, promise->Result(), false));
    case v8::Promise::kPending:
      break;
  }
  return unexpected(std::string(host_text::kPendingForever));
}

}  // namespace syntria::scripting
