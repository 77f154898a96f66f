// Request records from request texts, and responses as compact JSON.
#include "runtime/protocol.h"

#include <span>
#include <utility>

#include "json/de.h"
#include "json/writer.h"

namespace syntria::runtime {
namespace {

// The expected text reported when the top-level value is not an object; request_wrapper_expecting
// also answers it.
constexpr std::string_view kRequestWrapperExpecting = "struct RequestWrapper";
constexpr std::string_view kVariantIdentifier = "variant identifier";
// The bound 7 matches the seven rows of kCommands.
constexpr std::string_view kVariantIndex = "variant index 0 <= i < 7";
constexpr std::string_view kIdKey = "id";
constexpr std::string_view kCommandKey = "command";

// ---- Command records as tables of fields ----

enum class FieldType { Text, TextList, Any };

// A table lists the only keys a command reads; read_fields passes over any other key without
// error.
struct FieldSpec {
  std::string_view key;
  FieldType type;
  bool required;  // checked in table order once all entries are read
};

// The keys of the command fields.
constexpr std::string_view kWorkspaceRootKey = "workspace_root";
constexpr std::string_view kIncludeKey = "include";
constexpr std::string_view kIgnoreKey = "ignore";
constexpr std::string_view kLanguageKey = "language";
constexpr std::string_view kRuleKey = "rule";
constexpr std::string_view kConstraintsKey = "constraints";
constexpr std::string_view kTypescriptCodeKey = "typescript_code";
constexpr std::string_view kContentKey = "content";
constexpr std::string_view kFormatKey = "format";
constexpr std::string_view kConfigKey = "config";
constexpr std::string_view kFilePathKey = "file_path";

// The row order fixes the field ids: field_enum casts a row index to RuleRequestField, so
// reordering these rows changes what each id means.
constexpr FieldSpec kRuleFields[] = {
    {kWorkspaceRootKey, FieldType::Text, true}, {kIncludeKey, FieldType::TextList, false},
    {kIgnoreKey, FieldType::TextList, false},    {kLanguageKey, FieldType::Text, true},
    {kRuleKey, FieldType::Any, true},            {kConstraintsKey, FieldType::Any, false},
};
constexpr FieldSpec kCodeFields[] = {
    {kWorkspaceRootKey, FieldType::Text, true}, {kIncludeKey, FieldType::TextList, false},
    {kIgnoreKey, FieldType::TextList, false},    {kLanguageKey, FieldType::Text, true},
    {kTypescriptCodeKey, FieldType::Text, true},
};
constexpr FieldSpec kTreeDumpFields[] = {
    {kLanguageKey, FieldType::Text, true},
    {kContentKey, FieldType::Text, true},
    {kFormatKey, FieldType::Text, true},
};
constexpr FieldSpec kValidateConfigFields[] = {
    {kLanguageKey, FieldType::Text, true},
    {kConfigKey, FieldType::Any, true},
};
constexpr FieldSpec kLanguagesFromPathFields[] = {
    {kFilePathKey, FieldType::Text, true},
};

// The index of key in a field table, or the table's size for any other key.
std::size_t field_index(std::span<const FieldSpec> fields, std::string_view key) {
  // A linear scan over a small table. A key that is not found gives the table's size; for example,
  // "format" in kRuleFields gives 6.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return fields.size();
}

// The values read for the fields of one table, taken out by key. A key
// outside the table, or one not given, yields the empty value of its type.
class FieldValues {
 public:
  explicit FieldValues(std::span<const FieldSpec> fields)
      : fields_(fields), values_(fields.size()) {}

  // The index must be below the table's size; it is not checked here.
  std::optional<json::Value>& at(std::size_t index) { return values_[index]; }

  std::optional<json::Value> take(std::string_view key) {
    const std::size_t i = field_index(fields_, key);
    // `values_` has one slot per table row, so a key outside the table lands on the size and gives
    // none.
    if (i == values_.size()) return std::nullopt;
    // The exchange empties the slot, so a second take of the same key gives none.
    return std::exchange(values_[i], std::nullopt);
  }
  std::string text(std::string_view key) {
    std::optional<json::Value> v = take(key);
    // Text fields reach here only after read_fields has checked that they are strings; a missing
    // field gives an empty string.
    return v ? std::move(v->as_string()) : std::string();
  }
  std::vector<std::string> list(std::string_view key) {
    std::vector<std::string> out;
    std::optional<json::Value> v = take(key);
    if (!v) return out;
    // read_fields has already checked this value with string_list_from, so every element is a
    // string.
    for (json::Value& e : v->as_array()) out.push_back(std::move(e.as_string()));
    return out;
  }
  json::Value any(std::string_view key) {
    std::optional<json::Value> v = take(key);
    // A missing field gives a default-constructed json::Value.
    return v ? std::move(*v) : json::Value();
  }

 private:
  std::span<const FieldSpec> fields_;
  std::vector<std::optional<json::Value>> values_;
};

// Fills the fields of a table from the entries, in input order: the first
// duplicate or wrongly typed value fails; then the first missing required
// field fails.
Expected<FieldValues> read_fields(std::span<const FieldSpec> fields, json::Object& entries) {
  FieldValues values(fields);
  for (json::Member& entry : entries) {
    const std::size_t i = field_index(fields, entry.first);
    // Keys outside the command's table are ignored rather than rejected.
    if (i == fields.size()) continue;
    // A slot that is already filled marks the key as a duplicate.
    if (values.at(i)) return unexpected(json::duplicate_field(entry.first));
    const json::Value& v = entry.second;
    if (fields[i].type == FieldType::Text && !v.is_string()) {
      return unexpected(json::invalid_type(v, json::kExpectString));
    }
    if (fields[i].type == FieldType::TextList) {
      // The converted list is only a check and is dropped; the raw value is stored, and list()
      // converts it later.
      if (auto list = json::string_list_from(v); !list) return unexpected(std::move(list).error());
    }
    values.at(i) = std::move(entry.second);
  }
  // Required fields are checked only after every entry is read, so a duplicate or a type error
  // anywhere wins. For example, {"language":5} for a tree dump reports the type error, not the
  // missing content.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !values.at(i)) return unexpected(json::missing_field(fields[i].key));
  }
  return values;
}

// Builders of each command record from its read fields. A null
// `constraints` is the same as none.
Request build_rule(FieldValues& f) {
  std::optional<json::Value> constraints = f.take(kConstraintsKey);
  // A `constraints` of JSON null is stored as absent.
  if (constraints && constraints->is_null()) constraints.reset();
  return ParseWithRule{.workspace_root = f.text(kWorkspaceRootKey),
                       .include = f.list(kIncludeKey),
                       .ignore = f.list(kIgnoreKey),
                       .language = f.text(kLanguageKey),
                       .rule = f.any(kRuleKey),
                       .constraints = std::move(constraints)};
}
Request build_code(FieldValues& f) {
  return ParseWithCode{.workspace_root = f.text(kWorkspaceRootKey),
                       .include = f.list(kIncludeKey),
                       .ignore = f.list(kIgnoreKey),
                       .language = f.text(kLanguageKey),
                       .typescript_code = f.text(kTypescriptCodeKey)};
}
Request build_tree_dump(FieldValues& f) {
  return GenerateTreeDump{.language = f.text(kLanguageKey),
                          .content = f.text(kContentKey),
                          .format = f.text(kFormatKey)};
}
Request build_validate_config(FieldValues& f) {
  return ValidateConfig{.language = f.text(kLanguageKey), .config = f.any(kConfigKey)};
}
Request build_languages_from_path(FieldValues& f) {
  return GetLanguagesFromPath{.file_path = f.text(kFilePathKey)};
}
// These commands have empty tables, so any extra keys are accepted and ignored.
Request build_language_extensions(FieldValues&) { return GetLanguageExtensions{}; }
Request build_shutdown(FieldValues&) { return Shutdown{}; }

// One row per command, in index order.
struct CommandSpec {
  std::span<const FieldSpec> fields;
  Request (*build)(FieldValues&);
};

// Row i is built for the command named kCommandNames[i], because command_index answers an index
// into that list and this table is read with it.
const CommandSpec kCommands[] = {
    {kRuleFields, build_rule},
    {kCodeFields, build_code},
    {kTreeDumpFields, build_tree_dump},
    {kValidateConfigFields, build_validate_config},
    {{}, build_language_extensions},
    {kLanguagesFromPathFields, build_languages_from_path},
    {{}, build_shutdown},
};

// The command index a `command` value selects.
Expected<std::size_t> command_index(const json::Value& v) {
  if (v.is_string()) {
    // Names are compared exactly, so case matters.
    for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
      if (kCommandNames[i] == v.as_string()) return i;
    }
    return unexpected(json::unknown_variant(v.as_string(), kCommandNames));
  }
  // A numeric index is also accepted; for example, 3 selects the validate_config row, while 7 or
  // more fails with kVariantIndex. Any other kind of value fails as an invalid type.
  if (v.is_uint()) {
    if (v.as_uint() < kCommandNames.size()) return static_cast<std::size_t>(v.as_uint());
    return unexpected(json::invalid_value(v, kVariantIndex));
  }
  return unexpected(json::invalid_type(v, kVariantIdentifier));
}

template <class Enum>
Enum field_enum(std::span<const FieldSpec> fields, std::string_view key) {
  return static_cast<Enum>(field_index(fields, key));
}

}  // namespace

std::string request_wrapper_expecting() { return std::string(kRequestWrapperExpecting); }

RuleRequestField rule_request_field_id(std::string_view key) {
  return field_enum<RuleRequestField>(kRuleFields, key);
}
CodeRequestField code_request_field_id(std::string_view key) {
  return field_enum<CodeRequestField>(kCodeFields, key);
}
TreeDumpRequestField tree_dump_request_field_id(std::string_view key) {
  return field_enum<TreeDumpRequestField>(kTreeDumpFields, key);
}

// The `command` entry is taken out, and every other entry is passed on in input order for
// read_fields.
Expected<Request> request_from_content(json::Object entries) {
  std::optional<std::size_t> command;
  json::Object passed;
  for (json::Member& entry : entries) {
    if (entry.first != kCommandKey) {
      passed.push_back(std::move(entry));
      continue;
    }
    // A second `command` fails even when it names the same command.
    if (command) return unexpected(json::duplicate_field(kCommandKey));
    auto index = command_index(entry.second);
    if (!index) return unexpected(std::move(index).error());
    command = *index;
  }
  if (!command) return unexpected(json::missing_field(kCommandKey));
  // command_index only answers indices below the number of names, and that index selects this row.
  const CommandSpec& spec = kCommands[*command];
  auto fields = read_fields(spec.fields, passed);
  if (!fields) return unexpected(std::move(fields).error());
  return spec.build(*fields);
}

Expected<RequestWrapper, json::ReadError> parse_request_line(std::string_view text) {
  json::Reader reader(text);
  auto next = reader.peek_after_whitespace();
  // Empty input, or input of white space only, fails here.
  if (!next) return unexpected(reader.peek_error("EOF while parsing a value"));
  // Any first value that is not an object is reported as a type error that names the expected
  // struct.
  if (*next != '{') return unexpected(reader.invalid_type_here(kRequestWrapperExpecting));
  if (auto open = reader.open_object(); !open) return unexpected(std::move(open).error());

  std::optional<std::string> id;
  bool seen_id = false;
  json::Object entries;
  bool first = true;
  for (;;) {
    auto key = reader.next_key(first);
    if (!key) return unexpected(std::move(key).error());
    // An empty inner optional marks the end of the object.
    if (!*key) break;
    // `id` is kept apart from `entries`, so the command fields never see it.
    if (**key == kIdKey) {
      if (seen_id) {
        // Reported as soon as the key is read: the position counts the key
        // and the white space after it, not the colon.
        reader.peek_after_whitespace();
        return unexpected(reader.error(json::duplicate_field(kIdKey)));
      }
      seen_id = true;
      if (auto colon = reader.read_colon(); !colon) return unexpected(std::move(colon).error());
      // `id` may be given as a string or left empty (none).
      auto value = reader.read_optional_string(json::kExpectString);
      if (!value) return unexpected(std::move(value).error());
      id = std::move(*value);
      continue;
    }
    if (auto colon = reader.read_colon(); !colon) return unexpected(std::move(colon).error());
    auto value = reader.read_value();
    if (!value) return unexpected(std::move(value).error());
    entries.emplace_back(std::move(**key), std::move(*value));
  }
  reader.close_object();
  // Errors in the content are found only after the whole object is read, so they are reported at
  // the position of its end.
  const std::size_t end_of_object = reader.offset();
  auto request = request_from_content(std::move(entries));
  // Content errors are reported before any trailing text is checked, so a bad command followed by
  // junk reports the command error.
  if (!request) return unexpected(reader.error_at(std::move(request).error(), end_of_object));
  if (auto end = reader.finish(); !end) return unexpected(std::move(end).error());
  return RequestWrapper{std::move(id), std::move(*request)};
}

// ---- Responses ----

void write_status_to_buffer(std::string& out, bool after_entry, bool success) {
  // The comma is needed only when an `id` entry was written before the status.
  if (after_entry) out += ',';
  out += success ? "\"status\":\"success\"" : "\"status\":\"error\"";
}

Expected<void> write_status_to_writer(OutputStream& out, bool after_entry, bool success) {
  std::string piece;
  write_status_to_buffer(piece, after_entry, success);
  return out.write(piece);
}

std::string message_key() { return "message"; }
std::string shutdown_message_value() { return "Shutting down"; }

json::Value shutdown_data() {
  json::Value data = json::Value::object();
  data.add(message_key(), shutdown_message_value());
  return data;
}

Response malformed_request_response(const json::ReadError& error) {
  // The response carries no id, since the request could not be read far enough to give one.
  return Response{std::nullopt, ErrorBody{std::string(kInvalidRequestPrefix) + error.text()}};
}

namespace {

// Writes the response's JSON text to out in pieces: the opening brace, the
// `id` entry, the `status` entry, the key of the data or message, the value
// and the closing brace. Streamed data follows its key as it is produced.
Expected<void> write_response_text(OutputStream& out, const Response& response) {
  // Each piece is written separately; the first failing write returns its error and leaves the
  // pieces already written in `out`.
  if (auto r = out.write("{"); !r) return r;
  if (response.id) {
    std::string id = "\"id\":";
    json::write_string(*response.id, id);
    if (auto r = out.write(id); !r) return r;
  }
  // Both Success and StreamedSuccess count as success; only ErrorBody writes a message.
  const bool success = !std::holds_alternative<ErrorBody>(response.body);
  std::string status;
  // The id's presence decides whether a comma comes before the status.
  write_status_to_buffer(status, response.id.has_value(), success);
  if (auto r = out.write(status); !r) return r;
  if (auto r = out.write(success ? ",\"data\":" : ",\"message\":"); !r) return r;
  // Streamed data writes itself straight into `out`, right after the "data" key.
  if (const auto* streamed = std::get_if<StreamedSuccess>(&response.body)) {
    if (auto r = streamed->data->write(out); !r) return r;
  } else {
    std::string value;
    if (success) {
      json::write_value(std::get<Success>(response.body).data, value);
    } else {
      json::write_string(std::get<ErrorBody>(response.body).message, value);
    }
    if (auto r = out.write(value); !r) return r;
  }
  return out.write("}");
}

}  // namespace

std::string response_to_bytes(const Response& response) {
  TextStream out;
  (void)write_response_text(out, response);
  return std::move(out.text);
}

Expected<void> write_response(OutputStream& out, const Response& response) {
  return write_response_text(out, response);
}

}  // namespace syntria::runtime
