// Helpers shared by the pattern engine's tests: compiling patterns and
// picking nodes out of real parses.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "syntria-core/find.h"
#include "syntria-core/matcher/pattern.h"
#include "syntria-core/meta_var.h"
#include "syntria-core/tree_sitter.h"

namespace syntria::testing {

// Preprocesses and compiles `text`; a failure fails the test with its text.
inline Pattern compile_ok(Language lang, std::string_view text,
                          Strictness strictness = Strictness::Smart,
                          std::optional<std::string_view> selector = std::nullopt) {
  const PreprocessedPattern pre = preprocess_pattern(lang, text);
  auto compiled = compile_pattern(PatternSource{pre.view(), selector}, lang);
  if (!compiled) {
    ADD_FAILURE() << "pattern " << text << ": " << pattern_error_string(compiled.error());
    Pattern empty;
    empty.elements.emplace_back();
    return empty;
  }
  compiled->strictness = strictness;
  return std::move(*compiled);
}

inline SyntaxTree parse_ok(Language lang, std::string_view text) {
  auto tree = parse_source(text, lang);
  EXPECT_TRUE(tree.has_value());
  return std::move(*tree);
}

// The first node in pre-order whose text is `text` and, when given, whose
// kind id is `kind`; named nodes only unless `named` is false.
inline std::optional<SyntaxNode> node_with_text(const SyntaxTree& tree, std::string_view text,
                                                std::optional<std::uint16_t> kind = std::nullopt,
                                                bool named = true) {
  PreOrderWalk walk(tree.root_node());
  while (auto node = walk.next()) {
    if (named && !node->is_named()) continue;
    if (kind && node->kind_id() != *kind) continue;
    if (node->text() == text) return node;
  }
  return std::nullopt;
}

// Runs `fn` on a new thread with a 512 KiB stack and waits for it: deep
// recursion inside `fn` would overflow that stack and crash the test.
inline void run_on_small_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace syntria::testing
