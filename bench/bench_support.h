// Small helpers shared by the benchmark programs.
#pragma once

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

}  // namespace syntria::bench
