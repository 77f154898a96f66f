// Helpers shared by the node store's and the position index's tests: a
// parsed root, and every node of a tree collected without the store's code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "syntria-core/node_store.h"

namespace syntria::testing {

// `source` parsed as `language` with its injected regions; a failure fails
// the test.
inline ParsedRoot parse(std::string_view language, std::string source) {
  Expected<ParsedRoot> root = parse_source_with_injections(language, std::move(source), "file");
  EXPECT_TRUE(root.has_value()) << root.error();
  return std::move(root).value();
}

// Every node of `tree` in pre-order, collected with a plain cursor walk.
inline std::vector<SyntaxNode> preorder(const SyntaxTree& tree) {
  std::vector<SyntaxNode> out;
  TreeCursor cursor(ts_tree_root_node(tree.ts_tree()));
  for (bool more = true; more;) {
    out.emplace_back(&tree, cursor.current());
    if (cursor.goto_first_child()) continue;
    while (!cursor.goto_next_sibling()) {
      if (!cursor.goto_parent()) {
        more = false;
        break;
      }
    }
  }
  return out;
}

}  // namespace syntria::testing
