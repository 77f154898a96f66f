// The parse_with_code command: a user's TypeScript module run once per
// workspace file, one file after the other on the request's thread, and the
// nodes each run returns as match records.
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

// Runs the module on one file and appends a record per returned node; the
// failure that ends the request, if any.
std::optional<CommandError> search_file(const ParseWithCode& request,
                                         const std::filesystem::path& path,
                                         scripting::ScriptRunSeries& runs,
                                         WrittenRecords& records) {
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
    records.add(*record);
  }
  return std::nullopt;
}

}  // namespace

StreamedResult run_parse_with_code(ParseWithCode request, Language language) {
  auto paths = walk_paths(request, language);
  if (!paths) return unexpected(std::move(paths).error());
  if (paths->empty()) return WrittenRecords().into_data();
  // The runtimes of later files are built while earlier files run.
  scripting::ScriptRunSeries runs(paths->size(), scripting::ScriptRunSeries::default_threads());
  // The records stay written text until the last file has run, since a
  // later file can still fail the request.
  WrittenRecords records;
  for (const std::filesystem::path& path : *paths) {
    if (auto failure = search_file(request, path, runs, records)) {
      return unexpected(std::move(*failure));
    }
  }
  return std::move(records).into_data();
}

}  // namespace syntria::runtime
