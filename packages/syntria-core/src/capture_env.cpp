/*
 * Provides a handle that lets a match read a capture env it borrows and copy that env only on the
 * first write, along with the functions that turn a capture into text. A handle is either owning,
 * borrowing or empty, and reads through an empty handle see one shared empty env. Capture text
 * comes from a single capture's node, from a transformed value, or from the source span running
 * from a list's first node to its last. The name kSecondaryLabel selects the env's secondary list
 * in place of a list capture. replacement_text_for stores a transform's output under a name and
 * reindents it when it spans lines.
 */
#include "syntria-core/capture_env.h"

#include <utility>

#include "syntria-core/replacer/indent.h"

namespace syntria {
namespace {

const CaptureEnv& empty_env() {
  static const CaptureEnv kEmpty;
  return kEmpty;
}

// The node `source` refers to: the single capture of a Capture, the first
// node of a non-empty list of an EllipsisCapture.
std::optional<SyntaxNode> source_node(const CaptureEnv& env, const MetaVarSpec& source) {
  if (source.kind == MetaVarSpec::Kind::Capture) {
    auto it = env.single_captures.find(std::string_view(source.name));
    if (it != env.single_captures.end()) return it->second;
  } else if (source.kind == MetaVarSpec::Kind::EllipsisCapture) {
    // For kSecondaryLabel the answer is whatever the secondary list's front gives, which may be
    // empty.
    if (source.name == kSecondaryLabel) return env.secondary.front();
    auto it = env.list_captures.find(std::string_view(source.name));
    if (it != env.list_captures.end() && !it->second.empty()) return it->second.front();
  }
  return std::nullopt;
}

// The first and last node of the non-empty list under `name`.
std::optional<std::pair<SyntaxNode, SyntaxNode>> list_ends(const CaptureEnv& env, std::string_view name) {
  // The secondary list is read through its front and back rather than through the list map; an
  // empty secondary list gives no ends.
  if (name == kSecondaryLabel) {
    std::optional<SyntaxNode> first = env.secondary.front();
    if (!first) return std::nullopt;
    return std::pair{*first, *env.secondary.back()};
  }
  auto list = env.list_captures.find(name);
  if (list == env.list_captures.end() || list->second.empty()) return std::nullopt;
  return std::pair{list->second.front(), list->second.back()};
}

}  // namespace

const CaptureEnv& CaptureEnvHandle::read() const {
  if (owned_) return *owned_;
  if (borrowed_) return *borrowed_;
  return empty_env();
}

// The borrowed env is copied at most once and the borrow is then dropped, so writes through the
// result never reach the env that was borrowed.
CaptureEnv& CaptureEnvHandle::make_owned() {
  if (!owned_) {
    owned_ = borrowed_ ? std::make_unique<CaptureEnv>(*borrowed_) : std::make_unique<CaptureEnv>();
    borrowed_ = nullptr;
  }
  return *owned_;
}

// Moves out an owned env, or else copies what read() sees (the borrowed env or an empty one); in
// both cases the handle is left empty.
CaptureEnv CaptureEnvHandle::take() {
  CaptureEnv out = owned_ ? std::move(*owned_) : CaptureEnv(read());
  owned_.reset();
  borrowed_ = nullptr;
  return out;
}

// Drops any borrow and reuses the owned allocation when there is one, instead of allocating again.
void CaptureEnvHandle::replace(CaptureEnv&& env) {
  borrowed_ = nullptr;
  if (owned_) {
    *owned_ = std::move(env);
  } else {
    owned_ = std::make_unique<CaptureEnv>(std::move(env));
  }
}

void add_secondary_label(CaptureEnv& env, const SyntaxNode& node) { env.secondary.push_back(node); }

std::optional<std::string_view> captured_text(const CaptureEnv& env, const MetaVarSpec& var) {
  switch (var.kind) {
    // A node capture wins over a transformed value with the same name.
    case MetaVarSpec::Kind::Capture: {
      auto single = env.single_captures.find(std::string_view(var.name));
      if (single != env.single_captures.end()) return single->second.text();
      auto value = env.transformed_values.find(std::string_view(var.name));
      if (value != env.transformed_values.end()) return std::string_view(value->second);
      return std::nullopt;
    }
    case MetaVarSpec::Kind::EllipsisCapture: {
      // For a list whose first node starts at byte 10 and whose last node ends at byte 25, the
      // result is text[10, 25), which includes any text between the nodes. Both ends are clamped
      // to the text's size, and an end at or before the start gives an empty view rather than no
      // value.
      const std::optional<std::pair<SyntaxNode, SyntaxNode>> ends = list_ends(env, var.name);
      if (!ends) return std::nullopt;
      const auto& [first, last] = *ends;
      // The view points into the tree's text, so it lasts only as long as that tree.
      const std::string& text = first.tree().text();
      const std::size_t start = std::min<std::size_t>(first.start_byte(), text.size());
      const std::size_t end = std::min<std::size_t>(last.end_byte(), text.size());
      if (end <= start) return std::string_view();
      return std::string_view(text).substr(start, end - start);
    }
    case MetaVarSpec::Kind::Discard:
    case MetaVarSpec::Kind::Ellipsis:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<SyntaxNode> ellipsis_captures_of(const CaptureEnv& env, std::string_view name) {
  // The label's list whole: one that repeats nodes past what memory holds
  // (SharedNodeList::saturated) is read through its Reader instead.
  if (name == kSecondaryLabel) return env.secondary.to_vector();
  // Returns a copy; a name with no list capture gives an empty vector, the same result as a list
  // bound to no nodes.
  auto it = env.list_captures.find(name);
  if (it == env.list_captures.end()) return {};
  return it->second;
}

void replacement_text_for(CaptureEnv& env, const MetaVarSpec& source, std::string_view name,
                          std::string text) {
  // Text that contains a line break and has a source node is passed to reindent_text with the
  // indentation of the line where that node starts, targeting column 0. Single-line text, or text
  // whose source gives no node, is stored unchanged.
  std::optional<SyntaxNode> node = source_node(env, source);
  if (node && text.find('\n') != std::string::npos) {
    const std::size_t indent = line_indent_at(node->tree().text(), node->start_byte());
    text = reindent_text(IndentedText::multiline(std::move(text), indent), 0);
  }
  // An existing entry is overwritten in place; a new entry needs an owned copy of the name as its
  // key.
  auto it = env.transformed_values.find(name);
  if (it != env.transformed_values.end()) {
    it->second = std::move(text);
  } else {
    env.transformed_values.emplace(std::string(name), std::move(text));
  }
}

}  // namespace syntria
