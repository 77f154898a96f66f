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

// Producers send runs of several messages while others send single ones,
// through a queue that holds only two messages: every run reaches the
// receiver whole and in order, with nothing between its messages.
TEST(WalkChannelTest, RunsArriveWhole) {
  auto [sender, receiver] = bounded_channel<std::string>(2, [](const std::string&) {
    return std::size_t{1};
  });
  constexpr int kProducers = 6, kFiles = 200;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([copy = sender, p] {
      for (int f = 0; f < kFiles; ++f) {
        const std::string file = std::to_string(p) + "/" + std::to_string(f) + ":";
        const int pieces = (p + f) % 4;  // 0: a single send
        if (pieces == 0) {
          EXPECT_TRUE(copy.send(file + "0/1"));
          continue;
        }
        SenderRun<std::string> run = copy.open_run();
        for (int i = 0; i < pieces; ++i) {
          EXPECT_TRUE(run.send(file + std::to_string(i) + "/" + std::to_string(pieces)));
        }
      }
    });
  }
  { auto last = std::move(sender); }
  int files = 0;
  std::string open;  // the file whose run is being received
  int next = 0;
  while (auto value = receiver.recv()) {
    const std::size_t colon = value->find(':'), slash = value->find('/', colon);
    const std::string file = value->substr(0, colon + 1);
    const int piece = std::stoi(value->substr(colon + 1, slash - colon - 1));
    const int pieces = std::stoi(value->substr(slash + 1));
    if (next == 0) {
      open = file;
    } else {
      ASSERT_EQ(file, open) << "a message came between the pieces of a run";
    }
    ASSERT_EQ(piece, next);
    next = piece + 1 == pieces ? 0 : piece + 1;
    if (next == 0) ++files;
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(next, 0);
  EXPECT_EQ(files, kProducers * kFiles);
}

// Dropping the receiver releases a run waiting for room and every sender
// waiting for that run to close; their sends fail, and a run opened
// afterwards fails at once.
TEST(WalkChannelTest, DroppedReceiverReleasesRunsAndTheirWaiters) {
  auto [sender, receiver] = bounded_channel<std::string>(10, length);
  std::atomic<bool> run_open{false};
  std::thread holder([&, copy = sender] {
    SenderRun<std::string> run = copy.open_run();
    run_open = true;
    while (run.send(std::string(10, 'a'))) {
    }
  });
  while (!run_open) std::this_thread::yield();
  std::vector<std::thread> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.emplace_back([copy = sender, i] {
      if (i == 0) {
        EXPECT_FALSE(copy.send("b"));
      } else {
        EXPECT_FALSE(copy.open_run().send("c"));
      }
    });
  }
  EXPECT_TRUE(receiver.recv().has_value());
  { auto dropped = std::move(receiver); }
  holder.join();
  for (std::thread& thread : waiting) thread.join();
  EXPECT_FALSE(sender.open_run().send("d"));
}

}  // namespace
}  // namespace syntria
