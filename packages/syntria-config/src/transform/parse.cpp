// Call texts of transforms: cutting a call into name, source and arguments,
// then checking and typing the arguments of the named transform.
#include "syntria-config/transform/parse.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "transform/texts.h"
#include "transform/yaml_arg.h"

namespace syntria {
namespace {

namespace texts = transform_text;
using Kind = TransformError::Kind;

// ---- Cutting ----

struct Argument {
  std::string_view key;
  std::string_view value;
};

struct CutCall {
  std::string_view name;
  std::string_view source;
  std::vector<Argument> arguments;
};

// Cuts one value off the front of `v` (leading white space already gone):
// a quoted or bracketed value through its closing character, else up to
// the first comma. Returns the value and the rest after it; none when a
// quote or bracket is left open.
std::optional<std::pair<std::string_view, std::string_view>> cut_value(std::string_view v) {
  if (!v.empty() && (v[0] == '"' || v[0] == '\'' || v[0] == '[')) {
    char close = v[0] == '[' ? ']' : v[0];
    std::size_t end = v.find(close, 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::pair{v.substr(0, end + 1), v.substr(end + 1)};
  }
  std::size_t comma = v.find(',');
  if (comma == std::string_view::npos) return std::pair{v, std::string_view{}};
  return std::pair{v.substr(0, comma), v.substr(comma)};
}

Expected<CutCall, TransformError> cut_call(std::string_view text) {
  auto malformed = [&] { return unexpected(TransformError{Kind::MalformedCall, std::string(text)}); };
  std::string_view t = trim_white_space(text);
  std::size_t open = t.find('(');
  if (open == std::string_view::npos) return malformed();
  CutCall call;
  call.name = trim_white_space(t.substr(0, open));
  std::string_view rest = t.substr(open + 1);
  while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
  std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return malformed();
  call.source = trim_white_space(rest.substr(0, comma));

  std::string_view args = trim_white_space(rest.substr(comma + 1));
  while (!args.empty()) {
    std::size_t eq = args.find('=');
    if (eq == std::string_view::npos) return malformed();
    auto cut = cut_value(trim_white_space_start(args.substr(eq + 1)));
    if (!cut) return malformed();
    call.arguments.push_back({trim_white_space(args.substr(0, eq)), cut->first});
    std::string_view after = trim_white_space_start(cut->second);
    while (!after.empty() && after.front() == ',') after.remove_prefix(1);
    // The end of `args` is trimmed already, and so is that of every rest
    // of it: only the start needs trimming, which keeps the cut linear.
    args = trim_white_space_start(after);
  }
  return call;
}

// ---- Checking and typing ----

// The last value given for `key`, or none.
std::optional<std::string_view> last_value(const CutCall& call, std::string_view key) {
  for (auto it = call.arguments.rbegin(); it != call.arguments.rend(); ++it)
    if (it->key == key) return it->value;
  return std::nullopt;
}

// Reads the value given for `key`, when given, into `target` with `reader`.
template <class T, class Reader>
Expected<void, TransformError> read_arg(const CutCall& call, std::string_view key, Reader reader,
                                        std::optional<T>& target) {
  auto text = last_value(call, key);
  if (!text) return {};
  auto value = reader(*text);
  if (!value) return unexpected(TransformError{Kind::InvalidArgument, std::move(value).error()});
  target = std::move(*value);
  return {};
}

// The same for a required argument, whose presence is already checked.
template <class T, class Reader>
Expected<void, TransformError> read_required(const CutCall& call, std::string_view key, Reader reader, T& target) {
  std::optional<T> value;
  if (auto read = read_arg(call, key, reader, value); !read) return read;
  target = std::move(*value);
  return {};
}

Expected<void, TransformError> read_substring(const CutCall& call, TransformKind& kind) {
  auto& p = kind.emplace<SubstringParams>();
  if (auto r = read_arg(call, "startChar", yaml_arg::read_i32, p.start_char); !r) return r;
  return read_arg(call, "endChar", yaml_arg::read_i32, p.end_char);
}

Expected<void, TransformError> read_replace(const CutCall& call, TransformKind& kind) {
  auto& p = kind.emplace<ReplaceParams>();
  if (auto r = read_required(call, "replace", yaml_arg::read_text, p.replace); !r) return r;
  return read_required(call, "by", yaml_arg::read_text, p.by);
}

Expected<void, TransformError> read_convert(const CutCall& call, TransformKind& kind) {
  auto& p = kind.emplace<ConvertParams>();
  if (auto r = read_required(call, "toCase", yaml_arg::read_string_case, p.to_case); !r) return r;
  return read_arg(call, "separatedBy", yaml_arg::read_separators, p.separated_by);
}

Expected<void, TransformError> read_rewrite(const CutCall& call, TransformKind& kind) {
  auto& p = kind.emplace<RewriteParams>();
  if (auto r = read_required(call, "rewriters", yaml_arg::read_texts, p.rewriters); !r) return r;
  return read_arg(call, "joinBy", yaml_arg::read_text, p.join_by);
}

// One transform of the call form: its name, the arguments it takes, its
// required arguments (with the name MissingArgument reports) in checking
// order, and the reader of its values.
struct Required {
  std::string_view key;
  std::string_view reported;
};
struct CallRow {
  std::string_view name;
  std::string_view arguments[2];
  Required required[2];
  Expected<void, TransformError> (*read)(const CutCall&, TransformKind&);
};

const CallRow kCallRows[] = {
    {"substring", {"startChar", "endChar"}, {}, read_substring},
    {"replace", {"replace", "by"}, {{"replace", texts::kMissingReplace}, {"by", texts::kMissingBy}}, read_replace},
    {"convert", {"toCase", "separatedBy"}, {{"toCase", texts::kMissingToCase}, {}}, read_convert},
    {"rewrite", {"rewriters", "joinBy"}, {{"rewriters", texts::kMissingRewriters}, {}}, read_rewrite},
};

}  // namespace

Expected<TransformRecord, TransformError> parse_transform_call(std::string_view text) {
  auto call = cut_call(text);
  if (!call) return unexpected(std::move(call).error());
  const CallRow* row = nullptr;
  for (const CallRow& r : kCallRows)
    if (r.name == call->name) row = &r;
  if (!row) return unexpected(TransformError{Kind::UnknownTransform, std::string(call->name)});

  for (const Argument& arg : call->arguments)
    if (arg.key != row->arguments[0] && arg.key != row->arguments[1])
      return unexpected(TransformError{Kind::UnknownArgument, std::string(arg.key)});
  for (const Required& required : row->required)
    if (!required.key.empty() && !last_value(*call, required.key))
      return unexpected(TransformError{Kind::MissingArgument, std::string(required.reported)});

  TransformRecord record{std::string(call->source), {}};
  if (auto read = row->read(*call, record.kind); !read) return unexpected(std::move(read).error());
  return record;
}

}  // namespace syntria
