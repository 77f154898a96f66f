// Cost of one fresh script runtime with both extensions (create, run a
// classic script that awaits a parse of a small text, drop) against a bare
// isolate and context created and disposed in the same run. Prints medians
// and their ratio; then the same runtime runs with and without a time limit
// (the watchdog's deadline armed and cancelled), and the ratio of the two;
// then runtimes built and dropped one after the other in a shared isolate
// with the sandbox module as it is and without its guards of the array
// methods' walks, and the ratio of the two.
#include <libplatform/libplatform.h>
#include <v8.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/scripting/engine.h"
#include "runtime/scripting/extensions/fs.h"
#include "runtime/scripting/extensions/parse.h"
#include "runtime/scripting/runtime.h"

namespace {

using namespace syntria::scripting;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 1000;

double median(std::vector<double> samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

void bare_isolate() {
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator(
      v8::ArrayBuffer::Allocator::NewDefaultAllocator());
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator.get();
  v8::Isolate* isolate = v8::Isolate::New(params);
  {
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope handle_scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    (void)context;
  }
  v8::platform::NotifyIsolateShutdown(engine_platform(), isolate);
  isolate->Dispose();
}

std::unique_ptr<ScriptRuntime> new_runtime() {
  std::vector<Extension> extensions;
  extensions.push_back(runtime_syntria());
  extensions.push_back(runtime_fs());
  auto runtime = ScriptRuntime::create(std::move(extensions));
  if (!runtime) {
    std::fprintf(stderr, "runtime: %s\n", runtime.error().c_str());
    std::exit(1);
  }
  return std::move(*runtime);
}

void runtime_with_parse(bool time_limited = false) {
  auto runtime = new_runtime();
  if (time_limited) {
    runtime->limit_time(Clock::now() + std::chrono::seconds(10), std::chrono::seconds(10));
  }
  auto value = runtime->execute_script(
      "<bench>",
      "(async () => (await syntria.parse('rust', 'fn main() { let x = 1; }'))._rootId)()");
  auto settled = value ? runtime->resolve(*value) : syntria::unexpected(value.error());
  if (!settled) {
    std::fprintf(stderr, "script: %s\n", settled.error().c_str());
    std::exit(1);
  }
}

}  // namespace

// The median of each phase of runtime_with_parse, in microseconds.
void print_phases() {
  std::vector<double> phases[4];
  for (int i = 0; i < kRuns / 4; ++i) {
    auto t0 = Clock::now();
    auto runtime = new_runtime();
    auto t1 = Clock::now();
    auto value = runtime->execute_script(
        "<bench>",
        "(async () => (await syntria.parse('rust', 'fn main() { let x = 1; }'))._rootId)()");
    auto t2 = Clock::now();
    auto settled = runtime->resolve(*value);
    auto t3 = Clock::now();
    runtime.reset();
    auto t4 = Clock::now();
    Clock::time_point marks[] = {t0, t1, t2, t3, t4};
    for (int k = 0; k < 4; ++k) {
      phases[k].push_back(
          std::chrono::duration<double, std::micro>(marks[k + 1] - marks[k]).count());
    }
  }
  const char* names[] = {"create", "execute", "resolve", "drop"};
  std::printf("script_runtime: phases (median us):");
  for (int k = 0; k < 4; ++k) {
    std::sort(phases[k].begin(), phases[k].end());
    std::printf(" %s %.1f", names[k], phases[k][phases[k].size() / 2]);
  }
  std::printf("\n");
}

// The sandbox module without the block that guards the array methods'
// walks (from its first comment line to the first global it defines).
Extension unguarded_syntria() {
  Extension extension = runtime_syntria();
  std::string source = extension.module->source;
  size_t from = source.find("// The engine's own loops over an array's length");
  size_t to = source.find("frozenGlobal(\"runtime\"");
  if (from == std::string::npos || to == std::string::npos || to < from) {
    std::fprintf(stderr, "sandbox: guard block not found\n");
    std::exit(1);
  }
  source.erase(from, to - from);
  extension.module->source = std::move(source);
  extension.module->specifier += "?unguarded";
  return extension;
}

void print_walk_guards() {
  RuntimeOptions options;
  options.isolate = ScriptIsolate::create();
  auto build_and_drop = [&](bool guarded) {
    std::vector<Extension> extensions;
    extensions.push_back(guarded ? runtime_syntria() : unguarded_syntria());
    extensions.push_back(runtime_fs());
    auto runtime = ScriptRuntime::create(std::move(extensions), options);
    if (!runtime) {
      std::fprintf(stderr, "runtime: %s\n", runtime.error().c_str());
      std::exit(1);
    }
  };
  for (int i = 0; i < 20; ++i) build_and_drop(i % 2 == 0);
  std::vector<double> with, without;
  for (int i = 0; i < kRuns; ++i) {
    for (int k = 0; k < 2; ++k) {
      bool guarded = (i + k) % 2 == 1;
      auto t0 = Clock::now();
      build_and_drop(guarded);
      double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      (guarded ? with : without).push_back(us);
    }
  }
  double with_us = median(with), without_us = median(without);
  std::printf("script_runtime: array-walk guards, runtime build and drop in a shared isolate: "
              "without median %.1f us, with %.1f us, ratio %.3f\n",
              without_us, with_us, with_us / without_us);
}

int main() {
  start_engine();
  for (int i = 0; i < 20; ++i) {  // warm-up
    bare_isolate();
    runtime_with_parse();
  }
  // Interleaved, so that drifts of a shared machine hit both sides alike.
  std::vector<double> bare, full, added;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    bare_isolate();
    auto t1 = Clock::now();
    runtime_with_parse();
    auto t2 = Clock::now();
    bare.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    full.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    added.push_back(full.back() - bare.back());
  }
  double bare_us = median(bare), full_us = median(full);
  std::printf("script_runtime: bare Isolate::New + Context::New + dispose: median %.1f us\n",
              bare_us);
  std::printf("script_runtime: runtime create + script awaiting a parse + drop: median %.1f us\n",
              full_us);
  std::printf("script_runtime: ratio %.2f, added per run (median of pairs) %.1f us\n",
              full_us / bare_us, median(added));
  print_phases();
  // The watchdog on ordinary runs: pairs in alternating order.
  std::vector<double> plain, limited;
  for (int i = 0; i < kRuns; ++i) {
    for (int k = 0; k < 2; ++k) {
      bool with_limit = (i + k) % 2 == 1;
      auto t0 = Clock::now();
      runtime_with_parse(with_limit);
      double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      (with_limit ? limited : plain).push_back(us);
    }
  }
  double plain_us = median(plain), limited_us = median(limited);
  std::printf("script_runtime: time limit: without median %.1f us, with %.1f us, ratio %.3f\n",
              plain_us, limited_us, limited_us / plain_us);
  print_walk_guards();
  return 0;
}
