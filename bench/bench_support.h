// Small helpers shared by the benchmark programs.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace syntria::bench
