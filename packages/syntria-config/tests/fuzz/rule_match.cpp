// Rule matching on random rule documents (relations with every kind of
// stop, kind tests, patterns with ellipses, regular expressions, nthChild,
// composites and utilities that may reach themselves) over small random
// JavaScript texts, both read from the input bytes. Beyond not crashing or
// hanging: at every node the matcher, alone and within a scan, reports the
// same node and the same captures as the plain recursive matcher.
#include <string>

#include "../rule_reference.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Longer inputs only add choices that read as 0.
  if (size > 512) return 0;
  if (auto difference = syntria::reference::first_difference(data, size)) {
    syntria::fuzz::fail("the matcher agrees with the plain matcher", *difference);
  }
  return 0;
}
