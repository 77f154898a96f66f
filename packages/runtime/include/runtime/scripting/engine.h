// The JavaScript engine of the script runtime: V8 and its default platform,
// started once per process on the first script run.
#pragma once

#include <string>
#include <vector>

namespace v8 {
class PageAllocator;
class Platform;
}

namespace syntria::scripting {

// Starts V8 once per process: the default platform with
// clamp(processors - 1, 1, 16) worker threads, its memory taken through a
// page allocator that keeps up to 256 MiB of freed heap pages for the next
// runtimes (given back after a second without use), the engine flags that
// this V8 knows (unknown ones are dropped silently, so standard error stays clean),
// import assertions off, then the engine itself. Later calls return at once;
// concurrent first calls wait for the one that starts the engine. Never fails
// in a way the caller can handle: V8 aborts the process if it cannot start.
void start_engine();

// The default platform started by start_engine(), whose message loop runs an
// isolate's foreground tasks; nullptr before the first call. Owned by the
// process, never destroyed.
v8::Platform* engine_platform();

// The page allocator the engine runs on (see start_engine); nullptr before
// the first call. Owned by the process, never destroyed.
v8::PageAllocator* engine_page_allocator();

// The number of worker threads start_engine() gives the platform for a
// machine that reports `processors` processors (0 when unknown).
int engine_worker_threads(unsigned processors);

// The flags start_engine() hands to V8 and of those the ones this V8 did not
// recognise (and therefore never saw), in their order. Empty before the
// engine has started.
const std::vector<std::string>& engine_flags_dropped();

}  // namespace syntria::scripting
