#include "syntria-core/meta_var.h"

#include "base/utf8.h"

namespace syntria {
namespace {

bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }
bool is_name_char(char c) { return is_upper_ascii(c) || (c >= '0' && c <= '9') || c == '_'; }

bool all_name_chars(std::string_view s) {
  for (char c : s) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// Writes a pending run of `run` dollars: as the substitute when `replace`,
// else as "$".
void flush_run(std::string& out, std::size_t run, bool replace, std::string_view sub) {
  for (std::size_t i = 0; i < run; ++i) {
    if (replace) {
      out.append(sub);
    } else {
      out.push_back('$');
    }
  }
}

}  // namespace

std::string substitute_ellipsis(char32_t substitute) {
  std::string one = utf8_encode(substitute);
  std::string out;
  out.reserve(one.size() * 3);
  for (int i = 0; i < 3; ++i) out.append(one);
  return out;
}

// The decision looks only at the character after a run of dollars, and every
// such character that matters is ASCII; a byte-wise walk therefore treats
// each multi-byte character exactly as one "other" character and copies it.
std::string substitute_meta_chars(std::string_view text, char32_t substitute) {
  const std::string sub = utf8_encode(substitute);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t run = 0;
  for (char c : text) {
    if (c == '$') {
      ++run;
      continue;
    }
    flush_run(out, run, is_upper_ascii(c) || c == '_' || run == 3, sub);
    out.push_back(c);
    run = 0;
  }
  flush_run(out, run, run == 3, sub);
  return out;
}

PreprocessedPattern preprocess_pattern(Language language, std::string_view text) {
  const char32_t s = language_meta_scalar(language);
  if (s == U'$') return PreprocessedPattern::borrowed(text);
  return PreprocessedPattern::owned(substitute_meta_chars(text, s));
}

std::optional<MetaVarSpec> meta_var_name_of(std::string_view text, char32_t substitute) {
  const std::string sss = substitute_ellipsis(substitute);
  const std::string_view s = std::string_view(sss).substr(0, sss.size() / 3);
  if (text == sss) return MetaVarSpec::ellipsis();
  if (text.starts_with(sss)) {
    std::string_view rest = text.substr(sss.size());
    if (!all_name_chars(rest)) return std::nullopt;
    if (rest.starts_with('_')) return MetaVarSpec::ellipsis();
    return MetaVarSpec::ellipsis_capture(std::string(rest));
  }
  if (!text.starts_with(s)) return std::nullopt;
  std::string_view rest = text.substr(s.size());
  bool is_double = false;
  if (rest.starts_with(s)) {
    rest.remove_prefix(s.size());
    is_double = true;
  }
  if (rest.empty()) return std::nullopt;
  if (!(is_upper_ascii(rest.front()) || rest.front() == '_') || !all_name_chars(rest)) {
    return std::nullopt;
  }
  if (rest.front() == '_') return MetaVarSpec::discard(!is_double);
  return MetaVarSpec::capture(std::string(rest), !is_double);
}

}  // namespace syntria
