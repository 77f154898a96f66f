// The texts of ScriptError.
#include "runtime/scripting/script_error.h"

#include <string_view>

#include "json/writer.h"

namespace syntria::scripting {
namespace {

// Pairs each error kind with the prefix shown to users and the name used in the debug form.
struct KindRow {
  ScriptError::Kind kind;
  std::string_view display_prefix;
  std::string_view debug_name;
};

constexpr KindRow kKindRows[] = {
    {ScriptError::Kind::kExecution, "Execution error: ", "ExecutionError"},
    {ScriptError::Kind::kTranspilation, "Transpilation error: ", "TranspilationError"},
    {ScriptError::Kind::kSerialization, "Serialization error: ", "SerializationError"},
    {ScriptError::Kind::kIo, "IO error: ", "IoError"},
};

const KindRow& row_of(ScriptError::Kind kind) {
  for (const KindRow& row : kKindRows) {
    if (row.kind == kind) return row;
  }
  // A kind missing from the table falls back to the first row, so it is shown as an execution
  // error.
  return kKindRows[0];
}

}  // namespace

ScriptError execution_error(std::string message) {
  return {ScriptError::Kind::kExecution, std::move(message)};
}
ScriptError transpilation_error(std::string message) {
  return {ScriptError::Kind::kTranspilation, std::move(message)};
}
ScriptError serialization_error(std::string message) {
  return {ScriptError::Kind::kSerialization, std::move(message)};
}
ScriptError io_error(std::string os_error_text) {
  return {ScriptError::Kind::kIo, std::move(os_error_text)};
}

// For example, kind kIo with payload "denied" yields "IO error: denied".
std::string script_error_text(const ScriptError& error) {
  return std::string(row_of(error.kind).display_prefix) + error.payload;
}

// The payload goes between the parentheses through json::write_string, so the output reads like
// ExecutionError(...) with the payload in that writer's form.
std::string script_error_debug(const ScriptError& error) {
  std::string out(row_of(error.kind).debug_name);
  out += '(';
  json::write_string(error.payload, out);
  out += ')';
  return out;
}

// Only IO errors have a cause: the OS error text they were built from. Every other kind gives
// none.
std::optional<std::string> script_error_cause(const ScriptError& error) {
  if (error.kind == ScriptError::Kind::kIo) return error.payload;
  return std::nullopt;
}

}  // namespace syntria::scripting
