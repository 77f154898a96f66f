// The parse_with_code command. Its implementation is not part of this build yet: the
// command answers an error naming itself rather than inventing data.
#include "runtime/commands.h"

namespace syntria::runtime {

CommandResult run_parse_with_code(ParseWithCode request, Language language) {
  (void)request;
  (void)language;
  return unexpected(command_unavailable("parse_with_code"));
}

}  // namespace syntria::runtime
