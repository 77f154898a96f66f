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

TEST(RuleDifferential, RandomDocumentsAgreeWithThePlainMatcher) {
  std::mt19937 random(26);
  int differences = 0;
  reference::Tally tally;
  for (int round = 0; round < 3000 && differences < 3; ++round) {
    std::vector<std::uint8_t> bytes(96);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    if (auto difference = reference::first_difference(bytes.data(), bytes.size(), &tally)) {
      ADD_FAILURE() << *difference;
      ++differences;
    }
  }
  // Most documents build, and many match somewhere.
  EXPECT_GT(tally.documents, 1500);
  EXPECT_GT(tally.matches, 3000);
  std::printf("%d documents, %d matches\n", tally.documents, tally.matches);
}

// Utilities that reach themselves and one another through relations whose
// stop rules reach them again: outcomes computed while loops were cut short
// are shared within a match, and must answer as the plain matcher does.
TEST(RuleDifferential, LoopingUtilitiesAgreeWithThePlainMatcher) {
  std::mt19937 random(2626);
  int differences = 0;
  reference::Tally tally;
  for (int round = 0; round < 600 && differences < 3; ++round) {
    std::vector<std::uint8_t> bytes(80);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    if (auto difference = reference::first_looping_difference(bytes.data(), bytes.size(), &tally)) {
      ADD_FAILURE() << *difference;
      ++differences;
    }
  }
  EXPECT_GT(tally.documents, 400);
  EXPECT_GT(tally.matches, 1000);
  std::printf("%d documents, %d matches\n", tally.documents, tally.matches);
}

}  // namespace
}  // namespace syntria
