// Well-formed UTF-8 as one table of lead-byte rows: the range of the lead
// byte gives the length and the range the second byte must lie in, which is
// what excludes overlong forms, surrogates and values beyond U+10FFFF.
#include "base/utf8.h"

namespace syntria {
namespace {

// What a sequence whose lead byte lies in lead_low..lead_high must look like; lead_row finds a row
// by linear search.
struct LeadByteRow {
  unsigned char lead_low, lead_high;
  std::size_t length;
  unsigned char second_low, second_high;
  unsigned char payload_mask;  // the bits of the lead byte that are value
};

// Rows are disjoint and leave out 0x80..0xC1 and 0xF5..0xFF, so those leads start no sequence.
// Only the second byte's range differs between rows; later bytes need only be continuations.
constexpr LeadByteRow kLeadBytes[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF, 0x1F},
    {0xE0, 0xE0, 3, 0xA0, 0xBF, 0x0F},  // no overlong forms
    {0xE1, 0xEC, 3, 0x80, 0xBF, 0x0F},
    {0xED, 0xED, 3, 0x80, 0x9F, 0x0F},  // no surrogates
    {0xEE, 0xEF, 3, 0x80, 0xBF, 0x0F},
    {0xF0, 0xF0, 4, 0x90, 0xBF, 0x07},  // no overlong forms
    {0xF1, 0xF3, 4, 0x80, 0xBF, 0x07},
    {0xF4, 0xF4, 4, 0x80, 0x8F, 0x07},  // nothing beyond U+10FFFF
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Null when the byte is no multi-byte lead; decode_utf8 treats that as not well-formed.
const LeadByteRow* lead_row(unsigned char lead) {
  for (const LeadByteRow& row : kLeadBytes) {
    if (lead >= row.lead_low && lead <= row.lead_high) return &row;
  }
  return nullptr;
}

}  // namespace

// Decodes fully and drops the code point, so this length and decode_utf8 can never disagree.
std::size_t utf8_sequence_length(std::string_view text, std::size_t offset) {
  auto decoded = decode_utf8(text, offset);
  return decoded ? decoded->length : 0;
}

std::optional<Utf8Char> decode_utf8(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[offset + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Utf8Char{lead, 1};
  const LeadByteRow* row = lead_row(lead);
  // Cannot underflow, because offset < size was checked above. A sequence cut short by the end of
  // the text fails here, before any byte past the end is read.
  if (row == nullptr || text.size() - offset < row->length) return std::nullopt;
  // This range is what rejects overlong forms, surrogates and values above U+10FFFF:
  // "\xE0\x80\xAF" fails because 0x80 < 0xA0.
  if (byte(1) < row->second_low || byte(1) > row->second_high) return std::nullopt;
  // Six payload bits are shifted in per continuation byte. For E2 82 AC: 0xE2 & 0x0F = 2, then (2
  // << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
  char32_t code_point = lead & row->payload_mask;
  for (std::size_t k = 1; k < row->length; ++k) {
    if (!is_continuation(byte(k))) return std::nullopt;
    code_point = (code_point << 6) | (byte(k) & 0x3F);
  }
  return Utf8Char{code_point, row->length};
}

// Stops at the first offset where no well-formed sequence starts; the empty text is valid.
bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void append_utf8(char32_t c, std::string& out) {
  // The replacement happens before the length is chosen, so U+D800 and U+110000 are both written
  // as the three bytes of U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // After the check above c is at most 0x10FFFF, so c >> 18 is at most 4 and the lead byte at
    // most 0xF4.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(char32_t code_point) {
  std::string out;
  append_utf8(code_point, out);
  return out;
}

// Does no validation: every byte that is not 10xxxxxx counts, including 0xFF and other bytes that
// start no sequence.
std::size_t count_utf8_chars(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

}  // namespace syntria
