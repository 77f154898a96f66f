// The shelf of idle isolates.
#include "isolate_shelf.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "runtime/scripting/script_run.h"

namespace syntria::scripting {

IsolateShelf& IsolateShelf::process() {
  // Never destroyed: isolates may still be disposed while static destructors
  // run, and the disposing thread is never joined.
  static IsolateShelf* shelf = new IsolateShelf();
  return *shelf;
}

std::shared_ptr<ScriptIsolate> IsolateShelf::take(size_t heap_limit_bytes) {
  std::vector<Idle> dropped;  // disposed outside the lock
  std::lock_guard lock(mutex_);
  if (heap_limit_bytes != heap_limit_bytes_) {
    dropped = std::exchange(idle_, {});
    heap_limit_bytes_ = heap_limit_bytes;
    return nullptr;
  }
  if (idle_.empty()) return nullptr;
  // The one put last: its pages are the likeliest still in memory.
  std::shared_ptr<ScriptIsolate> isolate = std::move(idle_.back().isolate);
  idle_.pop_back();
  return isolate;
}

void IsolateShelf::put(std::shared_ptr<ScriptIsolate> isolate, size_t heap_limit_bytes) {
  if (!isolate || isolate.use_count() != 1 || !isolate->reusable() ||
      isolate->runtimes_built() >= ScriptRunSeries::kRunsPerIsolate) {
    return;
  }
  std::vector<Idle> dropped;
  std::lock_guard lock(mutex_);
  if (!disposer_.joinable()) {
    try {
      disposer_ = std::thread([this] { dispose_when_idle(); });
    } catch (const std::system_error&) {
      return;  // no thread to dispose of idle isolates: keep none
    }
  }
  if (heap_limit_bytes != heap_limit_bytes_) {
    dropped = std::exchange(idle_, {});
    heap_limit_bytes_ = heap_limit_bytes;
  }
  if (idle_.size() >= kCapacity) return;
  idle_.push_back({std::move(isolate), Clock::now()});
  changed_.notify_one();
}

void IsolateShelf::keep_only(size_t heap_limit_bytes) {
  std::vector<Idle> dropped;  // disposed outside the lock
  std::lock_guard lock(mutex_);
  if (heap_limit_bytes == heap_limit_bytes_) return;
  dropped = std::exchange(idle_, {});
  heap_limit_bytes_ = heap_limit_bytes;
}

void IsolateShelf::clear() {
  std::vector<Idle> dropped;
  std::lock_guard lock(mutex_);
  dropped = std::exchange(idle_, {});
}

size_t IsolateShelf::size() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void IsolateShelf::dispose_when_idle() {
  pthread_setname_np(pthread_self(), "isolate-shelf");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (idle_.empty()) {
      changed_.wait(lock);
      continue;
    }
    Clock::time_point due = idle_.front().since + kIdleDisposal;
    if (Clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    std::shared_ptr<ScriptIsolate> dropped = std::move(idle_.front().isolate);
    idle_.erase(idle_.begin());
    lock.unlock();
    dropped.reset();
    lock.lock();
  }
}

}  // namespace syntria::scripting
