// Walk throughput: the workspace walker with a match-everything include
// against `rg --files` (when installed) and `find -type f` listing the same
// trees in the same run. Prints files per second of each and the walker's
// time as a ratio of the faster listing (lower is better; 1.0 is a tie).
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/commands/search_walk.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double seconds = 0;
  std::size_t files = 0;
};

// Runs `walker` on a walk thread as the script search does and counts the
// paths it sends; the time is taken from `start` on.
Timing count_walked_files(syntria::FileWalker walker, Clock::time_point start) {
  Timing timing;
  auto [sender, receiver] = syntria::channel<std::filesystem::path>();
  std::jthread thread(syntria::path_walk_thread, std::move(walker), std::move(sender));
  while (receiver.recv()) ++timing.files;
  thread.join();
  timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return timing;
}

Timing walk_with_walker(const std::string& root, std::vector<std::string> include) {
  const auto start = Clock::now();
  auto walker = syntria::build_file_walker(root, std::move(include), {}, syntria::Language::TypeScript);
  if (!walker) return Timing{};
  return count_walked_files(std::move(walker).value(), start);
}

Timing walk_with_options(const std::string& root) {
  const auto start = Clock::now();
  syntria::WalkOptions options;
  options.root = root;
  options.threads = syntria::default_walk_threads();
  options.skip_hidden = true;
  options.ignore_files = true;
  return count_walked_files(syntria::FileWalker(std::move(options)), start);
}

// Runs a listing command that ends every path with NUL; counts the paths.
Timing walk_with_command(const std::string& command) {
  const auto start = Clock::now();
  Timing timing;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return timing;
  char buffer[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    timing.files += static_cast<std::size_t>(std::count(buffer, buffer + n, '\0'));
  }
  ::pclose(pipe);
  timing.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return timing;
}

template <class F>
Timing best_of(int runs, F&& measure) {
  Timing best;
  for (int i = 0; i < runs; ++i) {
    const Timing timing = measure();
    if (i == 0 || timing.seconds < best.seconds) best = timing;
  }
  return best;
}

bool has_ripgrep() { return std::system("command -v rg >/dev/null 2>&1") == 0; }

std::vector<std::string> benchmark_roots() {
  std::vector<std::string> roots = {"/usr/include"};
  glob_t found;
  if (::glob("/usr/lib/python3*", 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) roots.emplace_back(found.gl_pathv[i]);
    ::globfree(&found);
  }
  roots.push_back("/usr/share");
  roots.push_back(std::string(SYNTRIA_SOURCE_DIR) + "/deps/node_modules");
  std::erase_if(roots, [](const std::string& root) { return !std::filesystem::is_directory(root); });
  return roots;
}

double rate(const Timing& timing) { return timing.seconds > 0 ? timing.files / timing.seconds : 0; }

}  // namespace

int main() {
  constexpr int kRuns = 5;
  const bool ripgrep = has_ripgrep();
  std::printf("walker threads: %zu; baseline: %s\n", syntria::default_walk_threads(),
              ripgrep ? "rg --files and find -type f" : "find -type f (rg not installed)");
  std::printf("%-44s %8s %14s %14s %14s %8s\n", "root", "files", "walker f/s", "rg f/s", "find f/s",
              "ratio");
  Timing total_walker, total_faster;
  for (const std::string& root : benchmark_roots()) {
    walk_with_command("find '" + root + "' -type f -print0 2>/dev/null");  // warm the caches
    const Timing walker = best_of(kRuns, [&] { return walk_with_walker(root, {"**"}); });
    const Timing find = best_of(kRuns, [&] {
      return walk_with_command("find '" + root + "' -type f -print0 2>/dev/null");
    });
    Timing rg;
    if (ripgrep) {
      rg = best_of(kRuns, [&] {
        return walk_with_command("rg --files --no-ignore --hidden --null --no-messages '" + root + "'");
      });
    }
    const Timing& faster = (ripgrep && rg.seconds < find.seconds) ? rg : find;
    std::printf("%-44s %8zu %14.0f %14.0f %14.0f %8.2f\n", root.c_str(), walker.files, rate(walker),
                rate(rg), rate(find), walker.seconds / faster.seconds);
    if (walker.files != find.files) {
      std::printf("  (the walker found %zu regular files, find %zu)\n", walker.files, find.files);
    }
    total_walker.seconds += walker.seconds;
    total_walker.files += walker.files;
    total_faster.seconds += faster.seconds;
    total_faster.files += faster.files;
  }
  std::printf("%-44s %8zu %14.0f %14s %14s %8.2f\n", "total (ratio against the faster per root)",
              total_walker.files, rate(total_walker), "", "", total_walker.seconds / total_faster.seconds);
  // Ignore files honoured and hidden entries skipped, without overrides or
  // a type filter: the same set that `rg --files` lists by default.
  if (ripgrep) {
    const std::string repo = SYNTRIA_SOURCE_DIR;
    const Timing honoured = best_of(kRuns, [&] { return walk_with_options(repo); });
    const Timing rg = best_of(kRuns, [&] {
      return walk_with_command("rg --files --null --no-messages '" + repo + "'");
    });
    std::printf("ignore files honoured, %s: walker %zu files, %.0f f/s; rg %zu files, %.0f f/s; "
                "ratio %.2f\n",
                repo.c_str(), honoured.files, rate(honoured), rg.files, rate(rg),
                honoured.seconds / rg.seconds);
  }
  return 0;
}
