/*
 * Splits a fix template into literal fragments and metavariables written as $NAME or $$$NAME,
 * whose names are uppercase letters, digits and underscores. Each variable records its kind and
 * the indentation of the line it sits on. A template with no variables becomes plain text.
 * Otherwise there is one more fragment than there are variables, and fragment i comes before
 * variable i.
 */
#include "syntria-core/replacer/template.h"

#include <algorithm>

#include "syntria-core/replacer/indent.h"

namespace syntria {
namespace {

bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The number of dollars at `at`, at most three.
std::size_t count_dollars(std::string_view text, std::size_t at) {
  std::size_t count = 0;
  while (count < 3 && at + count < text.size() && text[at + count] == '$') ++count;
  return count;
}

TemplateVar::Kind var_kind(std::size_t dollars, std::string_view name, std::span<const std::string> transforms) {
  // Three dollars give Multiple whatever the name. With one or two dollars, presence among the
  // transform names picks Transformed over Single.
  if (dollars == 3) return TemplateVar::Kind::Multiple;
  bool transformed = std::find(transforms.begin(), transforms.end(), name) != transforms.end();
  return transformed ? TemplateVar::Kind::Transformed : TemplateVar::Kind::Single;
}

}  // namespace

FixTemplate parse_fix_template(std::string_view text, std::span<const std::string> transform_names) {
  FixTemplate::WithMetaVars parts;
  std::size_t fragment_start = 0;
  std::size_t search = 0;
  for (std::size_t at; (at = text.find('$', search)) != std::string_view::npos;) {
    std::size_t dollars = count_dollars(text, at);
    std::size_t name_begin = at + dollars;
    std::size_t name_end = name_begin;
    while (name_end < text.size() && is_name_char(text[name_end])) ++name_end;
    // A dollar run not followed by a name stays literal, and the search resumes one byte on. So
    // "$$$$X" keeps one "$" as text and reads $$$X as Multiple.
    if (name_end == name_begin) {
      search = at + 1;
      continue;
    }
    std::string_view name = text.substr(name_begin, name_end - name_begin);
    // The fragment runs from the end of the previous variable up to this one's first dollar.
    parts.fragments.emplace_back(text.substr(fragment_start, at - fragment_start));
    parts.vars.push_back(
        TemplateVar{var_kind(dollars, name, transform_names), std::string(name), line_indent_at(text, at)});
    // The next fragment and the next search both start right after the name.
    fragment_start = search = name_end;
  }
  if (parts.vars.empty()) return FixTemplate{FixTemplate::Textual{std::string(text)}};
  parts.fragments.emplace_back(text.substr(fragment_start));
  return FixTemplate{std::move(parts)};
}

}  // namespace syntria
