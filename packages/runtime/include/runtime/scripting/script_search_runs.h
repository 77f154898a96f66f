// The script runs of one search over many files, several at once on threads
// of their own, taken by the caller in file order.
//
// Each thread runs one file at a time, the lowest-numbered file nobody has
// started, with runtimes of a ScriptRunSeries of its own (one engine isolate
// per thread, never shared between threads). Every run still gets a fresh
// runtime, so a run cannot see another and the outcome of each file is what
// it would be one file after the other; only the time changes. A thread's
// isolate is one an earlier search left idle when there is one (see
// ScriptRunSeries::reuse_idle_isolates) and is left for the next search
// when the thread's runs leave it in good order.
//
// Memory: the engine heap limit holds for the whole search. The threads'
// isolates split it between them (a thread's isolate gets limit / threads,
// and its array buffers as much again). A run that reaches its part of the
// limit may have done something a run under the whole limit does not (run
// out of memory, or catch the RangeError of a refused buffer), so its
// outcome is not taken: when the caller comes to that file, every other run
// is ended, the threads drop their isolates, and the file runs again alone
// under the whole limit. Its outcome, whatever it is, is the file's. After a
// few such files the rest of the search runs one file after the other on
// the caller's thread, under the whole limit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/scripting/script_run.h"

namespace syntria::scripting {

class ScriptSearchRuns {
 public:
  // Does the whole work of file `index` (its runs taking their runtimes from
  // `series`), keeps the file's result where the caller reads it after
  // wait(index), replacing what an earlier call for the same file left, and
  // says whether the file failed. Called from the threads, several at once
  // for different files, and again for a file whose run was ended or
  // reached its part of the memory limit.
  using RunFile = std::function<bool(size_t index, ScriptRunSeries& series)>;

  // Starts up to `threads` threads (no more than `files`) over files 0 to
  // `files` - 1; `heap_limit_bytes` is the limit of the whole search. With
  // no thread started, wait() runs each file itself.
  ScriptSearchRuns(size_t files, size_t threads, RunFile run_file,
                   size_t heap_limit_bytes = RuntimeOptions{}.heap_limit_bytes);
  // Ends the runs still going (see ScriptRunSeries::stop) and joins the
  // threads: a run in an endless loop or waiting on a promise ends at once.
  ~ScriptSearchRuns();
  ScriptSearchRuns(const ScriptSearchRuns&) = delete;
  ScriptSearchRuns& operator=(const ScriptSearchRuns&) = delete;

  // Waits until file `index` has its outcome and says whether it failed.
  // The caller asks for the files in order, 0, 1, 2, ..., and asks no
  // further once one has failed; files after a failed one are not started
  // and runs of them under way are ended. Waits as long as the file's run
  // takes (for ever, for a script that never ends).
  bool wait(size_t index);

  // The threads a search gets on this machine: one per processor.
  static size_t default_threads();

  // Files run again alone under the whole limit so far.
  size_t reruns() const;

 private:
  enum class State { kWaiting, kRunning, kDone };
  struct Slot {
    State state = State::kWaiting;
    bool failed = false;
    bool limit_reached = false;
    bool ended = false;  // its run was stopped: run it again
  };
  struct Worker {
    std::unique_ptr<ScriptRunSeries> series;  // changed under mutex_
    size_t file = 0;
    bool running = false;
  };

  void work(Worker& worker);
  // The next file for a thread to run, if any; under mutex_.
  bool pick(size_t& file);
  // Ends the runs of files after `file` under way; under mutex_.
  void end_runs_after(size_t file);
  bool rerun_alone(std::unique_lock<std::mutex>& lock, size_t index);

  RunFile run_file_;
  size_t heap_limit_bytes_;
  RuntimeOptions thread_options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  size_t next_ = 0;           // no file before it waits to be started
  size_t failed_bound_;       // no file at or after it is started
  size_t running_ = 0;        // threads running a file
  size_t live_series_ = 0;    // threads holding a series (and its isolate)
  size_t reruns_ = 0;
  bool paused_ = false;       // the threads drop their isolates and wait
  bool one_at_a_time_ = false;  // the caller runs the files left itself
  bool stopping_ = false;
  std::unique_ptr<ScriptRunSeries> alone_;  // the caller's, for those
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::jthread> threads_;
};

}  // namespace syntria::scripting
