// The fix-template parser on arbitrary text. Beyond not crashing, the parts
// put back together give the text again: each fragment, then each reference
// as one to three dollars and its name, where a reference's name is the
// longest run of A-Z, 0-9 and "_" and its kind follows from its dollars and
// the transform names. A reference's indent is recounted from the text: the
// spaces that follow the last line feed within the 512 bytes before it (or
// that begin the text, when the text starts within those bytes).
#include <algorithm>
#include <array>
#include <string>

#include "fuzz_check.h"
#include "syntria-core/replacer/template.h"

namespace {

using namespace syntria;

const std::array<std::string, 3> kTransformNames = {"T", "NEW_NAME", "X1"};

bool is_name_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::size_t indent_before(std::string_view text, std::size_t at) {
  const std::size_t window_start = at > 512 ? at - 512 : 0;
  const std::size_t line_feed = text.substr(window_start, at - window_start).rfind('\n');
  std::size_t line_start = 0;
  if (line_feed != std::string_view::npos) {
    line_start = window_start + line_feed + 1;
  } else if (at > 512) {
    return 0;
  }
  std::size_t spaces = 0;
  while (line_start + spaces < at && text[line_start + spaces] == ' ') ++spaces;
  return spaces;
}

void check_reference(std::string_view text, std::size_t& at, const TemplateVar& var) {
  std::size_t dollars = 0;
  while (dollars < 3 && at + dollars < text.size() && text[at + dollars] == '$') ++dollars;
  fuzz::check(dollars >= 1, "a reference starts with a dollar");
  fuzz::check(var.indent == indent_before(text, at), "a reference's indent is its line's");
  const std::size_t name_start = at + dollars;
  fuzz::check(!var.name.empty() && text.substr(name_start, var.name.size()) == var.name &&
                  std::all_of(var.name.begin(), var.name.end(), is_name_byte),
              "a reference's name follows its dollars", var.name);
  const std::size_t name_end = name_start + var.name.size();
  fuzz::check(name_end == text.size() || !is_name_byte(text[name_end]), "a name is the longest run");
  const bool transformed = std::find(kTransformNames.begin(), kTransformNames.end(), var.name) !=
                           kTransformNames.end();
  const TemplateVar::Kind kind = dollars == 3   ? TemplateVar::Kind::Multiple
                                 : transformed ? TemplateVar::Kind::Transformed
                                               : TemplateVar::Kind::Single;
  fuzz::check(var.kind == kind, "a reference's kind follows its dollars and name");
  at = name_end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  const FixTemplate parsed = parse_fix_template(text, kTransformNames);
  if (const FixTemplate::Textual* textual = parsed.textual()) {
    fuzz::check(textual->text == text, "a textual template is the whole text");
    return 0;
  }
  const FixTemplate::WithMetaVars& parts = *parsed.with_meta_vars();
  fuzz::check(!parts.vars.empty() && parts.fragments.size() == parts.vars.size() + 1,
              "one fragment more than references");
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.vars.size(); ++i) {
    fuzz::check(text.substr(at, parts.fragments[i].size()) == parts.fragments[i],
                "fragments are the text between references");
    at += parts.fragments[i].size();
    check_reference(text, at, parts.vars[i]);
  }
  fuzz::check(text.substr(at) == parts.fragments.back(), "the last fragment ends the text");
  return 0;
}
