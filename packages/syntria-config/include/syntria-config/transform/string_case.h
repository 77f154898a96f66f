// Word splitting and case conversion for the `convert` transform.
//
// Letter cases follow Unicode's full case mappings in the root locale (one
// character may map to several: "ß" upper-cases to "SS"); case classes come
// from the Uppercase and Lowercase properties. Every function is pure.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "syntria-config/transform/mod.h"

namespace syntria {

// How case_word_splitter cuts a text: at each of `chars` (ASCII
// characters), and, when `case_change` is set, at changes of letter case.
struct SplitterSettings {
  std::string chars;
  bool case_change = false;
  bool operator==(const SplitterSettings&) const = default;
};

// The settings of a `separatedBy` list: the characters of its entries in
// list order (caseChange "" and sets the flag, dash "-", dot ".", slash "/",
// space " ", underscore "_"); an empty list gives no characters and no
// case-change splitting. Absent (`separators` is nullopt): "-./ _" and
// case-change splitting.
SplitterSettings separator_chars(const std::optional<std::vector<Separator>>& separators);

// The words of `text`, in order; each is a non-empty slice of `text`.
// Separators end a word and are dropped. With case-change splitting a word
// also ends before an upper-case letter that follows a lower-case one, and
// before the last of a run of capitals or digits that a lower-case letter
// follows ("getJSONResponseCode" gives get, JSON, Response, Code;
// "user2Name" gives user2, Name; "v2API" stays one word). Bytes that are not
// well-formed UTF-8 count as characters of no case.
std::vector<std::string_view> case_word_splitter(std::string_view text, const SplitterSettings& settings);

// `word` with its first character replaced by its full upper-case mapping
// and the rest unchanged ("ßtraße" gives "SStraße"); "" gives "".
std::string convert_case_word(std::string_view word);

// The words, each with the full lower-case mapping, joined by `separator`;
// no words give "".
std::string join_case_words(std::span<const std::string_view> words, char separator);

// The whole text in the full lower-case (or upper-case) mapping of the root
// locale, context-dependent rules such as the Greek final sigma included.
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

// The `convert` of `text` to `params.to_case` (lowerCase, upperCase and
// capitalize do not split; the four word cases split with the settings of
// params.separated_by).
std::string convert_text(std::string_view text, const ConvertParams& params);

}  // namespace syntria
