// Compiles gitignore-syntax globs into RE2 expressions and matches paths
// against an ordered set of them with one RE2::Set pass.
#include "walk/glob.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <string>

namespace syntria {
namespace {

// Every reason a glob can fail to compile, in one place.
enum class GlobError { UnclosedClass, BadRange, UnknownClassName, UnclosedAlternates, NestedAlternates, DanglingEscape, TooLong };

// The largest expression one glob may compile to, and the most expression
// text one RE2::Set is given. Beyond a few hundred KiB RE2's simplifier runs
// out of its visit budget, writes to standard error and the set stops
// matching, so long lists are split over several sets.
constexpr std::size_t kMaxGlobRegex = 128u << 10;
constexpr std::size_t kMaxSetRegex = 128u << 10;

std::string glob_error_text(std::string_view line, GlobError error) {
  static constexpr std::array<std::string_view, 7> kTexts = {
      "unclosed character class", "invalid character range",
      "unknown character class name", "unclosed alternate group",
      "nested alternate group", "dangling escape",
      "glob too long",
  };
  std::string text(line);
  text += ": ";
  text += kTexts[static_cast<std::size_t>(error)];
  return text;
}

using ByteClass = std::bitset<256>;

// POSIX class names of "[[:name:]]", with their member test (ASCII only).
struct PosixClass {
  std::string_view name;
  int (*member)(int);
};
constexpr std::array<PosixClass, 12> kPosixClasses = {{
    {"alnum", ::isalnum}, {"alpha", ::isalpha}, {"blank", ::isblank}, {"cntrl", ::iscntrl},
    {"digit", ::isdigit}, {"graph", ::isgraph}, {"lower", ::islower}, {"print", ::isprint},
    {"punct", ::ispunct}, {"space", ::isspace}, {"upper", ::isupper}, {"xdigit", ::isxdigit},
}};

void append_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x{";
  out += kHex[c >> 4];
  out += kHex[c & 15];
  out += '}';
}

// Emits a byte class as an RE2 class of explicit ranges. An empty class
// becomes one that matches nothing.
void append_class(std::string& out, const ByteClass& members) {
  if (members.none()) {
    out += "[^\\x00-\\x{ff}]";
    return;
  }
  out += '[';
  for (int c = 0; c < 256;) {
    if (!members[c]) {
      ++c;
      continue;
    }
    int end = c;
    while (end + 1 < 256 && members[end + 1]) ++end;
    append_byte(out, static_cast<unsigned char>(c));
    if (end > c) {
      out += '-';
      append_byte(out, static_cast<unsigned char>(end));
    }
    c = end + 1;
  }
  out += ']';
}

// Compiles one glob body into an RE2 expression.
class GlobCompiler {
 public:
  GlobCompiler(std::string_view glob, GlobSyntax syntax)
      : p_(glob), alternates_(syntax == GlobSyntax::Request), reversed_range_is_error_(alternates_) {}

  std::optional<GlobError> compile(std::string& out) {
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (!alternates_ && (c == '{' || c == ',' || c == '}')) {
        literal(out, static_cast<unsigned char>(c));
        ++i_;
        continue;
      }
      std::optional<GlobError> error;
      switch (c) {
        case '*': stars(out); break;
        case '?': out += "[^/]"; ++i_; break;
        case '[': error = char_class(out); break;
        case '{': error = open_alternates(out); break;
        case ',': out += in_alternates_ ? "|" : ","; ++i_; break;
        case '}': out += in_alternates_ ? ")" : "\\}"; in_alternates_ = false; ++i_; break;
        case '\\':
          if (i_ + 1 >= p_.size()) return GlobError::DanglingEscape;
          literal(out, static_cast<unsigned char>(p_[i_ + 1]));
          i_ += 2;
          break;
        default: literal(out, static_cast<unsigned char>(c)); ++i_; break;
      }
      if (error) return error;
    }
    if (in_alternates_) return GlobError::UnclosedAlternates;
    return std::nullopt;
  }

 private:
  static void literal(std::string& out, unsigned char c) {
    if (std::isalnum(c) || c == '/' || c == '_' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      append_byte(out, c);
    }
  }

  // A run of "*": "**" as a whole component spans directories.
  void stars(std::string& out) {
    std::size_t end = i_;
    while (end < p_.size() && p_[end] == '*') ++end;
    const bool starts_component = i_ == 0 || p_[i_ - 1] == '/';
    const bool ends_component = end == p_.size() || p_[end] == '/';
    if (end - i_ >= 2 && starts_component && ends_component) {
      if (end == p_.size()) {
        out += ".*";
        i_ = end;
      } else {
        out += "(?:.*/)?";
        i_ = end + 1;
      }
      return;
    }
    out += "[^/]*";
    i_ = end;
  }

  std::optional<GlobError> open_alternates(std::string& out) {
    if (in_alternates_) return GlobError::NestedAlternates;
    in_alternates_ = true;
    out += "(?:";
    ++i_;
    return std::nullopt;
  }

  // Reads one class member byte at i_ (a backslash escapes the next byte).
  std::optional<unsigned char> class_byte() {
    if (i_ >= p_.size()) return std::nullopt;
    if (p_[i_] == '\\') {
      if (++i_ >= p_.size()) return std::nullopt;
    }
    return static_cast<unsigned char>(p_[i_++]);
  }

  std::optional<GlobError> posix_class(ByteClass& members) {
    const std::size_t close = p_.find(":]", i_ + 2);
    const std::string_view name = p_.substr(i_ + 2, close - i_ - 2);
    for (const PosixClass& posix : kPosixClasses) {
      if (posix.name != name) continue;
      for (int c = 0; c < 128; ++c) {
        if (posix.member(c)) members.set(c);
      }
      i_ = close + 2;
      return std::nullopt;
    }
    return GlobError::UnknownClassName;
  }

  std::optional<GlobError> char_class(std::string& out) {
    ++i_;
    bool negated = false;
    if (i_ < p_.size() && (p_[i_] == '!' || p_[i_] == '^')) {
      negated = true;
      ++i_;
    }
    ByteClass members;
    bool first = true;
    for (;;) {
      if (i_ >= p_.size()) return GlobError::UnclosedClass;
      if (p_[i_] == ']' && !first) break;
      first = false;
      if (p_.compare(i_, 2, "[:") == 0 && p_.find(":]", i_ + 2) != std::string_view::npos) {
        if (auto error = posix_class(members)) return error;
        continue;
      }
      const bool escaped = p_[i_] == '\\';
      const std::optional<unsigned char> low = class_byte();
      if (!low) return escaped ? GlobError::DanglingEscape : GlobError::UnclosedClass;
      unsigned char high = *low;
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        const std::optional<unsigned char> end = class_byte();
        if (!end) return GlobError::UnclosedClass;
        if (*end < *low && reversed_range_is_error_) return GlobError::BadRange;
        // A reversed range holds its first character alone, as git's
        // matcher, which takes that character before it sees the range.
        high = std::max(*end, *low);
      }
      for (int c = *low; c <= high; ++c) members.set(c);
    }
    ++i_;
    if (negated) members.flip();
    members.reset('/');
    append_class(out, members);
    return std::nullopt;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  const bool alternates_;               // "{a,b}" is a group of alternatives
  const bool reversed_range_is_error_;  // else "[z-a]" is an empty range
  bool in_alternates_ = false;
};

// Drops trailing spaces that are not escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  bool in_spaces = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!in_spaces) keep = i;
      in_spaces = true;
      continue;
    }
    in_spaces = false;
    keep = line.size();
    if (line[i] == '\\') ++i;
  }
  return line.substr(0, in_spaces ? keep : line.size());
}

RE2::Options set_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_dot_nl(true);
  options.set_never_capture(true);
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  return options;
}

}  // namespace

Expected<std::optional<GlobLine>> parse_glob_line(std::string_view line, GlobSyntax syntax) {
  const std::string_view original = line;
  if (line.empty() || line[0] == '#') return std::optional<GlobLine>();
  line = trim_trailing_spaces(line);
  GlobLine glob;
  if (!line.empty() && line[0] == '!') {
    glob.negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    glob.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::optional<GlobLine>();
  const bool anchored = line.find('/') != std::string_view::npos;
  if (line[0] == '/') line.remove_prefix(1);
  if (!anchored) glob.regex = "(?:.*/)?";
  if (auto error = GlobCompiler(line, syntax).compile(glob.regex)) {
    return unexpected(glob_error_text(original, *error));
  }
  if (glob.regex.size() > kMaxGlobRegex) return unexpected(glob_error_text(original, GlobError::TooLong));
  return std::optional<GlobLine>(std::move(glob));
}

// The lines in order, split over sets of bounded size.
struct GlobSet::Compiled {
  struct Chunk {
    Chunk() : set(set_options(), RE2::ANCHOR_BOTH) {}
    RE2::Set set;
    std::size_t first = 0;        // index of the chunk's first line
    std::size_t regex_bytes = 0;  // expression text added so far
    std::size_t lines = 0;        // lines added
  };
  std::vector<std::unique_ptr<Chunk>> chunks;
  // Per line: bit 0 negated, bit 1 directories only.
  std::vector<std::uint8_t> flags;

  // The chunk the next line of `bytes` expression text goes into.
  Chunk& chunk_for(std::size_t bytes) {
    if (chunks.empty() || chunks.back()->regex_bytes + bytes > kMaxSetRegex) {
      chunks.push_back(std::make_unique<Chunk>());
      chunks.back()->first = flags.size();
    }
    chunks.back()->regex_bytes += bytes;
    return *chunks.back();
  }
};

GlobSet::GlobSet() = default;
GlobSet::GlobSet(GlobSet&&) noexcept = default;
GlobSet& GlobSet::operator=(GlobSet&&) noexcept = default;
GlobSet::~GlobSet() = default;

Expected<GlobSet> GlobSet::build(std::span<const std::string> lines, bool strict,
                                 GlobSyntax syntax) {
  GlobSet result;
  auto compiled = std::make_unique<Compiled>();
  for (const std::string& text : lines) {
    auto line = parse_glob_line(text, syntax);
    if (!line) {
      if (strict) return unexpected(std::move(line).error());
      continue;
    }
    if (!line->has_value()) continue;
    std::string error;
    Compiled::Chunk& chunk = compiled->chunk_for((*line)->regex.size());
    if (chunk.set.Add((*line)->regex, &error) < 0) {
      if (strict) return unexpected(text + ": " + error);
      continue;
    }
    ++chunk.lines;
    compiled->flags.push_back(static_cast<std::uint8_t>(((*line)->negated ? 1 : 0) |
                                                        ((*line)->dir_only ? 2 : 0)));
    if (!(*line)->negated) result.has_plain_ = true;
  }
  result.lines_ = compiled->flags.size();
  if (result.lines_ == 0) return result;
  for (const auto& chunk : compiled->chunks) {
    if (chunk->lines > 0 && !chunk->set.Compile()) return unexpected(std::string("glob set too large"));
  }
  result.compiled_ = std::move(compiled);
  return result;
}

GlobSet GlobSet::from_file_text(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  auto set = build(lines, false, GlobSyntax::IgnoreFile);
  return set ? std::move(set).value() : GlobSet();
}

GlobHit GlobSet::matched(std::string_view path, bool is_dir) const {
  if (!compiled_) return GlobHit::None;
  thread_local std::vector<int> hits;
  // The later chunk holds the later lines: the first chunk from the end with
  // an eligible hit decides.
  for (auto chunk = compiled_->chunks.rbegin(); chunk != compiled_->chunks.rend(); ++chunk) {
    hits.clear();
    if ((*chunk)->lines == 0 || !(*chunk)->set.Match(path, &hits)) continue;
    std::ptrdiff_t last = -1;
    for (int hit : hits) {
      const std::size_t line = (*chunk)->first + static_cast<std::size_t>(hit);
      if (static_cast<std::ptrdiff_t>(line) > last && (is_dir || !(compiled_->flags[line] & 2))) {
        last = static_cast<std::ptrdiff_t>(line);
      }
    }
    if (last >= 0) return (compiled_->flags[last] & 1) ? GlobHit::Negated : GlobHit::Plain;
  }
  return GlobHit::None;
}

}  // namespace syntria
