// A pool of threads for blocking work (file reads, parses) of the script
// runtime, shared by the whole process.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "base/expected.h"

namespace syntria::scripting {

// Runs tasks on up to `max_threads` threads, started on demand and kept for
// later tasks. Tasks run in the order they are submitted once a thread is
// free. Not copyable.
class BlockingPool {
 public:
  explicit BlockingPool(size_t max_threads);
  // Waits for running tasks, drops queued ones unrun and joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `task`. Fails (and drops the task unrun) when no thread can run
  // it: the pool is shutting down, or no thread could be started. The error
  // text describes why.
  Expected<void, std::string> submit(std::function<void()> task);

  // Takes the oldest queued task that no pool thread has started yet and
  // runs it on the calling thread; false when none is waiting. A thread
  // that would otherwise sleep until the task's outcome arrives saves the
  // two thread wake-ups of a hand-over this way.
  bool run_queued_task();

  // The number of threads started so far.
  size_t thread_count() const;

 private:
  struct Shared;
  Shared* shared_;
};

// The process-wide pool for blocking work of script operations: 16 threads
// at most, never shut down (it outlives every runtime).
BlockingPool& blocking_pool();

// Runs `work` on the process-wide pool and hands its outcome to `done`, on
// the pool thread: the work's value, or the join failure text when the work
// ended abnormally (threw) or could not be started ("task failed: {}",
// "task could not start: {}"). `done` itself must not throw.
template <class T>
void spawn_blocking(std::function<T()> work, std::function<void(Expected<T, std::string>)> done);

// ---------------------------------------------------------------------------
// Implementation details below.

std::string join_failure_text(std::exception_ptr failure);

template <class T>
void spawn_blocking(std::function<T()> work, std::function<void(Expected<T, std::string>)> done) {
  auto task = [work = std::move(work), done]() mutable {
    Expected<T, std::string> outcome = unexpected(std::string());
    try {
      outcome = work();
    } catch (...) {
      outcome = unexpected(join_failure_text(std::current_exception()));
    }
    done(std::move(outcome));
  };
  auto submitted = blocking_pool().submit(std::move(task));
  if (!submitted) done(unexpected("task could not start: " + submitted.error()));
}

}  // namespace syntria::scripting
