// Idle engine isolates kept from one series of script runs for the next.
//
// Starting an isolate (deserialising the engine's startup snapshot, making
// the operation templates, growing a heap) costs some milliseconds, and a
// script search starts one per thread. An isolate that a series leaves in
// good order (no runtime in it, no fault, not terminated, not out of
// memory) is put on the shelf and the next series with the same heap limit
// takes it instead of starting one. Every run still gets a fresh runtime of
// its own in it; what the runs share is what they share within one series:
// the heap and the code compiled for the extension modules.
//
// An isolate left on the shelf for a second is disposed (its heap pages
// then go back to the system as the engine's page allocator lets them go),
// so a service that has stopped searching does not hold the heaps of its
// last search.
//
// Isolates on the shelf all have one heap limit and move between threads
// (each use takes the isolate's lock); a series asking for another limit
// empties the shelf first, so isolates of an earlier split of the limit do
// not linger beside the ones of the search under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/scripting/runtime.h"

namespace syntria::scripting {

class IsolateShelf {
 public:
  // At most this many isolates wait on the shelf: a search runs on at most
  // that many threads.
  static constexpr size_t kCapacity = 16;
  // How long an isolate waits on the shelf before it is disposed.
  static constexpr std::chrono::milliseconds kIdleDisposal{1000};

  // The shelf of the process (never destroyed).
  static IsolateShelf& process();

  // An idle isolate with heap limit `heap_limit_bytes`, or nullptr. Isolates
  // of another limit are dropped first.
  std::shared_ptr<ScriptIsolate> take(size_t heap_limit_bytes);
  // Keeps `isolate` (made movable between threads, with heap limit
  // `heap_limit_bytes`, held by the caller alone) when it can take further
  // runtimes and the shelf has room; drops it otherwise.
  void put(std::shared_ptr<ScriptIsolate> isolate, size_t heap_limit_bytes);
  // Drops the isolates on the shelf unless their limit is
  // `heap_limit_bytes` (before a search whose threads take that limit
  // starts any, so that the heaps of an earlier split are gone first).
  void keep_only(size_t heap_limit_bytes);
  // Drops every isolate on the shelf (before a run that needs the whole
  // heap limit of a search).
  void clear();
  size_t size() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::shared_ptr<ScriptIsolate> isolate;
    Clock::time_point since;
  };

  // The disposing thread: sleeps while the shelf is empty and disposes each
  // isolate once it has waited kIdleDisposal.
  void dispose_when_idle();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t heap_limit_bytes_ = 0;
  std::vector<Idle> idle_;  // oldest first
  std::thread disposer_;    // started with the first put; never joined
};

}  // namespace syntria::scripting
