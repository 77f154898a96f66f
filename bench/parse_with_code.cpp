// Cost of a script search per file. Over 1,000 small JavaScript files:
//   - through the executable, parse_with_code with a module that returns the
//     root's children, and parse_with_rule with a kind rule over the same
//     files, each after a warm-up request (engine and compiler started);
//     parse_with_code again as the first search of a fresh service after a
//     one-file search;
//   - in this process, on one thread: parsing each file alone, and
//     run_user_script on each file, with the share of it taken by building
//     and dropping the runtime, each in an isolate of its own and in an
//     isolate the runs share one after the other.
// Prints medians of five rounds and the cost per file beyond parsing.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "json/writer.h"
#include "service.h"
#include "runtime/scripting/extensions/fs.h"
#include "runtime/scripting/extensions/parse.h"
#include "runtime/scripting/runtime.h"
#include "runtime/scripting/script_run.h"
#include "syntria-core/node_store.h"

namespace {

namespace fs = std::filesystem;
using syntria::bench::Service;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;
constexpr int kRounds = 5;
constexpr const char* kModule =
    "export default { find(ctx: unknown, root: any) { return root.root().children(); } };";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

std::string file_text(int i) {
  std::string n = std::to_string(i);
  return "// file " + n + "\n"
         "import { helper } from './helper';\n"
         "const limit" + n + " = " + n + ";\n"
         "function compute" + n + "(items) {\n"
         "  let total = 0;\n"
         "  for (const item of items) {\n"
         "    if (item.value > limit" + n + ") total += helper(item);\n"
         "  }\n"
         "  return total;\n"
         "}\n"
         "export class Box" + n + " {\n"
         "  constructor(items) { this.items = items; }\n"
         "  sum() { return compute" + n + "(this.items); }\n"
         "}\n";
}

std::string quoted(const std::string& text) {
  std::string out;
  syntria::json::write_string(text, out);
  return out;
}

std::string code_request(const fs::path& root, const std::string& include) {
  return R"({"command":"parse_with_code","workspace_root":)" + quoted(root.string()) +
         R"(,"include":[)" + quoted(include) + R"(],"ignore":[],"language":"js","typescript_code":)" +
         quoted(kModule) + "}";
}

std::string rule_request(const fs::path& root) {
  return R"({"command":"parse_with_rule","workspace_root":)" + quoted(root.string()) +
         R"(,"include":["*.js"],"ignore":[],"language":"js","rule":{"kind":"class_declaration"}})";
}

bool succeeded(const std::string& answer) {
  return answer.find(R"("status":"success")") != std::string::npos;
}

// Seconds per file of `request` through the service, median of the rounds.
double service_per_file(Service& service, const std::string& request) {
  std::vector<double> samples;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    std::string answer = service.ask(request);
    samples.push_back(seconds_since(start) / kFiles);
    if (!succeeded(answer)) {
      std::printf("  answer: %.200s\n", answer.c_str());
      return -1;
    }
  }
  return median(samples);
}

// Seconds per file of `request` as the first search of a service that has
// just run a one-file search (engine and compiler started, nothing of an
// earlier search left to reuse): a fresh service per round, median.
double fresh_service_per_file(const std::string& warm_up, const std::string& request) {
  std::vector<double> samples;
  for (int round = 0; round < kRounds; ++round) {
    Service service(SYNTRIA_EXE);
    if (!succeeded(service.ask(warm_up))) return -1;
    auto start = Clock::now();
    std::string answer = service.ask(request);
    samples.push_back(seconds_since(start) / kFiles);
    if (!succeeded(answer)) return -1;
  }
  return median(samples);
}

template <class F>
double in_process_per_file(F&& per_file) {
  std::vector<double> samples;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < kFiles; ++i) per_file(i);
    samples.push_back(seconds_since(start) / kFiles);
  }
  return median(samples);
}

}  // namespace

int main() {
  using namespace syntria;
  fs::path root = fs::temp_directory_path() / ("syntria-bench-code-" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::vector<std::string> texts;
  for (int i = 0; i < kFiles; ++i) {
    texts.push_back(file_text(i));
    std::ofstream(root / ("f" + std::to_string(i) + ".js")) << texts.back();
  }
  std::printf("%d files of %zu bytes each (about)\n", kFiles, texts[0].size());

  double code = -1, rule = -1;
  {
    Service service(SYNTRIA_EXE);
    auto start = Clock::now();
    std::string warm = service.ask(code_request(root, "f0.js"));
    std::printf("first parse_with_code request (engine and compiler start, one file): %.1f ms\n",
                seconds_since(start) * 1e3);
    if (!succeeded(warm)) std::printf("  answer: %.200s\n", warm.c_str());
    code = service_per_file(service, code_request(root, "*.js"));
    rule = service_per_file(service, rule_request(root));
  }
  double first_code = fresh_service_per_file(code_request(root, "f0.js"), code_request(root, "*.js"));
  std::printf("service: parse_with_code %.3f ms/file\n", code * 1e3);
  if (rule >= 0) {
    std::printf("service: parse_with_rule (kind rule) %.3f ms/file\n", rule * 1e3);
    std::printf("service: beyond the rule search %.3f ms/file\n", (code - rule) * 1e3);
    std::printf("service, first search after a one-file search: parse_with_code %.3f ms/file, "
                "%.3f ms beyond the rule search\n",
                first_code * 1e3, (first_code - rule) * 1e3);
  } else {
    std::printf("service: parse_with_rule unavailable in this build\n");
  }

  double parse = in_process_per_file([&](int i) {
    auto parsed = parse_source_with_injections("js", texts[i], "f.js");
    if (!parsed) std::exit(1);
  });
  double runtime_only = in_process_per_file([&](int) {
    std::vector<scripting::Extension> extensions;
    extensions.push_back(scripting::runtime_syntria());
    extensions.push_back(scripting::runtime_fs());
    auto runtime = scripting::ScriptRuntime::create(std::move(extensions));
    if (!runtime) std::exit(1);
  });
  double run = in_process_per_file([&](int i) {
    auto result = scripting::run_user_script(kModule, root.string(), "js",
                                             "f" + std::to_string(i) + ".js");
    if (!result) {
      std::printf("run failed: %s\n", scripting::script_error_text(result.error()).c_str());
      std::exit(1);
    }
  });
  double series_runtime_only = in_process_per_file([&](int i) {
    static std::unique_ptr<scripting::ScriptRunSeries> series;
    if (i == 0) series = std::make_unique<scripting::ScriptRunSeries>(0, 0);
    auto runtime = series->take();
    if (!runtime) std::exit(1);
    series->give_back(std::move(*runtime));
    if (i == kFiles - 1) series.reset();
  });
  double series_run = in_process_per_file([&](int i) {
    static std::unique_ptr<scripting::ScriptRunSeries> series;
    if (i == 0) {
      series = std::make_unique<scripting::ScriptRunSeries>(
          kFiles, scripting::ScriptRunSeries::default_threads());
    }
    auto result = scripting::run_user_script(kModule, root.string(), "js",
                                             "f" + std::to_string(i) + ".js", series.get());
    if (!result) std::exit(1);
    if (i == kFiles - 1) series.reset();
  });
  std::printf("in process: parse %.3f ms/file\n", parse * 1e3);
  std::printf("in process: runtime build and drop %.3f ms/file\n", runtime_only * 1e3);
  std::printf("in process: run_user_script %.3f ms/file, %.3f ms beyond its two parses\n",
              run * 1e3, (run - 2 * parse) * 1e3);
  std::printf("in process: runtime build and drop in a shared isolate %.3f ms/file\n",
              series_runtime_only * 1e3);
  std::printf("in process: run_user_script, runtimes built ahead on %zu threads in shared "
              "isolates %.3f ms/file, %.3f ms beyond its two parses\n",
              scripting::ScriptRunSeries::default_threads(), series_run * 1e3,
              (series_run - 2 * parse) * 1e3);
  fs::remove_all(root);
  return 0;
}
