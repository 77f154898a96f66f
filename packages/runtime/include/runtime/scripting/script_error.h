// ScriptError: how one run of a user's script fails.
#pragma once

#include <optional>
#include <string>

namespace syntria::scripting {

// The failure of a script run, one of four kinds, each with its text.
struct ScriptError {
  enum class Kind {
    // The script failed, the event loop failed, or its result could not be
    // turned into node ids. Payload: the message.
    kExecution,
    // The module could not be prepared (parsed, transpiled, rewritten,
    // printed). Payload: the message.
    kTranspilation,
    // A text could not be written as a JSON string, or the script's result
    // could not be read. Payload: the message.
    kSerialization,
    // The workspace root could not be canonicalised. Payload: the operating
    // system's text for the error ("No such file or directory (os error 2)").
    kIo,
  };
  Kind kind;
  std::string payload;
};

ScriptError execution_error(std::string message);
ScriptError transpilation_error(std::string message);
ScriptError serialization_error(std::string message);
ScriptError io_error(std::string os_error_text);

// The text callers show: "Execution error: {}", "Transpilation error: {}",
// "Serialization error: {}" or "IO error: {}", the payload in the
// placeholder.
std::string script_error_text(const ScriptError& error);

// The kind's name and the payload as a quoted literal, as in
// ExecutionError("boom"), for diagnostics.
std::string script_error_debug(const ScriptError& error);

// The lower-level error behind `error`: the I/O error's text for kIo,
// nothing for the other kinds.
std::optional<std::string> script_error_cause(const ScriptError& error);

}  // namespace syntria::scripting
