/*
 * Parses source text with tree-sitter under time and memory limits. The result is a SyntaxTree
 * owning a copy of the text, the TSTree and a position index built on demand. parse_source_ranges
 * checks the grammar and refuses to start when the process budget is already exceeded. It then
 * parses inside a ParseMemoryScope. A ParseWatch progress callback counts reports against an
 * allowance scaled to text size and periodically checks memory and thread CPU time. The stop
 * reason becomes a TreeParseError, whose message text can be produced and mapped back.
 */
#include "syntria-core/tree_sitter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

#include "base/utf8.h"
#include "syntria-core/position_index.h"
#include "syntria-core/tree_memory.h"

namespace syntria {
namespace {

// parse_error_of_text matches these two exactly and the memory messages by prefix, since those
// carry a size.
constexpr std::string_view kIncompatibleText = "incompatible `Language` is assigned to a `Parser`.";
constexpr std::string_view kParserFailedText = "general error when tree-sitter fails to parse.";

struct ReadState {
  const char* data;
  std::uint32_t size;
};

// Hands the parser the whole remainder of the text from the asked offset.
const char* read_whole_rest(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) {
  const ReadState* state = static_cast<const ReadState*>(payload);
  // An empty chunk tells tree-sitter the input has ended.
  if (byte_index >= state->size) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = state->size - byte_index;
  return state->data + byte_index;
}

// Three separate relaxed atomics let set_parse_budget run during parses, which may then read a mix
// of old and new values.
std::atomic<std::uint32_t> g_budget_base_ms{ParseBudget{}.base_ms};
std::atomic<std::uint32_t> g_budget_per_mib_ms{ParseBudget{}.per_mib_ms};
std::atomic<std::uint32_t> g_backstop_factor{ParseBudget{}.backstop_factor};

constexpr std::string_view kOverTreeMemoryText = "the syntax tree needs more memory than the budget of ";
constexpr std::string_view kOverProcessMemoryText = "the syntax trees in memory take more than the budget of ";
constexpr std::string_view kMiB = " MiB";

// The processor time a parse has used on its thread.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Only differences of this value are used, so its starting point does not matter.
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// How often, in progress reports, the memory of a parse is compared with
// its budget and the processor-time backstop is read: a report comes every
// hundred operations, a few microseconds apart.
constexpr std::uint64_t kCheckEvery = 16;

// The state of one parse, asked by tree-sitter at every progress report:
// the count of reports against the allowance, and every kCheckEvery reports
// the memory budget and the processor-time backstop.
struct ParseWatch {
  // The most progress reports allowed before the parse is stopped as failed.
  std::uint64_t allowance;
  // The thread CPU time allowed, which is the time budget multiplied by backstop_factor.
  std::chrono::nanoseconds backstop;
  std::chrono::nanoseconds cpu_start = thread_cpu_time();
  const ParseMemoryScope* memory;
  std::uint64_t reports = 0;
  std::optional<TreeParseError> stopped;

  bool stop() {
    ++reports;
    // Every report counts, so a parse past its allowance stops even with CPU time left.
    if (reports > allowance) return halt(TreeParseError::ParserFailed);
    // Memory and the clock are read only on every kCheckEvery-th report.
    if (reports % kCheckEvery != 0) return false;
    switch (memory->check()) {
      case ParseMemoryScope::Verdict::Within: break;
      case ParseMemoryScope::Verdict::OverParseBudget: return halt(TreeParseError::OverTreeMemoryBudget);
      case ParseMemoryScope::Verdict::OverProcessBudget: return halt(TreeParseError::OverProcessMemoryBudget);
    }
    if (thread_cpu_time() - cpu_start > backstop) return halt(TreeParseError::ParserFailed);
    return false;
  }
  // The reason is kept for parse_source_ranges to report; returning true asks tree-sitter to stop.
  bool halt(TreeParseError why) {
    stopped = why;
    return true;
  }
};

// The payload is the ParseWatch passed in TSParseOptions.
bool stop_parse(TSParseState* state) { return static_cast<ParseWatch*>(state->payload)->stop(); }

// Rounds down to whole MiB: 3.5 MiB reads as 3.
std::size_t in_mib(std::size_t bytes) { return bytes >> 20; }

}  // namespace

void set_parse_budget(ParseBudget budget) {
  g_budget_base_ms.store(budget.base_ms, std::memory_order_relaxed);
  g_budget_per_mib_ms.store(budget.per_mib_ms, std::memory_order_relaxed);
  g_backstop_factor.store(budget.backstop_factor, std::memory_order_relaxed);
}

ParseBudget parse_budget() {
  return ParseBudget{g_budget_base_ms.load(std::memory_order_relaxed),
                     g_budget_per_mib_ms.load(std::memory_order_relaxed),
                     g_backstop_factor.load(std::memory_order_relaxed)};
}

std::uint64_t parse_budget_ms(std::size_t text_bytes) {
  const std::uint64_t per_mib = g_budget_per_mib_ms.load(std::memory_order_relaxed);
  // Multiplying before dividing lets part of a MiB count: base 100, per_mib 50 and a 3 MiB text
  // give 250 ms.
  return g_budget_base_ms.load(std::memory_order_relaxed) + per_mib * text_bytes / (std::uint64_t{1} << 20);
}

std::uint64_t parse_progress_allowance(std::size_t text_bytes) {
  return parse_budget_ms(text_bytes) * kProgressReportsPerMs;
}

// The memory messages show the budget as read now, which may differ from the one in force when the
// parse stopped.
void parse_error_text(TreeParseError error, std::string& out) {
  switch (error) {
    case TreeParseError::IncompatibleLanguage: out.append(kIncompatibleText); return;
    case TreeParseError::ParserFailed: out.append(kParserFailedText); return;
    case TreeParseError::OverTreeMemoryBudget:
      out.append(kOverTreeMemoryText);
      out.append(std::to_string(in_mib(tree_memory_budget().per_parse)));
      out.append(kMiB);
      return;
    case TreeParseError::OverProcessMemoryBudget:
      out.append(kOverProcessMemoryText);
      out.append(std::to_string(in_mib(tree_memory_budget().process)));
      out.append(kMiB);
      return;
  }
}

std::string parse_error_string(TreeParseError error) {
  std::string out;
  parse_error_text(error, out);
  return out;
}

std::optional<TreeParseError> parse_error_of_text(std::string_view message) {
  if (message == kIncompatibleText) return TreeParseError::IncompatibleLanguage;
  if (message == kParserFailedText) return TreeParseError::ParserFailed;
  if (message.starts_with(kOverTreeMemoryText)) return TreeParseError::OverTreeMemoryBudget;
  if (message.starts_with(kOverProcessMemoryText)) return TreeParseError::OverProcessMemoryBudget;
  return std::nullopt;
}

SyntaxTree::SyntaxTree(std::string text, TSTree* tree, Language language)
    : text_(std::move(text)), tree_(tree), language_(language) {}

// The built index is not carried over, and the new tree builds its own when asked.
SyntaxTree::SyntaxTree(SyntaxTree&& other) noexcept
    : text_(std::move(other.text_)),
      tree_(std::exchange(other.tree_, nullptr)),
      language_(other.language_),
      positions_of_(other.positions_of_) {
  // The index views the text, whose bytes may move with it.
  other.drop_positions();
}

SyntaxTree& SyntaxTree::operator=(SyntaxTree&& other) noexcept {
  if (this != &other) {
    // The old tree and index are released first. The other is left with neither tree nor index.
    if (tree_) ts_tree_delete(tree_);
    drop_positions();
    text_ = std::move(other.text_);
    tree_ = std::exchange(other.tree_, nullptr);
    language_ = other.language_;
    positions_of_ = other.positions_of_;
    other.drop_positions();
  }
  return *this;
}

SyntaxTree::~SyntaxTree() {
  if (tree_) ts_tree_delete(tree_);
  drop_positions();
}

// After the exchange the pointer is null, so a second call deletes nothing.
void SyntaxTree::drop_positions() { delete positions_.exchange(nullptr, std::memory_order_acq_rel); }

const PositionIndex& SyntaxTree::positions() const {
  // A tree with positions_of_ set uses that tree's index instead of its own.
  if (positions_of_) return positions_of_->positions();
  if (const PositionIndex* built = positions_.load(std::memory_order_acquire)) return *built;
  // Threads that ask at once may each build one; the first kept wins.
  auto* fresh = new PositionIndex(text_);
  const PositionIndex* expected = nullptr;
  // On a lost race, the new index is deleted and the stored one, now in expected, is returned.
  if (positions_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *expected;
}

SyntaxNode SyntaxTree::root_node() const { return SyntaxNode(this, ts_tree_root_node(tree_)); }

Expected<SyntaxTree, TreeParseError> parse_source_ranges(std::string_view text, Language language,
                                                         const std::vector<TSRange>& ranges) {
  // Installed before any tree-sitter allocation, so all parse memory is counted.
  install_tree_allocator();
  const TSLanguage* grammar = language_grammar(language);
  if (grammar == nullptr) return unexpected(TreeParseError::IncompatibleLanguage);
  std::uint32_t abi = ts_language_abi_version(grammar);
  // ABI versions outside 13–15 and texts beyond 32-bit offsets are refused as incompatible. The
  // grammar is released on each later return path.
  if (abi < 13 || abi > 15 || text.size() > UINT32_MAX) {
    ts_language_delete(grammar);
    return unexpected(TreeParseError::IncompatibleLanguage);
  }
  // A process whose trees already fill their budget starts no parse.
  if (tree_memory_in_use() > tree_memory_budget().process) {
    ts_language_delete(grammar);
    return unexpected(TreeParseError::OverProcessMemoryBudget);
  }
  // The tree keeps this copy, so node offsets always point into bytes it owns.
  std::string copy(text);
  TSTree* tree = nullptr;
  bool assigned = false;
  std::optional<TreeParseError> stopped;
  {
    // The parser is made and deleted within the scope, so that what the
    // parse frees is counted against what it allocated.
    ParseMemoryScope memory;
    TSParser* parser = ts_parser_new();
    assigned = ts_parser_set_language(parser, grammar);
    // No ranges means the whole text.
    bool ranges_ok = ranges.empty() ||
                     ts_parser_set_included_ranges(parser, ranges.data(), static_cast<std::uint32_t>(ranges.size()));
    if (assigned && ranges_ok) {
      ReadState state{copy.data(), static_cast<std::uint32_t>(copy.size())};
      TSInput input{&state, read_whole_rest, TSInputEncodingUTF8, nullptr};
      // With a 250 ms budget and a backstop factor of 4, the parse may use 1 s of thread CPU.
      const std::uint64_t budget_ms = parse_budget_ms(copy.size());
      ParseWatch watch{parse_progress_allowance(copy.size()),
                       std::chrono::milliseconds(budget_ms * g_backstop_factor.load(std::memory_order_relaxed)), thread_cpu_time(), &memory, 0,
                       std::nullopt};
      tree = ts_parser_parse_with_options(parser, nullptr, input, TSParseOptions{&watch, stop_parse});
      stopped = watch.stopped;
    }
    ts_parser_delete(parser);
  }
  ts_language_delete(grammar);
  // A rejected language takes precedence over any stop reason.
  if (!assigned) return unexpected(TreeParseError::IncompatibleLanguage);
  // A null tree with no recorded reason, such as after rejected ranges, becomes ParserFailed.
  if (tree == nullptr) return unexpected(stopped.value_or(TreeParseError::ParserFailed));
  return SyntaxTree(std::move(copy), tree, language);
}

Expected<SyntaxTree, TreeParseError> parse_source(std::string_view text, Language language) {
  return parse_source_ranges(text, language, {});
}

ChildrenIter::ChildrenIter(const SyntaxTree* tree, TSNode node)
    : tree_(tree), cursor_(node), remaining_(ts_node_child_count(node)) {
  // remaining_ bounds the walk, so a childless node yields nothing and next() never steps past the
  // last child.
  cursor_.goto_first_child();
}

std::optional<SyntaxNode> ChildrenIter::next() {
  if (remaining_ == 0) return std::nullopt;
  TSNode current = cursor_.current();
  cursor_.goto_next_sibling();
  --remaining_;
  return SyntaxNode(tree_, current);
}

std::string_view SyntaxNode::text() const {
  const std::string& source = tree_->text();
  // Offsets are clamped to the text and end never precedes start, so a stray range yields an empty
  // or shortened view.
  std::uint32_t start = std::min<std::uint32_t>(start_byte(), source.size());
  std::uint32_t end = std::clamp<std::uint32_t>(end_byte(), start, source.size());
  return std::string_view(source).substr(start, end - start);
}

std::pair<std::uint32_t, std::uint32_t> node_byte_range(const SyntaxNode& node) {
  return {node.start_byte(), node.end_byte()};
}

std::vector<TSNode> ancestor_chain(const SyntaxNode& node, const SyntaxNode& from) {
  std::vector<TSNode> chain;
  // A node is not its own ancestor, so the chain is empty when from is node.
  if (from.id() == node.id()) return chain;
  chain.push_back(from.raw());
  // Descends one child at a time toward node and collects from and each node between, top down,
  // without node. If node is not under from, only from is kept.
  TSNode c = ts_node_child_with_descendant(from.raw(), node.raw());
  while (!ts_node_is_null(c) && c.id != node.id()) {
    chain.push_back(c);
    c = ts_node_child_with_descendant(c, node.raw());
  }
  return chain;
}

// Root comes first and the nearest parent last.
std::vector<SyntaxNode> ancestors_iter(const SyntaxNode& node) {
  SyntaxNode root = node.tree().root_node();
  std::vector<TSNode> chain = ancestor_chain(node, root);
  std::vector<SyntaxNode> out;
  out.reserve(chain.size());
  for (TSNode n : chain) out.emplace_back(node.tree_ptr(), n);
  return out;
}

// Counts characters from the last newline before offset up to offset: "ab\nçd" with offset 5 gives
// 1.
std::uint32_t char_column_of(std::string_view text, std::uint32_t offset) {
  std::string_view before = text.substr(0, std::min<std::size_t>(offset, text.size()));
  std::size_t newline = before.rfind('\n');
  std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return static_cast<std::uint32_t>(count_utf8_chars(before.substr(line_start)));
}

}  // namespace syntria
