// A timer thread that ends script runs past their deadline.
//
// A run arms a deadline with what to do when it passes (terminate the run's
// engine isolate) and cancels it when it ends. One thread of the process
// waits for the earliest armed deadline; runs on many threads share it.
// Ordinary runs end long before their deadline, so arming and cancelling
// are all they cost: a lock and a wake of the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace syntria::scripting {

class RunWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  // Names one armed deadline; 0 names none.
  using Id = uint64_t;

  // The watchdog of the process (never destroyed; its thread is started by
  // the first arm() and never joined).
  static RunWatchdog& process();

  // Calls `expire` once on the watchdog's thread when `deadline` has passed,
  // unless cancel() came first. `expire` runs under the watchdog's lock: it
  // must be quick and must not arm or cancel. Gives 0, and never calls
  // `expire`, when no thread can be started.
  Id arm(Clock::time_point deadline, std::function<void()> expire);

  // Forgets the deadline `id` (0, or one that has expired, is ignored). Once
  // it returns, `expire` of `id` is not running and never runs, so whatever
  // it refers to may go.
  void cancel(Id id);

 private:
  struct Armed {
    Id id;
    Clock::time_point deadline;
    std::function<void()> expire;
  };

  void watch();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Armed> armed_;
  Id next_id_ = 1;
  std::thread thread_;
};

}  // namespace syntria::scripting
