// The validate_config command. Its implementation is not part of this build yet: the
// command answers an error naming itself rather than inventing data.
#include "runtime/commands.h"

namespace syntria::runtime {

CommandResult run_validate_config(ValidateConfig request, Language language) {
  (void)request;
  (void)language;
  return unexpected(command_unavailable("validate_config"));
}

}  // namespace syntria::runtime
