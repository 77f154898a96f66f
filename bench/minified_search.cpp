// Searches over one minified JavaScript file (a single line of assignments
// with multi-byte string literals) of 1, 2 and 4 MB, through the executable:
// parse_with_code with a module that returns every identifier, against
// parse_with_rule with the same rule, each after a warm-up request. Prints
// the medians of three rounds, the ratio of the two and the seconds per MB,
// which stay flat when both grow linearly with the line's length.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/writer.h"
#include "service.h"

namespace {

namespace fs = std::filesystem;
using syntria::bench::Service;
using Clock = std::chrono::steady_clock;

// Each request is timed this many times; after sorting, index 3 / 2 = 1 picks the middle sample as
// the median.
constexpr int kRounds = 3;
// Both requests carry this same rule, as the rule field of parse_with_rule and inside the module
// source as the argument of findAllByRule, so their answers can be compared byte for byte.
constexpr const char* kRule = R"({"kind":"identifier"})";

// Turns the text into a JSON string literal, so that paths and module source can be spliced into
// the hand-built request JSON.
std::string json_string(const std::string& text) {
  std::string out;
  syntria::json::write_string(text, out);
  return out;
}

// One line of about `bytes` bytes: a0="é€"+b0;a1="é€"+b1;...
std::string minified(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 64);
  // The counter i gives each assignment its own variable names. The loop stops only once the size
  // reaches `bytes`, so the result overshoots by part of one piece, which the 64-byte margin of
  // the reserve covers.
  for (int i = 0; out.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    out += "a" + n + "=\"\xC3\xA9\xE2\x82\xAC\"+b" + n + ";";
  }
  return out;
}

// The module's find returns every match of kRule under the root, so its answer can be compared
// with that of rule_request.
std::string code_request(const fs::path& root) {
  std::string module = std::string("export default { find(ctx: unknown, root: any) { return "
                                   "root.root().findAllByRule({ rule: ") + kRule + " }); } };";
  return R"({"command":"parse_with_code","workspace_root":)" + json_string(root.string()) +
         R"(,"include":["*.js"],"ignore":[],"language":"js","typescript_code":)" + json_string(module) + "}";
}

std::string rule_request(const fs::path& root) {
  return R"({"command":"parse_with_rule","workspace_root":)" + json_string(root.string()) +
         R"(,"include":["*.js"],"ignore":[],"language":"js","rule":)" + kRule + "}";
}

// Success is found by a substring search on the answer, without parsing it as JSON.
bool succeeded(const std::string& answer) {
  return answer.find(R"("status":"success")") != std::string::npos;
}

struct Timing {
  double seconds = -1;
  std::string answer;
};

// On the first failed round, prints at most 200 characters of the answer and returns a default
// Timing, whose seconds of -1 mark the failure. Otherwise the kept answer is that of the last
// round.
Timing median_of_rounds(Service& service, const std::string& request) {
  std::vector<double> samples;
  Timing timing;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    timing.answer = service.ask(request);
    samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!succeeded(timing.answer)) {
      std::printf("  answer: %.200s\n", timing.answer.c_str());
      return {};
    }
  }
  std::sort(samples.begin(), samples.end());
  timing.seconds = samples[samples.size() / 2];
  return timing;
}

// Each workspace holds a single bundle.min.js, which the "*.js" include pattern of both requests
// picks up.
fs::path workspace_of(const fs::path& base, const std::string& name, const std::string& text) {
  fs::path dir = base / name;
  fs::create_directories(dir);
  std::ofstream(dir / "bundle.min.js", std::ios::binary) << text;
  return dir;
}

}  // namespace

int main() {
  fs::path base = fs::temp_directory_path() / ("syntria-bench-minified-" + std::to_string(::getpid()));
  Service service(SYNTRIA_EXE);
  // A 4096-byte workspace runs both commands once before anything is timed.
  fs::path warm = workspace_of(base, "warm", minified(4096));
  if (!succeeded(service.ask(code_request(warm))) || !succeeded(service.ask(rule_request(warm)))) {
    std::printf("warm-up failed\n");
    fs::remove_all(base);
    return 1;
  }
  std::printf("%-6s %10s %12s %12s %8s %14s %14s %6s\n", "size", "matches", "rule s", "code s", "ratio",
              "rule s/MB", "code s/MB", "same");
  int status = 0;
  for (int megabytes : {1, 2, 4}) {
    // The shift gives sizes in units of 2^20 bytes: 2 << 20 is 2,097,152.
    std::string text = minified(static_cast<std::size_t>(megabytes) << 20);
    fs::path root = workspace_of(base, std::to_string(megabytes) + "mb", text);
    Timing rule = median_of_rounds(service, rule_request(root));
    Timing code = median_of_rounds(service, code_request(root));
    // The first failed size ends the loop, and the program exits with status 1.
    if (rule.seconds < 0 || code.seconds < 0) {
      status = 1;
      break;
    }
    std::size_t matches = 0;
    // Matches are counted as occurrences of the "fingerprint" key in the rule answer; searching
    // again from at + 1 moves past each hit.
    for (std::size_t at = rule.answer.find("\"fingerprint\""); at != std::string::npos;
         at = rule.answer.find("\"fingerprint\"", at + 1)) {
      ++matches;
    }
    // The code search counts as correct only when its whole answer equals that of the rule search.
    bool same = rule.answer == code.answer;
    if (!same) status = 1;
    std::printf("%-6s %10zu %12.3f %12.3f %8.2f %14.3f %14.3f %6s\n",
                (std::to_string(megabytes) + "MB").c_str(), matches, rule.seconds, code.seconds,
                code.seconds / rule.seconds, rule.seconds / megabytes, code.seconds / megabytes,
                same ? "yes" : "no");
    std::fflush(stdout);
  }
  fs::remove_all(base);
  return status;
}
