// Rule building and matching. Input: one byte choosing the language, code,
// a NUL byte, then a JSON document: a rule object, or an object with
// "rule" and optional "utils" and "constraints". Beyond not crashing,
// building twice gives the same outcome, and the kind set of a built rule
// holds the kind of every node of the code where the rule (tried without
// the kind set) matches: a kind set that left one out would make searches
// skip real matches.
#include <string>

#include "fuzz_check.h"
#include "json/reader.h"
#include "sample_code.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-core/find.h"

namespace {

using namespace syntria;

std::optional<PreparedRuleSpec> read_spec(const json::Value& document) {
  PreparedRuleSpec spec;
  const json::Value* rule = document.find("rule");
  if (rule == nullptr) {
    auto read = rule_from_json(document);
    if (!read) return std::nullopt;
    spec.rule = std::move(*read);
    return spec;
  }
  auto read = rule_from_json(*rule);
  if (!read) return std::nullopt;
  spec.rule = std::move(*read);
  for (auto [key, slot] : {std::pair{"utils", &spec.utils}, std::pair{"constraints", &spec.constraints}}) {
    if (const json::Value* map = document.find(key)) {
      auto read_map = rule_map_from_json(*map);
      if (!read_map) return std::nullopt;
      *slot = std::move(*read_map);
    }
  }
  return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Language language = fuzz::rule_language(data[0]);
  auto parts = fuzz::split_at_nul(fuzz::input_text(data + 1, size - 1));
  if (!parts) return 0;
  auto document = json::parse(parts->rest);
  if (!document) return 0;
  auto spec = read_spec(*document);
  if (!spec) return 0;

  auto built = build_prepared_rule(*spec, RuleBuildEnv{new_rule_registration(), language});
  auto again = build_prepared_rule(*spec, RuleBuildEnv{new_rule_registration(), language});
  fuzz::check(built.has_value() == again.has_value(), "building is deterministic");
  if (!built) {
    fuzz::check(prepared_rule_error_text(built.error()) == prepared_rule_error_text(again.error()),
                "building fails alike", prepared_rule_error_text(built.error()));
    return 0;
  }
  if (!built->kinds) return 0;
  auto tree = parse_source(parts->code, language);
  if (!tree) return 0;
  PreOrderWalk walk(tree->root_node());
  while (auto node = walk.next()) {
    if (built->kinds->contains(node->kind_id())) continue;
    fuzz::check(!match_rule_at(built->rule, *node).has_value(),
                "the kind set holds every kind the rule matches at", node->kind());
  }
  return 0;
}
