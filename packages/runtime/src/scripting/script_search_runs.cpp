// The script runs of one search, several at once, taken in file order.
#include "runtime/scripting/script_search_runs.h"

#include "isolate_shelf.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace syntria::scripting {
namespace {

// The smallest part of the heap limit a thread's isolate gets: below it
// ordinary runs would reach their part and run again alone too often.
constexpr size_t kSmallestHeapPart = size_t{64} << 20;
// Files run again alone after which the rest of the search runs one file
// after the other: its files need more than a thread's part of the limit,
// and running each at once first would only double the work.
constexpr size_t kRerunsBeforeOneAtATime = 2;

}  // namespace

ScriptSearchRuns::ScriptSearchRuns(size_t files, size_t threads, RunFile run_file,
                                   size_t heap_limit_bytes)
    : run_file_(std::move(run_file)),
      heap_limit_bytes_(heap_limit_bytes),
      slots_(files),
      failed_bound_(files) {
  size_t wanted = std::min({threads, files, std::max<size_t>(1, heap_limit_bytes / kSmallestHeapPart)});
  thread_options_.heap_limit_bytes = heap_limit_bytes / std::max<size_t>(wanted, 1);
  // Idle isolates of another split of the limit go before this search's
  // isolates come, not beside them.
  IsolateShelf::process().keep_only(thread_options_.heap_limit_bytes);
  for (size_t i = 0; i < wanted; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& worker : workers_) {
    try {
      threads_.emplace_back([this, &worker = *worker] { work(worker); });
    } catch (const std::system_error&) {
      break;  // fewer threads; their parts of the limit stay unused
    }
  }
}

ScriptSearchRuns::~ScriptSearchRuns() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& worker : workers_) {
      if (worker->running) worker->series->stop();
    }
  }
  changed_.notify_all();
  threads_.clear();  // joins; each thread drops its own series
}

size_t ScriptSearchRuns::default_threads() {
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

size_t ScriptSearchRuns::reruns() const {
  std::lock_guard lock(mutex_);
  return reruns_;
}

bool ScriptSearchRuns::pick(size_t& file) {
  for (; next_ < failed_bound_; ++next_) {
    if (slots_[next_].state == State::kWaiting) {
      file = next_++;
      return true;
    }
  }
  return false;
}

void ScriptSearchRuns::end_runs_after(size_t file) {
  for (auto& worker : workers_) {
    if (!worker->running || worker->file <= file) continue;
    slots_[worker->file].ended = true;
    worker->series->stop();
  }
}

void ScriptSearchRuns::work(Worker& worker) {
  pthread_setname_np(pthread_self(), "script-run");
  std::unique_lock lock(mutex_);
  // Drops the thread's series outside the lock. Its isolate goes onto the
  // shelf for the next search, unless the threads give way to a file that
  // runs alone under the whole limit.
  auto drop_series = [&] {
    std::unique_ptr<ScriptRunSeries> dropped = std::move(worker.series);
    --live_series_;
    if (paused_) dropped->reuse_idle_isolates(false);
    lock.unlock();
    dropped.reset();
    lock.lock();
    changed_.notify_all();
  };
  size_t file = 0;
  while (!stopping_) {
    if (paused_ || !pick(file)) {
      if (paused_ && worker.series) {
        drop_series();
      } else {
        changed_.wait(lock);
      }
      continue;
    }
    if (!worker.series) {
      worker.series = std::make_unique<ScriptRunSeries>(0, 0, thread_options_);
      worker.series->reuse_idle_isolates(true);
      ++live_series_;
    }
    slots_[file].state = State::kRunning;
    worker.file = file;
    worker.running = true;
    ++running_;
    ScriptRunSeries& series = *worker.series;
    lock.unlock();
    series.take_memory_limit_note();
    bool failed = run_file_(file, series);
    bool limit_reached = series.take_memory_limit_note();
    lock.lock();
    worker.running = false;
    --running_;
    Slot& slot = slots_[file];
    if (slot.ended) {
      // Stopped before its outcome counted: the file waits to run again,
      // with a series that has not been stopped.
      slot = Slot{};
      next_ = std::min(next_, file);
      drop_series();
      continue;
    }
    slot.state = State::kDone;
    slot.failed = failed;
    slot.limit_reached = limit_reached;
    if (failed && !limit_reached && file < failed_bound_) {
      // No file after this one can matter to the answer.
      failed_bound_ = file;
      end_runs_after(file);
    }
    changed_.notify_all();
  }
  if (worker.series) drop_series();
}

bool ScriptSearchRuns::wait(size_t index) {
  std::unique_lock lock(mutex_);
  if (threads_.empty() || one_at_a_time_) {
    Slot& slot = slots_[index];
    // An outcome the threads found before the search went one at a time
    // stands.
    if (slot.state == State::kDone && !slot.limit_reached) return slot.failed;
    lock.unlock();
    if (!alone_) {
      RuntimeOptions whole;
      whole.heap_limit_bytes = heap_limit_bytes_;
      alone_ = std::make_unique<ScriptRunSeries>(0, 0, whole);
    }
    return run_file_(index, *alone_);
  }
  changed_.wait(lock, [&] { return slots_[index].state == State::kDone; });
  if (slots_[index].limit_reached) return rerun_alone(lock, index);
  return slots_[index].failed;
}

// Every file before `index` has succeeded: the runs under way are all of
// later files. They are ended (and run again later), the threads drop their
// isolates, and the file runs alone on the calling thread under the whole
// limit, as it would one file after the other.
bool ScriptSearchRuns::rerun_alone(std::unique_lock<std::mutex>& lock, size_t index) {
  paused_ = true;
  end_runs_after(index);
  changed_.notify_all();
  changed_.wait(lock, [&] { return running_ == 0 && live_series_ == 0; });
  ++reruns_;
  lock.unlock();
  IsolateShelf::process().clear();
  bool failed = false;
  {
    RuntimeOptions whole;
    whole.heap_limit_bytes = heap_limit_bytes_;
    ScriptRunSeries alone(0, 0, whole);
    failed = run_file_(index, alone);
  }
  lock.lock();
  slots_[index].failed = failed;
  slots_[index].limit_reached = false;
  if (failed) failed_bound_ = std::min(failed_bound_, index);
  // The threads stay paused, without isolates, once the search goes one at
  // a time.
  one_at_a_time_ = reruns_ >= kRerunsBeforeOneAtATime;
  paused_ = one_at_a_time_;
  changed_.notify_all();
  return failed;
}

}  // namespace syntria::scripting
