// The service's wire format: request texts into RequestWrapper records, and
// Response records into compact JSON.
//
// A request is one JSON object: an optional string `id`, a `command` (one of
// the seven names of kCommandNames, or its index 0 to 6) and that command's
// fields. Keys a command does not define are ignored. The first problem
// found ends reading; its text is the JSON reader's description followed by
// " at line L column C" (see json/reader.h), for example
// "missing field `command` at line 1 column 2".
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "json/reader.h"
#include "json/value.h"

namespace syntria::runtime {

// ---- Requests ----

struct ParseWithRule {
  std::string workspace_root;
  std::vector<std::string> include;  // empty when absent
  std::vector<std::string> ignore;   // empty when absent
  std::string language;
  json::Value rule;                   // any JSON value, null included
  std::optional<json::Value> constraints;  // none when absent or null
};

struct ParseWithCode {
  std::string workspace_root;
  std::vector<std::string> include;
  std::vector<std::string> ignore;
  std::string language;
  std::string typescript_code;
};

struct GenerateTreeDump {
  std::string language;
  std::string content;
  std::string format;
};

struct ValidateConfig {
  std::string language;
  json::Value config;  // any JSON value, null included
};

struct GetLanguageExtensions {};

struct GetLanguagesFromPath {
  std::string file_path;
};

struct Shutdown {};

// One command record; the alternative's index is the command's index.
using Request = std::variant<ParseWithRule, ParseWithCode, GenerateTreeDump, ValidateConfig,
                             GetLanguageExtensions, GetLanguagesFromPath, Shutdown>;

// The command names in index order.
inline constexpr std::array<std::string_view, 7> kCommandNames = {
    "parse_with_rule",         "parse_with_code",         "generate_tree_dump", "validate_config",
    "get_language_extensions", "get_languages_from_path", "shutdown",
};

// The name of a request's command.
inline std::string_view command_name(const Request& request) {
  return kCommandNames[request.index()];
}

// The request envelope: `id` is none when the key is missing or null.
struct RequestWrapper {
  std::optional<std::string> id;
  Request request;
};

// ---- Reading ----

// Reads one request text (a line without its line end, or the whole input).
// Fails with the first problem, in this order: syntax and `id` problems in
// text order; the command; the command's fields in input order; missing
// required fields; trailing characters. Failures of building the command
// record are positioned just after the object's closing brace.
Expected<RequestWrapper, json::ReadError> parse_request_line(std::string_view text);

// Builds the command record from the object's entries other than `id`, in
// input order. Fails with a description without position:
// "unknown variant `{}`, expected one of `parse_with_rule`, ...",
// "invalid value: integer `7`, expected variant index 0 <= i < 7",
// "invalid type: {}, expected variant identifier", "duplicate field `{}`",
// "missing field `{}`", "invalid type: {}, expected a string" or
// "... expected a sequence".
Expected<Request> request_from_content(json::Object entries);

// The expecting text of a request that is not a JSON object.
std::string request_wrapper_expecting();

// Key mapping of the command records: the field a key names, or Ignored.
// Keys match exactly and case-sensitively.
enum class RuleRequestField { WorkspaceRoot, Include, Ignore, Language, Rule, Constraints, Ignored };
enum class CodeRequestField { WorkspaceRoot, Include, Ignore, Language, TypescriptCode, Ignored };
enum class TreeDumpRequestField { Language, Content, Format, Ignored };
RuleRequestField rule_request_field_id(std::string_view key);
CodeRequestField code_request_field_id(std::string_view key);
TreeDumpRequestField tree_dump_request_field_id(std::string_view key);

// ---- Responses ----

struct Success {
  json::Value data;
};

struct ErrorBody {
  std::string message;
};

class OutputStream;

// Success data that is written while it is being produced, so that an answer
// of any size is never held whole: the workspace searches write their
// records as the walk finds them. Whatever could fail the request has been
// checked before such data exists; writing it fails only when the stream
// does.
class DataWriter {
 public:
  virtual ~DataWriter() = default;
  // Writes the data's JSON text (one complete value) to out, piece by
  // piece; stops at the first failing write and returns its error. Called
  // at most once; dropping the writer without calling it releases whatever
  // it would have written.
  virtual Expected<void> write(OutputStream& out) = 0;
};

// A success answer whose data a DataWriter writes. Copies share the one
// writer, and with it the data, which only one of them can write.
struct StreamedSuccess {
  std::shared_ptr<DataWriter> data;
};

using ResponseBody = std::variant<Success, ErrorBody, StreamedSuccess>;

struct Response {
  std::optional<std::string> id;
  ResponseBody body;
};

// A byte sink that can fail, such as standard output. Failure texts are the
// operating system's description with " (os error N)".
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual Expected<void> write(std::string_view bytes) = 0;
  virtual Expected<void> flush() = 0;
};

// An output stream that collects everything written to it in `text`; its
// writes never fail.
class TextStream : public OutputStream {
 public:
  Expected<void> write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  Expected<void> flush() override { return {}; }
  std::string text;
};

// The compact JSON of a response: {"id":..,"status":"success","data":..} or
// {..,"status":"error","message":..}; `id` only when present. No line end.
// A StreamedSuccess is written through its DataWriter, which it uses up.
std::string response_to_bytes(const Response& response);

// Writes the same text as response_to_bytes to out, piece by piece; stops
// at the first failing write and returns its error (what was written stays
// written). The data of a StreamedSuccess follows the opening of the answer
// as its writer produces it. Does not flush.
Expected<void> write_response(OutputStream& out, const Response& response);

// The `status` entry ("status":"success" or "status":"error"), preceded by
// a comma when an entry was written before it.
void write_status_to_buffer(std::string& out, bool after_entry, bool success);
Expected<void> write_status_to_writer(OutputStream& out, bool after_entry, bool success);

// The key of the shutdown answer's single entry, and its value.
std::string message_key();
std::string shutdown_message_value();

// {"message":"Shutting down"}.
json::Value shutdown_data();

// The prefix of every answer to an unreadable request.
inline constexpr std::string_view kInvalidRequestPrefix = "Invalid request JSON: ";

// The answer to an unreadable request: no id, and
// "Invalid request JSON: " + the reader's text.
Response malformed_request_response(const json::ReadError& error);

}  // namespace syntria::runtime
