/*
 * Compiles pattern text into a flat Pattern. It parses the text in the given language and then
 * picks the node to match: either the first node of the selector's kind in pre-order, or the end
 * of the chain of only-children below the root. That node is then flattened breadth-first into
 * meta-variable, leaf and inner elements. Failures return a PatternError that carries its kind,
 * the pattern text and the selector, and pattern_error_text renders it from kErrorRows.
 */
#include "syntria-core/matcher/pattern.h"

#include <array>
#include <deque>
#include <utility>

#include "syntria-core/find.h"

namespace syntria {
namespace {

// The messages of PatternError, by kind; each "{}" takes the carried texts
// in the order of the `args` column.
struct ErrorRow {
  PatternError::Kind kind;
  std::string_view format;
  bool selector_first;  // SelectorNotFound shows the selector, then the text
};

// Looked up by kind in pattern_error_text. Every format here has at most two "{}", so the
// two-entry argument array is never overrun.
constexpr std::array<ErrorRow, 5> kErrorRows = {{
    {PatternError::Kind::ParseFailed, "Fails to parse the pattern query: `{}`", false},
    {PatternError::Kind::NoRoot, "No AST root is detected. Please check the pattern source `{}`.",
     false},
    {PatternError::Kind::MultipleRoots,
     "Multiple AST nodes are detected. Please check the pattern source `{}`.", false},
    {PatternError::Kind::InvalidKind, "Kind `{}` is invalid.", true},
    {PatternError::Kind::SelectorNotFound,
     "Fails to create Contextual pattern: selector `{}` matches no node in the context `{}`.",
     true},
}};

PatternError make_error(PatternError::Kind kind, std::string_view text,
                        std::string_view selector = {}) {
  // Kinds that do not show a selector leave it empty.
  return PatternError{kind, std::string(text), std::string(selector)};
}

// The first node of kind `kind` in pre-order from `root`, itself included.
std::optional<SyntaxNode> first_of_kind(const SyntaxNode& root, std::uint16_t kind) {
  // Pre-order visits the root first, so a root of the wanted kind is returned before any of its
  // descendants.
  PreOrderWalk walk(root);
  while (auto node = walk.next()) {
    if (node->kind_id() == kind) return node;
  }
  return std::nullopt;
}

// root_kind is set only on the selector path. Every compiled pattern starts with Smart strictness.
Pattern finish(const SyntaxNode& node, char32_t substitute, std::optional<std::uint16_t> root_kind) {
  Pattern pattern;
  pattern_element_from_node(node, substitute, pattern.elements);
  pattern.root_kind = root_kind;
  pattern.strictness = Strictness::Smart;
  return pattern;
}

}  // namespace

void display_str_field(std::string_view text, std::string& out) { out.append(text); }

void pattern_error_text(const PatternError& error, std::string& out) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.kind != error.kind) continue;
    std::array<std::string_view, 2> args = {error.text, error.selector};
    // Suppose SelectorNotFound has text "a+b" and selector "x". The swap gives ["x", "a+b"], so
    // the message reads "selector `x` ... context `a+b`".
    if (row.selector_first) std::swap(args[0], args[1]);
    std::size_t next_arg = 0;
    std::string_view rest = row.format;
    for (std::size_t at = rest.find("{}"); at != std::string_view::npos; at = rest.find("{}")) {
      out.append(rest.substr(0, at));
      display_str_field(args[next_arg++], out);
      // The scan continues only in the format's remainder. A "{}" inside an inserted text
      // therefore goes to out and is never expanded.
      rest.remove_prefix(at + 2);
    }
    out.append(rest);
    // Only the first row of the error's kind is used. A kind with no row appends nothing.
    return;
  }
}

std::string pattern_error_string(const PatternError& error) {
  std::string out;
  pattern_error_text(error, out);
  return out;
}

bool has_single_child(const SyntaxNode& node) {
  const std::uint32_t count = node.child_count();
  if (count == 1) return true;
  if (count != 2) return false;
  std::optional<SyntaxNode> second = node.child(1);
  // Two children still count as one when the second is missing or has an empty kind name.
  return second && (second->is_missing() || second->kind_view().empty());
}

// Breadth-first conversion into the flat element list: when an Inner element
// is converted, slots for all its kept children are appended at once, so the
// children of every element are contiguous. No recursion, whatever the depth.
void pattern_element_from_node(const SyntaxNode& node, char32_t substitute,
                               std::vector<PatternElement>& out) {
  // Each queued node is paired with the index of the slot already reserved for it in `out`.
  std::deque<std::pair<std::size_t, SyntaxNode>> pending;
  pending.emplace_back(out.size(), node);
  out.emplace_back();
  while (!pending.empty()) {
    auto [slot, current] = pending.front();
    pending.pop_front();
    const std::string_view text = current.text();
    // The meta-variable test runs first, so such a node becomes a MetaVar even if it has children,
    // and those children are never queued.
    if (auto spec = meta_var_name_of(text, substitute)) {
      out[slot].kind = PatternElement::Kind::MetaVar;
      out[slot].spec = std::move(*spec);
      continue;
    }
    if (current.child_count() == 0) {
      PatternElement& leaf = out[slot];
      leaf.kind = PatternElement::Kind::Leaf;
      leaf.is_named = current.is_named();
      leaf.kind_id = current.kind_id();
      leaf.text = std::string(text);
      continue;
    }
    const std::size_t first = out.size();
    ChildrenIter children = current.children();
    while (auto child = children.next()) {
      // Missing children get no slot, so child_count counts only the kept ones.
      if (child->is_missing()) continue;
      pending.emplace_back(out.size(), *child);
      out.emplace_back();
    }
    // The reference is taken only after appending, because emplace_back may have reallocated
    // `out`.
    PatternElement& inner = out[slot];
    inner.kind = PatternElement::Kind::Inner;
    inner.kind_id = current.kind_id();
    inner.first_child = static_cast<std::uint32_t>(first);
    // For example, if out held 5 elements and 3 children were appended, then first_child is 5 and
    // child_count is 3.
    inner.child_count = static_cast<std::uint32_t>(out.size() - first);
  }
}

Expected<Pattern, PatternError> compile_pattern(const PatternSource& source, Language language) {
  auto tree = parse_source(source.text, language);
  if (!tree) {
    return unexpected(make_error(PatternError::Kind::ParseFailed, parse_error_string(tree.error())));
  }
  const char32_t substitute = language_meta_scalar(language);
  const SyntaxNode root = tree->root_node();

  if (source.selector) {
    const std::uint16_t kind = kind_id_for_name(*source.selector, language);
    // A kind id of 0 means the name is unknown.
    if (kind == 0) {
      // The text is left empty, so the message shows only the selector.
      return unexpected(make_error(PatternError::Kind::InvalidKind, {}, *source.selector));
    }
    std::optional<SyntaxNode> selected = first_of_kind(root, kind);
    if (!selected) {
      return unexpected(
          make_error(PatternError::Kind::SelectorNotFound, source.text, *source.selector));
    }
    return finish(*selected, substitute, selected->kind_id());
  }

  // A root with no children yields NoRoot. A root with several real children yields MultipleRoots.
  if (root.child_count() == 0) {
    return unexpected(make_error(PatternError::Kind::NoRoot, source.text));
  }
  if (!has_single_child(root)) {
    return unexpected(make_error(PatternError::Kind::MultipleRoots, source.text));
  }
  SyntaxNode current = root;
  while (has_single_child(current)) current = *current.child(0);
  return finish(current, substitute, std::nullopt);
}

}  // namespace syntria
