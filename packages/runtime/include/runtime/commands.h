// Command dispatch: the one operation through which every request runs, and
// the commands it hands requests to.
//
// Adding a command's implementation means filling in its run_ function
// below (each lives in its own file under src/commands/); dispatch,
// language resolution and the conversion of errors into answers stay here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "json/value.h"
#include "runtime/protocol.h"
#include "syntria-core/lang/core.h"

namespace syntria::runtime {

// The failure of a command. Only `message` reaches the answer; `cause`
// keeps the lower-level error that the message was put over, if any (for
// example the operating system's error behind "Failed to read file").
struct CommandError {
  CommandError(std::string message) : message(std::move(message)) {}
  CommandError(const char* message) : message(message) {}
  CommandError(std::string message, std::string cause)
      : message(std::move(message)), cause(std::move(cause)) {}

  std::string message;
  std::optional<std::string> cause;
};

// A command's result: the answer's `data`, or its error.
using CommandResult = Expected<json::Value, CommandError>;

// The result of a command whose data is written while the answer is: the
// writer of the `data`, or the error found before anything was produced.
using StreamedResult = Expected<std::unique_ptr<DataWriter>, CommandError>;

// Runs one request and returns its answer body; never fails as a whole.
// The commands that carry a language resolve it first, so
// "Unsupported language: {}" wins over every other error of the request.
// A command error becomes an ErrorBody with the error's message only.
// A request whose work fails to allocate memory (std::bad_alloc anywhere in
// the command) is answered with kOutOfMemoryText; what it held is released
// and the service goes on.
ResponseBody handle_request(Request request);

// The answer of a request that ran out of memory.
inline constexpr std::string_view kOutOfMemoryText =
    "Out of memory: the request needed more memory than the service could allocate";

// ---- The language queries ----

// An object with one key per language (its display name), each holding the
// language's file extensions in stored order. Keys come in language order;
// the order carries no meaning for clients.
json::Value language_extensions_data();

// The final component of a "/"-separated path, ignoring trailing
// separators and "." components; none when the path has no such name
// (empty, "/", ".", or a final ".." component).
std::optional<std::string_view> path_file_name(std::string_view path);

// The extension of a file name: the part after its last dot, unless that
// dot is the name's first character or the name is ".."; "x." has the
// empty extension.
std::optional<std::string_view> file_name_extension(std::string_view name);

// The display names of the languages whose extension list holds the
// extension of file_path (byte for byte), in language order; empty when
// the path has no extension.
json::Value languages_from_path_data(std::string_view file_path);

// ---- The commands carried on in their own files ----
// Each takes its request record and the language already resolved.

// The two workspace searches answer their records as streamed data; the
// rule search writes each file's records as the walk finds them.
StreamedResult run_parse_with_rule(ParseWithRule request, Language language);
StreamedResult run_parse_with_code(ParseWithCode request, Language language);
CommandResult run_generate_tree_dump(GenerateTreeDump request, Language language);
CommandResult run_validate_config(ValidateConfig request, Language language);

// The answer of a command that this build cannot run:
// "Command {name} is not available in this build".
CommandError command_unavailable(std::string_view command);

}  // namespace syntria::runtime
