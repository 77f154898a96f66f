// run_user_script on its own: the failures that a request cannot reach
// through a walk, and ScriptError's texts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <string>

#include "runtime/scripting/script_run.h"
#include "runtime/scripting/script_search_runs.h"
#include "scripting/isolate_shelf.h"
#include "scripting_support.h"

namespace syntria::scripting {
namespace {

constexpr std::string_view kChildren =
    "export default { find(c: unknown, r: any) { return r.root().children(); } };";

TEST(RunUserScript, RootThatCannotBeCanonicalisedIsAnIoError) {
  auto missing = run_user_script("not even TypeScript (", "/no/such/root", "js", "a.js");
  ASSERT_FALSE(missing);
  EXPECT_EQ(script_error_text(missing.error()), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(script_error_cause(missing.error()), "No such file or directory (os error 2)");
  // The directory before the NUL is not taken for the root.
  auto nul = run_user_script(kChildren, std::string("/tmp\0/x", 7), "js", "a.js");
  ASSERT_FALSE(nul);
  EXPECT_EQ(script_error_text(nul.error()), "IO error: file name contained an unexpected NUL byte");
}

TEST(RunUserScript, ReturnsIdsInTheFileParse) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.ts") << "let a = 1; let b = 2;";
  auto run = run_user_script(
      "export default { find(c: unknown, r: any) { const k = r.root().children(); "
      "return [k[1], k[0], k[1]]; } };",
      dir.path().string(), "TypeScript", "a.ts");
  ASSERT_TRUE(run) << script_error_text(run.error());
  std::lock_guard lock(run->root->mutex);
  ASSERT_EQ(run->node_ids.size(), 3u);
  EXPECT_EQ(run->node_ids[0], run->node_ids[2]);
  EXPECT_EQ(*node_text(run->root->root, run->node_ids[0]), "let b = 2;");
  EXPECT_EQ(*node_text(run->root->root, run->node_ids[1]), "let a = 1;");
  EXPECT_EQ(run->root->root.file_name(), "a.ts");
}

// The runs of a series share the isolates of its threads, one runtime at a
// time each; the isolate of a run that left a fault behind is replaced (a
// script error alone leaves nothing). Without threads, and past the runs
// planned, runtimes are built on the calling thread.
TEST(ScriptRunSeries, SharesIsolatesUntilARunLeavesAFault) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.js") << "a; b;";
  const std::string root = dir.path().string();
  constexpr std::string_view kThrows = "export default { find() { throw new Error('no'); } };";
  constexpr std::string_view kLeavesRejection =
      "export default { find() { Promise.reject(new Error('late')); return []; } };";
  auto run = [&](ScriptRunSeries& series, std::string_view code) {
    return run_user_script(code, root, "js", "a.js", &series).has_value();
  };
  {
    ScriptRunSeries series(10, 2);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(series, kChildren));
    EXPECT_FALSE(run(series, kThrows));
    EXPECT_EQ(series.isolates_made(), 2u);
    EXPECT_FALSE(run(series, kLeavesRejection));
    // The next three runs need the failed run's thread again.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(series, kChildren));
    EXPECT_EQ(series.isolates_made(), 3u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(series, kChildren));  // the last past the plan
    EXPECT_EQ(series.isolates_made(), 4u);
  }
  ScriptRunSeries alone(0, 0);
  EXPECT_TRUE(run(alone, kChildren));
  EXPECT_FALSE(run(alone, kThrows));
  EXPECT_TRUE(run(alone, kChildren));
  EXPECT_EQ(alone.isolates_made(), 1u);
  EXPECT_FALSE(run(alone, kLeavesRejection));
  EXPECT_TRUE(run(alone, kChildren));
  EXPECT_EQ(alone.isolates_made(), 2u);
}

// Script code that runs while the result is read, after the run's loop
// has ended, reaches no later run of the series: here it leaves a queued
// task holding a finalisation registry whose cleanup, were the registry to
// outlive the run, would fill the heap in whichever run's loop the engine
// gives it to.
TEST(ScriptRunSeries, CodeRunWhileTheResultIsReadReachesNoLaterRun) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.js") << "a; b;";
  const std::string root = dir.path().string();
  // The wrapper stores the first reference through an accessor that the
  // script put on Array.prototype; the reader's read of it runs the getter.
  constexpr std::string_view kLeavesCleanup = R"js(export default { find(c: unknown, r: any) {
      const node = r.root();
      const range = node.range();
      const ref = { byte_range_start: range.start.index, byte_range_end: range.end.index,
                    kind: node.kind() };
      Object.defineProperty(Array.prototype, 0, {
        set() {},
        get() {
          const hoard: unknown[] = [];
          const registry = new FinalizationRegistry(() => {
            for (;;) hoard.push(new Array(5e4).fill(1));
          });
          for (let i = 0; i < 100; i++) registry.register({}, i);
          Promise.resolve().then(() => registry);
          return ref;
        },
      });
      return [node];
    } };)js";
  // Garbage until a full collection has found an object dead, which in
  // the first run's isolate finds the registered objects dead too.
  constexpr std::string_view kCollects = R"js(export default { async find(c: unknown, r: any) {
      const w = new WeakRef({});
      for (let round = 0; round < 40; round++) {
        await 0;
        if (!w.deref()) break;
        let keep: unknown[] = [];
        for (let i = 0; i < 2e5; i++) keep.push({ i });
        keep = [];
      }
      return r.root().children();
    } };)js";
  ScriptRunSeries series(2, 1);
  auto first = run_user_script(kLeavesCleanup, root, "js", "a.js", &series);
  ASSERT_TRUE(first) << script_error_text(first.error());
  EXPECT_EQ(first->node_ids.size(), 1u);
  auto later = run_user_script(kCollects, root, "js", "a.js", &series);
  ASSERT_TRUE(later) << script_error_text(later.error());
}

// stop() ends a run that would never end, from another thread, in a runtime
// built on the calling thread or on a series thread; later takes fail. A
// stop that comes while the run's runtime is still being built (the short
// waits; on a loaded machine any of them) ends the run as a stopped take,
// never as a fault of the runtime's setup.
TEST(ScriptRunSeries, StopEndsTheRunUnderWay) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.js") << "a; b;";
  const std::string root = dir.path().string();
  const std::string_view endless[] = {
      "export default { find() { for (;;) {} } };",
      "export default { async find() { for (;;) await runtime.readFile('a.js'); } };",
  };
  const size_t threads[] = {0, 1};
  const int waits_ms[] = {0, 1, 3, 10, 200};
  for (size_t t : threads) {
    for (std::string_view code : endless) {
     for (int wait_ms : waits_ms) {
      SCOPED_TRACE(::testing::Message() << "threads " << t << ", stop after " << wait_ms << " ms");
      ScriptRunSeries series(t, t);
      std::optional<Expected<ScriptRunResult, ScriptError>> outcome;
      std::thread running([&] { outcome = run_user_script(code, root, "js", "a.js", &series); });
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      series.stop();
      running.join();
      ASSERT_TRUE(outcome && !*outcome) << code;
      std::string text = script_error_text(outcome->error());
      // Stopped in its loop, or (on a slow machine) before its runtime was taken.
      EXPECT_TRUE(text == "Execution error: Execution terminated" ||
                  text == "Execution error: cannot build the script runtime: the series of runs "
                          "was stopped")
          << text;
      EXPECT_FALSE(series.take());
     }
    }
  }
}

// A run that reaches its isolate's memory limit (the heap, or a refused
// array buffer that the script catches) is noted; other runs are not.
TEST(ScriptRunSeries, NotesRunsAtTheMemoryLimit) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.js") << "a; b;";
  const std::string root = dir.path().string();
  struct Case {
    std::string_view code;
    bool succeeds;
    bool noted;
  };
  const Case cases[] = {
      {kChildren, true, false},
      {"export default { find() { const a = []; for (;;) a.push(new Array(1e6).fill(1.5)); } };",
       false, true},
      {"export default { find(c, r) { try { new ArrayBuffer(100 * 2 ** 20); } catch { } "
       "return r.root().children(); } };",
       true, true},
      {kChildren, true, false},
  };
  RuntimeOptions small;
  small.heap_limit_bytes = size_t{64} << 20;
  ScriptRunSeries series(0, 0, small);
  for (const Case& c : cases) {
    auto run = run_user_script(c.code, root, "js", "a.js", &series);
    EXPECT_EQ(run.has_value(), c.succeeds) << c.code;
    EXPECT_EQ(series.take_memory_limit_note(), c.noted) << c.code;
  }
}

// Series that reuse idle isolates leave theirs on the process's shelf only
// in good order, each taken by a later series of the same heap limit, and
// the shelf lets them go after a while.
TEST(IsolateShelf, KeepsIsolatesLeftInGoodOrderForALittleWhile) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.js") << "a; b;";
  const std::string root = dir.path().string();
  IsolateShelf& shelf = IsolateShelf::process();
  shelf.clear();
  RuntimeOptions part;
  part.heap_limit_bytes = size_t{96} << 20;
  // Sets a global that a later run in the same isolate must not see.
  const std::string_view marks =
      "export default { find(c, r) { if (globalThis.seen) throw new Error('seen'); "
      "globalThis.seen = 1; return r.root().children(); } };";
  struct Case {
    const char* name;
    std::string_view code;
    bool stop_after;  // the series is stopped once its run is over
    size_t kept;      // isolates on the shelf after the series
  };
  const Case cases[] = {
      {"a run in good order", marks, false, 1},
      {"the next series takes it and leaves it again", marks, false, 1},
      {"a thrown error leaves no fault", "export default { find() { throw new Error('no'); } };",
       false, 1},
      {"a rejection left behind",
       "export default { find() { Promise.reject(new Error('late')); return []; } };", false, 0},
      {"a fresh isolate again", marks, false, 1},
      {"an exhausted heap",
       "export default { find() { const a = []; for (;;) a.push(new Array(1e6).fill(1.5)); } };",
       false, 0},
      {"a refused buffer, caught",
       "export default { find(c, r) { try { new ArrayBuffer(200 * 2 ** 20); } catch { } "
       "return r.root().children(); } };",
       false, 0},
      {"a stopped series", marks, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScriptRunSeries series(0, 0, part);
      series.reuse_idle_isolates(true);
      auto run = run_user_script(c.code, root, "js", "a.js", &series);
      // The run took the isolate off the shelf, if one was there.
      EXPECT_EQ(shelf.size(), 0u);
      if (c.code == marks) {
        EXPECT_TRUE(run) << script_error_text(run.error());
      }
      if (c.stop_after) series.stop();
    }
    EXPECT_EQ(shelf.size(), c.kept);
  }
  {
    ScriptRunSeries off(0, 0, part);
    off.reuse_idle_isolates(true);
    ASSERT_TRUE(run_user_script(marks, root, "js", "a.js", &off));
    off.reuse_idle_isolates(false);
  }
  EXPECT_EQ(shelf.size(), 0u);
  {
    // Made before reuse was on, its isolate is bound to this thread.
    ScriptRunSeries late(0, 0, part);
    ASSERT_TRUE(run_user_script(marks, root, "js", "a.js", &late));
    late.reuse_idle_isolates(true);
  }
  EXPECT_EQ(shelf.size(), 0u);
  {
    ScriptRunSeries series(0, 0, part);
    series.reuse_idle_isolates(true);
    ASSERT_TRUE(run_user_script(marks, root, "js", "a.js", &series));
  }
  ASSERT_EQ(shelf.size(), 1u);
  // Another split of the limit: the shelf empties.
  RuntimeOptions other = part;
  other.heap_limit_bytes = size_t{128} << 20;
  EXPECT_EQ(shelf.take(other.heap_limit_bytes), nullptr);
  EXPECT_EQ(shelf.size(), 0u);
  {
    ScriptRunSeries series(0, 0, part);
    series.reuse_idle_isolates(true);
    ASSERT_TRUE(run_user_script(marks, root, "js", "a.js", &series));
  }
  ASSERT_EQ(shelf.size(), 1u);
  // Left idle, it goes after about a second.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (shelf.size() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(shelf.size(), 0u);
}

// A search whose threads take another part of the heap limit than the
// isolates on the shelf lets those go before its first run starts.
TEST(IsolateShelf, ASearchOfAnotherSplitEmptiesItFirst) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.js") << "a;";
  const std::string root = dir.path().string();
  const std::string_view code = "export default { find(c, r) { return [r.root()]; } };";
  IsolateShelf& shelf = IsolateShelf::process();
  shelf.clear();
  {
    RuntimeOptions part;
    part.heap_limit_bytes = size_t{96} << 20;
    ScriptRunSeries series(0, 0, part);
    series.reuse_idle_isolates(true);
    ASSERT_TRUE(run_user_script(code, root, "js", "a.js", &series));
  }
  ASSERT_EQ(shelf.size(), 1u);
  std::mutex mutex;
  std::optional<size_t> kept_at_first_run;
  auto run_file = [&](size_t, ScriptRunSeries& series) {
    {
      std::lock_guard lock(mutex);
      if (!kept_at_first_run) kept_at_first_run = shelf.size();
    }
    return !run_user_script(code, root, "js", "a.js", &series);
  };
  {
    ScriptSearchRuns runs(2, 2, run_file, size_t{256} << 20);
    EXPECT_FALSE(runs.wait(0));
    EXPECT_FALSE(runs.wait(1));
  }
  EXPECT_EQ(kept_at_first_run, size_t{0});
}

TEST(ScriptErrorText, KindsAndDebugForms) {
  EXPECT_EQ(script_error_text(execution_error("x")), "Execution error: x");
  EXPECT_EQ(script_error_text(transpilation_error("x")), "Transpilation error: x");
  EXPECT_EQ(script_error_text(serialization_error("x")), "Serialization error: x");
  EXPECT_EQ(script_error_debug(execution_error("a\"b")), "ExecutionError(\"a\\\"b\")");
  EXPECT_EQ(script_error_cause(transpilation_error("x")), std::nullopt);
}

}  // namespace
}  // namespace syntria::scripting
