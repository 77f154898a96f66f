// The watchdog of script runs.
#include "run_watchdog.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace syntria::scripting {

RunWatchdog& RunWatchdog::process() {
  // Never destroyed: runs may still end while static destructors run, and
  // the thread is never joined.
  static RunWatchdog* watchdog = new RunWatchdog();
  return *watchdog;
}

RunWatchdog::Id RunWatchdog::arm(Clock::time_point deadline, std::function<void()> expire) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      return 0;
    }
  }
  Id id = next_id_++;
  bool earliest = std::all_of(armed_.begin(), armed_.end(),
                              [&](const Armed& a) { return deadline < a.deadline; });
  armed_.push_back({id, deadline, std::move(expire)});
  // The thread sleeps until the earliest deadline it knows; only an earlier
  // one needs it awake.
  if (earliest) changed_.notify_one();
  return id;
}

void RunWatchdog::cancel(Id id) {
  if (id == 0) return;
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto it = std::find_if(armed_.begin(), armed_.end(), [&](const Armed& a) { return a.id == id; });
  if (it == armed_.end()) return;
  dropped = std::move(it->expire);
  armed_.erase(it);
}

void RunWatchdog::watch() {
  pthread_setname_np(pthread_self(), "run-watchdog");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (armed_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = std::min_element(armed_.begin(), armed_.end(), [](const Armed& a, const Armed& b) {
      return a.deadline < b.deadline;
    });
    // A copy: while the thread waits, arm() may move the list's elements.
    const Clock::time_point deadline = first->deadline;
    if (Clock::now() < deadline) {
      changed_.wait_until(lock, deadline);
      continue;
    }
    Armed due = std::move(*first);
    armed_.erase(first);
    due.expire();
  }
}

}  // namespace syntria::scripting
