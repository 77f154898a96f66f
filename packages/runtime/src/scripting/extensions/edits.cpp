// The edit operations: an edit that replaces a node's range, and the text of
// a node with a list of edits applied. Nothing is stored, parsed again or
// written; the root and its ids stay as they are.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripting/extensions/node_ops.h"

namespace syntria::scripting {
namespace {

// The edit object's fields, in the order they are read and reported.
constexpr const char* kStartPos = "start_pos";
constexpr const char* kEndPos = "end_pos";
constexpr const char* kInsertedText = "inserted_text";

constexpr std::string_view kInvalidType = "invalid type: ";
constexpr std::string_view kExpected = ", expected ";
constexpr std::string_view kMissingField = "missing field `";
constexpr std::string_view kFieldReadFailed = "failed to read field `";

// The kind of a script value as the decoding failures name it.
std::string_view value_kind(v8::Local<v8::Value> value) {
  if (value->IsUndefined()) return "undefined";
  if (value->IsNull()) return "null";
  if (value->IsBoolean()) return "boolean";
  if (value->IsNumber()) return "number";
  if (value->IsBigInt()) return "bigint";
  if (value->IsString()) return "string";
  if (value->IsSymbol()) return "symbol";
  if (value->IsArray()) return "array";
  if (value->IsFunction()) return "function";
  return "object";
}

OpError invalid_type(v8::Local<v8::Value> found, std::string_view expected) {
  std::string text(kInvalidType);
  text += value_kind(found);
  text += kExpected;
  text += expected;
  return op_type_error(std::move(text));
}

// An offset: a Number truncated and clamped to 0..2^32-1 (NaN gives 0), a
// BigInt modulo 2^32.
Expected<uint32_t, OpError> read_offset(v8::Local<v8::Value> value) {
  if (value->IsNumber()) {
    uint64_t wide = u64_from_number(value.As<v8::Number>()->Value());
    return static_cast<uint32_t>(std::min<uint64_t>(wide, UINT32_MAX));
  }
  if (value->IsBigInt()) return u32_from_bigint(value.As<v8::BigInt>()->Uint64Value());
  return unexpected(invalid_type(value, "integer"));
}

// A string or a String object, as UTF-8.
Expected<std::string, OpError> read_text(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value->IsString()) return read_string_arg(isolate, value);
  if (value->IsStringObject()) return read_string_arg(isolate, value.As<v8::StringObject>()->ValueOf());
  return unexpected(invalid_type(value, "string"));
}

// Property `key` of `object`; undefined counts as absent. A getter or proxy
// trap that throws fails the read with the text of what it threw.
Expected<v8::Local<v8::Value>, OpError> get_property(v8::Isolate* isolate,
                                                     v8::Local<v8::Context> context,
                                                     v8::Local<v8::Object> object, const char* key) {
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> value;
  v8::Local<v8::String> name = v8::String::NewFromUtf8(isolate, key).ToLocalChecked();
  if (!object->Get(context, name).ToLocal(&value)) {
    std::string text = std::string(kFieldReadFailed) + key + "`";
    if (try_catch.HasCaught() && !try_catch.HasTerminated())
      text += ": " + value_to_utf8(isolate, try_catch.Exception());
    return unexpected(op_type_error(std::move(text)));
  }
  return value;
}

// One element of the list: every field is read in order, a value of the
// wrong kind fails at once, and the first absent field fails after all three
// were read.
Expected<NodeEdit, OpError> read_edit(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                      v8::Local<v8::Value> element) {
  if (!element->IsObject()) return unexpected(invalid_type(element, "object"));
  v8::Local<v8::Object> object = element.As<v8::Object>();
  NodeEdit edit;
  const char* missing = nullptr;
  for (const char* key : {kStartPos, kEndPos, kInsertedText}) {
    auto value = get_property(isolate, context, object, key);
    if (!value) return unexpected(std::move(value).error());
    if ((*value)->IsUndefined()) {
      if (missing == nullptr) missing = key;
      continue;
    }
    if (key == kInsertedText) {
      auto text = read_text(isolate, *value);
      if (!text) return unexpected(std::move(text).error());
      edit.inserted_text = std::move(*text);
    } else {
      auto offset = read_offset(*value);
      if (!offset) return unexpected(std::move(offset).error());
      (key == kStartPos ? edit.start_pos : edit.end_pos) = *offset;
    }
  }
  if (missing != nullptr) return unexpected(op_type_error(std::string(kMissingField) + missing + "`"));
  return edit;
}

// Appends `piece` to `out` unless the result would pass the longest text an
// engine string can be made from.
bool append_bounded(std::string& out, std::string_view piece) {
  if (piece.size() > kMaxStringBytes - out.size()) return false;
  out.append(piece);
  return true;
}

// Clamps an offset of the whole source text to a position within the node
// text [start, start + length).
size_t position_in_node(uint32_t offset, uint32_t start, size_t length) {
  if (offset <= start) return 0;
  return std::min<size_t>(offset - start, length);
}

}  // namespace

Expected<std::vector<NodeEdit>, OpError> ArgReader<std::vector<NodeEdit>>::read(
    v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (!value->IsArray()) return unexpected(invalid_type(value, "array"));
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<NodeEdit> edits;
  // The length is read once; a getter that grows the array is not followed.
  const uint32_t length = array->Length();
  for (uint32_t i = 0; i < length; ++i) {
    v8::Local<v8::Value> element;
    {
      v8::TryCatch try_catch(isolate);
      if (!array->Get(context, i).ToLocal(&element)) {
        std::string text = "failed to read element " + std::to_string(i);
        if (try_catch.HasCaught() && !try_catch.HasTerminated())
          text += ": " + value_to_utf8(isolate, try_catch.Exception());
        return unexpected(op_type_error(std::move(text)));
      }
    }
    auto edit = read_edit(isolate, context, element);
    if (!edit) return unexpected(std::move(edit).error());
    edits.push_back(std::move(*edit));
  }
  return edits;
}

OpResult node_replace_work(const ParsedRoot& root, uint32_t node, std::string text) {
  auto found = node_ops::resolve(root, node);
  if (!found) return unexpected(std::move(found).error());
  auto [start, end] = node_byte_range(*found);
  return OpValue(OpRecord{{kStartPos, OpValue(start)},
                          {kEndPos, OpValue(end)},
                          {kInsertedText, OpValue(std::move(text))}});
}

// Applies the edits in order of their start (stable, so equal starts keep
// the list's order). An edit that starts before the end of the edit applied
// last is dropped whole; an end before the start moves the cursor back and
// repeats the text between. Offsets outside the node are clamped to its
// ends, so no edit reads outside the node's text.
OpResult node_commit_edits_work(const ParsedRoot& root, uint32_t node, std::vector<NodeEdit> edits) {
  auto found = node_ops::resolve(root, node);
  if (!found) return unexpected(std::move(found).error());
  const std::string_view text = found->text();
  const uint32_t start = found->start_byte();
  if (edits.size() > 1)
    std::stable_sort(edits.begin(), edits.end(),
                     [](const NodeEdit& a, const NodeEdit& b) { return a.start_pos < b.start_pos; });
  std::string out;
  size_t cursor = 0;
  for (const NodeEdit& edit : edits) {
    size_t s = position_in_node(edit.start_pos, start, text.size());
    if (s < cursor) continue;
    if (!append_bounded(out, text.substr(cursor, s - cursor)) ||
        !append_bounded(out, edit.inserted_text))
      return unexpected(string_too_long_error());
    cursor = position_in_node(edit.end_pos, start, text.size());
  }
  if (!append_bounded(out, text.substr(cursor))) return unexpected(string_too_long_error());
  return OpValue(std::move(out));
}

}  // namespace syntria::scripting
