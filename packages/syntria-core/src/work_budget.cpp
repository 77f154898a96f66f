// The size of work budgets, set once for the process.
#include "syntria-core/work_budget.h"

#include <atomic>

namespace syntria {
namespace {

std::atomic<std::uint64_t> g_base_units{WorkBudgetSize{}.base_units};
std::atomic<std::uint64_t> g_per_mib_units{WorkBudgetSize{}.per_mib_units};

}  // namespace

void set_work_budget_size(WorkBudgetSize size) {
  g_base_units.store(size.base_units, std::memory_order_relaxed);
  g_per_mib_units.store(size.per_mib_units, std::memory_order_relaxed);
}

WorkBudgetSize work_budget_size() {
  return WorkBudgetSize{g_base_units.load(std::memory_order_relaxed),
                        g_per_mib_units.load(std::memory_order_relaxed)};
}

WorkBudget work_budget_for_text(std::size_t text_bytes) {
  const WorkBudgetSize size = work_budget_size();
  // In 128-bit arithmetic: a per-MiB size near 2^64 times a large text.
  const unsigned __int128 per_text =
      static_cast<unsigned __int128>(size.per_mib_units) * text_bytes / (std::uint64_t{1} << 20);
  const unsigned __int128 total = per_text + size.base_units;
  const unsigned __int128 most = std::numeric_limits<std::uint64_t>::max();
  return WorkBudget(static_cast<std::uint64_t>(total < most ? total : most));
}

}  // namespace syntria
