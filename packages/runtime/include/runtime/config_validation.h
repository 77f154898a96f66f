// Rule configuration checks: what validate_config can tell a client about a
// configuration before it is used for a search, from the language's grammar
// and the pattern compiler alone.
//
// Every check reports the first problem as its message:
//   "Config must include a 'rule' field"
//   the JSON reader's text of rule_config_from_json (syntria-config)
//   "Invalid pattern '{pattern as written}': {pattern error text}"
//   "Invalid node kind '{kind}' for language {display name}"
//   "Invalid regex '{regex}': {RE2's error text}"
//   "Constraints must be an object"
//   "Constraint '{key}' references undefined meta-variable. Available: {names}"
//   "Invalid regex in constraint '{key}': {RE2's error text}"
//   "Constraint '{key}' kind must be a string"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/expected.h"
#include "json/value.h"
#include "syntria-config/rule_config.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/matcher/pattern.h"

namespace syntria::runtime {

// The checks of a whole configuration, in order: the "rule" member (read
// as a RuleConfig and checked with validate_rule_config), then the
// "constraints" member when present (checked against the rule's
// meta-variables). Other members are ignored. An object read as a keyed
// map: of repeated keys the last value counts.
Expected<void> validate_config(const json::Value& config, Language language);

// Checks every RuleConfig of the tree in depth-first order, each node's own
// pattern, kind and regex before its nested rules (`all` members, `any`
// members, then `not`, `inside`, `has`, `follows`, `precedes`):
//  - a pattern must compile for `language` (after preprocessing);
//  - a kind must name a named kind of the grammar (tree-sitter's lookup:
//    "ERROR" and its leading parts pass);
//  - a regex must compile with RE2.
// `matches` is not checked. Runs without recursion.
Expected<void> validate_rule_config(const RuleConfig& rule, Language language);

// "Invalid pattern '{pattern}': {pattern_error_text(error)}".
std::string invalid_pattern_error(std::string_view pattern, const PatternError& error);

// The meta-variable names that the patterns of a rule capture.
class MetaVarNames {
 public:
  // Adds a name unless it is already there.
  void insert(std::string_view name);
  bool contains(std::string_view name) const;
  // "{", each name in double quotes, separated by ", ", then "}"; "{}" when
  // empty. Names come in the order they were first added.
  std::string debug_text() const;

 private:
  std::vector<std::string> order_;
  std::unordered_set<std::string> names_;
};

// Adds the names captured by every pattern of the tree (as written, before
// preprocessing), in the order of validate_rule_config: each match of
// "\$([A-Z_][A-Z0-9_]*)", left to right, gives its group. So "$A" gives A,
// "$$$ARGS" ARGS, "$_" _; "$a", "$1" and a bare "$$$" give nothing.
void collect_config_meta_vars(const RuleConfig& rule, MetaVarNames& names);

// RE2's error text for `regex` compiled as the rule engine compiles regex
// rules (build_regex_matcher: default options, nothing logged); none when
// it compiles.
std::optional<std::string> regex_compile_error(std::string_view regex);

}  // namespace syntria::runtime
