// Evaluations that nest deeper than the calling thread's stack allows go on
// on a thread of their own with a large stack: rule evaluation recurses as
// deeply as rules and trees nest, and a match may run on any thread.
#pragma once

#include <functional>

namespace syntria::rule_match {

// True when less than the reserve an evaluation step needs is left on the
// current thread's stack.
bool stack_is_short();

// Runs `fn` on a new thread with a large stack and waits for it. False
// when no such thread could be started (`fn` has not run then).
bool run_on_deep_stack(const std::function<void()>& fn);

}  // namespace syntria::rule_match
