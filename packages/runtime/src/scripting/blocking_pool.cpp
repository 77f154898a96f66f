// The pool of threads for blocking work.
#include <pthread.h>
#include "runtime/scripting/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/exception_text.h"

namespace syntria::scripting {

// The state shared by the pool and its workers, guarded by mutex; each worker holds the pointer to
// it. idle counts the workers waiting for a task, and threads only grows until the destructor
// takes it.
struct BlockingPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> threads;
  size_t max_threads = 1;
  size_t idle = 0;
  bool stopping = false;

  void worker() {
    pthread_setname_np(pthread_self(), "script-pool");
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      // idle is raised before waiting and lowered after, so submit sees how many workers could
      // take a task at once.
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      --idle;
      // Once stopping is set, a worker returns even if tasks remain queued.
      if (stopping) return;
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // drop what the task holds before taking the lock
      lock.lock();
    }
  }
};

BlockingPool::BlockingPool(size_t max_threads) : shared_(new Shared) {
  shared_->max_threads = max_threads == 0 ? 1 : max_threads;
}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    threads.swap(shared_->threads);
    // Threads are joined outside the lock so that workers can take it and see stopping. Queued
    // tasks never run and are destroyed when the destructor returns.
    dropped.swap(shared_->queue);
  }
  shared_->wake.notify_all();
  for (std::thread& t : threads) t.join();
  delete shared_;
}

Expected<void, std::string> BlockingPool::submit(std::function<void()> task) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return unexpected(std::string("the pool is shutting down"));
  // A thread starts only when the idle workers cannot cover the queue, up to max_threads. With one
  // idle worker and an empty queue none starts; with one idle and one queued, one does.
  if (shared_->idle <= shared_->queue.size() && shared_->threads.size() < shared_->max_threads) {
    try {
      shared_->threads.emplace_back([s = shared_] { s->worker(); });
    } catch (const std::system_error& e) {
      if (shared_->threads.empty()) return unexpected(std::string(e.what()));
      // Fewer threads than wanted: the task waits for a running one.
    }
  }
  shared_->queue.push_back(std::move(task));
  lock.unlock();
  shared_->wake.notify_one();
  return {};
}

// Runs one queued task on the caller's thread, outside the lock; false when the queue is empty or
// the pool is stopping.
bool BlockingPool::run_queued_task() {
  std::function<void()> task;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping || shared_->queue.empty()) return false;
    task = std::move(shared_->queue.front());
    shared_->queue.pop_front();
  }
  task();
  return true;
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads.size();
}

BlockingPool& blocking_pool() {
  // Never destroyed: tasks of dropped runtimes may still be running when the
  // process ends, and they must find their pool intact.
  static BlockingPool* pool = new BlockingPool(16);
  return *pool;
}

std::string join_failure_text(std::exception_ptr failure) {
  return "task failed: " + exception_text(std::move(failure));
}

}  // namespace syntria::scripting
