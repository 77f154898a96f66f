// The checks of validate_config.
#include "runtime/config_validation.h"

#include <utility>

#include "syntria-config/rule.h"
#include "syntria-core/meta_var.h"

namespace syntria::runtime {
namespace {

// ---- Messages ----

constexpr std::string_view kMissingRule = "Config must include a 'rule' field";
constexpr std::string_view kConstraintsNotObject = "Constraints must be an object";

// Callers put the opening and closing quote marks in `before` and `after`; for example,
// ("Constraint '", "A", "' kind must be a string") gives "Constraint 'A' kind must be a string".
std::string quoted_message(std::string_view before, std::string_view quoted, std::string_view after) {
  std::string message(before);
  message += quoted;
  message += after;
  return message;
}

// For example, kind "foo" gives "Invalid node kind 'foo' for language " followed by the language's
// display name.
std::string invalid_kind(std::string_view kind, Language language) {
  return quoted_message("Invalid node kind '", kind, "' for language ") +
         std::string(language_display_name(language));
}

std::string invalid_regex(std::string_view regex, std::string_view error) {
  return quoted_message("Invalid regex '", regex, "': ") + std::string(error);
}

// The names listed after "Available: " come from debug_text, in the order they were first seen in
// the patterns.
std::string undefined_constraint(std::string_view key, const MetaVarNames& names) {
  return quoted_message("Constraint '", key, "' references undefined meta-variable. Available: ") +
         names.debug_text();
}

std::string invalid_constraint_regex(std::string_view key, std::string_view error) {
  return quoted_message("Invalid regex in constraint '", key, "': ") + std::string(error);
}

std::string constraint_kind_not_text(std::string_view key) {
  return quoted_message("Constraint '", key, "' kind must be a string");
}

// ---- The rule tree ----

// Calls `check` with every RuleConfig of the tree in depth-first order, a
// node before its nested rules, those in the order `all`, `any`, `not`,
// `inside`, `has`, `follows`, `precedes`. Stops at the first failure.
template <class Check>
Expected<void> for_each_rule_config(const RuleConfig& root, Check check) {
  // An explicit stack rather than recursion, so that deeply nested rules do not deepen the call
  // stack.
  std::vector<const RuleConfig*> pending{&root};
  while (!pending.empty()) {
    const RuleConfig& rule = *pending.back();
    pending.pop_back();
    // The first failing check's error is returned unchanged, and the rules after it are never
    // checked.
    if (auto checked = check(rule); !checked) return checked;
    // Pushed in reverse so that they come off the stack in order.
    for (const Owned<RuleConfig>* single :
         {&rule.precedes, &rule.follows, &rule.has, &rule.inside, &rule.not_rule}) {
      if (*single) pending.push_back(single->get());
    }
    for (const auto* list : {&rule.any, &rule.all}) {
      if (!*list) continue;
      // Reverse iteration puts the list's first item on top of the stack, so that it is checked
      // first.
      for (auto it = (*list)->rbegin(); it != (*list)->rend(); ++it) pending.push_back(&*it);
    }
  }
  return {};
}

Expected<void> check_rule_config(const RuleConfig& rule, Language language) {
  if (rule.pattern) {
    // The pattern is preprocessed for the language before it is compiled, but the error message
    // quotes the pattern as it was written.
    PreprocessedPattern text = preprocess_pattern(language, *rule.pattern);
    auto compiled = compile_pattern(PatternSource{text.view(), std::nullopt}, language);
    if (!compiled) return unexpected(invalid_pattern_error(*rule.pattern, compiled.error()));
  }
  // A kind id of 0 is taken to mean that the language has no kind of that name.
  if (rule.kind && kind_id_for_name(*rule.kind, language) == 0) {
    return unexpected(invalid_kind(*rule.kind, language));
  }
  if (rule.regex) {
    if (auto error = regex_compile_error(*rule.regex)) return unexpected(invalid_regex(*rule.regex, *error));
  }
  return {};
}

// A name starts with an upper-case ASCII letter or an underscore and continues with those or
// digits; lower-case letters end it.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Adds each "$NAME" of `pattern`, scanning left to right without overlaps.
void collect_pattern_names(std::string_view pattern, MetaVarNames& names) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    // A '$' that is not followed by a name start is passed over as a single character. For
    // example, in "$$A" the first '$' is skipped and "A" is taken from the second, while "$1"
    // gives nothing.
    if (pattern[i] != '$' || i + 1 >= pattern.size() || !is_name_start(pattern[i + 1])) {
      ++i;
      continue;
    }
    // The name runs until the first byte that is not a name character; for example, "f($ARG, $_x)"
    // adds "ARG" and "_", since the lower-case 'x' ends the second name.
    std::size_t end = i + 2;
    while (end < pattern.size() && is_name_char(pattern[end])) ++end;
    // The name is stored without its '$'.
    names.insert(pattern.substr(i + 1, end - i - 1));
    i = end;
  }
}

// The checks of one constraint: its key must be a captured name, a text
// `regex` must compile and `kind`, when given, must be a text.
Expected<void> check_constraint(std::string_view key, const json::Value& value, const MetaVarNames& names) {
  // The names hold no leading '$', so a key matches only in that form. An unknown key fails before
  // its value is looked at.
  if (!names.contains(key)) return unexpected(undefined_constraint(key, names));
  // A value that is not an object gets no further checks.
  if (!value.is_object()) return {};
  const json::Object& members = value.as_object();
  // Only a `regex` that is text is compiled; a non-text `regex` passes this check. When a key is
  // repeated, the last entry counts (find_last).
  if (const json::Value* regex = json::find_last(members, "regex"); regex && regex->is_string()) {
    if (auto error = regex_compile_error(regex->as_string())) {
      return unexpected(invalid_constraint_regex(key, *error));
    }
  }
  // An absent `kind` is accepted; only a `kind` that is present and not text fails.
  if (const json::Value* kind = json::find_last(members, "kind"); kind && !kind->is_string()) {
    return unexpected(constraint_kind_not_text(key));
  }
  return {};
}

}  // namespace

void MetaVarNames::insert(std::string_view name) {
  // The set drops duplicates, while `order_` keeps the first-seen order for messages.
  if (names_.emplace(name).second) order_.emplace_back(name);
}

bool MetaVarNames::contains(std::string_view name) const { return names_.count(std::string(name)) > 0; }

// For example, names A and then B give {"A", "B"}; no names give {}.
std::string MetaVarNames::debug_text() const {
  std::string out = "{";
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += order_[i];
    out += '"';
  }
  out += '}';
  return out;
}

std::string invalid_pattern_error(std::string_view pattern, const PatternError& error) {
  std::string message = quoted_message("Invalid pattern '", pattern, "': ");
  // pattern_error_text appends the error's own text after the quoted pattern.
  pattern_error_text(error, message);
  return message;
}

// Gives none when the regex builds, and the builder's error text otherwise.
std::optional<std::string> regex_compile_error(std::string_view regex) {
  auto compiled = build_regex_matcher(regex);
  if (compiled) return std::nullopt;
  return std::move(compiled).error();
}

Expected<void> validate_rule_config(const RuleConfig& rule, Language language) {
  return for_each_rule_config(rule, [language](const RuleConfig& r) { return check_rule_config(r, language); });
}

void collect_config_meta_vars(const RuleConfig& rule, MetaVarNames& names) {
  (void)for_each_rule_config(rule, [&names](const RuleConfig& r) -> Expected<void> {
    if (r.pattern) collect_pattern_names(*r.pattern, names);
    return {};
  });
}

Expected<void> validate_config(const json::Value& config, Language language) {
  // A config that is not an object and a config without "rule" both give the missing-rule message;
  // when "rule" is repeated, the last one is used.
  const json::Value* rule_value = config.is_object() ? json::find_last(config.as_object(), "rule") : nullptr;
  if (rule_value == nullptr) return unexpected(std::string(kMissingRule));
  auto rule = rule_config_from_json(*rule_value);
  if (!rule) return unexpected(std::move(rule).error());
  // The whole rule tree must pass before the constraints are looked at, so a bad pattern is
  // reported ahead of a bad constraint.
  if (auto checked = validate_rule_config(*rule, language); !checked) return checked;

  // The config is known to be an object here, since `rule_value` was found in it.
  const json::Value* constraints = json::find_last(config.as_object(), "constraints");
  if (constraints == nullptr) return {};
  if (!constraints->is_object()) return unexpected(std::string(kConstraintsNotObject));
  // The names come from every pattern in the tree, including those nested under not, inside, has
  // and the other rules.
  MetaVarNames names;
  collect_config_meta_vars(*rule, names);
  // The constraints are checked in the order distinct_members gives, and the first failure is
  // returned.
  for (const auto& [key, value] : json::distinct_members(constraints->as_object())) {
    if (auto checked = check_constraint(key, *value, names); !checked) return checked;
  }
  return {};
}

}  // namespace syntria::runtime
