// handle_request: language resolution, one handler per command, and the
// conversion of a command's result into the answer body.
#include <type_traits>

#include "runtime/commands.h"

namespace syntria::runtime {
namespace {

ResponseBody to_body(CommandResult result) {
  if (result) return Success{std::move(*result)};
  return ErrorBody{std::move(result.error().message)};
}

// Resolves the request's language, then runs the command with it.
template <class Record>
CommandResult with_language(Record&& request,
                            CommandResult (*run)(std::decay_t<Record>, Language)) {
  auto language = language_from_name(request.language);
  if (!language) return unexpected(CommandError(std::move(language).error()));
  return run(std::move(request), *language);
}

CommandResult dispatch(ParseWithRule&& r) { return with_language(std::move(r), run_parse_with_rule); }
CommandResult dispatch(ParseWithCode&& r) { return with_language(std::move(r), run_parse_with_code); }
CommandResult dispatch(GenerateTreeDump&& r) {
  return with_language(std::move(r), run_generate_tree_dump);
}
CommandResult dispatch(ValidateConfig&& r) {
  return with_language(std::move(r), run_validate_config);
}
CommandResult dispatch(GetLanguageExtensions&&) { return language_extensions_data(); }
CommandResult dispatch(GetLanguagesFromPath&& r) { return languages_from_path_data(r.file_path); }
CommandResult dispatch(Shutdown&&) { return shutdown_data(); }

}  // namespace

ResponseBody handle_request(Request request) {
  return to_body(std::visit([](auto&& record) { return dispatch(std::move(record)); },
                            std::move(request)));
}

CommandError command_unavailable(std::string_view command) {
  return CommandError("Command " + std::string(command) + " is not available in this build");
}

}  // namespace syntria::runtime
