// Small helpers shared by the benchmark programs.
#pragma once

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <tree_sitter/api.h>

#include "syntria-core/tree_sitter.h"

namespace syntria::bench {

// The whole content of a file, or the empty text when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The large real JavaScript file that the search benchmarks run over.
inline std::string typescript_js_path() {
  return std::string(SYNTRIA_SOURCE_DIR) + "/deps/node_modules/typescript/lib/typescript.js";
}

// One timing of `run`, in seconds; `run` returns a count that is kept so the
// work cannot be optimised away.
inline double time_once(const std::function<std::size_t()>& run, std::size_t& count) {
  const auto start = std::chrono::steady_clock::now();
  count = run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The baseline of the search benchmarks: every node of the tree visited
// with one cursor, reading its kind id as the searches do. Returns the
// number of nodes.
inline std::size_t bare_walk(const SyntaxTree& tree) {
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree.ts_tree()));
  std::size_t nodes = 0;
  std::size_t kinds = 0;
  for (;;) {
    ++nodes;
    kinds += ts_node_symbol(ts_tree_cursor_current_node(&cursor));
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool more = false;
    while (!(more = ts_tree_cursor_goto_next_sibling(&cursor))) {
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
    }
    if (!more) break;
  }
  ts_tree_cursor_delete(&cursor);
  return nodes + (kinds == 0 ? 1 : 0);
}

}  // namespace syntria::bench
