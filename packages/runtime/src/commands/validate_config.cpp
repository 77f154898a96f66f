// The validate_config command: {"valid":true}, or the first problem of the
// configuration as the error message.
#include "runtime/commands.h"
#include "runtime/config_validation.h"

namespace syntria::runtime {

CommandResult run_validate_config(ValidateConfig request, Language language) {
  if (auto checked = validate_config(request.config, language); !checked) {
    return unexpected(CommandError(std::move(checked).error()));
  }
  json::Value answer = json::Value::object();
  answer.add("valid", true);
  return answer;
}

}  // namespace syntria::runtime
