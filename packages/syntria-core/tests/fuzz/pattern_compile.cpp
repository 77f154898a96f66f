// The pattern compiler over a few languages. Input: one byte choosing the
// language, one byte choosing the form (bit 0 set: contextual), then the
// pattern text; a contextual pattern's text is the selector, a line feed,
// and the context. Beyond not crashing:
//  - a compiled pattern's flat element tree is well formed: every element
//    is reached exactly once from the root;
//  - the pattern matches the code it was compiled from, at every strictness:
//    a plain pattern the node where the single-child descent stops, a
//    contextual one some node of the context. Left out of this check are
//    texts whose tree holds a MISSING node (the pattern leaves such nodes
//    out while the code keeps them, and the strict levels rightly see the
//    code's MISSING token as unmatched) and patterns with an ellipsis (an
//    ellipsis stops at the first code node the next element matches, and
//    in the code the ellipsis stands as a node such an element may match),
//    and patterns that write one name in two forms ($$B and $B: the two
//    must capture equal code, and in the code they are different texts),
//    and patterns whose one name stands in the code for nodes that are not
//    structurally equal (an error-recovered tree may read the same text as
//    a `type` in one place and an ERROR in another, and captures of one
//    name must be equal; a `type` and a bare identifier of the same text
//    are equal and stay in the check);
//  - a failure's message starts with one of the five message texts.
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "syntria-core/find.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/match_tree/match_node.h"
#include "syntria-core/matcher/pattern.h"
#include "syntria-core/meta_var.h"
#include "syntria-core/tree_sitter.h"

namespace {

using namespace syntria;

constexpr std::array<Language, 8> kLanguages = {
    Language::JavaScript, Language::TypeScript, Language::Python, Language::Rust,
    Language::Cpp,        Language::Go,         Language::Java,   Language::Ruby};

constexpr std::array<std::string_view, 5> kMessageStarts = {
    "Fails to parse the pattern query: `", "No AST root is detected. Please check the pattern source `",
    "Multiple AST nodes are detected. Please check the pattern source `", "Kind `",
    "Fails to create Contextual pattern: selector `"};

constexpr std::array<Strictness, 6> kStrictnesses = {Strictness::Cst,     Strictness::Smart,
                                                     Strictness::Ast,     Strictness::Relaxed,
                                                     Strictness::Signature, Strictness::Template};

void check_element_tree(const Pattern& pattern) {
  fuzz::check(!pattern.elements.empty(), "a pattern has a root element");
  std::vector<bool> reached(pattern.elements.size(), false);
  std::vector<std::size_t> stack = {0};
  while (!stack.empty()) {
    const std::size_t index = stack.back();
    stack.pop_back();
    fuzz::check(!reached[index], "each element is reached once");
    reached[index] = true;
    const PatternElement& element = pattern.elements[index];
    if (element.kind != PatternElement::Kind::Inner) continue;
    fuzz::check(element.first_child > index &&
                    element.first_child + std::size_t{element.child_count} <= pattern.elements.size(),
                "children lie after their parent, inside the element list");
    for (std::uint32_t i = 0; i < element.child_count; ++i) stack.push_back(element.first_child + i);
  }
  for (bool r : reached) fuzz::check(r, "every element belongs to the tree");
}

// The node a plain pattern is compiled from: the descent from the root while
// a node has a single child.
SyntaxNode descent_end(SyntaxNode node) {
  while (has_single_child(node)) node = *node.child(0);
  return node;
}

bool has_ellipsis(const Pattern& pattern) {
  for (const PatternElement& element : pattern.elements) {
    if (element.kind == PatternElement::Kind::MetaVar && element.spec.is_ellipsis_kind()) return true;
  }
  return false;
}

bool has_name_in_two_forms(const Pattern& pattern) {
  std::map<std::string, const MetaVarSpec*> seen;
  for (const PatternElement& element : pattern.elements) {
    if (element.kind != PatternElement::Kind::MetaVar || element.spec.name.empty()) continue;
    auto [it, added] = seen.emplace(element.spec.name, &element.spec);
    if (!added && !(*it->second == element.spec)) return true;
  }
  return false;
}

// Structural equality of two captures, read plainly: by text when either
// node has no named children, else the same kind, the same number of
// children and the children equal pair by pair.
bool captures_equal(SyntaxNode a, SyntaxNode b) {
  std::vector<std::pair<SyntaxNode, SyntaxNode>> pending = {{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x == y) continue;
    if (x.named_child_count() == 0 || y.named_child_count() == 0) {
      if (x.text() != y.text()) return false;
      continue;
    }
    if (x.kind_id() != y.kind_id() || x.child_count() != y.child_count()) return false;
    for (std::uint32_t i = 0; i < x.child_count(); ++i) pending.emplace_back(*x.child(i), *y.child(i));
  }
  return true;
}

// Whether some meta-variable name of the code stands for two nodes that are
// not equal captures, each place compared with the one before it as the
// matcher meets them: at each place, the outermost node whose whole text is
// a capture (the node the compiler makes the meta-variable) counts.
bool has_name_on_unequal_nodes(const SyntaxTree& tree, Language language) {
  const char32_t substitute = language_meta_scalar(language);
  std::map<std::string, SyntaxNode> last;
  PreOrderWalk walk(tree.root_node());
  while (auto node = walk.next()) {
    auto spec = meta_var_name_of(node->text(), substitute);
    if (!spec || spec->name.empty()) continue;
    auto parent = node->parent();
    if (parent && parent->start_byte() == node->start_byte() && parent->end_byte() == node->end_byte()) continue;
    auto [it, added] = last.emplace(spec->name, *node);
    if (!added) {
      if (!captures_equal(it->second, *node)) return true;
      it->second = *node;
    }
  }
  return false;
}

bool has_missing_node(const SyntaxTree& tree) {
  PreOrderWalk walk(tree.root_node());
  while (auto node = walk.next()) {
    if (node->is_missing()) return true;
  }
  return false;
}

void check_self_match(Pattern pattern, const SyntaxTree& tree, bool contextual) {
  for (Strictness strictness : kStrictnesses) {
    pattern.strictness = strictness;
    bool matched = false;
    if (contextual) {
      FindAllIter iter = find_all_by_pattern(tree.root_node(), pattern);
      matched = next_pattern_match_id(iter).has_value();
    } else {
      matched = match_pattern_at(pattern, descent_end(tree.root_node())).has_value();
    }
    fuzz::check(matched, "a pattern matches the code it was compiled from",
                strictness_name(strictness));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Language language = kLanguages[data[0] % kLanguages.size()];
  const bool contextual = (data[1] & 1) != 0;
  std::string_view text = fuzz::input_text(data + 2, size - 2);
  std::optional<std::string_view> selector;
  if (contextual) {
    const std::size_t end = text.find('\n');
    selector = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }

  const PreprocessedPattern preprocessed = preprocess_pattern(language, text);
  auto pattern = compile_pattern(PatternSource{preprocessed.view(), selector}, language);
  if (!pattern) {
    const std::string message = pattern_error_string(pattern.error());
    bool known = false;
    for (std::string_view start : kMessageStarts) known = known || message.starts_with(start);
    fuzz::check(known, "a failure has one of the five messages", message);
    return 0;
  }
  check_element_tree(*pattern);
  auto tree = parse_source(preprocessed.view(), language);
  fuzz::check(tree.has_value(), "the text of a compiled pattern parses as code");
  if (!has_ellipsis(*pattern) && !has_name_in_two_forms(*pattern) && !has_missing_node(*tree) &&
      !has_name_on_unequal_nodes(*tree, language)) {
    check_self_match(std::move(*pattern), *tree, contextual);
  }
  return 0;
}
