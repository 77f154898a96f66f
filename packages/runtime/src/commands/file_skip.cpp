// The lines of the files a rule search leaves out.
#include "file_skip.h"

#include <new>
#include <optional>
#include <string>

#include "runtime/commands/match_record.h"
#include "runtime/commands/search_walk.h"
#include "syntria-core/tree_sitter.h"

namespace syntria::runtime {

void report_skipped(std::string_view path, std::string_view reason) {
  std::string text(path);
  text += ": ";
  text += reason;
  write_search_error(text);
}

void report_failed_parse(std::string_view path, std::string_view error) {
  const std::optional<TreeParseError> parse_error = parse_error_of_text(error);
  if (!parse_error) return;
  if (*parse_error == TreeParseError::ParserFailed) report_skipped(path, kSkippedParseBudget);
  if (is_memory_budget_error(*parse_error)) report_skipped(path, kSkippedMemoryBudget);
}

void report_failed_scan(const std::filesystem::path& root, const std::filesystem::path& path,
                        const std::exception& failure) {
  try {
    const bool memory = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr;
    report_skipped(display_path(path.native(), root.native()),
                   memory ? std::string(kSkippedOutOfMemory) : std::string(kSkippedFailure) + failure.what());
  } catch (const std::exception&) {
    // Not even the line could be made; the file is skipped all the same.
  }
}

}  // namespace syntria::runtime
