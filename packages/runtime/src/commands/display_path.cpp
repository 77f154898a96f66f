// The path of a walked file relative to the workspace root, as records show
// it.
#include <string>
#include <string_view>
#include <vector>

#include "runtime/commands/match_record.h"

namespace syntria::runtime {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The components of a "/"-separated path: "/" for a leading separator,
// then the names; empty components and "." components other than a leading
// one carry no meaning and are dropped.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back("/");
    at = 1;
  }
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(at, end - at);
    if (!name.empty() && (name != "." || (out.empty() && at == 0))) out.push_back(name);
    at = end + 1;
  }
  return out;
}

// The bytes of the longest start of a well-formed UTF-8 sequence at
// text[at], at least 1: what one U+FFFD replaces when the sequence there is
// not complete (or 0 when a whole well-formed sequence starts there).
std::size_t ill_formed_length(std::string_view text, std::size_t at, bool& complete) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  complete = false;
  if (lead < 0x80) {
    complete = true;
    return 1;
  }
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (at + length >= text.size()) return length;
    unsigned char next = byte(at + length);
    if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF)) return length;
    ++length;
  }
  complete = true;
  return length;
}

void append_lossy(std::string_view text, std::string& out) {
  for (std::size_t at = 0; at < text.size();) {
    bool complete = false;
    std::size_t length = ill_formed_length(text, at, complete);
    if (complete) {
      out.append(text.substr(at, length));
    } else {
      out.append(kReplacement);
    }
    at += length;
  }
}

}  // namespace

std::string display_path(std::string_view path, std::string_view root) {
  std::vector<std::string_view> names = path_components(path);
  std::vector<std::string_view> prefix = path_components(root);
  std::size_t skip = 0;
  if (prefix.size() <= names.size() && std::equal(prefix.begin(), prefix.end(), names.begin())) {
    skip = prefix.size();
  }
  std::string out;
  if (skip == 0) {
    append_lossy(path, out);
    return out;
  }
  for (std::size_t i = skip; i < names.size(); ++i) {
    if (i > skip) out += '/';
    append_lossy(names[i], out);
  }
  return out;
}

}  // namespace syntria::runtime
