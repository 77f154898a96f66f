// Small helpers shared by the benchmark programs.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

// A child process whose standard input and output are pipes: write to `to`,
// read from `from`.
struct PipedChild {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
};

// Starts `argv` (argv[0] looked up in PATH unless it holds a "/") with its
// standard input and output on new pipes; pid -1 when that fails.
inline PipedChild spawn_piped(const std::vector<std::string>& argv) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0) return {};
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], out[0]};
}

// The text of typescript_js_path(); ends the program with a message on
// standard error when the file cannot be read.
inline std::string read_typescript_js_or_exit() {
  const std::string path = typescript_js_path();
  std::string text = read_file(path);
  if (text.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return text;
}

// The wall time of one call of `run`, in seconds.
inline double seconds_of(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  TreeCursor cursor(ts_tree_root_node(tree.ts_tree()));
  std::size_t nodes = 0;
  std::size_t kinds = 0;
  for (;;) {
    ++nodes;
    kinds += ts_node_symbol(cursor.current());
    if (cursor.goto_first_child()) continue;
    bool more = false;
    while (!(more = cursor.goto_next_sibling())) {
      if (!cursor.goto_parent()) break;
    }
    if (!more) break;
  }
  return nodes + (kinds == 0 ? 1 : 0);
}

}  // namespace syntria::bench
