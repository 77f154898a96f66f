// The generate_tree_dump command. Its implementation is not part of this build yet: the
// command answers an error naming itself rather than inventing data.
#include "runtime/commands.h"

namespace syntria::runtime {

CommandResult run_generate_tree_dump(GenerateTreeDump request, Language language) {
  (void)request;
  (void)language;
  return unexpected(command_unavailable("generate_tree_dump"));
}

}  // namespace syntria::runtime
