// Helpers shared by the rule-engine tests: reading rule documents from JSON
// texts, building them in a fresh registration, picturing built rules as
// short texts, and finding nodes in real parses.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepared_rule.h"
#include "syntria-core/find.h"
#include "syntria-core/tree_sitter.h"

namespace syntria::testing {

inline json::Value json_of(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    ADD_FAILURE() << "bad JSON in test: " << text;
    return json::Value();
  }
  return std::move(*value);
}

// The rule document of a JSON text; a reading failure fails the test.
inline SerializableRule doc(std::string_view text) {
  auto rule = rule_from_json(json_of(text));
  if (!rule) {
    ADD_FAILURE() << "rule " << text << ": " << rule.error();
    return SerializableRule();
  }
  return std::move(*rule);
}

inline RuleMap rule_map(std::string_view text) {
  auto map = rule_map_from_json(json_of(text));
  if (!map) {
    ADD_FAILURE() << "map " << text << ": " << map.error();
    return RuleMap();
  }
  return std::move(*map);
}

inline RuleBuildEnv fresh_env(Language language) { return RuleBuildEnv{new_rule_registration(), language}; }

// build_rule of a JSON rule text in a fresh registration.
inline Expected<Rule, RuleBuildError> build(std::string_view text, Language language = Language::JavaScript) {
  return build_rule(doc(text), fresh_env(language));
}

inline std::string kind_name(std::uint16_t id, Language language) {
  if (id == kErrorKindId) return "ERROR";
  return ts_language_symbol_name(language_grammar(language), id);
}

inline std::string kind_set_picture(const std::optional<KindSet>& kinds, Language language) {
  if (!kinds) return "*";
  std::string out = "{";
  for (std::uint32_t id = 0; id < kinds->bit_len(); ++id) {
    if (!kinds->contains(static_cast<std::uint16_t>(id))) continue;
    if (out.size() > 1) out += ",";
    out += kind_name(static_cast<std::uint16_t>(id), language);
  }
  return out + "}";
}

// A short picture of a built rule: variant names with their payloads, e.g.
// "All{call_expression}[Pattern,Any{call_expression}[All{call_expression}[Kind(call_expression)]]]".
// Kind sets of All and Any are shown in braces ("*" for none).
inline std::string picture(const Rule& rule, Language language = Language::JavaScript) {
  static constexpr std::string_view kNames[] = {"Pattern", "Kind", "Regex", "NthChild", "Range",
                                                "Inside", "Has", "Precedes", "Follows", "All",
                                                "Any", "Not", "Matches"};
  std::string out(kNames[static_cast<std::size_t>(rule.tag())]);
  if (rule.tag() == RuleTag::Kind) return out + "(" + kind_name(rule.get<RuleTag::Kind>(), language) + ")";
  if (rule.tag() == RuleTag::Matches) return out + "(" + rule.get<RuleTag::Matches>().id + ")";
  if (const CompositeRule* composite = rule.composite()) {
    out += kind_set_picture(composite->kinds, language) + "[";
    for (std::size_t i = 0; i < composite->rules.size(); ++i) {
      if (i) out += ",";
      out += picture(composite->rules[i], language);
    }
    return out + "]";
  }
  if (const RelationalRule* relation = rule.relation()) {
    static constexpr std::string_view kStops[] = {"neighbor", "end", "rule"};
    out += "(" + picture(*relation->rule, language) + ";" +
           std::string(kStops[static_cast<std::size_t>(relation->stop_by.kind)]);
    if (relation->stop_by.rule) out += "=" + picture(*relation->stop_by.rule, language);
    if (relation->field) out += ";field";
    return out + ")";
  }
  if (rule.tag() == RuleTag::Not) return out + "(" + picture(*rule.get<RuleTag::Not>(), language) + ")";
  if (rule.tag() == RuleTag::NthChild) {
    const NthChildRule& nth = rule.get<RuleTag::NthChild>();
    out += "(" + std::to_string(nth.formula.step) + "n+" + std::to_string(nth.formula.offset);
    if (nth.of_rule) out += ";of=" + picture(*nth.of_rule, language);
    if (nth.reverse) out += ";reverse";
    return out + ")";
  }
  return out;
}

inline SyntaxTree parse_ok(std::string_view text, Language language = Language::JavaScript) {
  auto tree = parse_source(text, language);
  EXPECT_TRUE(tree.has_value());
  return std::move(*tree);
}

// The first node in pre-order whose text is `text` and whose kind name is
// `kind` (any kind when empty).
inline std::optional<SyntaxNode> find_node(const SyntaxTree& tree, std::string_view text,
                                           std::string_view kind = {}) {
  PreOrderWalk walk(tree.root_node());
  while (auto node = walk.next()) {
    if (!kind.empty() && node->kind_view() != kind) continue;
    if (node->text() == text) return node;
  }
  return std::nullopt;
}

// Runs `fn` on a new thread with a stack of `bytes` and waits for it: a
// recursion deeper than that stack allows crashes the test. Sanitized builds
// have frames several times larger than the shipped one;
// SYNTRIA_TEST_STACK_SCALE=N (2 to 16) gives them N times the stack.
inline void run_with_stack(std::size_t bytes, const std::function<void()>& fn) {
  if (const char* scale = std::getenv("SYNTRIA_TEST_STACK_SCALE")) {
    const long n = std::strtol(scale, nullptr, 10);
    if (n >= 2 && n <= 16) bytes *= static_cast<std::size_t>(n);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto* task = new std::function<void()>(fn);
  auto body = [](void* arg) -> void* {
    auto* f = static_cast<std::function<void()>*>(arg);
    (*f)();
    delete f;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, task), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace syntria::testing
