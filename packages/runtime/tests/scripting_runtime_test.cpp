// The runtime host: engine start, scripts, error texts, the event loop,
// asynchronous operations and their pool, modules, memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "runtime/scripting/engine.h"
#include "scripting_support.h"

namespace syntria::scripting {
namespace {

using testing::run_json;

// Test operations: a blocking sleep that yields its argument, one whose
// work throws, and a counter of settles that ran.
std::atomic<int> g_works_done{0};
std::atomic<int> g_settles_run{0};

void op_test_sleep(OpCall& call) {
  auto ms = read_u32_arg(call.isolate(), call.arg(0));
  if (!ms) return call.throw_error(ms.error());
  uint32_t value = *ms;
  call.spawn_blocking<uint32_t>(
      [value] {
        std::this_thread::sleep_for(std::chrono::milliseconds(value));
        ++g_works_done;
        return value;
      },
      [](OpSettle& settle, Expected<uint32_t, std::string> outcome) {
        ++g_settles_run;
        if (!outcome) return settle.reject(op_error(outcome.error()));
        settle.resolve(OpValue(*outcome));
      });
}

void op_test_fail(OpCall& call) {
  call.spawn_blocking<uint32_t>(
      []() -> uint32_t { throw std::runtime_error("boom"); },
      [](OpSettle& settle, Expected<uint32_t, std::string> outcome) {
        settle.reject(op_error(outcome ? "no failure" : "Task join error: " + outcome.error()));
      });
}

void op_test_sync(OpCall& call) {
  auto args = read_args<uint32_t, std::string>(call);
  if (!args) return call.throw_error(args.error());
  call.finish(OpValue(std::get<1>(*args) + std::to_string(std::get<0>(*args))));
}

// Entries that throw a C++ exception: at once, and after their promise and
// blocking work have been started.
void op_test_throw(OpCall&) { throw std::runtime_error("boom"); }

void op_test_throw_after_spawn(OpCall& call) {
  call.spawn_blocking<uint32_t>([] { return 1u; },
                                [](OpSettle& settle, Expected<uint32_t, std::string>) {
                                  ++g_settles_run;
                                  settle.resolve(OpValue(2u));
                                });
  throw std::bad_alloc();
}

// Counts its calls in the operation state of the runtime it reaches.
struct CallCount {
  uint32_t calls = 0;
};

void op_test_count(OpCall& call) {
  CallCount* count = call.state().try_get<CallCount>();
  if (count == nullptr) return call.throw_error(op_error("no count"));
  call.finish(OpValue(++count->calls));
}

Extension test_extension(std::optional<ModuleEntry> module = std::nullopt) {
  Extension extension;
  extension.name = "test_ops";
  extension.ops = {{"op_test_sleep", true, &op_test_sleep},
                   {"op_test_fail", true, &op_test_fail},
                   {"op_test_sync", false, &op_test_sync},
                   {"op_test_throw", false, &op_test_throw},
                   {"op_test_throw_after_spawn", true, &op_test_throw_after_spawn},
                   {"op_test_count", false, &op_test_count}};
  extension.init_state = [](OpState& state) { state.put(CallCount{}); };
  extension.module = std::move(module);
  return extension;
}

// The test extension's module puts the operations on globalThis.t.
std::unique_ptr<ScriptRuntime> make_test_runtime(RuntimeOptions options = {}) {
  std::vector<Extension> extensions;
  extensions.push_back(test_extension(ModuleEntry{
      "ext:test_ops/main.js", "import * as ops from 'ext:core/ops'; globalThis.t = ops;"}));
  auto runtime = ScriptRuntime::create(std::move(extensions), options);
  EXPECT_TRUE(runtime.has_value()) << (runtime ? "" : runtime.error());
  return runtime ? std::move(*runtime) : nullptr;
}

Expected<std::unique_ptr<ScriptRuntime>, std::string> make_test_runtime_or_error(
    const RuntimeOptions& options) {
  std::vector<Extension> extensions;
  extensions.push_back(test_extension());
  return ScriptRuntime::create(std::move(extensions), options);
}

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(ScriptingRuntime, EngineStartsOnceWithOnlyKnownFlagsAndCleanStderr) {
  if (engine_platform() != nullptr) GTEST_SKIP() << "the engine started earlier in this process";
  fflush(stderr);
  testing::TempDir dir;
  std::string captured = (dir.path() / "stderr").string();
  int saved = ::dup(2);
  FILE* sink = std::fopen(captured.c_str(), "w");
  ::dup2(::fileno(sink), 2);
  start_engine();
  start_engine();
  auto runtime = make_test_runtime();
  fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(sink);
  std::ifstream in(captured);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "");
  EXPECT_NE(engine_platform(), nullptr);
  // This V8 knows the older flags; the three of newer engines stay behind.
  EXPECT_EQ(engine_flags_dropped(),
            (std::vector<std::string>{"--js-float16array", "--js-explicit-resource-management",
                                      "--js-source-phase-imports"}));
}

TEST(ScriptingRuntime, EngineWorkerThreads) {
  const std::vector<std::pair<unsigned, int>> rows = {{0, 1}, {1, 1},   {2, 1},  {3, 2},
                                                      {8, 7}, {17, 16}, {64, 16}};
  for (auto [processors, threads] : rows) EXPECT_EQ(engine_worker_threads(processors), threads);
}

// Import assertions are off (their syntax does not parse); ICU data is in
// place for Intl.
TEST(ScriptingRuntime, EngineFeatures) {
  auto runtime = make_test_runtime();
  ASSERT_TRUE(runtime);
  auto result = runtime->execute_script("<test>", "import('x', { assert: { type: 'json' } })");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Uncaught SyntaxError", 0), 0u) << result.error();
  auto intl = run_json(*runtime, "new Intl.NumberFormat('de-DE').format(1234.5)");
  ASSERT_TRUE(intl) << intl.error();
  EXPECT_EQ(*intl, R"("1.234,5")");
}

TEST(ScriptingRuntime, ErrorTexts) {
  auto runtime = make_test_runtime();
  ASSERT_TRUE(runtime);
  struct Row {
    const char* script;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"function f() {\n  throw new Error('boom');\n}\nf();",
       "Uncaught Error: boom\n    at f (<test>:2:9)\n    at <test>:4:1"},
      {"throw 'plain'", "Uncaught plain"},
      {"(", "Uncaught SyntaxError: Unexpected end of input"},
      {"t.op_test_sync('x')", "Uncaught TypeError: expected u32\n    at <test>:1:3"},
      // A C++ exception of an operation becomes an Error of the call; a
      // promise it had started is abandoned, so the loop does not wait on it.
      {"t.op_test_throw()", "Uncaught Error: Operation failed: boom\n    at <test>:1:3"},
      {"t.op_test_throw_after_spawn()",
       "Uncaught Error: Operation failed: std::bad_alloc\n    at <test>:1:3"},
      // The script's own promise rejects: not an unhandled rejection.
      {"(async () => { throw new TypeError('own'); })()",
       "Uncaught TypeError: own\n    at <test>:1:22\n    at <test>:1:46"},
      // Another promise rejected with no handler fails the loop, whatever
      // the script's promise gives.
      {"Promise.reject(new Error('lost')); 1",
       "Uncaught (in promise) Error: lost\n    at <test>:1:16"},
      {"(async () => { Promise.reject(7); return 1; })()", "Uncaught (in promise) 7"},
      {"new Promise(() => {})",
       "Promise is still pending, but the event loop has no work left to settle it"},
  };
  for (const Row& row : rows) {
    auto result = run_json(*runtime, row.script);
    ASSERT_FALSE(result) << row.script << " gave " << *result;
    EXPECT_EQ(result.error(), row.expected) << row.script;
  }
  // A rejection that gets its handler later in the same turn is handled.
  auto handled =
      run_json(*runtime, "const p = Promise.reject(new Error('x')); p.catch(() => {}); 5");
  ASSERT_TRUE(handled) << handled.error();
  EXPECT_EQ(*handled, "5");
}

TEST(ScriptingRuntime, EventLoopRunsUntilAsyncWorkIsDone) {
  auto runtime = make_test_runtime();
  ASSERT_TRUE(runtime);
  // A sleep that nobody awaits still finishes before the run does.
  auto result = run_json(*runtime, R"js(
    globalThis.late = "not yet";
    t.op_test_sleep(60).then((v) => { late = v; });
    Promise.all([t.op_test_sleep(30), t.op_test_sleep(1)]))js");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "[30,1]");
  EXPECT_EQ(runtime->pending_ops(), 0u);
  EXPECT_EQ(*run_json(*runtime, "late"), "60");
  auto failed = run_json(*runtime, "t.op_test_fail()");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Uncaught Error: Task join error: task failed: boom");
  // The engine's own background work (an asynchronous WebAssembly compile
  // of a module with many functions) keeps the loop going until it settles.
  auto compiled = run_json(*runtime, R"js((() => {
    const leb = (n) => {
      const o = [];
      do { let b = n & 127; n >>>= 7; if (n) b |= 128; o.push(b); } while (n);
      return o;
    };
    const n = 100000, section = (id, c) => [id, ...leb(c.length), ...c];
    const types = [...leb(n)], bodies = [...leb(n)];
    for (let i = 0; i < n; i++) { types.push(0); bodies.push(2, 0, 11); }
    const bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, ...section(1, [1, 0x60, 0, 0]),
                                  ...section(3, types), ...section(10, bodies)]);
    return WebAssembly.compile(bytes).then((m) => WebAssembly.Module.exports(m).length);
  })())js");
  ASSERT_TRUE(compiled) << compiled.error();
  EXPECT_EQ(*compiled, "0");
}

TEST(ScriptingRuntime, DroppedRuntimeNeverSettlesLateWork) {
  int works = g_works_done.load();
  int settles = g_settles_run.load();
  // The script's value outlives its runtime too, and lets go of its
  // handle without touching the disposed isolate.
  ScriptValue kept;
  {
    auto runtime = make_test_runtime();
    ASSERT_TRUE(runtime);
    auto value = runtime->execute_script("<test>", "t.op_test_sleep(100); t.op_test_sleep(120)");
    ASSERT_TRUE(value);
    kept = std::move(*value);
    EXPECT_EQ(runtime->pending_ops(), 2u);
    EXPECT_FALSE(kept.empty());
  }
  EXPECT_TRUE(kept.empty());
  ScriptValue moved = std::move(kept);
  EXPECT_TRUE(moved.empty());
  for (int i = 0; i < 1000 && g_works_done.load() < works + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(g_works_done.load(), works + 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_settles_run.load(), settles);
  // The pool goes on serving new runtimes.
  auto runtime = make_test_runtime();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(*run_json(*runtime, "t.op_test_sleep(2)"), "2");
}

TEST(ScriptingRuntime, ImportsReachOnlyExtensionModules) {
  {
    std::vector<Extension> extensions;
    extensions.push_back(
        test_extension(ModuleEntry{"ext:test_ops/bad.js", "import fs from 'node:fs';"}));
    auto runtime = ScriptRuntime::create(std::move(extensions));
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error(), "Uncaught TypeError: Import refused: node:fs");
  }
  {
    std::vector<Extension> extensions;
    extensions.push_back(
        test_extension(ModuleEntry{"ext:test_ops/bad.js", "throw new Error('init');"}));
    auto runtime = ScriptRuntime::create(std::move(extensions));
    ASSERT_FALSE(runtime);
    EXPECT_EQ(runtime.error(), "Uncaught Error: init\n    at ext:test_ops/bad.js:1:7");
  }
  {
    // Without any module of its own a runtime still offers its operations.
    std::vector<Extension> extensions;
    extensions.push_back(runtime_fs());
    auto runtime = ScriptRuntime::create(std::move(extensions));
    ASSERT_TRUE(runtime);
    auto names = run_json(**runtime, "import('ext:core/ops').then((m) => Object.keys(m))");
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, R"(["op_read_file"])");
  }
  auto runtime = make_test_runtime();
  ASSERT_TRUE(runtime);
  auto result = run_json(*runtime, R"js((async () => {
    const out = [typeof (await import("ext:core/ops")).op_test_sync];
    for (const name of ["file:///etc/passwd", "./x.js", "ext:nope/x.js"]) {
      try { await import(name); } catch (e) { out.push(e.message); }
    }
    return out;
  })())js");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      *result,
      R"(["function","Import refused: file:///etc/passwd","Import refused: ./x.js","Import refused: ext:nope/x.js"])");
}

// A script that allocates without end is terminated at the heap limit; the
// run fails and the process, and later runtimes, go on.
TEST(ScriptingRuntime, HeapExhaustionEndsTheRunNotTheProcess) {
  RuntimeOptions small;
  small.heap_limit_bytes = size_t{64} << 20;
  const std::vector<const char*> scripts = {
      "const a = []; for (;;) a.push({ s: 'x'.repeat(100) + Math.random() });",
      "(async () => { let s = []; for (let i = 0; ; i++) { s.push(new Array(1000).fill(i)); if (i "
      "% 1000 == 0) await 0; } })()",
      "const b = []; for (;;) b.push(new ArrayBuffer(1 << 20));",
      // A finalisation cleanup, which the engine runs as a task of the loop
      // once for each registered object.
      "(async () => { const h = []; globalThis.r = new FinalizationRegistry(() => { for (;;) "
      "h.push(new Array(1e4).fill(1)); }); for (let i = 0; i < 100; i++) r.register({}, i); "
      "for (let n = 0; n < 300; n++) { await t.op_test_sleep(0); let k = []; "
      "for (let i = 0; i < 1e5; i++) k.push({ i }); } })()",
  };
  for (const char* script : scripts) {
    auto runtime = make_test_runtime(small);
    ASSERT_TRUE(runtime);
    auto result = run_json(*runtime, script);
    ASSERT_FALSE(result) << script;
    if (std::string(script).find("ArrayBuffer") != std::string::npos) {
      EXPECT_EQ(result.error().rfind("Uncaught RangeError: Array buffer allocation failed", 0), 0u)
          << result.error();
    } else {
      EXPECT_EQ(result.error(),
                "Out of memory: the script exceeded the engine heap limit of 64 MiB");
    }
  }
  auto runtime = make_test_runtime(small);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(*run_json(*runtime, "[1, 2].map((x) => x * 2)"), "[2,4]");
}

// Runtimes built one after the other in one isolate each start afresh:
// globals, built-in prototypes, operation state and module instances of the
// one before are gone, and nothing it left reaches the next one (here
// finalisation callbacks whose task the next runtime's loop would run,
// calling operations).
TEST(ScriptingRuntime, RuntimesSharingAnIsolateStartAfresh) {
  std::shared_ptr<ScriptIsolate> isolate = ScriptIsolate::create();
  RuntimeOptions shared;
  shared.isolate = isolate;
  {
    auto first = make_test_runtime(shared);
    ASSERT_TRUE(first);
    EXPECT_FALSE(ScriptRuntime::create({}, shared).has_value()) << "two runtimes at a time";
    auto result = run_json(*first, R"js(
      globalThis.left = 1;
      Array.prototype.extra = () => "polluted";
      globalThis.registry = new FinalizationRegistry(() => t.op_test_count());
      (() => { for (let i = 0; i < 1000; i++) registry.register({ i }, i); })();
      [t.op_test_count(), t.op_test_count()])js");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "[1,2]");
    EXPECT_FALSE(isolate->reusable());
    // The registered objects die while the registry lives: the engine
    // queues its cleanup as a task that no loop of this runtime runs.
    first->isolate()->LowMemoryNotification();
  }
  EXPECT_TRUE(isolate->reusable());
  auto second = make_test_runtime(shared);
  ASSERT_TRUE(second);
  auto result = run_json(*second, R"js(
    [typeof globalThis.left, typeof [].extra, typeof globalThis.registry, t.op_test_count()])js");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"(["undefined","undefined","undefined",1])");
  EXPECT_EQ(isolate->runtimes_built(), 2u);
}

// A runtime dropped with work or a fault behind it leaves its isolate
// unable to take another runtime; one whose last loop ended idle does not.
TEST(ScriptingRuntime, SharedIsolateIsSpoiledByWhatARuntimeLeaves) {
  struct Case {
    const char* script;
    bool reusable;
  };
  const Case cases[] = {
      {"Promise.resolve(1)", true},
      {"new Promise(() => {})", true},  // nothing can ever settle it
      // The awaited promise's rejection is the caller's; nothing is left.
      {"Promise.reject(new Error('x'))", true},
      {"t.op_test_fail()", true},
      {"throw new Error('x')", false},
      {"Promise.reject(new Error('x')); 1", false},  // nothing handled it
  };
  for (const Case& c : cases) {
    std::shared_ptr<ScriptIsolate> isolate = ScriptIsolate::create();
    RuntimeOptions shared;
    shared.isolate = isolate;
    {
      auto runtime = make_test_runtime(shared);
      ASSERT_TRUE(runtime);
      std::ignore = run_json(*runtime, c.script);
    }
    EXPECT_EQ(isolate->reusable(), c.reusable) << c.script;
  }
  // Started work that nobody awaited.
  std::shared_ptr<ScriptIsolate> isolate = ScriptIsolate::create();
  RuntimeOptions shared;
  shared.isolate = isolate;
  {
    auto runtime = make_test_runtime(shared);
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(runtime->execute_script("<test>", "t.op_test_sleep(1); 1"));
  }
  EXPECT_FALSE(isolate->reusable());
  EXPECT_FALSE(make_test_runtime_or_error(shared).has_value());
  // Out of engine memory.
  RuntimeOptions small;
  small.heap_limit_bytes = size_t{64} << 20;
  shared.isolate = ScriptIsolate::create(small);
  {
    auto runtime = make_test_runtime(shared);
    ASSERT_TRUE(runtime);
    auto result = run_json(*runtime, "const a = []; for (;;) a.push({ s: Math.random() + 'x' });");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Out of memory: the script exceeded the engine heap limit of 64 MiB");
  }
  EXPECT_FALSE(shared.isolate->reusable());
}

// 1000 runtimes with both extensions, each running a parse and a file read,
// leave the process's resident memory about where it was.
TEST(ScriptingRuntime, ThousandRuntimesDoNotGrowMemory) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.rs") << "fn main() {}\n";
  const std::string script = R"js((async () => {
    const text = await runtime.readFile("a.rs");
    const root = await syntria.parse("rust", text);
    return root._rootId;
  })())js";
  auto one_run = [&] {
    auto runtime = testing::make_runtime(dir.path());
    ASSERT_TRUE(runtime);
    auto result = run_json(*runtime, script);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "0");
  };
  for (int i = 0; i < 50; ++i) one_run();
  size_t before = resident_bytes();
  for (int i = 0; i < 1000; ++i) one_run();
  size_t after = resident_bytes();
  EXPECT_LT(after, before + (size_t{64} << 20)) << "before " << before << " after " << after;

  // Runtimes that share an isolate each leave a context in its heap; the
  // heap collects them early, from the first runtimes on.
  RuntimeOptions shared;
  shared.isolate = ScriptIsolate::create();
  size_t peak = 0;
  for (int i = 0; i < 300; ++i) {
    auto runtime = testing::make_runtime(dir.path(), shared);
    ASSERT_TRUE(runtime);
    auto result = run_json(*runtime, script);
    ASSERT_TRUE(result) << result.error();
    v8::HeapStatistics heap;
    runtime->isolate()->GetHeapStatistics(&heap);
    peak = std::max(peak, heap.total_heap_size());
  }
  EXPECT_LT(peak, size_t{40} << 20);
}

}  // namespace
}  // namespace syntria::scripting
