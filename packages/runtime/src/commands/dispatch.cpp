// handle_request: language resolution, one handler per command, and the
// conversion of a command's result into the answer body.
#include <new>
#include <type_traits>

#include "runtime/commands.h"

namespace syntria::runtime {
namespace {

// A failed command keeps only its error's message text in the answer; a successful one moves its
// value into Success.
ResponseBody to_body(CommandResult result) {
  if (result) return Success{std::move(*result)};
  return ErrorBody{std::move(result.error().message)};
}

// The same conversion for streamed results, which succeed as StreamedSuccess.
ResponseBody to_body(StreamedResult result) {
  if (result) return StreamedSuccess{std::move(*result)};
  return ErrorBody{std::move(result.error().message)};
}

// Resolves the request's language, then runs the command with it.
template <class Record, class Result>
ResponseBody with_language(Record&& request, Result (*run)(std::decay_t<Record>, Language)) {
  // When the name resolves to no language, the lookup's error text is the answer and the command
  // never runs.
  auto language = language_from_name(request.language);
  if (!language) return ErrorBody{std::move(language).error()};
  return to_body(run(std::move(request), *language));
}

ResponseBody dispatch(ParseWithRule&& r) { return with_language(std::move(r), run_parse_with_rule); }
ResponseBody dispatch(ParseWithCode&& r) { return with_language(std::move(r), run_parse_with_code); }
ResponseBody dispatch(GenerateTreeDump&& r) {
  return with_language(std::move(r), run_generate_tree_dump);
}
ResponseBody dispatch(ValidateConfig&& r) {
  return with_language(std::move(r), run_validate_config);
}
// These commands take no language, so they skip resolution and always answer with Success.
ResponseBody dispatch(GetLanguageExtensions&&) { return Success{language_extensions_data()}; }
ResponseBody dispatch(GetLanguagesFromPath&& r) {
  return Success{languages_from_path_data(r.file_path)};
}
ResponseBody dispatch(Shutdown&&) { return Success{shutdown_data()}; }

}  // namespace

ResponseBody handle_request(Request request) {
  try {
    // std::visit picks the dispatch overload matching the request's alternative type.
    return std::visit([](auto&& record) { return dispatch(std::move(record)); },
                      std::move(request));
  } catch (const std::bad_alloc&) {
    return ErrorBody{std::string(kOutOfMemoryText)};
  }
}

CommandError command_unavailable(std::string_view command) {
  return CommandError("Command " + std::string(command) + " is not available in this build");
}

}  // namespace syntria::runtime
