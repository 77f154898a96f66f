// Cost of a script search per file, against the rule search with the same
// rule over the same files, measured in the same run:
//   - through the executable, parse_with_code with a module that returns
//     findAllByRule of a rule, and parse_with_rule with that rule, over
//     1,000 small files and over real-sized files (a few hundred lines
//     each), each after a warm-up request (engine and compiler started);
//     parse_with_code again as the first search of a fresh service after a
//     one-file search;
//   - in this process, on one thread: parsing each small file alone, and
//     run_user_script on each (a module returning the root's children),
//     with the share of it taken by building and dropping the runtime, each
//     in an isolate of its own and in an isolate the runs share one after
//     the other.
// Prints medians of five rounds, the cost per file beyond the rule search
// and the ratio of the two searches.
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
constexpr int kRealFiles = 200;
constexpr const char* kModule =
    "export default { find(ctx: unknown, root: any) { return root.root().children(); } };";
// The rule both searches use, as JSON, and the module that searches with it.
constexpr const char* kRule =
    R"({"kind":"call_expression","has":{"kind":"member_expression","regex":"^console\\."}})";
const std::string kRuleModule = std::string("export default { find(ctx: unknown, root: any) { ") +
                                "return root.root().findAllByRule({ rule: " + kRule + " }); } };";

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
         "}\n"
         "console.log(new Box" + n + "([]).sum());\n";
}

// A file of a real project's size: about 300 lines of functions, classes
// and calls, some of them to console.
std::string real_file_text(int i) {
  std::string n = std::to_string(i);
  std::string text = "// module " + n + "\nimport { fetch, parse } from './lib';\n\n";
  for (int k = 0; k < 20; ++k) {
    std::string m = n + "_" + std::to_string(k);
    text += "export async function load" + m + "(url, options = {}) {\n"
            "  const started = Date.now();\n"
            "  const response = await fetch(url, { ...options, retries: " + std::to_string(k) + " });\n"
            "  if (!response.ok) {\n"
            "    console.error(`load" + m + " failed: ${response.status}`);\n"
            "    return null;\n"
            "  }\n"
            "  const data = parse(await response.text());\n"
            "  for (const [key, value] of Object.entries(data)) {\n"
            "    if (typeof value === 'object' && value !== null) data[key] = { ...value, key };\n"
            "  }\n"
            + (k % 3 == 0 ? "  console.log('loaded', url, Date.now() - started);\n" : "") +
            "  return data;\n"
            "}\n\n";
  }
  return text;
}

std::string quoted(const std::string& text) {
  std::string out;
  syntria::json::write_string(text, out);
  return out;
}

std::string code_request(const fs::path& root, const std::string& include) {
  return R"({"command":"parse_with_code","workspace_root":)" + quoted(root.string()) +
         R"(,"include":[)" + quoted(include) + R"(],"ignore":[],"language":"js","typescript_code":)" +
         quoted(kRuleModule) + "}";
}

std::string rule_request(const fs::path& root) {
  return R"({"command":"parse_with_rule","workspace_root":)" + quoted(root.string()) +
         R"(,"include":["*.js"],"ignore":[],"language":"js","rule":)" + kRule + "}";
}

// The records of an answer.
size_t records_of(const std::string& answer) {
  size_t count = 0;
  for (size_t at = 0; (at = answer.find(R"("fingerprint":)", at)) != std::string::npos; ++at) {
    ++count;
  }
  return count;
}

bool succeeded(const std::string& answer) {
  return answer.find(R"("status":"success")") != std::string::npos;
}

// Seconds per file of `request` through the service over `files` files,
// median of the rounds.
double service_per_file(Service& service, const std::string& request, int files = kFiles) {
  std::vector<double> samples;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    std::string answer = service.ask(request);
    samples.push_back(seconds_since(start) / files);
    if (round == 0) std::printf("  %zu records\n", records_of(answer));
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

  fs::path real_root = root.string() + "-real";
  fs::create_directories(real_root);
  size_t real_lines = 0;
  for (int i = 0; i < kRealFiles; ++i) {
    std::string text = real_file_text(i);
    real_lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    std::ofstream(real_root / ("r" + std::to_string(i) + ".js")) << text;
  }
  std::printf("%d real-sized files of %zu lines each (about)\n", kRealFiles,
              real_lines / kRealFiles);

  double code = -1, rule = -1, real_code = -1, real_rule = -1;
  {
    Service service(SYNTRIA_EXE);
    auto start = Clock::now();
    std::string warm = service.ask(code_request(root, "f0.js"));
    std::printf("first parse_with_code request (engine and compiler start, one file): %.1f ms\n",
                seconds_since(start) * 1e3);
    if (!succeeded(warm)) std::printf("  answer: %.200s\n", warm.c_str());
    code = service_per_file(service, code_request(root, "*.js"));
    rule = service_per_file(service, rule_request(root));
    real_code = service_per_file(service, code_request(real_root, "*.js"), kRealFiles);
    real_rule = service_per_file(service, rule_request(real_root), kRealFiles);
  }
  double first_code = fresh_service_per_file(code_request(root, "f0.js"), code_request(root, "*.js"));
  std::printf("service: parse_with_code %.3f ms/file\n", code * 1e3);
  if (rule >= 0) {
    std::printf("service: parse_with_rule (kind rule) %.3f ms/file\n", rule * 1e3);
    std::printf("service: beyond the rule search %.3f ms/file\n", (code - rule) * 1e3);
    std::printf("service, first search after a one-file search: parse_with_code %.3f ms/file, "
                "%.3f ms beyond the rule search\n",
                first_code * 1e3, (first_code - rule) * 1e3);
    std::printf("service, real-sized files: parse_with_code %.3f ms/file, parse_with_rule %.3f "
                "ms/file, %.1fx the rule search\n",
                real_code * 1e3, real_rule * 1e3, real_code / real_rule);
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
  fs::remove_all(real_root);
  return 0;
}
