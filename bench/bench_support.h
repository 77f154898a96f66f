// Small helpers shared by the benchmark programs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace syntria::bench
