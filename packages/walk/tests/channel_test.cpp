#include "walk/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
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

std::size_t length(const std::string& text) { return text.size(); }

// A producer is held back once the queue holds the capacity's weight: the
// receiver never finds more than that sent ahead of what it has taken.
TEST(WalkChannelTest, BoundHoldsProducersBack) {
  auto [sender, receiver] = bounded_channel<std::string>(30, length);
  std::atomic<int> sent{0};
  std::thread producer([&, copy = std::move(sender)] {
    for (int i = 0; i < 2000; ++i) {
      EXPECT_TRUE(copy.send(std::string(10, 'a')));
      ++sent;
    }
    // Heavier than the capacity: queued alone, not held forever.
    EXPECT_TRUE(copy.send(std::string(100, 'b')));
  });
  int taken = 0;
  while (auto value = receiver.recv()) {
    ++taken;
    EXPECT_LE(sent.load(), taken + 3);
  }
  producer.join();
  EXPECT_EQ(taken, 2001);
}

// Dropping the receiver releases a producer waiting for room, whose send
// then fails.
TEST(WalkChannelTest, DroppedReceiverReleasesWaitingProducers) {
  auto [sender, receiver] = bounded_channel<std::string>(10, length);
  std::thread producer([copy = std::move(sender)] {
    while (copy.send(std::string(10, 'a'))) {
    }
  });
  EXPECT_TRUE(receiver.recv().has_value());
  { auto dropped = std::move(receiver); }
  producer.join();
}

}  // namespace
}  // namespace syntria
