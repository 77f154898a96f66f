#include "walk/channel.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace syntria {
namespace {

TEST(WalkChannelTest, ClosesWhenTheLastSenderIsGone) {
  auto [sender, receiver] = channel<int>();
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([copy = sender, t] {
      for (int i = 0; i < 1000; ++i) EXPECT_TRUE(copy.send(t * 1000 + i));
    });
  }
  { auto last = std::move(sender); }
  std::set<int> got;
  while (auto value = receiver.recv()) got.insert(*value);
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(got.size(), 4000u);
  EXPECT_FALSE(receiver.recv().has_value());
}

}  // namespace
}  // namespace syntria
