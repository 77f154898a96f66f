// The generate_tree_dump command: the dump of a text's syntax tree in the
// requested format, with one more dump per embedded language for the
// languages that embed others (Html, Markdown, Svelte).
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "runtime/commands.h"
#include "runtime/tree_dump.h"
#include "syntria-core/lang/injection.h"
#include "syntria-core/tree_sitter.h"

namespace syntria::runtime {
namespace {

constexpr std::string_view kInvalidFormatStart = "Invalid format: ";
constexpr std::string_view kInvalidFormatEnd = ". Use 'sexp', 'ast', or 'cst'";
// A dump that would pass kMaxDumpBytes.
const std::string kDumpTooLarge =
    "Tree dump too large: the answer would exceed " + std::to_string(kMaxDumpBytes) + " bytes";

CommandError invalid_format(std::string_view format) {
  std::string message(kInvalidFormatStart);
  message += format;
  message += kInvalidFormatEnd;
  return CommandError(std::move(message));
}

json::Value injected_range(const TSRange& range) {
  const std::pair<const char*, std::uint32_t> fields[] = {
      {"start_byte", range.start_byte},          {"end_byte", range.end_byte},
      {"start_line", range.start_point.row},     {"start_column", range.start_point.column},
      {"end_line", range.end_point.row},         {"end_column", range.end_point.column},
  };
  json::Object out;
  out.reserve(std::size(fields));
  for (const auto& [key, number] : fields) out.emplace_back(key, json::Value(number));
  return json::Value(std::move(out));
}

// The dumps of the embedded regions, one per region name that resolves to
// a language whose regions parse; the others are left out without a
// message. `budget` is what the answer's dump texts may still take.
Expected<json::Value, CommandError> injected_dumps(Language language, const SyntaxTree& tree,
                                                   TreeDumpFormat format, std::size_t& budget) {
  json::Value out = json::Value::array();
  for (const InjectedRegion& region : extract_injections(language, tree.root_node())) {
    auto embedded = language_from_name(region.name);
    if (!embedded) continue;
    auto parsed = parse_source_ranges(tree.text(), *embedded, region.ranges);
    if (!parsed && is_memory_budget_error(parsed.error())) {
      return unexpected(CommandError(parse_error_string(parsed.error())));
    }
    if (!parsed) continue;
    std::string dump;
    if (!write_tree_dump(parsed->root_node().raw(), format, dump, budget)) {
      return unexpected(CommandError(kDumpTooLarge));
    }
    budget -= dump.size();
    json::Value ranges = json::Value::array();
    for (const TSRange& range : region.ranges) ranges.push_back(injected_range(range));
    json::Value entry = json::Value::object();
    entry.add("language", region.name);
    entry.add("dump", std::move(dump));
    entry.add("ranges", std::move(ranges));
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

CommandResult run_generate_tree_dump(GenerateTreeDump request, Language language) {
  auto format = tree_dump_format_from_name(request.format);
  if (!format) return unexpected(invalid_format(request.format));
  auto tree = parse_source(request.content, language);
  if (!tree) return unexpected(CommandError(parse_error_string(tree.error())));

  std::size_t budget = kMaxDumpBytes;
  std::string dump;
  if (!write_tree_dump(tree->root_node().raw(), *format, dump, budget)) {
    return unexpected(CommandError(kDumpTooLarge));
  }
  budget -= dump.size();
  auto injected = injected_dumps(language, *tree, *format, budget);
  if (!injected) return unexpected(std::move(injected).error());

  json::Value answer = json::Value::object();
  answer.add("language", language_display_name(language));
  answer.add("dump", std::move(dump));
  answer.add("injected_languages", std::move(*injected));
  return answer;
}

}  // namespace syntria::runtime
