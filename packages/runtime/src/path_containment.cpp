// The containment check of workspace paths, component by component.
#include "runtime/path_containment.h"

namespace syntria::runtime {

bool is_inside_root(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto inside = path.begin();
  for (const std::filesystem::path& component : root) {
    if (component.empty()) continue;  // a trailing separator
    if (inside == path.end() || *inside != component) return false;
    ++inside;
  }
  return true;
}

}  // namespace syntria::runtime
