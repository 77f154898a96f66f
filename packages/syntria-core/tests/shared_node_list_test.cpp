// The shared list of related nodes against a plain vector of nodes, and
// what the plain form cannot show: copies that share what they hold, lists
// longer than 2^64, and chains and nestings too long to walk or free by
// recursion.
#include "syntria-core/shared_node_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pattern_support.h"

namespace syntria {
namespace {

using syntria::testing::parse_ok;

// The nodes of one small tree to fill lists with.
std::vector<SyntaxNode> nodes_of(const SyntaxTree& tree) {
  std::vector<SyntaxNode> out;
  PreOrderWalk walk(tree.root_node());
  while (auto node = walk.next()) out.push_back(*node);
  return out;
}

std::vector<const void*> ids(const std::vector<SyntaxNode>& nodes) {
  std::vector<const void*> out;
  for (const SyntaxNode& n : nodes) out.push_back(n.id());
  return out;
}

// Random appends, copies, appends of whole lists (of themselves too),
// parts since an earlier copy (which the list extends) and going back to
// an earlier copy, done to a
// few shared lists and to plain vectors alike: every list reads as its
// vector, in order, and copies never see what the others do after them.
TEST(SharedNodeList, ReadsAsThePlainListUnderEveryOperation) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "f(a, [b, c], d + e); g(1, 2, 3);");
  const std::vector<SyntaxNode> pool = nodes_of(tree);
  std::mt19937 random(26);
  for (int round = 0; round < 300; ++round) {
    constexpr int kLists = 4;
    std::vector<SharedNodeList> lists(kLists);
    std::vector<std::vector<SyntaxNode>> plain(kLists);
    // An earlier copy of each list, to take the part since, or to go back to.
    std::vector<SharedNodeList> marks(kLists);
    std::vector<std::vector<SyntaxNode>> plain_marks(kLists);
    for (int step = 0; step < 60; ++step) {
      const int a = static_cast<int>(random() % kLists);
      const int b = static_cast<int>(random() % kLists);
      switch (random() % 7) {
        case 0:
        case 1: {
          const SyntaxNode& node = pool[random() % pool.size()];
          lists[a].push_back(node);
          plain[a].push_back(node);
          break;
        }
        case 2:
          // No longer an extension of its mark: the mark starts over.
          lists[a] = lists[b];
          plain[a] = plain[b];
          marks[a] = SharedNodeList();
          plain_marks[a].clear();
          break;
        case 3:
        {
          if (plain[a].size() + plain[b].size() > 2000) break;
          lists[a].append(lists[b]);
          const std::vector<SyntaxNode> other = plain[b];
          plain[a].insert(plain[a].end(), other.begin(), other.end());
          break;
        }
        case 4:
          marks[a] = lists[a];
          plain_marks[a] = plain[a];
          break;
        case 5: {
          // The part appended since the mark, as a list of its own.
          lists[b] = lists[a].since(marks[a]);
          plain[b].assign(plain[a].begin() + static_cast<std::ptrdiff_t>(plain_marks[a].size()), plain[a].end());
          marks[b] = SharedNodeList();
          plain_marks[b].clear();
          marks[a] = lists[a];
          plain_marks[a] = plain[a];
          break;
        }
        default:
          lists[a] = marks[a];
          plain[a] = plain_marks[a];
      }
      for (int i = 0; i < kLists; ++i) {
        ASSERT_EQ(ids(lists[i].to_vector()), ids(plain[i])) << round << " " << step << " list " << i;
        ASSERT_EQ(lists[i].size(), plain[i].size());
        ASSERT_EQ(lists[i].empty(), plain[i].empty());
        if (!plain[i].empty()) {
          ASSERT_EQ(lists[i].front()->id(), plain[i].front().id());
          ASSERT_EQ(lists[i].back()->id(), plain[i].back().id());
        }
      }
      for (int i = 0; i < kLists; ++i) {
        for (int j = 0; j < kLists; ++j) {
          ASSERT_EQ(lists[i] == lists[j], ids(plain[i]) == ids(plain[j])) << i << " " << j;
        }
      }
    }
  }
}

// A list appended to itself doubles in one step: 64 doublings of one node
// reach 2^64, which its length shows as saturated, while the part after an
// earlier copy of it keeps its exact length and it reads as it should.
TEST(SharedNodeList, CopiesShareAndLengthsSaturate) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "a; b;");
  const std::vector<SyntaxNode> pool = nodes_of(tree);
  const SyntaxNode& a = pool[2];
  const SyntaxNode& b = pool[4];
  SharedNodeList list;
  list.push_back(a);
  for (int i = 1; i <= 63; ++i) {
    list.append(list);
    ASSERT_EQ(list.size(), std::uint64_t{1} << i);
  }
  EXPECT_FALSE(list.saturated());
  // Each doubling holds the one before: the nodes stored stay few.
  EXPECT_LT(list.stored_nodes(), 16u);
  const SharedNodeList before = list;
  list.append(list);
  EXPECT_TRUE(list.saturated());
  EXPECT_EQ(list.size(), SharedNodeList::kSaturated);
  EXPECT_EQ(list.since(before).size(), std::uint64_t{1} << 63);
  const SharedNodeList full = list;
  list.push_back(b);
  list.push_back(a);
  list.push_back(b);
  EXPECT_TRUE(list.saturated());
  // The part since a saturated copy is counted exactly.
  const SharedNodeList tail = list.since(full);
  EXPECT_EQ(ids(tail.to_vector()), ids({b, a, b}));
  EXPECT_EQ(tail.size(), 3u);
  // Reading starts at once, however long the list.
  EXPECT_EQ(ids(list.to_vector(5)), ids({a, a, a, a, a}));
  EXPECT_EQ(list.back()->id(), b.id());
  EXPECT_EQ(list.front()->id(), a.id());
  EXPECT_TRUE(list.since(list).empty());
  // The copies taken along the way are as they were.
  EXPECT_EQ(before.size(), std::uint64_t{1} << 63);
  EXPECT_EQ(full.back()->id(), a.id());
}

// A list of 300,000 segments (each append after a copy starts one) and a
// list of parts nested 100,000 deep are read and freed without recursing
// along them; a list alone appends in place.
TEST(SharedNodeList, LongChainsAndDeepNestingsAreReadAndFreed) {
  const SyntaxTree tree = parse_ok(Language::JavaScript, "a; b;");
  const std::vector<SyntaxNode> pool = nodes_of(tree);
  {
    SharedNodeList alone;
    for (int i = 0; i < 1000; ++i) alone.push_back(pool[i % pool.size()]);
    EXPECT_EQ(alone.stored_nodes(), 1000u);
  }
  {
    SharedNodeList chain;
    std::vector<SharedNodeList> some;
    for (int i = 0; i < 300000; ++i) {
      const SharedNodeList copy = chain;
      chain.push_back(pool[i % pool.size()]);
      if (i % 100000 == 0) some.push_back(copy);
    }
    EXPECT_EQ(chain.size(), 300000u);
    std::size_t read = 0;
    SharedNodeList::Reader reader(chain);
    while (const SyntaxNode* node = reader.next()) {
      ASSERT_EQ(node->id(), pool[read % pool.size()].id());
      ++read;
    }
    EXPECT_EQ(read, 300000u);
    EXPECT_EQ(chain.since(some.back()).size(), 100000u);
  }
  {
    SharedNodeList nested;
    for (int i = 0; i < 8; ++i) nested.push_back(pool[1]);
    for (int i = 0; i < 100000; ++i) {
      SharedNodeList outer;
      outer.push_back(pool[2]);
      outer.append(nested);
      nested = std::move(outer);
    }
    EXPECT_EQ(nested.size(), 100008u);
    const std::vector<SyntaxNode> all = nested.to_vector();
    ASSERT_EQ(all.size(), 100008u);
    EXPECT_EQ(all.front().id(), pool[2].id());
    EXPECT_EQ(all[99999].id(), pool[2].id());
    EXPECT_EQ(all[100000].id(), pool[1].id());
    EXPECT_EQ(nested.back()->id(), pool[1].id());
  }
}

}  // namespace
}  // namespace syntria
