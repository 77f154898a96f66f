// Sanitized builds run several times slower than the shipped one, so deep
// test texts that parse well inside the parse time budget there can pass
// it under a sanitizer on a loaded machine. SYNTRIA_TEST_TIME_SCALE=N (a
// whole number, 1 to 100) stretches the budget of this test binary N times
// before any test runs; without it the shipped budget applies unchanged.
#include <cstdlib>
#include <string>

#include "syntria-core/tree_sitter.h"

namespace syntria {
namespace {

[[maybe_unused]] const bool kBudgetScaled = [] {
  const char* text = std::getenv("SYNTRIA_TEST_TIME_SCALE");
  if (text == nullptr) return false;
  const long scale = std::strtol(text, nullptr, 10);
  if (scale < 2 || scale > 100) return false;
  const ParseBudget budget = parse_budget();
  set_parse_budget(ParseBudget{budget.base_ms * static_cast<std::uint32_t>(scale),
                               budget.per_mib_ms * static_cast<std::uint32_t>(scale), budget.backstop_factor});
  return true;
}();

}  // namespace
}  // namespace syntria
