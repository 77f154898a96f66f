// Stack bounds come from the thread's attributes, read once per thread. The
// threads started here reserve their stack as address space only: pages are
// committed as the evaluation reaches them.
#include "rule/deep_stack.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <exception>

namespace syntria::rule_match {

namespace {

// What one evaluation step may use before the next check: the pattern
// matcher and the searches between two rule evaluations (sanitized builds
// have frames several times larger).
constexpr std::size_t kReserve = 256 * 1024;
// The stack of a thread started for a deep evaluation.
constexpr std::size_t kDeepStack = std::size_t{1} << 30;

struct StackBounds {
  bool known = false;
  // The lowest address the evaluation may reach; 0 when unknown.
  std::uintptr_t limit = 0;
};

thread_local StackBounds bounds;

std::uintptr_t stack_limit() {
  if (!bounds.known) {
    bounds.known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* low = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &low, &size) == 0 && low) {
        const std::size_t reserve = size / 2 < kReserve ? size / 2 : kReserve;
        bounds.limit = reinterpret_cast<std::uintptr_t>(low) + reserve;
      }
      pthread_attr_destroy(&attr);
    }
  }
  return bounds.limit;
}

}  // namespace

bool stack_is_short() {
  const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here < stack_limit();
}

bool run_on_deep_stack(const std::function<void()>& fn) {
  struct Task {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } task{&fn, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kDeepStack);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* t = static_cast<Task*>(arg);
    try {
      (*t->fn)();
    } catch (...) {
      t->error = std::current_exception();
    }
    return nullptr;
  };
  const int started = pthread_create(&thread, &attr, body, &task);
  pthread_attr_destroy(&attr);
  if (started != 0) return false;
  pthread_join(thread, nullptr);
  if (task.error) std::rethrow_exception(task.error);
  return true;
}

}  // namespace syntria::rule_match
