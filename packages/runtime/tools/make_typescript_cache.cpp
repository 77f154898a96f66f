// Writes the TypeScript compiler's code cache to the file named by its one
// argument; run by the build. Exit status 1 with a message on failure.
#include <cstdio>
#include <fstream>

#include "runtime/scripting/module.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <cache file>\n", argv[0]);
    return 1;
  }
  auto cache = syntria::scripting::make_transpiler_code_cache();
  if (!cache) {
    std::fprintf(stderr, "cannot make the code cache: %s\n", cache.error().c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(cache->data()), static_cast<std::streamsize>(cache->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
