// The glob compiler on arbitrary lines. Input: glob lines, a NUL byte, then
// paths, one a line. Beyond not crashing:
//  - a strict set builds exactly when every line parses on its own: what
//    the line parser accepts, RE2 compiles;
//  - the set of an ignore file's text agrees with a lenient set of its lines
//    in the ignore-file syntax;
//  - for a single glob made only of letters, digits, ".", "/", "*", "?" and
//    bracket classes (no "**", braces, escapes or spaces), matching agrees
//    with fnmatch(3) and FNM_PATHNAME, in both syntaxes (in the ignore-file
//    syntax only without ranges, whose reversed form git reads its own way):
//    on the whole path when the glob holds a "/", else on the path's last
//    component.
#include <fnmatch.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "walk/glob.h"

namespace {

using namespace syntria;

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool simple_glob(std::string_view glob) {
  if (glob.empty() || glob[0] == '#' || glob[0] == '!' || glob.back() == '/') return false;
  if (glob.find("**") != std::string_view::npos) return false;
  for (char c : glob) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && std::string_view("./*?[]!^-:").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool plain_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path.find("//") != std::string_view::npos) return false;
  return path.find('\0') == std::string_view::npos && path.find('\r') == std::string_view::npos;
}

bool fnmatch_oracle(const std::string& glob, const std::string& path, bool* valid) {
  const bool anchored = glob.find('/') != std::string::npos;
  const std::string pattern = glob[0] == '/' ? glob.substr(1) : glob;
  const std::string subject = anchored ? path : path.substr(path.rfind('/') + 1);
  const int result = ::fnmatch(pattern.c_str(), subject.c_str(), FNM_PATHNAME);
  *valid = result == 0 || result == FNM_NOMATCH;
  return result == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  const std::size_t split = text.find('\0');
  const std::string_view glob_text = text.substr(0, split);
  const std::vector<std::string> globs = split_lines(glob_text);
  const std::vector<std::string> paths =
      split == std::string_view::npos ? std::vector<std::string>() : split_lines(text.substr(split + 1));

  bool every_line_parses = true;
  std::size_t compiled_lines = 0;
  for (const std::string& line : globs) {
    auto parsed = parse_glob_line(line);
    every_line_parses = every_line_parses && parsed.has_value();
    if (parsed && parsed->has_value()) ++compiled_lines;
  }
  auto strict = GlobSet::build(globs, true);
  fuzz::check(strict.has_value() == every_line_parses, "a strict set builds when every line parses",
              strict ? std::string() : strict.error());
  if (!strict) return 0;
  fuzz::check(strict->empty() == (compiled_lines == 0), "the set holds the lines that hold a glob");

  std::string_view file_text = glob_text;
  if (file_text.starts_with("\xEF\xBB\xBF")) file_text.remove_prefix(3);
  const bool has_cr = file_text.find('\r') != std::string_view::npos;
  const GlobSet from_file = GlobSet::from_file_text(glob_text);
  auto ignore_file = GlobSet::build(split_lines(file_text), false, GlobSyntax::IgnoreFile);
  fuzz::check(ignore_file.has_value(), "a lenient set always builds");
  const bool oracle = globs.size() == 1 && simple_glob(globs[0]);
  const bool ignore_oracle = oracle && globs[0].find('-') == std::string::npos;
  for (const std::string& path : paths) {
    for (bool is_dir : {false, true}) {
      const GlobHit hit = strict->matched(path, is_dir);
      const GlobHit ignore_hit = ignore_file->matched(path, is_dir);
      if (!has_cr) fuzz::check(from_file.matched(path, is_dir) == ignore_hit, "a file text reads as its lines", path);
      if (!oracle || is_dir || !plain_path(path)) continue;
      bool valid = false;
      const bool expected = fnmatch_oracle(globs[0], path, &valid);
      if (!valid) continue;
      fuzz::check((hit == GlobHit::Plain) == expected, "matching agrees with fnmatch",
                  globs[0] + " on " + path);
      if (ignore_oracle) {
        fuzz::check((ignore_hit == GlobHit::Plain) == expected,
                    "ignore-file matching agrees with fnmatch", globs[0] + " on " + path);
      }
    }
  }
  return 0;
}
