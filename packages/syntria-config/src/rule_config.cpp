// Reading the RuleConfig record of validate_config.
#include "syntria-config/rule_config.h"

#include <array>
#include <string_view>

#include "json/de.h"
#include "rule/reader.h"
#include "syntria-config/rule.h"

namespace syntria {

RuleConfig::RuleConfig() = default;
RuleConfig::RuleConfig(const RuleConfig&) = default;
RuleConfig::RuleConfig(RuleConfig&&) noexcept = default;
RuleConfig& RuleConfig::operator=(const RuleConfig&) = default;
RuleConfig& RuleConfig::operator=(RuleConfig&&) noexcept = default;
RuleConfig::~RuleConfig() = default;
// Written out rather than defaulted: clang 14 crashes on a defaulted
// comparison of a type that holds vectors of itself.
bool RuleConfig::operator==(const RuleConfig& other) const {
  // Compares all eleven members, the same set and order as the key table below, so two configs
  // read from the object form and the array form of the same rule compare equal.
  return pattern == other.pattern && kind == other.kind && regex == other.regex &&
         all == other.all && any == other.any && not_rule == other.not_rule &&
         inside == other.inside && has == other.has && follows == other.follows &&
         precedes == other.precedes && matches == other.matches;
}

namespace {

// Expected-type texts handed to the JSON error helpers: the first when the value is neither object
// nor array, the second when an array has fewer than eleven elements.
constexpr std::string_view kExpectRuleConfig = "struct RuleConfig";
constexpr std::string_view kExpectRuleConfigArray = "struct RuleConfig with 11 elements";

using rule_reader::fail;
using rule_reader::store;

// The nested readers fill a record already in place (on the heap for
// nested records), so that each level of nesting costs little stack.
Expected<void> read_config_into(const json::Value& value, RuleConfig& config, std::size_t depth);
// Declared ahead because record and list readers call each other for nested rules.
Expected<void> read_config_list_into(const json::Value& value,
                                     std::optional<std::vector<RuleConfig>>& list, std::size_t depth);

using Text = std::optional<std::string> RuleConfig::*;
using List = std::optional<std::vector<RuleConfig>> RuleConfig::*;
using Nested = Owned<RuleConfig> RuleConfig::*;

// One key of the record: its name and the member it fills. Exactly one of
// the three member pointers is set.
struct ConfigKey {
  // Matched exactly against the object's member names; its position in the table is its array
  // index.
  std::string_view name;
  Text text = nullptr;
  List list = nullptr;
  Nested nested = nullptr;
};

// The 11 keys in record order, the positional order of the array form.
const std::array<ConfigKey, 11> kConfigKeys = {{
    {"pattern", &RuleConfig::pattern},
    {"kind", &RuleConfig::kind},
    {"regex", &RuleConfig::regex},
    {"all", nullptr, &RuleConfig::all},
    {"any", nullptr, &RuleConfig::any},
    {"not", nullptr, nullptr, &RuleConfig::not_rule},
    {"inside", nullptr, nullptr, &RuleConfig::inside},
    {"has", nullptr, nullptr, &RuleConfig::has},
    {"follows", nullptr, nullptr, &RuleConfig::follows},
    {"precedes", nullptr, nullptr, &RuleConfig::precedes},
    {"matches", &RuleConfig::matches},
}};

// Reads a non-null value of `key` into `config`.
Expected<void> read_key(const ConfigKey& key, const json::Value& value, RuleConfig& config,
                        std::size_t depth) {
  // A text key stores the string read from the value; a list key reads the list at the same depth,
  // which then adds one per element.
  if (key.text) return store(config.*key.text, json::string_from(value));
  if (key.list) return read_config_list_into(value, config.*key.list, depth);
  // A nested record is built on the heap and moved into the member only once it reads without
  // error, so a failed read leaves the member untouched.
  auto nested = Owned<RuleConfig>::make();
  if (auto read = read_config_into(value, *nested, depth + 1); !read) return read;
  config.*key.nested = std::move(nested);
  return {};
}

// Linear scan over the eleven keys; null for a name not in the record.
const ConfigKey* find_key(std::string_view name) {
  for (const ConfigKey& key : kConfigKeys) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

Expected<void> read_config_into(const json::Value& value, RuleConfig& config, std::size_t depth) {
  // Each nested record and each list element adds one to depth: `{"not": {"has": {...}}}` reads at
  // depths 0, 1 and 2, and the read fails once depth reaches kMaxRuleNesting.
  if (depth >= kMaxRuleNesting) return fail(rule_reader::kTooDeep);
  if (value.is_object()) {
    for (const auto& [name, v] : rule_reader::distinct_members(value.as_object())) {
      const ConfigKey* key = find_key(name);
      // Unknown names and explicit nulls are skipped, so they leave the member unset.
      if (key == nullptr || v->is_null()) continue;
      if (auto read = read_key(*key, *v, config, depth); !read) return read;
    }
    return {};
  }
  if (!value.is_array()) return fail(json::invalid_type(value, kExpectRuleConfig));
  const json::Array& items = value.as_array();
  // Elements are read before the length is checked, so a broken element is reported ahead of a
  // wrong length; with twelve elements the first eleven are read and then the length fails.
  for (std::size_t i = 0; i < items.size() && i < kConfigKeys.size(); ++i) {
    if (items[i].is_null()) continue;
    if (auto read = read_key(kConfigKeys[i], items[i], config, depth); !read) return read;
  }
  if (items.size() < kConfigKeys.size()) {
    return fail(json::invalid_length(items.size(), kExpectRuleConfigArray));
  }
  if (items.size() > kConfigKeys.size()) {
    return fail(json::invalid_length(items.size(), rule_reader::kExpectFewerElements));
  }
  return {};
}

Expected<void> read_config_list_into(const json::Value& value,
                                     std::optional<std::vector<RuleConfig>>& list, std::size_t depth) {
  // Cleared first, so null ends with no list, and an error part way leaves the configs read so
  // far.
  list.reset();
  if (value.is_null()) return {};
  if (!value.is_array()) return fail(json::invalid_type(value, json::kExpectSequence));
  std::vector<RuleConfig>& configs = list.emplace();
  configs.reserve(value.as_array().size());
  for (const json::Value& element : value.as_array()) {
    // Each config is made in place and filled there, one level deeper than the list.
    if (auto read = read_config_into(element, configs.emplace_back(), depth + 1); !read) return read;
  }
  return {};
}

}  // namespace

Expected<RuleConfig> rule_config_from_json(const json::Value& value) {
  return rule_reader::read_whole<RuleConfig>(read_config_into, value, 0);
}

Expected<std::optional<std::vector<RuleConfig>>> rule_config_list_from_json(const json::Value& value) {
  std::optional<std::vector<RuleConfig>> list;
  // Read from depth 0, so each element starts at depth 1.
  if (auto read = read_config_list_into(value, list, 0); !read) return unexpected(std::move(read).error());
  return list;
}

}  // namespace syntria
