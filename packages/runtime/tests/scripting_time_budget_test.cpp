// The time budget of a script run: every way a script can keep a run going
// ends at the budget with its own text, the isolate is not used again after
// a run that was cut, and runs that end near their deadline never cut a
// later one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>
#include <optional>
#include <string>

#include "runtime/scripting/script_run.h"
#include "scripting/run_watchdog.h"
#include "scripting_support.h"
#include "syntria-core/tree_sitter.h"

namespace syntria::scripting {
namespace {

constexpr std::string_view kChildren =
    "export default { find(c: unknown, r: any) { return r.root().children(); } };";

// Sets the parse budget (which a script run's budget follows) for a scope.
class BudgetScope {
 public:
  explicit BudgetScope(ParseBudget budget) : saved_(parse_budget()) { set_parse_budget(budget); }
  ~BudgetScope() { set_parse_budget(saved_); }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  ParseBudget saved_;
};

// Deadlines expire in their order, whatever the order they were armed in;
// a cancelled one never expires, and once cancel() returns its call is
// over (here: it is running when cancel is called, and cancel waits).
TEST(RunWatchdog, ExpiresInDeadlineOrderAndNeverAfterCancel) {
  RunWatchdog& watchdog = RunWatchdog::process();
  using Clock = RunWatchdog::Clock;
  std::mutex mutex;
  std::vector<int> expired;
  auto note = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mutex);
      expired.push_back(n);
    };
  };
  const Clock::time_point now = Clock::now();
  watchdog.arm(now + std::chrono::milliseconds(60), note(3));
  RunWatchdog::Id cancelled = watchdog.arm(now + std::chrono::milliseconds(20), note(99));
  watchdog.arm(now + std::chrono::milliseconds(10), note(1));
  watchdog.arm(now + std::chrono::milliseconds(40), note(2));
  watchdog.cancel(cancelled);
  std::atomic<bool> inside{false};
  std::atomic<bool> over{false};
  RunWatchdog::Id slow = watchdog.arm(now, [&] {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    over = true;
  });
  while (!inside) std::this_thread::yield();
  watchdog.cancel(slow);
  EXPECT_TRUE(over);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::lock_guard lock(mutex);
  EXPECT_EQ(expired, (std::vector<int>{1, 2, 3}));
}

class ScriptTimeBudget : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(dir_.path() / "a.js") << "a; b;"; }
  std::string root() const { return dir_.path().string(); }
  testing::TempDir dir_;
};

TEST_F(ScriptTimeBudget, FollowsTheParseBudgetAndTheFileSize) {
  BudgetScope scope(ParseBudget{1000, 400});
  EXPECT_EQ(script_time_budget(0).count(), 1000);
  EXPECT_EQ(script_time_budget(1023).count(), 1000);
  EXPECT_EQ(script_time_budget(size_t{1} << 20).count(), 1400);
  EXPECT_EQ(script_time_budget(size_t{5} << 19).count(), 2000);  // 2.5 MiB
  // A run's text names the budget of its own file.
  std::ofstream(dir_.path() / "big.js") << std::string(size_t{3} << 20, ';');
  set_parse_budget(ParseBudget{100, 50});
  auto run = run_user_script("export default { find() { for (;;) {} } };", root(), "js", "big.js");
  ASSERT_FALSE(run);
  EXPECT_EQ(script_error_text(run.error()),
            "Execution error: Out of time: the script exceeded its time budget of 250 ms");
}

// Each script keeps its run going in its own way; each run ends at the
// budget, and the next run of the same series (in a fresh isolate) answers.
TEST_F(ScriptTimeBudget, EndsEveryWayOfRunningOn) {
  struct Case {
    const char* name;
    std::string code;
  };
  auto find = [](const std::string& body) {
    return "export default { async find(c: any, r: any) {\n" + body + "\n} };";
  };
  const Case cases[] = {
      {"a loop", find("for (;;) {}")},
      {"a loop in the module's top level", "for (;;) {}\nexport default { find() { return []; } };"},
      {"a loop in a finally block after termination",
       find("try { for (;;) {} } finally { for (;;) {} }")},
      {"Atomics.wait", find("Atomics.wait(new Int32Array(new SharedArrayBuffer(16)), 0, 0);")},
      {"Atomics.wait in a loop of short waits",
       find("const ia = new Int32Array(new SharedArrayBuffer(16)); "
            "for (;;) Atomics.wait(ia, 0, 0, 5);")},
      {"a microtask that queues itself",
       find("const again = () => Promise.resolve().then(again); again(); "
            "return new Promise(() => {});")},
      {"an endless chain of operations",
       find("for (;;) await runtime.readFile(c.filePath);")},
      {"an endless chain of parses", find("for (;;) await syntria.parse('js', 'a;');")},
      {"a regular expression that backtracks",
       find("/^(a+)+$/.test('a'.repeat(40) + 'b'); return [];")},
      {"a loop in a getter of the result",
       find("const a: any[] = []; Object.defineProperty(a, 0, { get() { for (;;) {} }, "
            "enumerable: true }); return a;")},
      {"sorting with a comparator that never ends",
       find("[3, 2, 1].sort(() => { for (;;) {} }); return [];")},
      {"a sort of many elements", find("for (;;) Array.from({ length: 1e6 }, (_, i) => -i).sort();")},
  };
  ScriptRunSeries series(0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Expected<ScriptRunResult, ScriptError>> cut;
    {
      BudgetScope scope(ParseBudget{300, 0});
      cut = run_user_script(c.code, root(), "js", "a.js", &series);
    }
    ASSERT_FALSE(*cut);
    EXPECT_EQ(script_error_text(cut->error()),
              "Execution error: Out of time: the script exceeded its time budget of 300 ms");
    // The next run has the service's own budget.
    const size_t isolates = series.isolates_made();
    auto next = run_user_script(kChildren, root(), "js", "a.js", &series);
    ASSERT_TRUE(next) << script_error_text(next.error());
    EXPECT_EQ(next->node_ids.size(), 2u);
    // The cut run's isolate took no further runtime.
    EXPECT_EQ(series.isolates_made(), isolates + 1);
  }
}

// The engine's own loops over an array's length do not look for a
// termination; over a long sparse array or an array-like object they are
// walked so that the budget holds all the same.
TEST_F(ScriptTimeBudget, EngineLoopsOverLongArraysEndToo) {
  const std::vector<std::string> loops = {
      "Array.prototype.indexOf.call(o, 1)",
      "Array.prototype.includes.call(o, 1)",
      "Array.prototype.lastIndexOf.call(o, 1)",
      "Array.prototype.reverse.call(o)",
      "Array.prototype.copyWithin.call(o, 0, 1)",
      "Array.prototype.forEach.call(o, () => {})",
      "Array.prototype.reduce.call(o, (a) => a, 0)",
      "Array.prototype.some.call(o, () => false)",
      "Array.prototype.shift.call(o)",
      "Array.prototype.splice.call(o, 0, 1)",
      "Array.prototype.unshift.call({ length: 2 ** 53 - 2 }, 1)",
      "Array.prototype.sort.call(o)",
      "s.sort()",
      "s.reverse()",
      "s.indexOf(2)",
      "s.fill(0)",
      "s.flat()",
      "s.splice(0, 1)",
      "s.toString()",
      "[1].concat(s)",
      "Array.from({ length: 2 ** 32 - 1 })",
      "Array.from(s)",
      // Accessors on Array.prototype do not reach the lists the walks keep.
      "(Object.defineProperty(Array.prototype, 0, { get: () => o, set() {} }), "
      "[].concat(s, s))",
  };
  // One module for every case (prepared once), each case a file of its own.
  std::string code =
      "const cases: Array<(o: any, s: any[]) => unknown> = [\n";
  for (size_t i = 0; i < loops.size(); ++i) {
    code += "  (o, s) => " + loops[i] + ",\n";
    std::ofstream(dir_.path() / ("case" + std::to_string(i) + ".js")) << "x;";
  }
  code +=
      "];\nexport default { find(c: any) {\n"
      "  const o = { length: 2 ** 53 - 1 };\n"
      "  const s: any[] = []; s.length = 2 ** 32 - 1; s[7] = 1;\n"
      "  cases[Number(c.filePath.slice(4, -3))](o, s);\n"
      "  return [];\n} };";
  BudgetScope scope(ParseBudget{400, 0});
  ScriptRunSeries series(0, 0);
  for (size_t i = 0; i < loops.size(); ++i) {
    auto cut = run_user_script(code, root(), "js", "case" + std::to_string(i) + ".js", &series);
    ASSERT_FALSE(cut) << loops[i];
    EXPECT_EQ(script_error_text(cut.error()),
              "Execution error: Out of time: the script exceeded its time budget of 400 ms")
        << loops[i];
  }
}

// The methods walked that way answer as the engine's own: on array-likes,
// sparse arrays, subclasses and iterables, with the same arity and names;
// what they answer and what their callbacks see is the script's own
// receiver, never something in its place.
TEST(ScriptWalkedMethods, AnswerAsTheEnginesOwn) {
  auto runtime = testing::make_runtime();
  ASSERT_TRUE(runtime);
  testing::expect_cases(
      *runtime,
      "const long = []; long.length = 2 ** 25; long[3] = 'a'; long[9] = 'b';\n"
      "const long2 = []; long2.length = 2 ** 25;\n"
      "class Sub extends Array {}",
      {
          {"Array.prototype.indexOf.call({ length: 3, 1: 'x' }, 'x')", "1"},
          {"Array.prototype.map.call({ length: 2, 0: 1, 1: 2 }, (x) => x * 2)", "[2,4]"},
          {"Array.prototype.filter.call('abc', (c) => c !== 'b')", R"(["a","c"])"},
          {"[long.indexOf('b'), long.includes('a'), long.findIndex((x) => x === 'b')]",
           "[9,true,9]"},
          {"long.slice(2, 5)", R"([null,"a",null])"},
          {"Array.prototype.sort.call({ length: 4, 0: 'b', 2: 'a', 3: undefined })",
           R"({"0":"a","1":"b","length":4})"},
          {"[3, 1, undefined, 2].sort((a, b) => b - a)", "[3,2,1,null]"},
          {"Array.prototype.sort.call({ length: 2 }, 1)",
           R"("TypeError: The comparison function must be either a function or undefined")"},
          {"[1].concat({ length: 2, 0: 'x', [Symbol.isConcatSpreadable]: true }, [2], 3)",
           R"([1,"x",null,2,3])"},
          {"[1].concat({ length: 2 ** 60 }).length", "2"},
          {"Array.from({ length: 3, 0: 'a' })", R"(["a",null,null])"},
          {"Array.from(new Set([1, 2]), (x) => x + 1)", "[2,3]"},
          {"Sub.from([1]) instanceof Sub", "true"},
          {"[1, 2, 3].splice(1)", "[2,3]"},
          {"[Array.prototype.forEach.length, Array.prototype.splice.length, Array.from.length]",
           "[1,2,1]"},
          {"[Array.prototype.sort.name, Array.prototype.concat.name]", R"(["sort","concat"])"},
          {"Array.from(new Float64Array([3, -0, 0, NaN, -1]).sort(), (x) => Object.is(x, -0) ? "
           "'-0' : String(x))",
           R"(["-1","-0","0","3","NaN"])"},
          {"(() => { const o = { length: 2, 0: 'a' }; return [Array.prototype.fill.call(o, 0) === o, "
           "Array.prototype.reverse.call(o) === o, Array.prototype.copyWithin.call(o, 0, 1) === o, "
           "Array.prototype.concat.call(o)[0] === o]; })()",
           "[true,true,true,true]"},
          {"[long2.fill('c', 0, 1) === long2, long2.findIndex((x, i, a) => a === long2)]", "[true,0]"},
          {"(() => { const o = { length: 2, 0: 1, 1: 2 }; const seen = [];\n"
           "Array.prototype.forEach.call(o, (x, i, a) => seen.push(a === o));\n"
           "Array.prototype.map.call(o, function (x, i, a) { seen.push(a === o && this === seen); }, seen);\n"
           "seen.push(Array.prototype.reduce.call(o, (all, x, i, a) => all && a === o, true));\n"
           "return seen; })()",
           "[true,true,true,true,true]"},
          {"Array.prototype.indexOf.call(null, 1)",
           R"("TypeError: Array.prototype.indexOf called on null or undefined")"},
      });
}

// Runs that end about when their deadline comes: whichever wins, the run
// answers one way or the other, and an ordinary run after it, under a
// budget it cannot reach, is never cut by a late timer.
TEST_F(ScriptTimeBudget, DeadlinesNearTheEndOfARunReachNoLaterRun) {
  const std::string near =
      "export default { find(c: any, r: any) { const end = Date.now() + 20; "
      "while (Date.now() < end) {} return r.root().children(); } };";
  ScriptRunSeries series(0, 0);
  int cut = 0;
  for (int i = 0; i < 60; ++i) {
    {
      BudgetScope scope(ParseBudget{static_cast<uint32_t>(15 + i % 12), 0});
      auto run = run_user_script(near, root(), "js", "a.js", &series);
      if (!run) {
        ++cut;
        EXPECT_NE(script_error_text(run.error()).find("Out of time"), std::string::npos)
            << script_error_text(run.error());
      }
    }
    auto next = run_user_script(kChildren, root(), "js", "a.js", &series);
    ASSERT_TRUE(next) << "after run " << i << ": " << script_error_text(next.error());
  }
  // Some of the runs are cut; under a heavy load all of them may be.
  EXPECT_GT(cut, 0);
}

}  // namespace
}  // namespace syntria::scripting
