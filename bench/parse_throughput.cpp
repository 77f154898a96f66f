// Parse throughput per language over real files of a Debian machine, on one
// thread and on all threads. Later search benchmarks are read as ratios to
// these parse-only figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "syntria-core/lang/core.h"
#include "syntria-core/tree_sitter.h"

#include "bench_support.h"

namespace fs = std::filesystem;
using syntria::Language;

namespace {

// The texts are held in memory, so the timed parses read no files; bytes is the sum of their
// sizes.
struct Corpus {
  const char* label;
  Language language;
  std::vector<std::string> texts;
  std::size_t bytes = 0;
};

// Collects files with one of `extensions` under `roots`, up to `budget` bytes.
void collect(Corpus& corpus, const std::vector<std::string>& roots, const std::vector<std::string>& extensions,
             std::size_t budget) {
  // Roots are tried in order. A missing root is skipped, and a root that is a regular file is read
  // whole, whatever its extension and the budget.
  for (const std::string& root : roots) {
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    if (fs::is_regular_file(root, ec)) {
      corpus.texts.push_back(syntria::bench::read_file(root));
      corpus.bytes += corpus.texts.back().size();
      continue;
    }
    std::vector<fs::path> paths;
    // The error_code overloads keep a walk error from throwing: it ends the walk of that root, and
    // directories without permission are skipped.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec)) continue;
      std::string ext = it->path().extension().string();
      // The extension includes its dot, and an empty entry matches files without one, as the Cpp
      // corpus uses.
      if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end()) paths.push_back(it->path());
    }
    // Sorting fixes which files fit in the budget, since directory order is unspecified.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
      // The budget is checked before each read, so the total can pass it by one file; reaching it
      // also skips the remaining roots.
      if (corpus.bytes >= budget) return;
      corpus.texts.push_back(syntria::bench::read_file(p.string()));
      corpus.bytes += corpus.texts.back().size();
    }
  }
}

// Workers take indexes from one atomic counter, so each text is parsed once per call for any
// thread count. The time includes starting and joining the threads, and any failed parse aborts
// the program.
double parse_all(const Corpus& corpus, unsigned threads) {
  std::atomic<std::size_t> next{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < corpus.texts.size();) {
        auto tree = syntria::parse_source(corpus.texts[i], corpus.language);
        if (!tree) std::abort();
      }
    });
  }
  for (auto& w : workers) w.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string deps = std::string(SYNTRIA_SOURCE_DIR) + "/deps/node_modules";
  // 24u << 20 is 25,165,824 bytes; the C and Cpp corpora get half of it.
  constexpr std::size_t kBudget = 24u << 20;
  std::vector<Corpus> corpora(4);
  corpora[0] = {"Python (/usr/lib/python3*)", Language::Python, {}};
  collect(corpora[0], {"/usr/lib/python3.11", "/usr/lib/python3"}, {".py"}, kBudget);
  corpora[1] = {"JavaScript (typescript.js)", Language::JavaScript, {}};
  collect(corpora[1], {deps + "/typescript/lib/typescript.js", deps + "/typescript/lib/_tsc.js"}, {".js"}, kBudget);
  corpora[2] = {"C (/usr/include/*.h)", Language::C, {}};
  collect(corpora[2], {"/usr/include/linux", "/usr/include/x86_64-linux-gnu", "/usr/include"}, {".h"}, kBudget / 2);
  corpora[3] = {"Cpp (/usr/include/c++)", Language::Cpp, {}};
  collect(corpora[3], {"/usr/include/c++", "/usr/include/gtest"}, {".h", ".tcc", ".hpp", ""}, kBudget / 2);

  // hardware_concurrency can return 0, so at least one thread is used.
  unsigned all = std::max(1u, std::thread::hardware_concurrency());
  std::printf("%-30s %8s %8s %12s %12s %8s\n", "corpus", "files", "MB", "MB/s 1 thr", "MB/s all", "threads");
  for (const Corpus& c : corpora) {
    if (c.texts.empty()) {
      std::printf("%-30s (no files found)\n", c.label);
      continue;
    }
    double mb = static_cast<double>(c.bytes) / (1 << 20);
    // An untimed pass goes first, so that neither timed pass pays for a cold start.
    parse_all(c, all);  // warm the caches
    double one = parse_all(c, 1);
    double many = parse_all(c, all);
    // Throughput is MB divided by wall seconds, in units of 2^20 bytes.
    std::printf("%-30s %8zu %8.1f %12.2f %12.2f %8u\n", c.label, c.texts.size(), mb, mb / one, mb / many, all);
  }
  return 0;
}
