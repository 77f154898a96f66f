// Round trip of the request loop: 100000 get_languages_from_path requests
// piped through `syntria --persistent`, against `cat` piping the same bytes
// in the same run. Reported as requests per second and the ratio of the two
// times (how many times slower than a bare pipe the service is).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRequests = 100000;
constexpr int kRounds = 3;

std::string request_bytes() {
  const char* paths[] = {"src/main.rs", "lib/a.py", "web/app.tsx", "x/y/z.go", "README.md",
                         "Makefile", "include/h.hpp", "conf/site.yaml", "a/b.d.ts", "noext"};
  std::string out;
  for (int i = 0; i < kRequests; ++i) {
    out += R"({"id":")" + std::to_string(i) + R"(","command":"get_languages_from_path","file_path":")" +
           paths[i % 10] + "\"}\n";
  }
  return out;
}

struct Result {
  double seconds = 0;
  std::size_t lines = 0;
};

// Runs argv with input on a pipe and counts the lines it writes back.
Result pipe_through(const std::vector<std::string>& argv, const std::string& input) {
  const auto start = std::chrono::steady_clock::now();
  const syntria::bench::PipedChild child = syntria::bench::spawn_piped(argv);
  if (child.pid < 0) return {};
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(child.to, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(child.to);
  });
  Result r;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(child.from, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) r.lines += buf[i] == '\n';
  }
  writer.join();
  ::close(child.from);
  ::waitpid(child.pid, nullptr, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

Result best_of(const std::vector<std::string>& argv, const std::string& input) {
  Result best;
  for (int i = 0; i < kRounds; ++i) {
    Result r = pipe_through(argv, input);
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  return best;
}

}  // namespace

int main() {
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "syntria";
  const std::string input = request_bytes();
  const Result service = best_of({exe.string(), "--persistent"}, input);
  const Result baseline = best_of({"cat"}, input);
  if (service.lines != static_cast<std::size_t>(kRequests)) {
    std::printf("request_loop: expected %d answers, got %zu\n", kRequests, service.lines);
    return 1;
  }
  std::printf("request_loop: %d requests (%zu bytes), best of %d\n", kRequests, input.size(), kRounds);
  std::printf("  syntria --persistent  %8.3f s  %10.0f requests/s\n", service.seconds,
              kRequests / service.seconds);
  std::printf("  cat (same bytes)      %8.3f s  %10.0f lines/s\n", baseline.seconds,
              kRequests / baseline.seconds);
  std::printf("  ratio syntria/cat     %8.1f\n", service.seconds / baseline.seconds);
  return 0;
}
