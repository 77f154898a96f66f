#include "syntria-core/position_index.h"

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "syntria-core/node_store.h"
#include "parsed_root_support.h"

namespace syntria {
namespace {

using testing::parse;
using testing::preorder;

// The straightforward form: "\n" bytes before the offset, and characters
// counted back to the line's start.
NodePosition plain_position(std::string_view text, std::uint32_t offset) {
  std::string_view before = text.substr(0, std::min<std::size_t>(offset, text.size()));
  auto line = static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
  return NodePosition{line, char_column_of(text, offset), offset};
}

void expect_every_offset(const std::string& text, const std::string& label) {
  PositionIndex index(text);
  for (std::uint32_t offset = 0; offset <= text.size() + 2; ++offset) {
    NodePosition want = plain_position(text, offset);
    NodePosition got = index.position(offset);
    ASSERT_EQ(got.line, want.line) << label << " @" << offset;
    ASSERT_EQ(got.column, want.column) << label << " @" << offset;
    ASSERT_EQ(got.index, offset) << label;
    ASSERT_EQ(index.line(offset), want.line);
    ASSERT_EQ(index.column(offset), want.column);
  }
}

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

TEST(PositionIndex, EveryOffsetAgreesWithThePlainCount) {
  const std::string block(256, 'a');
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"empty", ""},
      {"newlines only", "\n\n\n"},
      {"crlf", "a;\r\nb;\r\n\r\nc"},
      {"lone cr", "a\rb\r\rc\n\rd"},
      // Lines of exactly a block, one byte more, and a line starting on a
      // block boundary.
      {"block-long lines", block + "\n" + block + "b\n" + block.substr(1) + "\n" + block + block + "c"},
      // 2-, 3- and 4-byte characters straddling block boundaries on one line.
      {"two-byte", repeated("a\xC3\xA9", 3000)},
      {"three-byte", repeated("\xE2\x82\xAC" "b", 3000)},
      {"four-byte", repeated("\xF0\x9F\x98\x80\r", 3000)},
      {"mixed long line", "x\n" + repeated("a=\xC3\xA9;b=\"\xE2\x82\xAC\xF0\x9F\x98\x80\";\r", 4000) + "\nend"},
      // Stray continuation bytes belong to the character before them.
      {"stray continuations", repeated("a\x80\x80\xFF\xC3", 1500) + "\n" + repeated("\x80", 600)},
  };
  for (const auto& [label, text] : texts) expect_every_offset(text, label);
}

TEST(PositionIndex, RandomTextsAgreeWithThePlainCount) {
  // Few newlines, so most lines are longer than a block.
  const std::vector<std::string> pieces = {"a", "\t", "\r", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "\x80", "\xFF", "bcdefgh", "\n"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::string text;
    for (std::uint32_t i = 0, n = rng() % 2000; i < n; ++i) {
      std::uint32_t pick = rng() % 100;
      text += pick < 2 ? pieces.back() : pieces[pick % (pieces.size() - 1)];
    }
    expect_every_offset(text, "round " + std::to_string(round));
  }
}

// node_range of every node of every tree of the root against the tree's own
// row and the column counted back to the line's start.
void expect_node_ranges(std::string_view language, const std::string& source, std::size_t trees) {
  ParsedRoot root = parse(language, source);
  std::vector<const SyntaxTree*> all{&root.main()};
  for (const InjectedTree& injected : root.injected()) all.push_back(&injected.tree);
  ASSERT_EQ(all.size(), trees) << language;
  for (const SyntaxTree* tree : all) {
    for (const SyntaxNode& node : preorder(*tree)) {
      Expected<NodeRange> range = node_range(root, node_id_for(root, node));
      ASSERT_TRUE(range.has_value()) << range.error();
      // The id may lead to an earlier node of the same triple: same bytes.
      const std::string& text = root.text();
      for (auto [got, byte, row] : {std::tuple{range->start, node.start_byte(), node.start_point().row},
                                    std::tuple{range->end, node.end_byte(), node.end_point().row}}) {
        ASSERT_EQ(got.index, byte);
        ASSERT_EQ(got.line, row) << language << " " << node.kind() << " @" << byte;
        ASSERT_EQ(got.column, char_column_of(text, byte)) << language << " " << node.kind() << " @" << byte;
      }
    }
  }
}

TEST(PositionIndex, NodeRangesAgreeWithTreesAndThePlainCount) {
  std::string minified;
  for (int i = 0; i < 600; ++i) minified += "a" + std::to_string(i) + "=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\";";
  expect_node_ranges("javascript", minified + "\r\nb=1;\rc=2;\n" + minified, 1);
  expect_node_ranges("html",
                     "<p>\xC3\xA9</p>\r\n<script>" + minified + "\nlet \xE2\x82\xAC = 1;</script><style>p{a:b}</style>\n"
                     "<script>x()</script>",
                     3);
  expect_node_ranges("markdown",
                     "# T\xC3\xA9\r\n\r\n```js\n" + minified + "\n```\n\n> ```python\n> x = '\xF0\x9F\x98\x80'\n> ```\n",
                     3);
}

TEST(PositionIndex, OneIndexPerRootSharedByThreads) {
  ParsedRoot root = parse("javascript", repeated("a=\xC3\xA9;", 5000));
  std::vector<const PositionIndex*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&root, &seen, i] { seen[i] = &position_index(root); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const PositionIndex* index : seen) EXPECT_EQ(index, &position_index(root));
  EXPECT_EQ(position_index(root).column(30000), char_column_of(root.text(), 30000));
}

}  // namespace
}  // namespace syntria
