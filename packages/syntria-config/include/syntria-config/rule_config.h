// RuleConfig: the rule of a configuration handed to validate_config.
//
// A record of its own, simpler than the rule object of rule.h: 11 keys, every
// value a plain JSON value (a pattern is a text only), null counting as not
// given, unknown keys ignored, and relational values plain RuleConfigs with
// no `stopBy` or `field`. Texts are kept as written; nothing is compiled or
// looked up while reading.
//
// Errors are the texts of json/de.h around "struct RuleConfig" and
// "struct RuleConfig with 11 elements"; they carry no line or column. As
// with rule documents, records nesting deeper than kMaxRuleNesting fail with
// "recursion limit exceeded".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "json/value.h"
#include "syntria-config/rule/owned.h"

namespace syntria {

// The 11 fields in the order of the format (note `follows` before
// `precedes`); this is also the positional order of the array form.
struct RuleConfig {
  std::optional<std::string> pattern;
  std::optional<std::string> kind;
  std::optional<std::string> regex;
  std::optional<std::vector<RuleConfig>> all;
  std::optional<std::vector<RuleConfig>> any;
  // The `not` key.
  Owned<RuleConfig> not_rule;
  Owned<RuleConfig> inside;
  Owned<RuleConfig> has;
  Owned<RuleConfig> follows;
  Owned<RuleConfig> precedes;
  std::optional<std::string> matches;

  RuleConfig();
  RuleConfig(const RuleConfig&);
  RuleConfig(RuleConfig&&) noexcept;
  RuleConfig& operator=(const RuleConfig&);
  RuleConfig& operator=(RuleConfig&&) noexcept;
  ~RuleConfig();
  bool operator==(const RuleConfig&) const;
};

// Reads a RuleConfig.
//  - A JSON object is read by keys in document order; keys other than the
//    11 (compared exactly) are skipped without looking at their values; a
//    null value leaves its field absent; `pattern`, `kind`, `regex`,
//    `matches` must be strings ("... expected a string"), `all` and `any`
//    are read by rule_config_list_from_json, the other five by this reader.
//    A repeated key counts once, at its first place, with its last value.
//  - A JSON array must hold exactly 11 values, value i giving field i (null
//    gives absent). Fewer fail with "invalid length N, expected struct
//    RuleConfig with 11 elements", more with "invalid length N, expected
//    fewer elements in array", each after the values present were read.
//  - Any other value fails with "invalid type: ..., expected struct
//    RuleConfig".
Expected<RuleConfig> rule_config_from_json(const json::Value& value);

// Reads `all` or `any`: null gives none, an array the list of its elements
// read in order by rule_config_from_json (a null element fails with
// "invalid type: null, expected struct RuleConfig"); any other value fails
// with "invalid type: ..., expected a sequence".
Expected<std::optional<std::vector<RuleConfig>>> rule_config_list_from_json(const json::Value& value);

}  // namespace syntria
