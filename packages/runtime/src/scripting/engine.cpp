// Once-only start of V8 with its default platform.
#include "runtime/scripting/engine.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "pooling_platform.h"

namespace syntria::scripting {
namespace {

// The engine flags of the service. Some name features of newer engines; they
// are offered to V8 one list at a time and whatever it does not know stays
// behind unseen (see set_known_flags).
constexpr const char* kEngineFlags[] = {
    "--wasm-test-streaming",     "--no-validate-asm",
    "--turbo_fast_api_calls",    "--harmony-temporal",
    "--js-float16array",         "--js-explicit-resource-management",
    "--js-source-phase-imports", "--no-harmony-import-assertions",
};

// The freed heap pages kept for the next isolates: about what the isolates
// of a script search hold when they are disposed. Each kept page goes back
// to the system after a second without use.
constexpr size_t kPooledPageBytes = size_t{256} << 20;
constexpr std::chrono::milliseconds kPooledPagesIdleRelease{1000};

std::once_flag g_start_once;
// The default platform, which the message loop pumps; the engine runs on a
// platform that answers for it with a page allocator of its own.
std::atomic<v8::Platform*> g_platform{nullptr};
std::atomic<v8::PageAllocator*> g_page_allocator{nullptr};
std::vector<std::string> g_dropped;

// V8 prints "Error: unrecognized flag" and stops at the first unknown flag of
// a flag string. Handed over as a command line with remove_flags set, it
// takes every flag it knows and leaves the unknown ones in the list without a
// word; those are the dropped ones.
void set_known_flags() {
  std::vector<std::string> storage = {"syntria"};
  for (const char* flag : kEngineFlags) storage.emplace_back(flag);
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  v8::V8::SetFlagsFromCommandLine(&argc, argv.data(), /*remove_flags=*/true);
  for (int i = 1; i < argc; ++i) g_dropped.emplace_back(argv[i]);
}

void start_once() {
  set_known_flags();
  v8::V8::InitializeICU();
  int threads = engine_worker_threads(std::thread::hardware_concurrency());
  // The platform lives as long as the process: isolates of detached work may
  // still be disposed while static destructors run.
  v8::Platform* platform = v8::platform::NewDefaultPlatform(threads).release();
  v8::PageAllocator* pages =
      new_pooling_page_allocator(kPooledPageBytes, kPooledPagesIdleRelease).release();
  v8::V8::InitializePlatform(new_platform_with_page_allocator(platform, pages).release());
  v8::V8::Initialize();
  g_page_allocator.store(pages, std::memory_order_release);
  g_platform.store(platform, std::memory_order_release);
}

}  // namespace

int engine_worker_threads(unsigned processors) {
  int wanted = static_cast<int>(std::min(processors, 17u)) - 1;
  return std::clamp(wanted, 1, 16);
}

void start_engine() { std::call_once(g_start_once, start_once); }

v8::Platform* engine_platform() { return g_platform.load(std::memory_order_acquire); }

v8::PageAllocator* engine_page_allocator() {
  return g_page_allocator.load(std::memory_order_acquire);
}

const std::vector<std::string>& engine_flags_dropped() { return g_dropped; }

}  // namespace syntria::scripting
