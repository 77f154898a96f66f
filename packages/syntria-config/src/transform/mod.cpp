// Reading the transform object of a rule document and compiling its entries
// into the ordered transform list of a prepared rule.
#include "syntria-config/transform/mod.h"

#include <cstddef>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "json/de.h"
#include "rule/reader.h"
#include "syntria-config/transform/parse.h"
#include "transform/texts.h"

namespace syntria {
namespace {

using transform_text::kNoTransformVariant;

// ---- The object form ----
//
// Every reader below answers "no" (nullopt / false) without a reason: the
// object form reports one text for whatever went wrong.

// An i32 written as a JSON integer.
std::optional<std::int32_t> read_i32(const json::Value& v) {
  if (!v.is_integer()) return std::nullopt;
  auto i = v.to_i64();
  if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*i);
}

std::optional<std::string> read_text(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.as_string();
}

// A named value of the format: a string holding the exact name, or an
// object whose single member is the name with a null value.
template <class Enum, std::size_t N>
std::optional<Enum> read_named(const json::Value& v, const std::string_view (&names)[N]) {
  std::string_view name;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object()[0].second.is_null()) {
    name = v.as_object()[0].first;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<Enum>(i);
  return std::nullopt;
}

std::optional<std::vector<Separator>> read_separators(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<Separator> out;
  for (const json::Value& e : v.as_array()) {
    auto s = read_named<Separator>(e, kSeparatorNames);
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

std::optional<std::vector<std::string>> read_texts(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json::Value& e : v.as_array()) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.as_string());
  }
  return out;
}

// Reads field `index` (0 is the source) of the record of one kind into
// `record` from `v`, which is never null here. False when `v` has the wrong
// type.
using FieldReader = bool (*)(std::size_t index, const json::Value& v, TransformRecord& record);

// One kind of the object form: its key, the keys of its record after
// "source", which of those are required, and how they are read.
struct KindRow {
  std::string_view key;
  std::string_view fields[2];
  bool required[2];
  TransformKind empty;
  FieldReader read;
};

template <class T, class Reader>
bool assign(const json::Value& v, Reader reader, T& target) {
  auto value = reader(v);
  if (!value) return false;
  target = std::move(*value);
  return true;
}

bool read_substring_field(std::size_t i, const json::Value& v, TransformRecord& r) {
  auto& p = std::get<SubstringParams>(r.kind);
  return assign(v, read_i32, i == 1 ? p.start_char : p.end_char);
}
bool read_replace_field(std::size_t i, const json::Value& v, TransformRecord& r) {
  auto& p = std::get<ReplaceParams>(r.kind);
  return assign(v, read_text, i == 1 ? p.replace : p.by);
}
bool read_convert_field(std::size_t i, const json::Value& v, TransformRecord& r) {
  auto& p = std::get<ConvertParams>(r.kind);
  if (i == 1) return assign(v, [](const json::Value& x) { return read_named<StringCase>(x, kStringCaseNames); }, p.to_case);
  return assign(v, read_separators, p.separated_by);
}
bool read_rewrite_field(std::size_t i, const json::Value& v, TransformRecord& r) {
  auto& p = std::get<RewriteParams>(r.kind);
  if (i == 1) return assign(v, read_texts, p.rewriters);
  return assign(v, read_text, p.join_by);
}

const KindRow kKindRows[] = {
    {"substring", {"startChar", "endChar"}, {false, false}, SubstringParams{}, read_substring_field},
    {"replace", {"replace", "by"}, {true, true}, ReplaceParams{}, read_replace_field},
    {"convert", {"toCase", "separatedBy"}, {true, false}, ConvertParams{}, read_convert_field},
    {"rewrite", {"rewriters", "joinBy"}, {true, false}, RewriteParams{}, read_rewrite_field},
};

// Reads the record of `row` from its three field values (nullptr: not
// given). The source is required; null counts as not given.
std::optional<TransformRecord> read_record_fields(const KindRow& row, const json::Value* const (&values)[3]) {
  TransformRecord record{{}, row.empty};
  if (!values[0] || values[0]->is_null() || !values[0]->is_string()) return std::nullopt;
  record.source = values[0]->as_string();
  for (std::size_t i = 1; i < 3; ++i) {
    const json::Value* v = values[i];
    if (!v || v->is_null()) {
      if (row.required[i - 1]) return std::nullopt;
      continue;
    }
    if (!row.read(i, *v, record)) return std::nullopt;
  }
  return record;
}

// The record of `row` from an object (by keys; unknown keys skipped; a
// repeated key keeps its last value) or an array of exactly three values.
std::optional<TransformRecord> read_record(const KindRow& row, const json::Value& v) {
  const json::Value* values[3] = {nullptr, nullptr, nullptr};
  if (v.is_array()) {
    if (v.as_array().size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) values[i] = &v.as_array()[i];
  } else if (v.is_object()) {
    for (const auto& [key, value] : rule_reader::distinct_members(v.as_object())) {
      if (key == "source") values[0] = value;
      else if (key == row.fields[0]) values[1] = value;
      else if (key == row.fields[1]) values[2] = value;
    }
  } else {
    return std::nullopt;
  }
  return read_record_fields(row, values);
}

std::optional<Transformation> read_transformation(const json::Value& v) {
  if (v.is_string()) return Transformation::call(v.as_string());
  if (!v.is_object() || v.as_object().size() != 1) return std::nullopt;
  const auto& [key, value] = v.as_object()[0];
  for (const KindRow& row : kKindRows) {
    if (row.key != key) continue;
    auto record = read_record(row, value);
    if (!record) return std::nullopt;
    return Transformation::record(std::move(*record));
  }
  return std::nullopt;
}

// ---- Ordering ----

enum class Visit : std::uint8_t { InProgress, Done };

using StepIndex = std::unordered_map<std::string_view, std::size_t>;
using Visited = std::unordered_map<std::string_view, Visit>;

// Places step `first` (already marked in progress) in `order` after the
// steps it depends on. Each step depends on at most one other (its source),
// so the dependencies form a chain: follow it until a placed step or a
// plain capture, then place the chain from its far end. No recursion,
// however long the chain. A source still in progress closes a cycle.
Expected<void, TransformError> visit_transform(std::size_t first, const std::vector<TransformStep>& steps,
                                               const StepIndex& by_name, Visited& visited,
                                               std::vector<std::size_t>& order) {
  std::vector<std::size_t> chain(1, first);
  for (;;) {
    std::string_view source = steps[chain.back()].source.name;
    if (auto seen = visited.find(source); seen != visited.end()) {
      if (seen->second == Visit::InProgress)
        return unexpected(TransformError{TransformError::Kind::CyclicDependency, std::string(source)});
      break;
    }
    auto dep = by_name.find(source);
    if (dep == by_name.end()) break;
    visited.emplace(source, Visit::InProgress);
    chain.push_back(dep->second);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    visited[steps[*it].name] = Visit::Done;
    order.push_back(*it);
  }
  return {};
}

}  // namespace

Expected<TransformMap> transforms_from_json(const json::Value& value) {
  if (!value.is_object()) return unexpected(json::invalid_type(value, json::kExpectMap));
  TransformMap map;
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& [name, entry] : value.as_object()) {
    auto t = read_transformation(entry);
    if (!t) return unexpected(std::string(kNoTransformVariant));
    if (auto it = index.find(name); it != index.end()) {
      map[it->second].second = std::move(*t);
    } else {
      index.emplace(name, map.size());
      map.emplace_back(name, std::move(*t));
    }
  }
  return map;
}

Expected<MetaVarSpec, TransformError> parse_source_var(std::string_view source, Language language) {
  PreprocessedPattern text = preprocess_pattern(language, source);
  auto var = meta_var_name_of(text.view(), language_meta_scalar(language));
  bool names_capture = var && (var->kind == MetaVarSpec::Kind::Capture ||
                               var->kind == MetaVarSpec::Kind::EllipsisCapture) &&
                       !var->name.empty();
  if (!names_capture)
    return unexpected(TransformError{TransformError::Kind::InvalidSource, std::string(source)});
  return std::move(*var);
}

Expected<TransformStep, TransformError> parse_transform_source(std::string name, const TransformRecord& record,
                                                              Language language) {
  auto source = parse_source_var(record.source, language);
  if (!source) return unexpected(std::move(source).error());
  return TransformStep{std::move(name), std::move(*source), record.kind};
}

Expected<std::vector<TransformStep>, TransformError> compile_transforms(const TransformMap& transforms,
                                                                       Language language) {
  std::vector<TransformStep> steps;
  steps.reserve(transforms.size());
  for (const auto& [name, entry] : transforms) {
    Expected<TransformRecord, TransformError> parsed =
        entry.call_text() ? parse_transform_call(*entry.call_text())
                          : Expected<TransformRecord, TransformError>(std::get<TransformRecord>(entry.value));
    if (!parsed) return unexpected(std::move(parsed).error());
    auto step = parse_transform_source(name, *parsed, language);
    if (!step) return unexpected(std::move(step).error());
    steps.push_back(std::move(*step));
  }

  StepIndex by_name;
  for (std::size_t i = 0; i < steps.size(); ++i) by_name.emplace(steps[i].name, i);
  Visited visited;
  std::vector<std::size_t> order;
  order.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!visited.emplace(steps[i].name, Visit::InProgress).second) continue;
    if (auto placed = visit_transform(i, steps, by_name, visited, order); !placed)
      return unexpected(std::move(placed).error());
  }

  std::vector<TransformStep> ordered;
  ordered.reserve(steps.size());
  for (std::size_t i : order) ordered.push_back(std::move(steps[i]));
  return ordered;
}

}  // namespace syntria
