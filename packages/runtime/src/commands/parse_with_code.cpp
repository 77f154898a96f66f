// The parse_with_code command: a user's TypeScript module run once per
// workspace file, several files at once, and the nodes each run returns as
// match records, file by file in walk order.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/commands.h"
#include "runtime/commands/match_record_text.h"
#include "runtime/commands/search_walk.h"
#include "runtime/scripting/extensions/fs.h"
#include "runtime/scripting/script_run.h"
#include "runtime/scripting/script_search_runs.h"

namespace syntria::runtime {
namespace {

constexpr std::string_view kFailedToReadFile = "Failed to read file";

// Every regular file the walk yields, in the order it yields them.
Expected<std::vector<std::filesystem::path>, CommandError> walk_paths(const ParseWithCode& request,
                                                                      Language language) {
  auto walker = build_file_walker(request.workspace_root, request.include, request.ignore, language);
  if (!walker) return unexpected(CommandError(std::move(walker).error()));
  auto [paths, received] = channel<std::filesystem::path>();
  auto walk = start_walk_thread(path_walk_thread, std::move(walker).value(), std::move(paths));
  if (!walk) return unexpected(CommandError(std::move(walk).error()));
  std::vector<std::filesystem::path> out;
  while (auto path = received.recv()) out.push_back(std::move(*path));
  return out;
}

// What one file gives: a record per returned node, or the failure that
// ends the request.
struct FileOutcome {
  std::string records_text;
  std::optional<CommandError> failure;
};

// Runs the module on one file and appends a record per returned node; the
// failure that ends the request, if any.
std::optional<CommandError> search_file(const ParseWithCode& request,
                                         const std::filesystem::path& path,
                                         scripting::ScriptRunSeries& runs,
                                         std::vector<MatchRecord>& records) {
  auto content = scripting::read_walked_file(path);
  if (!content) return CommandError(std::string(kFailedToReadFile), content.error());
  std::string shown = display_path(path.native(), request.workspace_root);
  auto run = scripting::run_user_script(request.typescript_code, request.workspace_root,
                                        request.language, shown, &runs);
  if (!run) return CommandError(scripting::script_error_text(run.error()));
  std::lock_guard lock(run->root->mutex);
  MatchRecordBuilder builder(run->root->root, shown, sha256_hex(*content), request.language);
  for (uint32_t id : run->node_ids) {
    auto record = builder.record(id);
    if (!record) return CommandError(std::move(record).error());
    records.push_back(std::move(*record));
  }
  return std::nullopt;
}

}  // namespace

StreamedResult run_parse_with_code(ParseWithCode request, Language language) {
  auto paths = walk_paths(request, language);
  if (!paths) return unexpected(std::move(paths).error());
  if (paths->empty()) return WrittenRecords().into_data();
  // Files run several at once; each file's outcome is taken in walk order,
  // and the first failure ends the request whatever later files do. A
  // file's records become text on the thread that ran it, and the text
  // stays until the last file has run, since a later file can still fail
  // the request.
  std::vector<FileOutcome> outcomes(paths->size());
  auto run_file = [&](size_t index, scripting::ScriptRunSeries& series) {
    FileOutcome outcome;
    std::vector<MatchRecord> records;
    outcome.failure = search_file(request, (*paths)[index], series, records);
    if (!outcome.failure) outcome.records_text = match_records_text(records);
    bool failed = outcome.failure.has_value();
    outcomes[index] = std::move(outcome);
    return failed;
  };
  scripting::ScriptSearchRuns runs(paths->size(), scripting::ScriptSearchRuns::default_threads(),
                                   run_file);
  WrittenRecords records;
  for (size_t i = 0; i < paths->size(); ++i) {
    if (runs.wait(i)) return unexpected(std::move(*outcomes[i].failure));
    records.add_text(std::move(outcomes[i].records_text));
    outcomes[i].records_text = {};
  }
  return std::move(records).into_data();
}

}  // namespace syntria::runtime
