// Compact JSON writer with an explicit stack, and the shortest float form.
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace syntria::json {
namespace {

// Containers write nothing here; write_value emits their brackets and children.
void write_scalar(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Kind::Int: out += std::to_string(v.as_int()); break;
    case Kind::UInt: out += std::to_string(v.as_uint()); break;
    case Kind::Float:
      // format_float would give "NaN" or "inf", which are not JSON, so non-finite values are
      // written as null instead.
      if (std::isfinite(v.as_float())) {
        out += format_float(v.as_float());
      } else {
        out += "null";
      }
      break;
    case Kind::String: write_string(v.as_string(), out); break;
    case Kind::Array:
    case Kind::Object: break;
  }
}

// One open container on the writer's stack and the index of its next child.
struct Frame {
  const Value* container;
  // Index of the next child to write; it equals the size once the container is ready to close.
  std::size_t next;
};

}  // namespace

void write_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Bytes that need no escape are appended in whole runs; this includes 0x7f and every byte of
  // multi-byte UTF-8.
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

// Each loop pass first writes current (a container opens and pushes a frame, a scalar is written
// whole), then advances the top frame: it closes the frame when it is done, or else writes a comma
// and key if needed and picks the next child. Depth lives in the vector, not the call stack.
void write_value(const Value& value, std::string& out) {
  std::vector<Frame> stack;
  const Value* current = &value;
  for (;;) {
    if (current != nullptr) {
      if (current->is_array()) {
        out += '[';
        stack.push_back({current, 0});
      } else if (current->is_object()) {
        out += '{';
        stack.push_back({current, 0});
      } else {
        write_scalar(*current, out);
      }
      current = nullptr;
    }
    if (stack.empty()) return;
    Frame& top = stack.back();
    const bool is_array = top.container->is_array();
    const std::size_t size =
        is_array ? top.container->as_array().size() : top.container->as_object().size();
    if (top.next == size) {
      out += is_array ? ']' : '}';
      stack.pop_back();
      continue;
    }
    // A comma goes before every child but the first.
    if (top.next > 0) out += ',';
    if (is_array) {
      current = &top.container->as_array()[top.next];
    } else {
      const Member& m = top.container->as_object()[top.next];
      write_string(m.first, out);
      out += ':';
      current = &m.second;
    }
    // Incremented now because the next pass may push a frame and invalidate the top reference.
    ++top.next;
  }
}

std::string to_string(const Value& value) {
  std::string out;
  write_value(value, out);
  return out;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits and decimal exponent, then laid out.
  char buf[40];
  // With no precision given, to_chars gives the shortest digits that read back to d. For
  // 123456.789 this is "1.23456789e+05": digits "123456789", exp10 5, kk 6, k -3, which takes the
  // second branch and writes "123456.789".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // atoi handles the sign and the leading zero in forms such as "+05" or "-03".
  const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - length;  // |d| = digits * 10^k
  // For 100.0 the text is "1e+02": digits "1", kk 3, k 2, giving "1" + "00" + ".0". At 1e16 kk is
  // 17, so the exponent branch writes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace syntria::json
