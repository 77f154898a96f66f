// The memory of syntax trees: every allocation of tree-sitter (parsers,
// trees, cursors) goes through a counting allocator, so that a parse whose
// tree would outgrow the memory of the machine is stopped in time.
//
// Tree-sitter cannot recover from a failed allocation (it aborts the
// process), so the budgets are kept well below what the process may
// allocate:
//  - the memory limit is the lowest of the machine's physical memory, the
//    memory limit of the process's control group (cgroup v2 memory.max),
//    and the process's RLIMIT_AS and RLIMIT_DATA, read once when first
//    needed;
//  - one parse may hold a quarter of the limit (its parser's stacks and the
//    tree being built); a parse that passes it is cancelled;
//  - all of tree-sitter's memory in the process together (the trees kept by
//    every request and walk worker, and the parses running) may hold half of
//    the limit: a parse is refused, or cancelled, when that total passes it.
//
// Counting is by the allocator's usable size of each block. A block may be
// freed on another thread than the one that allocated it (a tree made on a
// walk worker and dropped on the request thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace syntria {

struct TreeMemoryBudget {
  // The most one parse may hold, in bytes.
  std::size_t per_parse = 0;
  // The most all of tree-sitter's memory in the process may hold, in bytes.
  std::size_t process = 0;
};

// The memory limit described above, in bytes (at least 64 MiB).
std::size_t tree_memory_limit();

// The budgets in force: by default a quarter and a half of
// tree_memory_limit().
TreeMemoryBudget tree_memory_budget();
// Replaces the budgets of every later check in the process (tests use small
// ones); safe from any thread. A zero field keeps its default.
void set_tree_memory_budget(TreeMemoryBudget budget);

// The bytes tree-sitter holds now in the whole process. Threads report
// their counts in steps of 256 KiB, so the figure may lag by that much per
// thread.
std::size_t tree_memory_in_use();

// Routes tree-sitter's allocations through the counting allocator. Called
// before the first parse (parse_source does it); later calls do nothing.
void install_tree_allocator();

// The memory of the parse running on this thread, for as long as the object
// lives: allocations and frees made on this thread meanwhile count towards
// it. One at a time per thread; not movable.
class ParseMemoryScope {
 public:
  ParseMemoryScope();
  ~ParseMemoryScope();
  ParseMemoryScope(const ParseMemoryScope&) = delete;
  ParseMemoryScope& operator=(const ParseMemoryScope&) = delete;

  // The bytes allocated and not yet freed within the scope.
  std::int64_t live() const { return live_; }

  // Why the parse may not go on, if it may not.
  enum class Verdict : std::uint8_t { Within, OverParseBudget, OverProcessBudget };
  Verdict check() const;

 private:
  friend struct TreeMemoryAccess;
  std::int64_t live_ = 0;
  ParseMemoryScope* outer_ = nullptr;
};

}  // namespace syntria
