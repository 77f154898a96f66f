// Word splitting and Unicode case conversion for `convert`.
#include "syntria-config/transform/string_case.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/utf8.h"

namespace syntria {
namespace {

// ---- Case mappings (ICU, root locale) ----

struct CaseMapCloser {
  // Releases an ICU case map through ucasemap_close when the owning unique_ptr is destroyed.
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One case map per thread: ICU's maps are not to be shared between threads
// while in use.
UCaseMap* root_case_map() {
  // The map is opened once per thread, on that thread's first call, for the root locale. The
  // status is not checked. A failed open leaves a null pointer, which append_mapped handles by
  // appending the text unchanged.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Appends `text` mapped by `map_case` to `out`. ICU passes ill-formed
// UTF-8 through unchanged; a text ICU cannot map at all (no case map, or
// longer than ICU's 32-bit lengths) is appended unchanged.
void append_mapped(std::string_view text, CaseFunction map_case, std::string& out) {
  UCaseMap* map = root_case_map();
  if (text.empty()) return;
  // Capping the text at a quarter of INT32_MAX keeps both the length and the first buffer size
  // (size + 16) inside ICU's int32_t lengths.
  if (!map || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    out += text;
    return;
  }
  const auto length = static_cast<int32_t>(text.size());
  const std::size_t at = out.size();
  // Most texts keep their length; ICU tells the exact size when they grow.
  std::size_t room = text.size() + 16;
  // Two attempts are made. The first uses size + 16 bytes. If ICU reports an overflow, it also
  // reports the exact size needed, and the second attempt uses that size. Any other outcome, or a
  // second failure, leaves the loop and falls back to the original text.
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(at + room);
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = map_case(map, out.data() + at, static_cast<int32_t>(room), text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && written > 0) {
      room = static_cast<std::size_t>(written);
      continue;
    }
    if (U_SUCCESS(status) && written >= 0) {
      out.resize(at + static_cast<std::size_t>(written));
      return;
    }
    break;
  }
  // Cuts `out` back to its length before the call, so partial ICU output never stays behind the
  // unchanged copy.
  out.resize(at);
  out += text;
}

// ---- Character classes of the splitter ----

enum class CharClass : std::uint8_t { Separator, Upper, Lower, Other };

// `c` is nullopt for a byte that starts no well-formed sequence.
CharClass class_of(std::optional<char32_t> decoded, const SplitterSettings& settings) {
  // An ill-formed byte counts as Other, so it neither splits words nor starts one.
  if (!decoded) return CharClass::Other;
  const auto c = static_cast<UChar32>(*decoded);
  // Only ASCII characters can be separators, and the separator set is checked before the letter
  // ranges. Non-ASCII characters are classed by ICU's Uppercase and Lowercase properties.
  if (c < 0x80) {
    if (settings.chars.find(static_cast<char>(c)) != std::string::npos) return CharClass::Separator;
    if (c >= 'A' && c <= 'Z') return CharClass::Upper;
    if (c >= 'a' && c <= 'z') return CharClass::Lower;
    return CharClass::Other;
  }
  if (u_hasBinaryProperty(c, UCHAR_UPPERCASE)) return CharClass::Upper;
  if (u_hasBinaryProperty(c, UCHAR_LOWERCASE)) return CharClass::Lower;
  return CharClass::Other;
}

// The separator character of each Separator; caseChange has none.
constexpr char kSeparatorChars[] = {'\0', '-', '.', '/', ' ', '_'};

}  // namespace

SplitterSettings separator_chars(const std::optional<std::vector<Separator>>& separators) {
  // With no list given, all five separator characters apply and case changes split too.
  if (!separators) return {"-./ _", true};
  SplitterSettings settings;
  for (Separator s : *separators) {
    if (s == Separator::CaseChange) settings.case_change = true;
    else settings.chars += kSeparatorChars[static_cast<int>(s)];
  }
  return settings;
}

std::vector<std::string_view> case_word_splitter(std::string_view text, const SplitterSettings& settings) {
  enum class State : std::uint8_t { Fresh, AfterCap, InCapRun };
  std::vector<std::string_view> words;
  std::size_t start = 0;
  auto word_until = [&](std::size_t end) {
    if (end > start) words.push_back(text.substr(start, end - start));
  };
  State state = State::Fresh;
  std::size_t last = 0;  // InCapRun: the offset of the last character read
  // An ill-formed byte advances by one, so decoding always makes progress.
  for (std::size_t p = 0, next = 0; p < text.size(); p = next) {
    std::optional<Utf8Char> c = decode_utf8(text, p);
    next = p + (c ? c->length : 1);
    CharClass cls = class_of(c ? std::optional<char32_t>(c->code_point) : std::nullopt, settings);
    if (cls == CharClass::Separator) {
      word_until(p);
      // The separator itself is dropped. Repeated separators yield no empty words, because
      // word_until only emits when end > start.
      start = next;
      state = State::Fresh;
      continue;
    }
    // Without case_change, only separators split the text.
    if (!settings.case_change) continue;
    // Trace for "XMLParser": X starts a word (AfterCap), M enters InCapRun, and L and P move
    // `last` to P. When a is read, the split falls before P, giving "XML" and "Parser". For
    // "fooBar", the B splits off "foo".
    switch (state) {
      case State::Fresh:
        if (cls == CharClass::Upper) {
          word_until(p);
          start = p;
          state = State::AfterCap;
        } else if (cls == CharClass::Other) {
          state = State::AfterCap;
        }
        break;
      case State::AfterCap:
        if (cls == CharClass::Lower) {
          state = State::Fresh;
        } else {
          state = State::InCapRun;
          last = p;
        }
        break;
      case State::InCapRun:
        if (cls == CharClass::Lower) {
          // Splitting before the run's last capital gives that capital to the lowercase word that
          // follows it.
          word_until(last);
          start = last;
          state = State::Fresh;
        } else {
          last = p;
        }
        break;
    }
  }
  word_until(text.size());
  return words;
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  append_mapped(text, ucasemap_utf8ToLower, out);
  return out;
}

std::string to_upper_full(std::string_view text) {
  std::string out;
  append_mapped(text, ucasemap_utf8ToUpper, out);
  return out;
}

std::string convert_case_word(std::string_view word) {
  std::string out;
  if (word.empty()) return out;
  // The first character is at least one byte long, so an ill-formed first byte is uppercased on
  // its own. The rest of the word is copied unchanged, not lowercased.
  const std::size_t first = std::max<std::size_t>(utf8_sequence_length(word, 0), 1);
  append_mapped(word.substr(0, first), ucasemap_utf8ToUpper, out);
  out += word.substr(first);
  return out;
}

std::string join_case_words(std::span<const std::string_view> words, char separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    // Every word is lowercased in full, so "XMLParser" becomes "xml_parser" for snake case.
    append_mapped(words[i], ucasemap_utf8ToLower, out);
  }
  return out;
}

std::string convert_text(std::string_view text, const ConvertParams& params) {
  switch (params.to_case) {
    case StringCase::LowerCase: return to_lower_full(text);
    case StringCase::UpperCase: return to_upper_full(text);
    // Capitalize treats the whole text as one word and never splits it.
    case StringCase::Capitalize: return convert_case_word(text);
    default: break;
  }
  std::vector<std::string_view> words = case_word_splitter(text, separator_chars(params.separated_by));
  std::string out;
  switch (params.to_case) {
    case StringCase::SnakeCase: return join_case_words(words, '_');
    case StringCase::KebabCase: return join_case_words(words, '-');
    case StringCase::CamelCase:
      for (std::size_t i = 0; i < words.size(); ++i) {
        // Only the first word is lowercased in full. The later words keep their inner case, so
        // "fooXMLParser" stays "fooXMLParser".
        if (i == 0) append_mapped(words[i], ucasemap_utf8ToLower, out);
        else out += convert_case_word(words[i]);
      }
      return out;
    default:  // PascalCase
      // Each word gets only its first character uppercased, so "foo_bar" becomes "FooBar".
      for (std::string_view word : words) out += convert_case_word(word);
      return out;
  }
}

}  // namespace syntria
