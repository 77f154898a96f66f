// The two transforms that work on the captured text alone besides convert:
// substring (by characters) and replace (a regular expression with the
// system's own group references).
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/utf8.h"
#include "syntria-config/transform/trans.h"

namespace syntria {
namespace {

// The length of the character that starts at byte `at` of `text`; a byte
// that starts no well-formed sequence counts as a character of its own.
std::size_t char_length_at(std::string_view text, std::size_t at) {
  return std::max<std::size_t>(utf8_sequence_length(text, at), 1);
}

std::int64_t char_count(std::string_view text) {
  std::int64_t n = 0;
  for (std::size_t p = 0; p < text.size(); p += char_length_at(text, p)) ++n;
  return n;
}

// The byte offset of character `index` (at most the character count).
std::size_t char_offset(std::string_view text, std::int64_t index) {
  std::size_t p = 0;
  for (; index > 0 && p < text.size(); --index) p += char_length_at(text, p);
  return p;
}

// A bound of substring made to fit 0..n: n or more gives n, a negative v
// counts from the end (v + n, at least 0).
std::int64_t normalise_bound(std::int64_t v, std::int64_t n) {
  if (v >= n) return n;
  if (v < 0) return v + n < 0 ? 0 : v + n;
  return v;
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The group number a name of decimal digits stands for; -1 for any other
// name and for numbers beyond any group.
int group_number(std::string_view name) {
  if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  constexpr std::int64_t kBeyondAnyGroup = 1 << 30;
  std::int64_t n = 0;
  for (char c : name) n = std::min<std::int64_t>(n * 10 + (c - '0'), kBeyondAnyGroup);
  return static_cast<int>(n);
}

// The text of the group `name` stands for; empty for a group that does
// not exist or took no part.
std::string_view group_text(std::string_view name, std::span<const std::string_view> groups,
                            const std::map<std::string, int>& names) {
  int index = group_number(name);
  if (index < 0) {
    auto it = names.find(std::string(name));
    if (it == names.end()) return {};
    index = it->second;
  }
  if (index >= static_cast<int>(groups.size())) return {};
  return groups[static_cast<std::size_t>(index)];
}

// Hands the pieces of the replacement `by` for one match to `add`, in
// order (see expand_replacement).
template <class Add>
void expand_pieces(std::string_view by, std::span<const std::string_view> groups,
                   const std::map<std::string, int>& names, Add add) {
  constexpr std::string_view kDollar = "$";
  std::size_t i = 0;
  while (i < by.size()) {
    std::size_t dollar = by.find('$', i);
    if (dollar == std::string_view::npos) {
      add(by.substr(i));
      return;
    }
    add(by.substr(i, dollar - i));
    std::size_t next = dollar + 1;
    if (next < by.size() && by[next] == '$') {
      add(kDollar);
      i = next + 1;
      continue;
    }
    if (next < by.size() && by[next] == '{') {
      std::size_t close = by.find('}', next + 1);
      if (close == std::string_view::npos) {
        add(kDollar);
        i = next;
        continue;
      }
      add(group_text(by.substr(next + 1, close - next - 1), groups, names));
      i = close + 1;
      continue;
    }
    std::size_t end = next;
    while (end < by.size() && is_name_byte(by[end])) ++end;
    if (end == next) {
      add(kDollar);
      i = next;
      continue;
    }
    add(group_text(by.substr(next, end - next), groups, names));
    i = end;
  }
}

// The length of the replacement for one match, computed without making it.
std::size_t expanded_size(std::string_view by, std::span<const std::string_view> groups,
                          const std::map<std::string, int>& names) {
  std::size_t size = 0;
  expand_pieces(by, groups, names, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

}  // namespace

std::string substring_text(std::string_view text, const SubstringParams& params) {
  const std::int64_t n = char_count(text);
  const std::int64_t start = normalise_bound(params.start_char.value_or(0), n);
  const std::int64_t end = normalise_bound(params.end_char ? *params.end_char : n, n);
  if (end < start || start >= n) return {};
  const std::size_t from = char_offset(text, start);
  const std::size_t to = from + char_offset(text.substr(from), end - start);
  return std::string(text.substr(from, to - from));
}

void expand_replacement(std::string_view by, std::span<const std::string_view> groups,
                        const std::map<std::string, int>& names, std::string& out) {
  expand_pieces(by, groups, names, [&](std::string_view piece) { out += piece; });
}

std::optional<std::string> replace_text(std::string_view text, const ReplaceParams& params,
                                        TransformOutput* output) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(params.replace, options);
  if (!re.ok()) return std::nullopt;

  const std::map<std::string, int>& names = re.NamedCapturingGroups();
  const std::size_t group_count = static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1;
  std::vector<re2::StringPiece> pieces(group_count);
  std::vector<std::string_view> groups(group_count);
  std::string out;
  std::size_t pos = 0;         // where the next search starts
  std::size_t copied = 0;      // text before this is in `out`
  std::optional<std::size_t> last_end;
  while (pos <= text.size()) {
    if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, pieces.data(),
                  static_cast<int>(group_count)))
      break;
    for (std::size_t g = 0; g < group_count; ++g)
      groups[g] = pieces[g].data() ? std::string_view(pieces[g].data(), pieces[g].size()) : std::string_view();
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    if (groups[0].empty() && last_end && start == *last_end) {
      // No empty match right where the previous match ended: step over one
      // character and search again.
      if (start >= text.size()) break;
      pos = start + char_length_at(text, start);
      continue;
    }
    if (output && !output->take(start - copied + expanded_size(params.by, groups, names))) return std::nullopt;
    out += text.substr(copied, start - copied);
    expand_replacement(params.by, groups, names, out);
    copied = end;
    last_end = end;
    pos = end;
  }
  if (output && !output->take(text.size() - copied)) return std::nullopt;
  out += text.substr(copied);
  return out;
}

}  // namespace syntria
