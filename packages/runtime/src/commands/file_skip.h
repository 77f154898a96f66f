// Why a file is left out of a rule search, told on standard error as one
// line "ERROR: {path}: {reason}", the path as records show it
// (display_path), through write_search_error so that the lines of several
// workers never mix. Each reason's text is written here and nowhere else.
// A file left out for what it is (not of the language, outside the root,
// unreadable, not UTF-8, an embedded region of an unknown language) is
// dropped without a line: the search reports only what it found and the
// budgets it could not keep. Nothing is kept between lines; any worker may
// write one at any time.
#pragma once

#include <exception>
#include <filesystem>
#include <string_view>

namespace syntria::runtime {

// The reasons a line gives.
inline constexpr std::string_view kSkippedWorkBudget = "skipped, the search passed its work budget";
inline constexpr std::string_view kSkippedParseBudget = "skipped, its parse passed the work budget";
inline constexpr std::string_view kSkippedMemoryBudget = "skipped, its syntax tree passed the memory budget";
inline constexpr std::string_view kSkippedOutOfMemory = "skipped, out of memory";
// Followed by the exception's own text.
inline constexpr std::string_view kSkippedFailure = "skipped, ";

// Writes the line of the file shown as `path` left out for `reason`.
void report_skipped(std::string_view path, std::string_view reason);

// Writes the line of a file whose parse failed with `error` (the parse's
// error text) when it failed on a budget (kSkippedParseBudget,
// kSkippedMemoryBudget); a parse that failed for the file's content writes
// nothing.
void report_failed_parse(std::string_view path, std::string_view error);

// Writes the line of the file at `path`, walked below `root`, whose scan
// ended on `failure`: kSkippedOutOfMemory for a failed allocation, else
// kSkippedFailure with the exception's text. Writes nothing when not even
// the line can be made.
void report_failed_scan(const std::filesystem::path& root, const std::filesystem::path& path,
                        const std::exception& failure);

// Runs the scan of the file at `path`, walked below `root`; `scan` returns
// whether the walk goes on. An allocation that fails while the file is read,
// parsed, matched or written skips the file (its memory is released as the
// exception leaves) and the walk goes on with the next; so does any other
// exception, which would otherwise end the process from a worker thread.
// Either is reported by report_failed_scan.
template <class Scan>
bool skipping_failed_file(const std::filesystem::path& root, const std::filesystem::path& path, Scan scan) {
  try {
    return scan();
  } catch (const std::exception& failure) {
    report_failed_scan(root, path, failure);
    return true;
  }
}

}  // namespace syntria::runtime
