// Rule documents for the benchmarks that match in process: a JSON text
// read and built into a prepared JavaScript rule, or the program ends with a
// message on standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/reader.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-core/node_store.h"

namespace syntria::bench {

// The value of a JSON text; a failure ends the program.
inline json::Value json_or_exit(const std::string& text) {
  auto value = json::parse(text);
  if (!value) {
    std::fprintf(stderr, "bad JSON: %s\n", text.c_str());
    std::exit(1);
  }
  return std::move(*value);
}

// The rule of `rule_text` with the utilities of `utils_text`, built for
// JavaScript; a rule that cannot be read or built ends the program.
inline PreparedRule prepare_js_rule(const std::string& rule_text, const std::string& utils_text = "{}") {
  auto rule = rule_from_json(json_or_exit(rule_text));
  auto utils = rule_map_from_json(json_or_exit(utils_text));
  if (!rule || !utils) {
    std::fprintf(stderr, "%s: %s\n", rule_text.c_str(), (rule ? utils.error() : rule.error()).c_str());
    std::exit(1);
  }
  PreparedRuleSpec spec;
  spec.rule = std::move(*rule);
  spec.utils = std::move(*utils);
  auto prepared = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::JavaScript});
  if (!prepared) {
    std::fprintf(stderr, "%s: %s\n", rule_text.c_str(), prepared_rule_error_text(prepared.error()).c_str());
    std::exit(1);
  }
  return std::move(*prepared);
}

// `text` parsed as JavaScript; a text that cannot be parsed ends the program.
inline ParsedRoot parse_js(std::string text) {
  auto root = parse_source_with_injections("javascript", std::move(text), "bench.js");
  if (!root) {
    std::fprintf(stderr, "parse failed\n");
    std::exit(1);
  }
  return std::move(*root);
}

}  // namespace syntria::bench
