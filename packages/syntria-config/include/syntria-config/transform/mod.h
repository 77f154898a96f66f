// Transform documents: the `transform` part of a rule document, and its
// compilation into the ordered list of steps that a prepared rule runs after
// each match.
//
// A transform derives a named text from the text one meta-variable captured:
// a character slice of it (substring), a regular-expression replacement in it
// (replace), a change of its letter case and word separators (convert), or a
// rewrite of the captured code by rewriter rules (rewrite). Its result is
// stored under the transform's name, where later transforms and fix texts
// read it like a captured meta-variable.
//
// In a document each transform is either a call text,
//   "substring($A, startChar=1, endChar=-1)",
// parsed only when the prepared rule is built (parse_transform_call in
// transform/parse.h), or an object with one key naming the kind,
//   {"substring": {"source": "$A", "startChar": 1, "endChar": -1}}.
//
// Everything here is pure and runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "json/value.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/meta_var.h"

namespace syntria {

// The case a `convert` produces. The order is the format's.
enum class StringCase : std::uint8_t {
  LowerCase, UpperCase, Capitalize, CamelCase, SnakeCase, KebabCase, PascalCase,
};
// Their names in documents ("lowerCase", ...), indexed by value.
inline constexpr std::string_view kStringCaseNames[] = {
    "lowerCase", "upperCase", "capitalize", "camelCase", "snakeCase", "kebabCase", "pascalCase"};

// Where a `convert` splits its text into words. The order is the format's.
enum class Separator : std::uint8_t { CaseChange, Dash, Dot, Slash, Space, Underscore };
// Their names in documents ("caseChange", ...), indexed by value.
inline constexpr std::string_view kSeparatorNames[] = {
    "caseChange", "dash", "dot", "slash", "space", "underscore"};

// The parameters of the four kinds, besides the source. Absent optional
// values mean "not given".
struct SubstringParams {
  // First character (Unicode scalar values); negative counts from the end.
  std::optional<std::int32_t> start_char;
  // The character after the last one; negative counts from the end.
  std::optional<std::int32_t> end_char;
  bool operator==(const SubstringParams&) const = default;
};
struct ReplaceParams {
  // A regular expression, compiled each time the step runs.
  std::string replace;
  // The replacement; "$1", "${name}" and "$$" are expanded (transform/trans.h).
  std::string by;
  bool operator==(const ReplaceParams&) const = default;
};
struct ConvertParams {
  StringCase to_case = StringCase::LowerCase;
  // Absent: the default separators (transform/string_case.h).
  std::optional<std::vector<Separator>> separated_by;
  bool operator==(const ConvertParams&) const = default;
};
struct RewriteParams {
  // Ids of the rewriter rules; not checked when the rule is built.
  std::vector<std::string> rewriters;
  // Absent: the captured text with the rewrites applied; present: only the
  // rewritten parts, joined by this text.
  std::optional<std::string> join_by;
  bool operator==(const RewriteParams&) const = default;
};

// The kind of a transform with its parameters, in the format's order.
using TransformKind = std::variant<SubstringParams, ReplaceParams, ConvertParams, RewriteParams>;

// A transform record as written: the source meta-variable still as text
// (for example "$A"), and the kind with its parameters.
struct TransformRecord {
  std::string source;
  TransformKind kind;
  bool operator==(const TransformRecord&) const = default;
};

// One entry of the transform object: a call text, kept unparsed until the
// prepared rule is built, or a record read from the object form.
struct Transformation {
  std::variant<std::string, TransformRecord> value;

  static Transformation call(std::string text) { return {std::move(text)}; }
  static Transformation record(TransformRecord r) { return {std::move(r)}; }
  // The call text, or nullptr for the object form.
  const std::string* call_text() const { return std::get_if<std::string>(&value); }
  bool operator==(const Transformation&) const = default;
};

// The transform object of a document: (name, entry) pairs in document
// order, each name once.
using TransformMap = std::vector<std::pair<std::string, Transformation>>;

// One compiled transform, owned by a prepared rule and never changed.
struct TransformStep {
  // The entry's key: the name under which the result is stored.
  std::string name;
  // Always Capture or EllipsisCapture, with a non-empty name.
  MetaVarSpec source;
  TransformKind kind;
  bool operator==(const TransformStep&) const = default;
};

// Why the transforms of one rule did not compile. None of these reaches a
// user as text: a prepared-rule build shows every one of them as
// "`transform` is not configured correctly.".
struct TransformError {
  enum class Kind : std::uint8_t {
    // `detail`: the whole call text as written. No "(", no "," after it, an
    // argument without "=", or a quoted/bracketed value left open.
    MalformedCall,
    // `detail`: the name before "(", trimmed.
    UnknownTransform,
    // `detail`: the argument name the transform does not take.
    UnknownArgument,
    // `detail`: "replace", "by", "rewriters" or "to_case".
    MissingArgument,
    // `detail`: the YAML reader's description of the bad value.
    InvalidArgument,
    // `detail`: a transform name on the cycle.
    CyclicDependency,
    // `detail`: the transform name that is also a meta-variable of the rule
    // (raised by prepared-rule building).
    NameConflict,
    // `detail`: the source text as written. It is no meta-variable, or one
    // that captures nothing ($_, $$$, $_NAME, ...).
    InvalidSource,
  };

  Kind kind = Kind::MalformedCall;
  std::string detail;

  bool operator==(const TransformError&) const = default;
};

// Reads the transform object of a rule document.
//  - A value that is not a JSON object fails with "invalid type: ...,
//    expected a map".
//  - Each member, in document order: a JSON string is a call text (always
//    accepted here; it is parsed when the rule is built); otherwise the
//    value must be an object with exactly one member whose key is
//    "substring", "replace", "convert" or "rewrite" (exact), whose value is
//    that kind's record: an object by keys ("source" and the kind's keys:
//    startChar/endChar, replace/by, toCase/separatedBy, rewriters/joinBy;
//    other keys ignored, null counts as absent) or an array of exactly three
//    values in that order. Any failure of a member, whatever its reason,
//    gives "data did not match any variant of untagged enum Transformation",
//    and reading stops there.
//  - A name given twice keeps its first place and its last value; every
//    value is checked.
Expected<TransformMap> transforms_from_json(const json::Value& value);

// Compiles the entries of `transforms` for `language` into the rule's
// transform list: each call text through parse_transform_call, each source
// through parse_transform_source, then ordered so that a step whose source
// names another step comes after it (a step that names no step keeps its
// relative place). The first failing entry, in map order, ends the
// compilation; a source that names its own step, or a longer cycle, fails
// with CyclicDependency.
Expected<std::vector<TransformStep>, TransformError> compile_transforms(const TransformMap& transforms,
                                                                       Language language);

// The step of `record` named `name`: its source read by parse_source_var,
// the parameters copied; InvalidSource when the source is not a naming
// meta-variable.
Expected<TransformStep, TransformError> parse_transform_source(std::string name, const TransformRecord& record,
                                                              Language language);

// The meta-variable that `source` names, written with "$" as in a pattern
// of `language` ($NAME, $$NAME or $$$NAME; the text is not trimmed). Only
// Capture and EllipsisCapture are accepted; anything else, including the
// forms that capture nothing ($_, $_NAME, $$$, $$$_NAME), gives
// InvalidSource carrying `source`.
Expected<MetaVarSpec, TransformError> parse_source_var(std::string_view source, Language language);

}  // namespace syntria
