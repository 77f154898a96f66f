// The texts of the transform format and of its call-text argument reader:
// the only place they are written.
#pragma once

#include <string_view>

namespace syntria::transform_text {

// A transform entry that is neither a call text nor a valid object form.
inline constexpr std::string_view kNoTransformVariant =
    "data did not match any variant of untagged enum Transformation";

// The payload of MissingArgument for each required argument.
inline constexpr std::string_view kMissingReplace = "replace";
inline constexpr std::string_view kMissingBy = "by";
inline constexpr std::string_view kMissingToCase = "to_case";
inline constexpr std::string_view kMissingRewriters = "rewriters";

// Messages of the YAML argument reader (payloads of InvalidArgument).
inline constexpr std::string_view kYamlEmpty = "EOF while parsing a value";
inline constexpr std::string_view kYamlMoreDocuments = "deserializing from YAML containing more than one document is not supported";
inline constexpr std::string_view kYamlTooDeep = "recursion limit exceeded";
inline constexpr std::string_view kYamlAlias = "aliases are not supported in transform arguments";
inline constexpr std::string_view kYamlExpectI32 = "i32";
inline constexpr std::string_view kYamlExpectText = "a string";
inline constexpr std::string_view kYamlExpectSequence = "a sequence";
inline constexpr std::string_view kYamlExpectStringCase = "enum StringCase";
inline constexpr std::string_view kYamlExpectSeparator = "enum Separator";

}  // namespace syntria::transform_text
