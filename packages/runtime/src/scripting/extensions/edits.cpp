// The edit operations: an edit that replaces a node's range, and the text of
// a node with a list of edits applied. Nothing is stored, parsed again or
// written; the root and its ids stay as they are.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/scripting/value_reader.h"
#include "scripting/extensions/node_ops.h"

namespace syntria::scripting {
namespace {

constexpr const char* kStartPos = "start_pos";
constexpr const char* kEndPos = "end_pos";
constexpr const char* kInsertedText = "inserted_text";

// The edit object's fields, in the order they are read and reported: the
// two offsets and the text (no offset member).
struct EditField {
  const char* key;
  uint32_t NodeEdit::*offset;
};
constexpr EditField kEditFields[] = {
    {kStartPos, &NodeEdit::start_pos},
    {kEndPos, &NodeEdit::end_pos},
    {kInsertedText, nullptr},
};

constexpr std::string_view kMissingField = "missing field `";

// An offset: a Number truncated and clamped to 0..2^32-1 (NaN gives 0), a
// BigInt modulo 2^32.
Expected<uint32_t, OpError> read_offset(v8::Local<v8::Value> value) {
  if (value->IsNumber()) {
    uint64_t wide = u64_from_number(value.As<v8::Number>()->Value());
    return static_cast<uint32_t>(std::min<uint64_t>(wide, UINT32_MAX));
  }
  if (value->IsBigInt()) return u32_from_bigint(value.As<v8::BigInt>()->Uint64Value());
  return unexpected(invalid_type_error(value, "integer"));
}

// A string, or the string of a String object.
Expected<v8::Local<v8::String>, OpError> read_text(v8::Local<v8::Value> value) {
  if (value->IsString()) return value.As<v8::String>();
  if (value->IsStringObject()) return value.As<v8::StringObject>()->ValueOf();
  return unexpected(invalid_type_error(value, "string"));
}

// One element of the list: every field is read in order, a value of the
// wrong kind fails at once, and the first absent field fails after all three
// were read.
Expected<NodeEdit, OpError> read_edit(v8::Isolate* isolate, v8::Local<v8::Value> element) {
  if (!element->IsObject()) return unexpected(invalid_type_error(element, "object"));
  v8::Local<v8::Object> object = element.As<v8::Object>();
  NodeEdit edit;
  const char* missing = nullptr;
  for (const EditField& field : kEditFields) {
    auto value = read_property(isolate, object, field.key);
    if (!value) return unexpected(std::move(value).error());
    if ((*value)->IsUndefined()) {
      if (missing == nullptr) missing = field.key;
      continue;
    }
    if (field.offset != nullptr) {
      auto offset = read_offset(*value);
      if (!offset) return unexpected(std::move(offset).error());
      edit.*field.offset = *offset;
    } else {
      auto text = read_text(*value);
      if (!text) return unexpected(std::move(text).error());
      edit.inserted_text = *text;
    }
  }
  if (missing != nullptr)
    return unexpected(op_type_error(std::string(kMissingField) + missing + "`"));
  return edit;
}

// Appends `piece` to `out` unless the result would pass the longest text an
// engine string can be made from.
bool append_bounded(std::string& out, std::string_view piece) {
  if (piece.size() > kMaxStringBytes - out.size()) return false;
  out.append(piece);
  return true;
}

// Appends the UTF-8 form of `text` to `out` in the same way, measuring it
// before anything is copied.
bool append_bounded(v8::Isolate* isolate, std::string& out, v8::Local<v8::String> text) {
  if (utf8_length(isolate, text) > kMaxStringBytes - out.size()) return false;
  append_utf8(isolate, text, out);
  return true;
}

// The position in the node's text (which starts at `start` of the whole
// source and is `length` bytes long) of a source offset, clamped to 0 ..
// length.
size_t position_in_node(uint32_t offset, uint32_t start, size_t length) {
  if (offset <= start) return 0;
  return std::min<size_t>(offset - start, length);
}

}  // namespace

Expected<std::vector<NodeEdit>, OpError> ArgReader<std::vector<NodeEdit>>::read(
    v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (!value->IsArray()) return unexpected(invalid_type_error(value, "array"));
  v8::Local<v8::Array> array = value.As<v8::Array>();
  std::vector<NodeEdit> edits;
  // The length is read once; a getter that grows the array is not followed.
  const uint32_t length = array->Length();
  for (uint32_t i = 0; i < length; ++i) {
    auto element = read_element(isolate, array, i);
    if (!element) return unexpected(std::move(element).error());
    auto edit = read_edit(isolate, *element);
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
OpResult node_commit_edits_work(const ParsedRoot& root, uint32_t node,
                                std::vector<NodeEdit> edits) {
  auto found = node_ops::resolve(root, node);
  if (!found) return unexpected(std::move(found).error());
  const std::string_view text = found->text();
  const uint32_t start = found->start_byte();
  if (edits.size() > 1)
    std::stable_sort(edits.begin(), edits.end(), [](const NodeEdit& a, const NodeEdit& b) {
      return a.start_pos < b.start_pos;
    });
  // The texts of the edits are the script's strings of this call.
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  std::string out;
  size_t cursor = 0;
  for (const NodeEdit& edit : edits) {
    size_t s = position_in_node(edit.start_pos, start, text.size());
    if (s < cursor) continue;
    if (!append_bounded(out, text.substr(cursor, s - cursor)) ||
        !append_bounded(isolate, out, edit.inserted_text))
      return unexpected(string_too_long_error());
    cursor = position_in_node(edit.end_pos, start, text.size());
  }
  if (!append_bounded(out, text.substr(cursor))) return unexpected(string_too_long_error());
  return OpValue(std::move(out));
}

}  // namespace syntria::scripting
