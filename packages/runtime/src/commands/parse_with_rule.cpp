// The parse_with_rule command: builds the request's rule once, walks the
// workspace on background threads that scan each file of the language with
// it, and answers the records in the order they arrive.
//
// The checks run in a fixed order (the language, resolved by the dispatch;
// the rule document; the constraints; the rule build; the globs) and the
// first failure answers; no walk starts after any failure. Nothing of the
// walk fails the request: unreadable entries are reported on standard error
// by the walk, and files that cannot be placed inside the workspace, read or
// parsed are skipped.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/commands.h"
#include "runtime/commands/match_record.h"
#include "runtime/commands/rule_scan.h"
#include "runtime/commands/search_walk.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/deserialize_env.h"

namespace syntria::runtime {
namespace {

// Reads the rule document and the constraints and builds the prepared rule.
// The readers' texts and the build error's text are answered unchanged.
Expected<std::shared_ptr<const PreparedRule>, CommandError> prepare_rule(
    const ParseWithRule& request, Language language) {
  Expected<SerializableRule> rule = rule_from_json(request.rule);
  if (!rule) return unexpected(CommandError(std::move(rule).error()));
  PreparedRuleSpec spec;
  spec.rule = std::move(*rule);
  if (request.constraints) {
    Expected<RuleMap> constraints = rule_map_from_json(*request.constraints);
    if (!constraints) return unexpected(CommandError(std::move(constraints).error()));
    spec.constraints = std::move(*constraints);
  }
  RuleBuildEnv env{new_rule_registration(), language};
  Expected<PreparedRule, PreparedRuleError> prepared = build_prepared_rule(spec, env);
  if (!prepared) return unexpected(CommandError(prepared_rule_error_text(prepared.error())));
  return std::make_shared<const PreparedRule>(std::move(*prepared));
}

}  // namespace

CommandResult run_parse_with_rule(ParseWithRule request, Language language) {
  Expected<std::shared_ptr<const PreparedRule>, CommandError> rule =
      prepare_rule(request, language);
  if (!rule) return unexpected(std::move(rule).error());
  Expected<FileWalker> walker = build_file_walker(
      request.workspace_root, std::move(request.include), std::move(request.ignore), language);
  if (!walker) return unexpected(CommandError(std::move(walker).error()));

  auto context = std::make_shared<const ScanContext>(
      ScanContext{request.workspace_root, request.language, *rule, language,
                  prepared_rule_text_requirement(**rule)});
  auto [records, received] = channel<FileRecords>();
  Expected<std::jthread> walk =
      start_walk_thread(rule_walk_thread<scan_entry_with_rule, FileRecords, ScanContext>,
                        std::move(*walker), std::move(records), std::move(context));
  if (!walk) return unexpected(CommandError(std::move(walk).error()));

  // Each record is turned into its JSON object as it arrives, while the
  // workers go on scanning: the answer is the same as converting the whole
  // list at the end, without holding every record twice.
  json::Array data;
  while (std::optional<FileRecords> records = received.recv()) {
    for (MatchRecord& record : *records) data.push_back(match_record_to_json(std::move(record)));
  }
  // The channel closes only after the walk thread has let go of everything;
  // joining it here returns at once, and no thread outlives the answer.
  walk->join();
  return json::Value(std::move(data));
}

}  // namespace syntria::runtime
