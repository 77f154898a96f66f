// The walk of the two workspace searches: build_file_walker configures the
// walker for a request's root, globs and language; the visitors turn walk
// entries into file paths (the script search) or scanned records (the rule
// search) sent over a channel; the walk-thread bodies run the walk and close
// the channel when it ends.
//
// Typical use by a search:
//
//   auto walker = build_file_walker(root, include, ignore, language);
//   if (!walker) return fail(walker.error());        // "Failed to build globs"
//   auto [paths, received] = channel<std::filesystem::path>();
//   auto walk = start_walk_thread(path_walk_thread, std::move(walker).value(),
//                                 std::move(paths));
//   if (!walk) ...                                     // no thread could be started
//   while (auto path = received.recv()) ...           // ends when the walk is done
//
// The rule search runs its scan on the workers the same way, with a record
// channel and its shared context:
//
//   start_walk_thread(rule_walk_thread<scan_entry_with_rule, FileRecords, ScanContext>,
//                     std::move(walker).value(), std::move(records), context);
//
// The walk ends by itself; the request's thread waits only for the channel
// to close, after which joining the walk thread (as std::jthread does on
// destruction) returns at once. Thus no walk thread outlives the request.
#pragma once

#include <filesystem>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "syntria-core/lang/core.h"
#include "walk/channel.h"
#include "walk/walk.h"

namespace syntria {

// The one error of build_file_walker.
inline constexpr std::string_view kFailedToBuildGlobs = "Failed to build globs";
// The error of start_walk_thread.
inline constexpr std::string_view kFailedToStartWalkThread = "Failed to start the walk thread";

// Configures the walk of a workspace search. With an empty `include` the
// walk visits `root` alone (depth limit 0; `ignore` is not used, not even
// compiled). Otherwise: the override globs are `include` followed by "!" and
// each `ignore` glob, rooted at `root` (a leading "./" of the root does not
// matter) and compiled strictly; the file-type filter is named after the
// language's display name in lower case with "*.{ext}" per extension;
// hidden entries are skipped; ignore files are honoured; symbolic links are
// not followed; default_walk_threads() workers; no depth limit.
// Fails only with kFailedToBuildGlobs.
Expected<FileWalker> build_file_walker(std::string root, std::vector<std::string> include,
                                       std::vector<std::string> ignore, Language language);

// The per-entry filter of both searches. A walk error is written to
// standard error as one whole line "ERROR: {text}" and yields nothing; the
// Stdin entry and every entry that is not a regular file yield nothing; a
// regular file yields its path with one leading "./" component removed.
std::optional<std::filesystem::path> regular_file_path(WalkEntry entry);

// Writes "ERROR: {text}" to standard error as one whole line, never mixed
// with the lines of other workers: how the searches report an entry they
// could not search. A failing standard error is not reported anywhere.
void write_search_error(std::string_view text);

// The visitor state of the script search: its own clone of the path sender.
struct PathVisitor {
  Sender<std::filesystem::path> paths;
};

// Sends the regular file paths of `entry` (see regular_file_path). Returns
// Quit when the receiver is gone, else Continue.
WalkDecision forward_entry_path(PathVisitor& visitor, WalkEntry entry);
// The same once, then releases the visitor and its sender clone.
WalkDecision forward_entry_path_once(PathVisitor visitor, WalkEntry entry);

// A boxed visitor that owns a clone of `paths` and runs forward_entry_path.
WalkVisitor make_path_visitor(const Sender<std::filesystem::path>& paths);

// The walk thread of the script search: runs `walker` with
// make_path_visitor over `paths`, then drops `paths`. Once it returns no
// sender of the walk is left, so the receiver sees the channel close.
void path_walk_thread(FileWalker walker, Sender<std::filesystem::path> paths);

// The visitor state of the rule search: its own clone of the record sender
// and one reference to the search's shared, immutable context.
template <class Record, class Context>
struct RuleScanVisitor {
  Sender<Record> records;
  std::shared_ptr<const Context> context;
};

// A boxed visitor that owns clones of `records` and `context` and runs
// `Scan`, a function WalkDecision(RuleScanVisitor<Record, Context>&, WalkEntry).
template <auto Scan, class Record, class Context>
WalkVisitor make_rule_scan_visitor(const Sender<Record>& records,
                                   const std::shared_ptr<const Context>& context) {
  return [visitor = RuleScanVisitor<Record, Context>{records, context}](WalkEntry entry) mutable {
    return Scan(visitor, std::move(entry));
  };
}

// The walk thread of the rule search: runs `walker` with
// make_rule_scan_visitor<Scan>, then drops its own sender and then its
// context reference, so the receiver sees the channel close.
template <auto Scan, class Record, class Context>
void rule_walk_thread(FileWalker walker, Sender<Record> records,
                      std::shared_ptr<const Context> context) {
  std::move(walker).run([&] { return make_rule_scan_visitor<Scan>(records, context); });
  { Sender<Record> dropped = std::move(records); }
  context.reset();
}

// The line written when a walk thread ends early on an exception (an
// allocation that failed while the walk was set up or run): "ERROR: " and
// this text, then its description.
inline constexpr std::string_view kWalkStoppedText = "the walk stopped: ";

// Runs a walk thread's body. An exception ends the walk instead of the
// process: the body's arguments (its senders) are released as it leaves,
// so the receiver sees the channel close and answers what was sent.
template <class F, class... Args>
void run_walk_thread_body(F body, Args... args) noexcept {
  try {
    body(std::move(args)...);
  } catch (const std::exception& failure) {
    try {
      const bool memory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
      write_search_error(std::string(kWalkStoppedText) + (memory ? "out of memory" : failure.what()));
    } catch (const std::exception&) {
      // Nothing more can be reported.
    }
  }
}

// Starts `body(args...)` on a new thread, such as path_walk_thread or
// rule_walk_thread with their arguments, through run_walk_thread_body. The
// handle joins the thread when it is destroyed; once the walk's channel has
// closed the thread is at its end, so that returns at once. Fails with
// kFailedToStartWalkThread when the system cannot start a thread (the
// arguments are then released, which closes the channel).
template <class F, class... Args>
Expected<std::jthread> start_walk_thread(F&& body, Args&&... args) {
  try {
    return std::jthread(run_walk_thread_body<std::decay_t<F>, std::decay_t<Args>...>, std::forward<F>(body),
                        std::forward<Args>(args)...);
  } catch (const std::system_error&) {
    return unexpected(std::string(kFailedToStartWalkThread));
  }
}

}  // namespace syntria
