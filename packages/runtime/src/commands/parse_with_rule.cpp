// The parse_with_rule command: builds the request's rule once, walks the
// workspace on background threads that scan each file of the language with
// it, and answers the records in the order they arrive, each file's records
// written while the walk goes on.
//
// The checks run in a fixed order (the language, resolved by the dispatch;
// the rule document; the constraints; the rule build; the globs) and the
// first failure answers; no walk starts after any failure. Nothing of the
// walk fails the request: unreadable entries are reported on standard error
// by the walk, and files that cannot be placed inside the workspace, read or
// parsed are skipped.
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/commands.h"
#include "runtime/commands/match_record_text.h"
#include "runtime/commands/rule_scan.h"
#include "runtime/commands/search_walk.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"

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

// How much record text the walk may have sent ahead of the answer: when
// the client reads slower than the workers scan, they wait for it.
constexpr std::size_t kRecordTextAhead = std::size_t{4} << 20;

std::size_t text_weight(const FileRecords& records) { return records.size(); }

// Writes the records of a running walk as they arrive: each file's run of
// records as it reaches the channel, in that order. When a write fails the
// channel is dropped at once, which stops the workers at their next file.
class WalkRecordsData : public DataWriter {
 public:
  WalkRecordsData(std::jthread walk, Receiver<FileRecords> received)
      : walk_(std::move(walk)), received_(std::move(received)) {}

  Expected<void> write(OutputStream& out) override {
    Expected<void> written = write_record_runs(out, [&] { return received_.recv(); });
    // Dropped on failure; after the last record, the walk has ended.
    { Receiver<FileRecords> dropped = std::move(received_); }
    // The channel closes only after the walk thread has let go of
    // everything, so joining it returns at once; after a failure it waits
    // for the workers to finish the files they are at.
    if (walk_.joinable()) walk_.join();
    return written;
  }

 private:
  // Declared first, so that an unwritten answer drops the channel (stopping
  // the walk) before it joins the thread.
  std::jthread walk_;
  Receiver<FileRecords> received_;
};

}  // namespace

StreamedResult run_parse_with_rule(ParseWithRule request, Language language) {
  Expected<std::shared_ptr<const PreparedRule>, CommandError> rule =
      prepare_rule(request, language);
  if (!rule) return unexpected(std::move(rule).error());
  Expected<FileWalker> walker = build_file_walker(
      request.workspace_root, std::move(request.include), std::move(request.ignore), language);
  if (!walker) return unexpected(CommandError(std::move(walker).error()));

  auto context = std::make_shared<const ScanContext>(
      ScanContext{request.workspace_root, request.language, *rule, language,
                  prepared_rule_text_requirement(**rule, language)});
  auto [records, received] = bounded_channel<FileRecords>(kRecordTextAhead, text_weight);
  Expected<std::jthread> walk =
      start_walk_thread(rule_scan_thread, std::move(*walker), std::move(records), std::move(context));
  if (!walk) return unexpected(CommandError(std::move(walk).error()));
  // From here on nothing fails the request: the answer is written while the
  // walk runs.
  return std::make_unique<WalkRecordsData>(std::move(*walk), std::move(received));
}

}  // namespace syntria::runtime
