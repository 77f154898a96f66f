#include "syntria-core/tree_sitter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

#include "base/utf8.h"
#include "syntria-core/position_index.h"

namespace syntria {
namespace {

constexpr std::string_view kIncompatibleText = "incompatible `Language` is assigned to a `Parser`.";
constexpr std::string_view kParserFailedText = "general error when tree-sitter fails to parse.";

struct ReadState {
  const char* data;
  std::uint32_t size;
};

// Hands the parser the whole remainder of the text from the asked offset.
const char* read_whole_rest(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) {
  const ReadState* state = static_cast<const ReadState*>(payload);
  if (byte_index >= state->size) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = state->size - byte_index;
  return state->data + byte_index;
}

std::atomic<std::uint32_t> g_budget_base_ms{ParseBudget{}.base_ms};
std::atomic<std::uint32_t> g_budget_per_mib_ms{ParseBudget{}.per_mib_ms};

using Clock = std::chrono::steady_clock;

// The time a parse has used on its thread. A parse runs on one thread, so
// this never exceeds the wall time since it began.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The budget of one parse, counted in the processor time of its thread, so
// that a loaded machine (other threads, other processes) does not end
// parses that ordinary texts need. The wall clock, cheaper to read, is
// asked first: until it has passed the budget the processor time cannot
// have.
struct ParseDeadline {
  Clock::duration budget;
  Clock::time_point wall_start = Clock::now();
  std::chrono::nanoseconds cpu_start = thread_cpu_time();

  bool passed() const {
    if (Clock::now() - wall_start <= budget) return false;
    return thread_cpu_time() - cpu_start > budget;
  }
};

// Asked by the parser every hundred or so operations; ends a parse that has
// run past its budget.
bool past_deadline(TSParseState* state) {
  return static_cast<const ParseDeadline*>(state->payload)->passed();
}

ParseDeadline deadline_for(std::size_t text_size) {
  auto base = std::chrono::milliseconds(g_budget_base_ms.load(std::memory_order_relaxed));
  double mib = static_cast<double>(text_size) / (1024.0 * 1024.0);
  auto extra = std::chrono::milliseconds(
      static_cast<std::int64_t>(mib * g_budget_per_mib_ms.load(std::memory_order_relaxed)));
  return ParseDeadline{std::chrono::duration_cast<Clock::duration>(base + extra)};
}

}  // namespace

void set_parse_budget(ParseBudget budget) {
  g_budget_base_ms.store(budget.base_ms, std::memory_order_relaxed);
  g_budget_per_mib_ms.store(budget.per_mib_ms, std::memory_order_relaxed);
}

ParseBudget parse_budget() {
  return ParseBudget{g_budget_base_ms.load(std::memory_order_relaxed),
                     g_budget_per_mib_ms.load(std::memory_order_relaxed)};
}

void parse_error_text(TreeParseError error, std::string& out) {
  out.append(error == TreeParseError::IncompatibleLanguage ? kIncompatibleText : kParserFailedText);
}

std::string parse_error_string(TreeParseError error) {
  std::string out;
  parse_error_text(error, out);
  return out;
}

SyntaxTree::SyntaxTree(std::string text, TSTree* tree, Language language)
    : text_(std::move(text)), tree_(tree), language_(language) {}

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

void SyntaxTree::drop_positions() { delete positions_.exchange(nullptr, std::memory_order_acq_rel); }

const PositionIndex& SyntaxTree::positions() const {
  if (positions_of_) return positions_of_->positions();
  if (const PositionIndex* built = positions_.load(std::memory_order_acquire)) return *built;
  // Threads that ask at once may each build one; the first kept wins.
  auto* fresh = new PositionIndex(text_);
  const PositionIndex* expected = nullptr;
  if (positions_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *expected;
}

SyntaxNode SyntaxTree::root_node() const { return SyntaxNode(this, ts_tree_root_node(tree_)); }

Expected<SyntaxTree, TreeParseError> parse_source_ranges(std::string_view text, Language language,
                                                         const std::vector<TSRange>& ranges) {
  std::string copy(text);
  const TSLanguage* grammar = language_grammar(language);
  if (grammar == nullptr) return unexpected(TreeParseError::IncompatibleLanguage);
  std::uint32_t abi = ts_language_abi_version(grammar);
  if (abi < 13 || abi > 15 || copy.size() > UINT32_MAX) {
    ts_language_delete(grammar);
    return unexpected(TreeParseError::IncompatibleLanguage);
  }
  TSParser* parser = ts_parser_new();
  TSTree* tree = nullptr;
  bool assigned = ts_parser_set_language(parser, grammar);
  bool ranges_ok = ranges.empty() ||
                   ts_parser_set_included_ranges(parser, ranges.data(), static_cast<std::uint32_t>(ranges.size()));
  if (assigned && ranges_ok) {
    ReadState state{copy.data(), static_cast<std::uint32_t>(copy.size())};
    TSInput input{&state, read_whole_rest, TSInputEncodingUTF8, nullptr};
    ParseDeadline deadline = deadline_for(copy.size());
    tree = ts_parser_parse_with_options(parser, nullptr, input, TSParseOptions{&deadline, past_deadline});
  }
  ts_parser_delete(parser);
  ts_language_delete(grammar);
  if (!assigned) return unexpected(TreeParseError::IncompatibleLanguage);
  if (tree == nullptr) return unexpected(TreeParseError::ParserFailed);
  return SyntaxTree(std::move(copy), tree, language);
}

Expected<SyntaxTree, TreeParseError> parse_source(std::string_view text, Language language) {
  return parse_source_ranges(text, language, {});
}

ChildrenIter::ChildrenIter(const SyntaxTree* tree, TSNode node)
    : tree_(tree), cursor_(node), remaining_(ts_node_child_count(node)) {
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
  std::uint32_t start = std::min<std::uint32_t>(start_byte(), source.size());
  std::uint32_t end = std::clamp<std::uint32_t>(end_byte(), start, source.size());
  return std::string_view(source).substr(start, end - start);
}

std::pair<std::uint32_t, std::uint32_t> node_byte_range(const SyntaxNode& node) {
  return {node.start_byte(), node.end_byte()};
}

std::vector<TSNode> ancestor_chain(const SyntaxNode& node, const SyntaxNode& from) {
  std::vector<TSNode> chain;
  if (from.id() == node.id()) return chain;
  chain.push_back(from.raw());
  TSNode c = ts_node_child_with_descendant(from.raw(), node.raw());
  while (!ts_node_is_null(c) && c.id != node.id()) {
    chain.push_back(c);
    c = ts_node_child_with_descendant(c, node.raw());
  }
  return chain;
}

std::vector<SyntaxNode> ancestors_iter(const SyntaxNode& node) {
  SyntaxNode root = node.tree().root_node();
  std::vector<TSNode> chain = ancestor_chain(node, root);
  std::vector<SyntaxNode> out;
  out.reserve(chain.size());
  for (TSNode n : chain) out.emplace_back(node.tree_ptr(), n);
  return out;
}

std::uint32_t char_column_of(std::string_view text, std::uint32_t offset) {
  std::string_view before = text.substr(0, std::min<std::size_t>(offset, text.size()));
  std::size_t newline = before.rfind('\n');
  std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return static_cast<std::uint32_t>(count_utf8_chars(before.substr(line_start)));
}

}  // namespace syntria
