// The worst texts for the parser at growing sizes, under the shipped parse
// budgets: how long each parse runs, how much tree-sitter memory it holds,
// and where it is cut (by the count of parser work, by the processor-time
// backstop, or by the memory budget). The memory budget is that of a
// machine or service capped at 6 GB (a quarter of it per parse), whatever
// this machine has; pass a number of GB to use another cap.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "syntria-core/lang/core.h"
#include "syntria-core/tree_memory.h"
#include "syntria-core/tree_sitter.h"

namespace {

using syntria::Language;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Shape {
  const char* label;
  Language language;
  // The text of about `bytes` bytes.
  std::string (*text)(std::size_t bytes);
  std::vector<std::size_t> sizes;
};

std::string nested_flow_sequences(std::size_t bytes) {
  return repeat("[", bytes / 2) + "1" + repeat("]", bytes / 2) + "\n";
}
std::string tiny_statements(std::size_t bytes) { return repeat("a;", bytes / 2); }
std::string unclosed_comments(std::size_t bytes) { return repeat("/*", bytes / 2); }
std::string unbraced_ifs(std::size_t bytes) { return repeat("if (a) ", bytes / 7); }
std::string unclosed_tags(std::size_t bytes) { return repeat("<a ", bytes / 3); }
std::string template_brackets(std::size_t bytes) { return repeat("a<", bytes / 2); }

}  // namespace

int main(int argc, char** argv) {
  const double cap_gb = argc > 1 ? std::atof(argv[1]) : 6.0;
  const auto cap = static_cast<std::size_t>(cap_gb * 1e9);
  syntria::set_tree_memory_budget(syntria::TreeMemoryBudget{cap / 4, cap / 2});
  constexpr std::size_t KB = 1000;
  constexpr std::size_t MB = 1000 * KB;
  const Shape shapes[] = {
      {"Yaml nested [ ]", Language::Yaml, nested_flow_sequences, {100 * KB, 1 * MB, 2 * MB, 4 * MB}},
      {"JavaScript a;", Language::JavaScript, tiny_statements, {1 * MB, 4 * MB, 16 * MB}},
      {"Cpp a<", Language::Cpp, template_brackets, {10 * KB, 100 * KB, 1 * MB}},
      {"Html <a", Language::Html, unclosed_tags, {10 * KB, 30 * KB, 100 * KB}},
      {"Scala if (a)", Language::Scala, unbraced_ifs, {30 * KB, 100 * KB, 300 * KB}},
      {"Swift /*", Language::Swift, unclosed_comments, {1 * KB, 4 * KB, 8 * KB}},
  };
  std::printf("memory budget: %zu MiB per parse, %zu MiB for all trees; work: %llu reports per ms, backstop %ux\n",
              syntria::tree_memory_budget().per_parse >> 20, syntria::tree_memory_budget().process >> 20,
              static_cast<unsigned long long>(syntria::kProgressReportsPerMs), syntria::parse_budget().backstop_factor);
  std::printf("%-18s %10s %10s %10s %12s  %s\n", "text", "bytes", "budget s", "cpu s", "tree MiB", "outcome");
  for (const Shape& shape : shapes) {
    for (std::size_t size : shape.sizes) {
      const std::string text = shape.text(size);
      const double budget_s =
          static_cast<double>(syntria::parse_progress_allowance(text.size()) / syntria::kProgressReportsPerMs) / 1000.0;
      const std::size_t before = syntria::tree_memory_in_use();
      const double start = thread_cpu_seconds();
      auto tree = syntria::parse_source(text, shape.language);
      const double cpu = thread_cpu_seconds() - start;
      const double held = static_cast<double>(syntria::tree_memory_in_use() - before) / (1 << 20);
      std::string outcome = "parsed";
      if (!tree) {
        outcome = syntria::parse_error_string(tree.error());
        // A cut past the budget in processor time came from the backstop.
        if (tree.error() == syntria::TreeParseError::ParserFailed) {
          outcome = cpu >= budget_s * 0.9 * syntria::parse_budget().backstop_factor ? "cut: time backstop"
                                                                                     : "cut: work count";
        }
      }
      std::printf("%-18s %10zu %10.1f %10.2f %12.1f  %s\n", shape.label, text.size(), budget_s, cpu,
                  tree ? held : 0.0, outcome.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
