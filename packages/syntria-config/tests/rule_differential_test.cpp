// The rule matcher against the plain form of rule matching (rule_reference.h)
// over random rule documents and texts: the same reported node and the same
// captures, "secondary" order included, at every node, for a match alone
// and for the matches of one scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "rule_reference.h"

namespace syntria {
namespace {

// Matches the documents of `rounds` random inputs of `size` bytes against
// the plain matcher through `difference`, failing on the first three that
// differ; what was built and matched.
template <class Difference>
reference::Tally agree_over(unsigned seed, int rounds, std::size_t size, Difference difference) {
  std::mt19937 random(seed);
  int differences = 0;
  reference::Tally tally;
  for (int round = 0; round < rounds && differences < 3; ++round) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    if (auto found = difference(bytes.data(), bytes.size(), &tally)) {
      ADD_FAILURE() << *found;
      ++differences;
    }
  }
  std::printf("%d documents, %d matches\n", tally.documents, tally.matches);
  return tally;
}

TEST(RuleDifferential, RandomDocumentsAgreeWithThePlainMatcher) {
  const reference::Tally tally = agree_over(26, 3000, 96, reference::first_difference);
  // Most documents build, and many match somewhere.
  EXPECT_GT(tally.documents, 1500);
  EXPECT_GT(tally.matches, 3000);
}

// Utilities that reach themselves and one another through relations whose
// stop rules reach them again: outcomes computed while loops were cut short
// are shared within a match, and must answer as the plain matcher does.
TEST(RuleDifferential, LoopingUtilitiesAgreeWithThePlainMatcher) {
  const reference::Tally tally = agree_over(2626, 600, 80, reference::first_looping_difference);
  EXPECT_GT(tally.documents, 400);
  EXPECT_GT(tally.matches, 1000);
}

}  // namespace
}  // namespace syntria
