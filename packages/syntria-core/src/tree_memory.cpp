/*
 * Counts the bytes tree-sitter holds by installing allocator hooks that record each block's usable
 * size. It then judges parses against memory budgets. Each change goes to the thread's open
 * ParseMemoryScope, if any, and to a thread-local tally that is folded into a process-wide counter
 * in 256 KiB steps. The budgets default to a quarter (per parse) and a half (process) of a limit
 * measured once. Nonzero overrides from set_tree_memory_budget take their place. Scopes nest per
 * thread and must end in reverse order of creation.
 */
#include "syntria-core/tree_memory.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <tree_sitter/api.h>

namespace syntria {

struct TreeMemoryAccess {
  // Lets note() change a scope's live byte count.
  static void add(ParseMemoryScope* scope, std::int64_t delta) { scope->live_ += delta; }
};

namespace {

// The measured limit never falls below 64 MiB, so the default budgets are at least 16 MiB per
// parse and 32 MiB for the process.
constexpr std::size_t kMinimumLimit = std::size_t{64} << 20;

// Each thread adds its allocations to the process total in steps of this
// size: one shared counter updated at every allocation of every walk
// worker would be a point of contention.
constexpr std::int64_t kReportStep = std::int64_t{256} << 10;

// This excludes tallies not yet published, so it can lag by just under 256 KiB per thread.
std::atomic<std::int64_t> g_in_use{0};
// Zero means no override, and the budget derived from the measured limit applies.
std::atomic<std::size_t> g_per_parse_override{0};
std::atomic<std::size_t> g_process_override{0};

// What a thread has counted and not yet added to g_in_use, and the parse
// scope open on it. The destructor hands the rest over when the thread
// ends.
struct ThreadTally {
  std::int64_t pending = 0;
  ParseMemoryScope* scope = nullptr;
  ~ThreadTally() { g_in_use.fetch_add(pending, std::memory_order_relaxed); }
};
thread_local ThreadTally t_tally;

std::size_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // Unknown values count as no limit, so the min() in measured_limit passes over them.
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

std::size_t resource_limit(int resource) {
  rlimit limit{};
  // A failed call or an unlimited resource counts as no limit.
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

// The memory.max of the process's cgroup (v2), when it sets one.
std::size_t cgroup_memory_limit() {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  std::string path;
  while (std::getline(self, line)) {
    // The line starting "0::" gives the unified-hierarchy path; the last such line wins.
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  if (path.empty()) return kNone;
  std::ifstream max("/sys/fs/cgroup" + path + "/memory.max");
  std::string value;
  if (!(max >> value) || value == "max") return kNone;
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
  // Unparseable or zero values count as no limit.
  if (end == value.c_str() || bytes == 0) return kNone;
  return static_cast<std::size_t>(bytes);
}

std::size_t measured_limit() {
  std::size_t limit = std::min({physical_memory(), cgroup_memory_limit(), resource_limit(RLIMIT_AS),
                                resource_limit(RLIMIT_DATA)});
  return std::max(limit, kMinimumLimit);
}

void note(std::int64_t delta) {
  ThreadTally& tally = t_tally;
  if (tally.scope != nullptr) TreeMemoryAccess::add(tally.scope, delta);
  tally.pending += delta;
  // Once the unpublished total reaches ±256 KiB it is published and reset: three 100 KiB
  // allocations publish 300 KiB on the third.
  if (tally.pending >= kReportStep || tally.pending <= -kReportStep) {
    g_in_use.fetch_add(tally.pending, std::memory_order_relaxed);
    tally.pending = 0;
  }
}

[[noreturn]] void out_of_memory(std::size_t size) {
  // Tree-sitter has no way to report a failed allocation; the budgets
  // exist so that this is never reached.
  static const char kText[] = "tree-sitter failed to allocate memory\n";
  (void)::write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)size;
  std::abort();
}

void* counting_malloc(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr && size > 0) out_of_memory(size);
  // The usable size, which may exceed the request, is counted, so a free deducts exactly what its
  // allocation added.
  note(static_cast<std::int64_t>(::malloc_usable_size(block)));
  return block;
}

void* counting_calloc(std::size_t count, std::size_t size) {
  void* block = std::calloc(count, size);
  if (block == nullptr && count > 0 && size > 0) out_of_memory(count * size);
  note(static_cast<std::int64_t>(::malloc_usable_size(block)));
  return block;
}

void* counting_realloc(void* old_block, std::size_t size) {
  // Deducting the old size and adding the new one gives a shrinking realloc a negative delta.
  const std::int64_t old_size = old_block ? static_cast<std::int64_t>(::malloc_usable_size(old_block)) : 0;
  void* block = std::realloc(old_block, size);
  if (block == nullptr && size > 0) out_of_memory(size);
  note(static_cast<std::int64_t>(::malloc_usable_size(block)) - old_size);
  return block;
}

void counting_free(void* block) {
  if (block == nullptr) return;
  note(-static_cast<std::int64_t>(::malloc_usable_size(block)));
  std::free(block);
}

}  // namespace

std::size_t tree_memory_limit() {
  // Measured on the first call only; later changes to cgroup or resource limits are not seen.
  static const std::size_t limit = measured_limit();
  return limit;
}

TreeMemoryBudget tree_memory_budget() {
  const std::size_t limit = tree_memory_limit();
  const std::size_t per_parse = g_per_parse_override.load(std::memory_order_relaxed);
  const std::size_t process = g_process_override.load(std::memory_order_relaxed);
  return TreeMemoryBudget{per_parse != 0 ? per_parse : limit / 4, process != 0 ? process : limit / 2};
}

void set_tree_memory_budget(TreeMemoryBudget budget) {
  g_per_parse_override.store(budget.per_parse, std::memory_order_relaxed);
  g_process_override.store(budget.process, std::memory_order_relaxed);
}

std::size_t tree_memory_in_use() {
  // Adds this thread's unpublished bytes but not other threads'; a negative sum reads as 0.
  const std::int64_t in_use = g_in_use.load(std::memory_order_relaxed) + t_tally.pending;
  return in_use > 0 ? static_cast<std::size_t>(in_use) : 0;
}

void install_tree_allocator() {
  // The static initializer runs once, even with concurrent callers.
  static const bool installed = [] {
    ts_set_allocator(counting_malloc, counting_calloc, counting_realloc, counting_free);
    return true;
  }();
  (void)installed;
}

// Makes this the thread's current scope. outer_ restores the enclosing one at destruction, so
// scopes must end on the creating thread in reverse order.
ParseMemoryScope::ParseMemoryScope() : outer_(t_tally.scope) { t_tally.scope = this; }

ParseMemoryScope::~ParseMemoryScope() { t_tally.scope = outer_; }

ParseMemoryScope::Verdict ParseMemoryScope::check() const {
  const TreeMemoryBudget budget = tree_memory_budget();
  // live_ goes negative when the scope frees memory allocated before it opened, and that counts as
  // within budget.
  if (live_ > 0 && static_cast<std::size_t>(live_) > budget.per_parse) return Verdict::OverParseBudget;
  if (tree_memory_in_use() > budget.process) return Verdict::OverProcessBudget;
  return Verdict::Within;
}

}  // namespace syntria
