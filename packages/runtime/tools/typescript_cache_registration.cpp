// Hands the embedded code cache of the TypeScript compiler to module
// preparation when the program starts.
#include <cstdint>

#include "runtime/scripting/module.h"

extern "C" {
extern const unsigned char syntria_typescript_cache_start[];
extern const unsigned char syntria_typescript_cache_end[];
}

namespace {

[[maybe_unused]] const bool kRegistered = [] {
  syntria::scripting::register_transpiler_code_cache(
      syntria_typescript_cache_start,
      static_cast<size_t>(syntria_typescript_cache_end - syntria_typescript_cache_start));
  return true;
}();

}  // namespace
