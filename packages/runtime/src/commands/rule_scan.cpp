// The rule search's visitor and walk thread.
#include "runtime/commands/rule_scan.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "file_skip.h"
#include "runtime/commands/deferred_scan.h"

namespace syntria::runtime {

WalkDecision scan_entry_with_rule(RuleScanState& visitor, WalkEntry entry) {
  if (!visitor.records.receiver_alive()) return WalkDecision::Quit;
  std::optional<std::filesystem::path> path = regular_file_path(std::move(entry));
  if (!path) return WalkDecision::Continue;
  // The context, and the rule behind it, stay alive for the whole call.
  std::shared_ptr<const ScanContext> context = visitor.context;
  const bool go_on = skipping_failed_file(context->root, *path,
                                          [&] { return scan_and_send_file(*context, *path, visitor.records); });
  return go_on ? WalkDecision::Continue : WalkDecision::Quit;
}

WalkDecision scan_entry_with_rule_once(RuleScanState visitor, WalkEntry entry) {
  return scan_entry_with_rule(visitor, std::move(entry));
}

void rule_scan_thread(FileWalker walker, Sender<FileRecords> records,
                      std::shared_ptr<const ScanContext> context) {
  if (!context->skip_unmatchable || context->requirement.requires_nothing()) {
    rule_walk_thread<scan_entry_with_rule, FileRecords, ScanContext>(
        std::move(walker), std::move(records), std::move(context));
    return;
  }
  // The walk reads and tests every file and parses none: it ends soon, and
  // the files let through are then parsed on every thread.
  scan_deferring_parses(std::move(walker), std::move(records), std::move(context));
}

}  // namespace syntria::runtime
