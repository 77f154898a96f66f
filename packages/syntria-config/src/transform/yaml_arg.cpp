// Typed reading of call-text argument values from libyaml's event stream.
#include "transform/yaml_arg.h"

#include <yaml.h>

#include <cstddef>
#include <limits>
#include <optional>

#include "json/de.h"
#include "transform/texts.h"

namespace syntria::yaml_arg {
namespace {

namespace texts = transform_text;

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

// How deeply collections may nest in one argument value. Arguments need at
// most two levels (a list of names); the rest only bounds the work.
constexpr std::size_t kMaxNesting = 64;

// One scalar with what the types below depend on.
struct Scalar {
  std::string value;
  std::string tag;
  bool plain = false;
};

// The document's root node. For a sequence only the elements' own shape is
// kept: a nested collection is recorded as a non-scalar element.
struct Element {
  bool is_scalar = false;
  Scalar scalar;
};
struct Node {
  enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  Scalar scalar;
  std::vector<Element> elements;
};

// libyaml's parser over one text, with its events released on every path.
class EventParser {
 public:
  explicit EventParser(std::string_view text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (ok_) {
      // libyaml refuses a null input even when it is empty.
      const char* data = text.empty() ? "" : text.data();
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(data), text.size());
      yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
  }
  ~EventParser() {
    release();
    if (ok_) yaml_parser_delete(&parser_);
  }
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  // Reads the next event; its error text when the text is no valid YAML.
  Expected<const yaml_event_t*> next() {
    release();
    if (!ok_) return unexpected(std::string("out of memory"));
    if (!yaml_parser_parse(&parser_, &event_)) {
      std::string problem = parser_.problem ? parser_.problem : "invalid YAML";
      if (parser_.context) problem = std::string(parser_.context) + ": " + problem;
      return unexpected(std::move(problem));
    }
    has_event_ = true;
    return &event_;
  }

 private:
  void release() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool has_event_ = false;
};

Scalar scalar_of(const yaml_event_t& e) {
  Scalar s;
  s.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  if (e.data.scalar.tag) s.tag = reinterpret_cast<const char*>(e.data.scalar.tag);
  s.plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
  return s;
}

Unexpected<std::string> fail(std::string_view text) { return unexpected(std::string(text)); }

// Reads the rest of a collection whose start event was just read; records
// the elements of a top-level sequence in `node`.
Expected<void> read_collection(EventParser& parser, Node* node) {
  std::size_t depth = 1;
  while (depth > 0) {
    auto event = parser.next();
    if (!event) return unexpected(std::move(event).error());
    switch ((*event)->type) {
      case YAML_SCALAR_EVENT:
        if (depth == 1 && node) node->elements.push_back({true, scalar_of(**event)});
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (depth == 1 && node) node->elements.push_back({false, {}});
        // libyaml's scanner spends time in proportion to the open levels on
        // every token, so a value nested far deeper than any argument needs
        // is refused before it can cost quadratic time.
        if (++depth > kMaxNesting) return fail(texts::kYamlTooDeep);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth;
        break;
      case YAML_ALIAS_EVENT:
        return fail(texts::kYamlAlias);
      default:
        return fail("unexpected YAML event");
    }
  }
  return {};
}

// Reads `text` as exactly one YAML document.
Expected<Node> read_document(std::string_view text) {
  EventParser parser(text);
  auto expect_next = [&]() { return parser.next(); };
  auto event = expect_next();  // stream start
  if (!event) return unexpected(std::move(event).error());
  event = expect_next();
  if (!event) return unexpected(std::move(event).error());
  if ((*event)->type != YAML_DOCUMENT_START_EVENT) return fail(texts::kYamlEmpty);

  event = expect_next();
  if (!event) return unexpected(std::move(event).error());
  Node node;
  switch ((*event)->type) {
    case YAML_SCALAR_EVENT:
      node.scalar = scalar_of(**event);
      break;
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT: {
      bool sequence = (*event)->type == YAML_SEQUENCE_START_EVENT;
      node.kind = sequence ? Node::Kind::Sequence : Node::Kind::Mapping;
      if (auto rest = read_collection(parser, sequence ? &node : nullptr); !rest)
        return unexpected(std::move(rest).error());
      break;
    }
    case YAML_ALIAS_EVENT:
      return fail(texts::kYamlAlias);
    default:
      return fail("unexpected YAML event");
  }

  event = expect_next();  // document end
  if (!event) return unexpected(std::move(event).error());
  event = expect_next();
  if (!event) return unexpected(std::move(event).error());
  if ((*event)->type != YAML_STREAM_END_EVENT) return fail(texts::kYamlMoreDocuments);
  return node;
}

std::string invalid_type_of(const Node& node, std::string_view expected) {
  std::string found = node.kind == Node::Kind::Sequence ? std::string(json::kSequenceDescription)
                      : node.kind == Node::Kind::Mapping ? std::string(json::kMapDescription)
                                                         : json::describe_string(node.scalar.value);
  return json::invalid_type_described(found, expected);
}

// The digits of an integer literal in `base` (no sign, no prefix), with
// `negative` applied; none when a digit is out of place or the value leaves
// the i32 range.
std::optional<std::int32_t> int_digits(std::string_view digits, int base, bool negative) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return std::nullopt;
    value = value * base + d;
    if (value > kLimit) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The integer literal forms, by prefix.
struct IntForm {
  std::string_view prefix;
  int base;
};
constexpr IntForm kIntForms[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};

std::optional<std::int32_t> parse_int_literal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  for (const IntForm& form : kIntForms)
    if (s.starts_with(form.prefix)) return int_digits(s.substr(form.prefix.size()), form.base, negative);
  if (s.size() > 1 && s[0] == '0') return std::nullopt;  // a leading zero
  return int_digits(s, 10, negative);
}

// The name of a case or separator written by `s`, or none.
template <class Enum, std::size_t N>
std::optional<Enum> named(const Scalar& s, const std::string_view (&names)[N]) {
  std::string_view name = s.value;
  if (!s.tag.empty() && s.tag != kStrTag) {
    // A tag names the value only when nothing follows it: an empty plain
    // scalar. A quoted value after the tag, even an empty one, is a value.
    if (s.tag.size() < 2 || s.tag[0] != '!' || !s.plain || !s.value.empty()) return std::nullopt;
    name = std::string_view(s.tag).substr(1);
  }
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<Enum>(i);
  return std::nullopt;
}

template <class Enum, std::size_t N>
Expected<Enum> read_named(const Node& node, const std::string_view (&names)[N], std::string_view expected) {
  if (node.kind != Node::Kind::Scalar) return unexpected(invalid_type_of(node, expected));
  auto value = named<Enum>(node.scalar, names);
  if (!value) return unexpected(json::unknown_variant(node.scalar.value.empty() ? node.scalar.tag : node.scalar.value,
                                                      std::span<const std::string_view>(names)));
  return *value;
}

// The elements of a list argument, each read by `element`.
template <class T, class ElementReader>
Expected<std::vector<T>> read_list(std::string_view text, ElementReader element) {
  auto node = read_document(text);
  if (!node) return unexpected(std::move(node).error());
  if (node->kind == Node::Kind::Scalar && node->scalar.plain && node->scalar.value.empty())
    return std::vector<T>{};
  if (node->kind != Node::Kind::Sequence) return unexpected(invalid_type_of(*node, texts::kYamlExpectSequence));
  std::vector<T> out;
  for (const Element& e : node->elements) {
    Node single;
    if (!e.is_scalar) single.kind = Node::Kind::Sequence;
    single.scalar = e.scalar;
    auto value = element(single);
    if (!value) return unexpected(std::move(value).error());
    out.push_back(std::move(*value));
  }
  return out;
}

Expected<std::string> text_of(const Node& node) {
  if (node.kind != Node::Kind::Scalar) return unexpected(invalid_type_of(node, texts::kYamlExpectText));
  return node.scalar.value;
}

Expected<Separator> separator_of(const Node& node) {
  return read_named<Separator>(node, kSeparatorNames, texts::kYamlExpectSeparator);
}

}  // namespace

Expected<std::int32_t> read_i32(std::string_view text) {
  auto node = read_document(text);
  if (!node) return unexpected(std::move(node).error());
  const Scalar& s = node->scalar;
  bool integer_style = node->kind == Node::Kind::Scalar &&
                       ((s.plain && s.tag.empty()) || s.tag == kIntTag);
  if (!integer_style) return unexpected(invalid_type_of(*node, texts::kYamlExpectI32));
  auto value = parse_int_literal(s.value);
  if (!value) return unexpected(json::invalid_value_described(json::describe_string(s.value), texts::kYamlExpectI32));
  return *value;
}

Expected<std::string> read_text(std::string_view text) {
  auto node = read_document(text);
  if (!node) return unexpected(std::move(node).error());
  return text_of(*node);
}

Expected<StringCase> read_string_case(std::string_view text) {
  auto node = read_document(text);
  if (!node) return unexpected(std::move(node).error());
  return read_named<StringCase>(*node, kStringCaseNames, texts::kYamlExpectStringCase);
}

Expected<std::vector<Separator>> read_separators(std::string_view text) {
  return read_list<Separator>(text, separator_of);
}

Expected<std::vector<std::string>> read_texts(std::string_view text) {
  return read_list<std::string>(text, text_of);
}

}  // namespace syntria::yaml_arg
