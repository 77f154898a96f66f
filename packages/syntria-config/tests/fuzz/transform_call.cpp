// The transform call-text parser on arbitrary text. Beyond not crashing, a
// call that parses is written back as a plain call text (each text value in
// single quotes, integers in decimal, names bare, lists in brackets) and
// must parse again to an equal record; records holding texts that such a
// call cannot carry (a quote, a bracket in a list element, a control
// character) are left out of this check.
#include <string>
#include <variant>

#include "fuzz_check.h"
#include "syntria-config/transform/mod.h"
#include "syntria-config/transform/parse.h"

namespace {

using namespace syntria;

bool quotable(std::string_view text) {
  for (char c : text) {
    if (c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Appends ", key='value'"; false when the value cannot be written so.
bool add_text(std::string& out, std::string_view key, std::string_view value) {
  if (!quotable(value)) return false;
  out += ", ";
  out += key;
  out += "='";
  out += value;
  out += "'";
  return true;
}

struct CallWriter {
  std::string& out;

  bool operator()(const SubstringParams& p) {
    out = "substring(" + out + ",";
    if (p.start_char) out += " startChar=" + std::to_string(*p.start_char) + ",";
    if (p.end_char) out += " endChar=" + std::to_string(*p.end_char);
    return true;
  }
  bool operator()(const ReplaceParams& p) {
    out = "replace(" + out;
    return add_text(out, "replace", p.replace) && add_text(out, "by", p.by);
  }
  bool operator()(const ConvertParams& p) {
    out = "convert(" + out + ", toCase=" + std::string(kStringCaseNames[static_cast<int>(p.to_case)]);
    if (p.separated_by) {
      out += ", separatedBy=[";
      for (std::size_t i = 0; i < p.separated_by->size(); ++i) {
        out += (i ? ", " : "") + std::string(kSeparatorNames[static_cast<int>((*p.separated_by)[i])]);
      }
      out += "]";
    }
    return true;
  }
  bool operator()(const RewriteParams& p) {
    out = "rewrite(" + out + ", rewriters=[";
    for (std::size_t i = 0; i < p.rewriters.size(); ++i) {
      const std::string& id = p.rewriters[i];
      if (!quotable(id) || id.find(']') != std::string::npos) return false;
      out += (i ? ", '" : "'") + id + "'";
    }
    out += "]";
    return !p.join_by || add_text(out, "joinBy", *p.join_by);
  }
};

// The call text of `record`, or none when a value cannot be written plainly.
std::optional<std::string> write_call(const TransformRecord& record) {
  if (!quotable(record.source) || record.source.find(',') != std::string::npos) return std::nullopt;
  std::string out = record.source;
  if (!std::visit(CallWriter{out}, record.kind)) return std::nullopt;
  out += ")";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = parse_transform_call(fuzz::input_text(data, size));
  if (!record) return 0;
  const std::optional<std::string> call = write_call(*record);
  if (!call) return 0;
  auto again = parse_transform_call(*call);
  fuzz::check(again.has_value(), "a written call parses again",
              again ? *call : *call + ": " + again.error().detail);
  fuzz::check(*again == *record, "a written call parses to an equal record", *call);
  return 0;
}
