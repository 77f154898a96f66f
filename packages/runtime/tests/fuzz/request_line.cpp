// The request parser on arbitrary bytes. Beyond not crashing:
//  - an accepted request is a JSON object the JSON reader reads too, and
//    its id and command are the ones the object holds;
//  - a request the JSON reader refuses is refused, no later in the text
//    than the reader's own failure;
//  - every answer (to an accepted request or to a refused one) is JSON that
//    reads back to the id and message it was made from.
#include <string>

#include "fuzz_check.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/protocol.h"

namespace {

using namespace syntria;
using runtime::Response;

bool not_after(const json::ReadError& a, const json::ReadError& b) {
  return a.line < b.line || (a.line == b.line && a.column <= b.column);
}

// The answer's text read back; fails the run when it is not JSON.
json::Value read_answer(const Response& response) {
  const std::string bytes = runtime::response_to_bytes(response);
  auto value = json::parse(bytes);
  fuzz::check(value.has_value() && value->is_object(), "an answer is a JSON object", bytes);
  const json::Value* id = value->find("id");
  const bool same_id = response.id ? (id != nullptr && id->is_string() && id->as_string() == *response.id)
                                   : id == nullptr;
  fuzz::check(same_id, "an answer carries the request's id", bytes);
  return std::move(value).value();
}

void check_accepted(const runtime::RequestWrapper& request, const json::Value& object) {
  const json::Value* id = object.find("id");
  const bool id_matches = (id == nullptr || id->is_null())
                              ? !request.id.has_value()
                              : (id->is_string() && request.id == id->as_string());
  fuzz::check(id_matches, "the request's id is the object's");
  const json::Value* command = object.find("command");
  fuzz::check(command != nullptr, "an accepted request names a command");
  const std::string_view name = runtime::command_name(request.request);
  const bool command_matches =
      command->is_string() ? command->as_string() == name
                           : command->to_u64() == request.request.index();
  fuzz::check(command_matches, "the command record is the one named", name);

  const Response answer{request.id, runtime::Success{json::Value(std::string(name))}};
  const json::Value read = read_answer(answer);
  const json::Value* data = read.find("data");
  fuzz::check(data != nullptr && *data == json::Value(std::string(name)),
              "a success answer carries its data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  auto request = runtime::parse_request_line(text);
  auto object = json::parse(text);
  if (request) {
    fuzz::check(object.has_value() && object->is_object(),
                "an accepted request is a JSON object the reader reads");
    check_accepted(*request, *object);
    return 0;
  }
  const json::ReadError& error = request.error();
  if (!object) {
    fuzz::check(not_after(error, object.error()), "a refusal comes no later than the reader's",
                error.text() + " / " + object.error().text());
  }
  const json::Value read = read_answer(runtime::malformed_request_response(error));
  const json::Value* message = read.find("message");
  fuzz::check(message != nullptr && message->is_string() &&
                  message->as_string() == std::string(runtime::kInvalidRequestPrefix) + error.text(),
              "the refusal's message is the reader's text", error.text());
  return 0;
}
