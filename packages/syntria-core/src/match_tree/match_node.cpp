#include "syntria-core/match_tree/match_node.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "syntria-core/match_tree/leaf_comparison.h"

namespace syntria {
namespace {

using ElemKind = PatternElement::Kind;
using SpecKind = MetaVarSpec::Kind;

std::size_t level(Strictness s) { return static_cast<std::size_t>(s); }

// ---- Decision tables, one row per strictness level ----------------------

// Whether comment nodes of the code are skipped by leaves and meta-variables.
constexpr std::array<bool, 6> kSkipsComments = {false, false, false, true, true, true};

// Which elements may be left over when a child sequence runs out of nodes.
enum class LeftOver : std::uint8_t { None, EllipsisOnly, Lenient };
constexpr std::array<LeftOver, 6> kLeftOver = {
    LeftOver::None,    LeftOver::EllipsisOnly, LeftOver::Lenient,
    LeftOver::Lenient, LeftOver::Lenient,      LeftOver::EllipsisOnly};

// When a node left over after the last element makes the sequence fail.
enum class Trailing : std::uint8_t { Always, Never, NamedNonComment, NonComment };
constexpr std::array<Trailing, 6> kTrailing = {
    Trailing::Always,          Trailing::Never,           Trailing::Always,
    Trailing::NamedNonComment, Trailing::NamedNonComment, Trailing::NonComment};

// ---- Element helpers -------------------------------------------------------

bool is_ellipsis(const PatternElement& e) {
  return e.kind == ElemKind::MetaVar && e.spec.is_ellipsis_kind();
}

bool is_unnamed_leaf(const PatternElement& e) { return e.kind == ElemKind::Leaf && !e.is_named; }

bool kind_ok(std::uint16_t pattern_kind, std::uint16_t node_kind) {
  return pattern_kind == node_kind || pattern_kind == kErrorKindId;
}

bool may_be_left_over(Strictness s, const PatternElement& e) {
  switch (kLeftOver[level(s)]) {
    case LeftOver::None:
      return false;
    case LeftOver::EllipsisOnly:
      return is_ellipsis(e);
    case LeftOver::Lenient:
      if (is_ellipsis(e) || is_unnamed_leaf(e)) return true;
      return e.kind == ElemKind::MetaVar && !e.spec.named_only &&
             (e.spec.kind == SpecKind::Capture || e.spec.kind == SpecKind::Discard);
  }
  return false;
}

// The three steps of leaf_comparison.h.
MatchStep match_leaf(const PatternElement& p, const SyntaxNode& n, Strictness s) {
  const bool kinds_agree = kind_ok(p.kind_id, n.kind_id());
  if (kinds_agree && leaf_matches_by_kind_alone(p.is_named)) return MatchStep::Matched;
  const bool texts_equal = n.text() == p.text;
  if (kinds_agree && texts_equal) return MatchStep::Matched;
  if (kSkipsComments[level(s)] && is_comment_node(n)) return MatchStep::SkipNode;
  return leaf_cell_step(leaf_cell(s, p.is_named, n.is_named()), kinds_agree, texts_equal);
}

MatchStep match_meta_var(const MetaVarSpec& spec, const SyntaxNode& n, CaptureEnvHandle& env,
                         Strictness s) {
  if (kSkipsComments[level(s)] && is_comment_node(n)) return MatchStep::SkipNode;
  switch (spec.kind) {
    case SpecKind::Capture:
      if (spec.named_only && !n.is_named()) return MatchStep::NoMatch;
      return insert_single_capture(env.make_owned(), spec.name, n) ? MatchStep::Matched
                                                                   : MatchStep::NoMatch;
    case SpecKind::Discard:
      return spec.named_only && !n.is_named() ? MatchStep::NoMatch : MatchStep::Matched;
    case SpecKind::Ellipsis:
      return MatchStep::Matched;
    case SpecKind::EllipsisCapture:
      return insert_single_capture(env.make_owned(), spec.name, n) ? MatchStep::Matched
                                                                   : MatchStep::NoMatch;
  }
  return MatchStep::NoMatch;
}

// Compares an element with a node as far as that needs no child-sequence
// walk; nothing when the element is an Inner element whose children must be
// walked against the node's children.
std::optional<MatchStep> match_shallow(const Pattern& pattern, const PatternElement& p,
                                       const SyntaxNode& n, CaptureEnvHandle& env, Strictness s) {
  switch (p.kind) {
    case ElemKind::MetaVar:
      return match_meta_var(p.spec, n, env, s);
    case ElemKind::Leaf:
      return match_leaf(p, n, s);
    case ElemKind::Inner:
      if (s != Strictness::Template && !kind_ok(p.kind_id, n.kind_id())) return MatchStep::NoMatch;
      if (n.child_count() == 0) return MatchStep::NoMatch;
      if (pattern.children(p).empty()) return MatchStep::Matched;
      return std::nullopt;
  }
  return MatchStep::NoMatch;
}

// ---- The child-sequence walk as an explicit state machine -----------------
//
// The children of an Inner element are walked against the children of a
// node, one element and one node at a time. A plain element is compared
// with the current node; the comparison's MatchStep says whether to move on
// past the node, the element or both, or that the sequence fails. An
// ellipsis takes nodes one at a time until the element after it matches the
// current node (a trial), and the taken nodes become its capture. Unnamed
// leaves written right after an ellipsis are not compared: the trials look
// past them, and as many of the last taken nodes are left out of the
// capture, standing for those leaves.
//
// One frame per Inner element being walked. When a comparison needs a
// nested walk (an Inner element against a node with children), the frame
// records where it stands (GotStep or GotTrial) and a new frame is pushed;
// the nested result is delivered into `pending` when that frame finishes.

enum class Phase : std::uint8_t {
  NextElement,  // an ellipsis starts taking nodes; another element is compared
  Compare,      // compare the current element with the current node
  GotStep,      // act on `pending`, the comparison's result
  Trial,        // within an ellipsis: compare the element after it with the node
  GotTrial,     // act on `pending`, the trial's result
};

// What the environment holds for one name; `name` views the pattern's own
// text of it, and a list is known by its number in the walk's table of
// lists (TrialMemo), so that comparing and keeping bindings does not copy
// lists.
struct NameBinding {
  std::string_view name;
  std::optional<SyntaxNode> single;
  std::optional<std::uint32_t> list;

  bool operator==(const NameBinding& other) const = default;
};

class TrialMemo;
// Tells the memo of a walk that the list captured under `name` changed.
void note_list_write(TrialMemo* memo, std::string_view name);

struct SeqFrame {
  const Pattern* pattern = nullptr;
  const PatternElement* elems = nullptr;
  std::uint32_t count = 0;
  std::uint32_t ei = 0;  // current element
  TreeCursor cursor;     // on the current node while has_node
  const SyntaxTree* tree = nullptr;
  bool has_node = false;
  Phase phase = Phase::NextElement;
  MatchStep pending = MatchStep::NoMatch;
  // The ellipsis being matched: its element, the element its trials
  // compare (the first after it that is not an unnamed leaf), the number of
  // unnamed leaves in between, and the nodes it took (collected only when
  // the ellipsis captures).
  std::uint32_t ellipsis = 0;
  std::uint32_t trial_element = 0;
  std::uint32_t leaves_after_ellipsis = 0;
  bool collect_taken = false;
  std::vector<SyntaxNode> taken;
  // The element after the ellipsis matched a trial and is now compared
  // once more with the same node.
  bool compare_again = false;
  // Set on a frame that walks the element after an ellipsis, whose match
  // is remembered: the bindings of its names when it began.
  bool remembered = false;
  const PatternElement* walked_element = nullptr;
  SyntaxNode walked_node;
  std::vector<NameBinding> bindings_before;
  TrialMemo* memo = nullptr;

  SyntaxNode node() const { return SyntaxNode(tree, cursor.current()); }
  void consume() { has_node = cursor.goto_next_sibling(); }
  void take() {
    if (collect_taken) taken.push_back(node());
    consume();
  }
};

struct Outcome {
  bool finished;
  MatchStep result;  // when finished
  const PatternElement* elem;  // when a nested walk is needed
  SyntaxNode node;
  // The nested walk compares the element after an ellipsis: its outcome
  // is remembered (see TrialMemo).
  bool after_ellipsis = false;
};

Outcome finished(bool matched) {
  return {true, matched ? MatchStep::Matched : MatchStep::NoMatch, nullptr, SyntaxNode()};
}
Outcome nested(const PatternElement& elem, const SyntaxNode& node, bool after_ellipsis) {
  return {false, MatchStep::NoMatch, &elem, node, after_ellipsis};
}

bool trailing_ok(SeqFrame& f, Strictness s) {
  for (; f.has_node; f.consume()) {
    if (must_match_trailing(s, f.node())) return false;
  }
  return true;
}

bool left_over_ok(const SeqFrame& f, Strictness s) {
  for (std::uint32_t j = f.ei; j < f.count; ++j) {
    if (!may_be_left_over(s, f.elems[j])) return false;
  }
  return true;
}

bool record_ellipsis(SeqFrame& f, CaptureEnvHandle& env) {
  const MetaVarSpec& spec = f.elems[f.ellipsis].spec;
  std::optional<std::string_view> name;
  if (spec.kind == SpecKind::EllipsisCapture) name = spec.name;
  std::vector<SyntaxNode> nodes = std::move(f.taken);
  f.taken = {};
  if (!insert_ellipsis_capture(env, name, std::move(nodes), f.leaves_after_ellipsis)) return false;
  if (name) note_list_write(f.memo, *name);
  return true;
}

// Starts matching the ellipsis at the current element. An ellipsis that
// ends the sequence (but for unnamed leaves) takes every node left; one
// followed by another ellipsis takes exactly one node; otherwise the trials
// begin. Returns an outcome when the walk ends here.
std::optional<Outcome> start_ellipsis(SeqFrame& f, CaptureEnvHandle& env) {
  f.ellipsis = f.ei;
  f.leaves_after_ellipsis = 0;
  f.taken.clear();
  f.collect_taken = f.elems[f.ellipsis].spec.kind == SpecKind::EllipsisCapture;
  std::uint32_t j = f.ei + 1;
  for (; j < f.count && is_unnamed_leaf(f.elems[j]); ++j) ++f.leaves_after_ellipsis;
  if (j == f.count) {
    while (f.has_node) f.take();
    return finished(record_ellipsis(f, env));
  }
  f.trial_element = j;
  if (is_ellipsis(f.elems[j])) {
    f.take();
    if (!f.has_node || !record_ellipsis(f, env)) return finished(false);
    f.ei = j;
    f.phase = Phase::NextElement;
    return std::nullopt;
  }
  f.phase = Phase::Trial;
  return std::nullopt;
}

// Acts on the result of comparing the current element with the current
// node.
std::optional<Outcome> after_step(SeqFrame& f, Strictness s) {
  f.compare_again = false;
  switch (f.pending) {
    case MatchStep::SkipNode:
      f.consume();
      f.phase = Phase::Compare;
      return std::nullopt;
    case MatchStep::SkipBoth:
      f.consume();
      [[fallthrough]];
    case MatchStep::SkipPattern:
      if (++f.ei == f.count) return finished(trailing_ok(f, s));
      f.phase = Phase::Compare;
      return std::nullopt;
    case MatchStep::NoMatch:
      return finished(false);
    case MatchStep::Matched:
      f.consume();
      if (++f.ei == f.count) return finished(trailing_ok(f, s));
      if (!f.has_node) return finished(false);
      f.phase = Phase::NextElement;
      return std::nullopt;
  }
  return finished(false);
}

// Acts on the result of a trial: when the element after the ellipsis
// matches the current node, the ellipsis ends before it and that element is
// compared again as a plain one; otherwise the ellipsis takes the node.
std::optional<Outcome> after_trial(SeqFrame& f, CaptureEnvHandle& env) {
  if (f.pending == MatchStep::Matched) {
    if (!record_ellipsis(f, env)) return finished(false);
    f.ei = f.trial_element;
    f.compare_again = true;
    f.phase = Phase::Compare;
    return std::nullopt;
  }
  f.take();
  if (!f.has_node) return finished(false);
  f.phase = Phase::Trial;
  return std::nullopt;
}

// Compares element `index` with the current node. The result waits in
// `pending` for phase `then`; when the comparison needs a nested walk, the
// outcome that asks for it is returned instead.
std::optional<Outcome> compare_current(SeqFrame& f, std::uint32_t index, Phase then,
                                       CaptureEnvHandle& env, Strictness s) {
  const SyntaxNode n = f.node();
  std::optional<MatchStep> r = match_shallow(*f.pattern, f.elems[index], n, env, s);
  const bool after_ellipsis = then == Phase::GotTrial || f.compare_again;
  f.phase = then;
  if (!r) return nested(f.elems[index], n, after_ellipsis);
  f.pending = *r;
  return std::nullopt;
}

// Runs a frame until its walk ends or it needs a nested walk.
Outcome advance(SeqFrame& f, CaptureEnvHandle& env, Strictness s) {
  for (;;) {
    std::optional<Outcome> out;
    switch (f.phase) {
      case Phase::NextElement:
        if (is_ellipsis(f.elems[f.ei])) {
          out = start_ellipsis(f, env);
        } else {
          f.phase = Phase::Compare;
        }
        break;
      case Phase::Compare:
        if (!f.has_node) return finished(left_over_ok(f, s));
        out = compare_current(f, f.ei, Phase::GotStep, env, s);
        break;
      case Phase::GotStep:
        out = after_step(f, s);
        break;
      case Phase::Trial:
        out = compare_current(f, f.trial_element, Phase::GotTrial, env, s);
        break;
      case Phase::GotTrial:
        out = after_trial(f, env);
        break;
    }
    if (out) return *out;
  }
}

void push_frame(std::vector<SeqFrame>& stack, const Pattern& pattern, const PatternElement& elem,
                const SyntaxNode& node, TrialMemo* memo) {
  SeqFrame& f = stack.emplace_back();
  f.pattern = &pattern;
  f.memo = memo;
  const std::span<const PatternElement> children = pattern.children(elem);
  f.elems = children.data();
  f.count = static_cast<std::uint32_t>(children.size());
  f.tree = node.tree_ptr();
  f.cursor = TreeCursor(node.raw());
  f.has_node = f.cursor.goto_first_child();
}

// ---- Remembered comparisons of the element after an ellipsis -------------
//
// When a trial of the element after an ellipsis matches, that element is
// compared with the same node a second time. Nested, that doubles the work
// per level ([$$$, [$$$, ... x]] over [[... x]]). Both comparisons are the
// same function of the element, the node and the captures of the names the
// element mentions: it reads and writes no other entry of the environment.
// So the outcome of every nested walk of an element after an ellipsis is
// kept, keyed by the element, the node and those captures (by node
// identity), with the captures it left; a later comparison under the same
// key takes the step and writes the same captures without walking again.
// An element without names is keyed by element and node alone.

struct MemoEntry {
  std::vector<NameBinding> before;
  MatchStep step = MatchStep::NoMatch;
  std::vector<NameBinding> after;
};

struct MemoKey {
  std::uint32_t element;
  const void* node;
  bool operator==(const MemoKey&) const = default;
};

struct MemoKeyHash {
  std::size_t operator()(const MemoKey& k) const {
    return std::hash<const void*>()(k.node) * 31 + k.element;
  }
};

// Which capturing names occur under which element, in space linear in the
// pattern: every element gets its range of positions in a pre-order of the
// pattern tree, and every name the sorted positions of the meta-variables
// that capture under it. A name occurs under an element when one of its
// positions lies in the element's range.
class NameIndex {
 public:
  explicit NameIndex(const Pattern& pattern)
      : first_(pattern.elements.size(), 0), end_(pattern.elements.size(), 0) {
    const std::size_t count = pattern.elements.size();
    if (count == 0) return;
    std::vector<bool> seen(count, false);
    // (element, children pushed) pairs; an element's range ends once all of
    // its children are numbered.
    std::vector<std::pair<std::size_t, bool>> todo{{0, false}};
    seen[0] = true;
    std::uint32_t position = 0;
    while (!todo.empty()) {
      auto [i, children_done] = todo.back();
      todo.pop_back();
      const PatternElement& e = pattern.elements[i];
      if (children_done) {
        end_[i] = position;
        continue;
      }
      first_[i] = position++;
      if (e.kind == ElemKind::MetaVar &&
          (e.spec.kind == SpecKind::Capture || e.spec.kind == SpecKind::EllipsisCapture)) {
        positions_[e.spec.name].push_back(first_[i]);
        any_.push_back(first_[i]);
      }
      todo.push_back({i, true});
      const std::span<const PatternElement> children = pattern.children(e);
      for (std::size_t c = children.size(); c-- > 0;) {
        const std::size_t child = static_cast<std::size_t>(&children[c] - pattern.elements.data());
        if (seen[child]) continue;
        seen[child] = true;
        todo.push_back({child, false});
      }
    }
  }

  // Whether any capturing name occurs under element `i`.
  bool any_under(std::size_t i) const { return in_range(any_, i); }

  // The pattern's own text of `name` when it occurs under element `i`.
  std::optional<std::string_view> under(std::string_view name, std::size_t i) const {
    auto it = positions_.find(name);
    if (it == positions_.end() || !in_range(it->second, i)) return std::nullopt;
    return it->first;
  }

 private:
  bool in_range(const std::vector<std::uint32_t>& sorted, std::size_t i) const {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), first_[i]);
    return it != sorted.end() && *it < end_[i];
  }

  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> end_;
  std::vector<std::uint32_t> any_;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> positions_;
};

// Bindings sorted by name, a single capture before a list of the same name.
bool before_in_order(const NameBinding& a, const NameBinding& b) {
  if (a.name != b.name) return a.name < b.name;
  return a.single.has_value() && !b.single.has_value();
}

class TrialMemo {
 public:
  explicit TrialMemo(const Pattern& pattern) : pattern_(pattern) {}

  // The bindings of the names under `elem` that `env` holds now, by name.
  std::vector<NameBinding> bindings(const PatternElement& elem, const CaptureEnvHandle& env) {
    std::vector<NameBinding> out;
    if (!names_) names_.emplace(pattern_);
    const std::size_t i = index_of(elem);
    if (!names_->any_under(i)) return out;
    const CaptureEnv& current = env.read();
    for (const auto& [name, node] : current.single_captures) {
      if (std::optional<std::string_view> own = names_->under(name, i)) {
        out.push_back(NameBinding{*own, node, std::nullopt});
      }
    }
    for (const auto& [name, nodes] : current.list_captures) {
      if (std::optional<std::string_view> own = names_->under(name, i)) {
        out.push_back(NameBinding{*own, std::nullopt, list_number(*own, nodes)});
      }
    }
    std::sort(out.begin(), out.end(), before_in_order);
    return out;
  }

  // The remembered outcome of `elem` against `node` under the current
  // captures; on a hit, the captures it left are written into `env`.
  std::optional<MatchStep> recall(const PatternElement& elem, const SyntaxNode& node,
                                  CaptureEnvHandle& env) {
    if (entries_.empty()) return std::nullopt;
    auto it = entries_.find(key(elem, node));
    if (it == entries_.end()) return std::nullopt;
    const std::vector<NameBinding> now = bindings(elem, env);
    for (const MemoEntry& entry : it->second) {
      if (entry.before != now) continue;
      restore(entry.after, now, env);
      return entry.step;
    }
    return std::nullopt;
  }

  // Keeps a match of `elem` against `node` that started from the bindings
  // `before`. Only matches are kept: a comparison is repeated only after a
  // trial matched, and a failed trial moves the ellipsis past the node.
  void keep(const PatternElement& elem, const SyntaxNode& node, std::vector<NameBinding> before,
            const CaptureEnvHandle& env) {
    entries_[key(elem, node)].push_back(
        MemoEntry{std::move(before), MatchStep::Matched, bindings(elem, env)});
  }

  // The list captured under `name` changed: its number is found again when
  // next asked for.
  void list_written(std::string_view name) {
    if (!current_lists_.empty()) current_lists_.erase(name);
  }

 private:
  MemoKey key(const PatternElement& elem, const SyntaxNode& node) const {
    return MemoKey{static_cast<std::uint32_t>(index_of(elem)), node.id()};
  }

  std::size_t index_of(const PatternElement& elem) const {
    return static_cast<std::size_t>(&elem - pattern_.elements.data());
  }

  // The number of the list `nodes` now captured under `name`: the same
  // number for the same nodes, found once per write of the list, so the
  // cost is that of the write.
  std::uint32_t list_number(std::string_view name, const std::vector<SyntaxNode>& nodes) {
    auto known = current_lists_.find(name);
    if (known != current_lists_.end()) return known->second;
    std::size_t hash = nodes.size();
    for (const SyntaxNode& n : nodes) hash = hash * 1000003u ^ std::hash<const void*>()(n.id());
    std::uint32_t number = 0;
    bool found = false;
    auto [first, last] = by_hash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (lists_[it->second] == nodes) {
        number = it->second;
        found = true;
        break;
      }
    }
    if (!found) {
      number = static_cast<std::uint32_t>(lists_.size());
      lists_.push_back(nodes);
      by_hash_.emplace(hash, number);
    }
    current_lists_.emplace(name, number);
    return number;
  }

  // Writes the bindings of `after` that `now` does not hold. A comparison
  // only adds or replaces captures, so nothing is ever removed.
  void restore(const std::vector<NameBinding>& after, const std::vector<NameBinding>& now,
                      CaptureEnvHandle& env) {
    auto held = now.begin();
    for (const NameBinding& b : after) {
      while (held != now.end() && before_in_order(*held, b)) ++held;
      if (held != now.end() && *held == b) continue;
      CaptureEnv& owned = env.make_owned();
      if (b.single) {
        auto slot = owned.single_captures.find(b.name);
        if (slot != owned.single_captures.end()) {
          slot->second = *b.single;
        } else {
          owned.single_captures.emplace(std::string(b.name), *b.single);
        }
      } else {
        auto slot = owned.list_captures.find(b.name);
        if (slot != owned.list_captures.end()) {
          slot->second = lists_[*b.list];
        } else {
          owned.list_captures.emplace(std::string(b.name), lists_[*b.list]);
        }
        current_lists_[b.name] = *b.list;
      }
    }
  }

  const Pattern& pattern_;
  std::optional<NameIndex> names_;
  std::unordered_map<MemoKey, std::vector<MemoEntry>, MemoKeyHash> entries_;
  // Every distinct list a binding has held in this walk, by number; the
  // numbers of the lists now captured, by the pattern's name.
  std::vector<std::vector<SyntaxNode>> lists_;
  std::unordered_multimap<std::size_t, std::uint32_t> by_hash_;
  std::unordered_map<std::string_view, std::uint32_t> current_lists_;
};

void note_list_write(TrialMemo* memo, std::string_view name) {
  if (memo) memo->list_written(name);
}

// Walks `elem` (an Inner element with children) against the children of
// `node` (which has children), with nested walks on an explicit stack.
MatchStep walk_children(const Pattern& pattern, const PatternElement& elem, const SyntaxNode& node,
                        CaptureEnvHandle& env, Strictness s, WorkBudget* work) {
  // Frames are reused across calls on a thread; `base` keeps a walk that
  // started inside another one apart from it.
  thread_local std::vector<SeqFrame> stack;
  const std::size_t base = stack.size();
  // Allocates nothing until the first nested walk of an element after an
  // ellipsis.
  TrialMemo memo(pattern);
  push_frame(stack, pattern, elem, node, &memo);
  for (;;) {
    if (work && !work->spend()) {
      stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
      return MatchStep::NoMatch;
    }
    Outcome out = advance(stack.back(), env, s);
    if (!out.finished) {
      if (!out.after_ellipsis) {
        push_frame(stack, pattern, *out.elem, out.node, &memo);
        continue;
      }
      if (std::optional<MatchStep> known = memo.recall(*out.elem, out.node, env)) {
        stack.back().pending = *known;
        continue;
      }
      std::vector<NameBinding> before = memo.bindings(*out.elem, env);
      push_frame(stack, pattern, *out.elem, out.node, &memo);
      stack.back().remembered = true;
      stack.back().walked_element = out.elem;
      stack.back().walked_node = out.node;
      stack.back().bindings_before = std::move(before);
      continue;
    }
    SeqFrame& done = stack.back();
    if (done.remembered && out.result == MatchStep::Matched) {
      memo.keep(*done.walked_element, done.walked_node, std::move(done.bindings_before), env);
    }
    stack.pop_back();
    if (stack.size() == base) {
      if (base == 0 && stack.capacity() > 4096) std::vector<SeqFrame>().swap(stack);
      return out.result;
    }
    stack.back().pending = out.result;
  }
}

bool texts_equal(const SyntaxNode& a, const SyntaxNode& b) { return a.text() == b.text(); }

}  // namespace

bool is_comment_node(const SyntaxNode& node) {
  const char* kind = node.kind();
  return kind != nullptr && std::strstr(kind, "comment") != nullptr;
}

bool is_unnamed_or_comment(const SyntaxNode& node) {
  return !node.is_named() || is_comment_node(node);
}

bool must_match_trailing(Strictness s, const SyntaxNode& node) {
  switch (kTrailing[level(s)]) {
    case Trailing::Always: return true;
    case Trailing::Never: return false;
    case Trailing::NamedNonComment: return !is_unnamed_or_comment(node);
    case Trailing::NonComment: return !is_comment_node(node);
  }
  return true;
}

// Walks both subtrees in lockstep with two cursors: a pair is compared by
// text when either side has no named children, and descended into when both
// have the same kind and child count, so the cursors stay aligned.
bool nodes_match_exactly(const SyntaxNode& a, const SyntaxNode& b) {
  if (a.id() == b.id()) return true;
  if (a.named_child_count() == 0 || b.named_child_count() == 0) return texts_equal(a, b);
  if (a.kind_id() != b.kind_id() || a.child_count() != b.child_count()) return false;
  TreeCursor ca(a.raw());
  TreeCursor cb(b.raw());
  ca.goto_first_child();
  cb.goto_first_child();
  std::size_t depth = 1;
  bool equal = true;
  while (depth > 0) {
    const SyntaxNode na(a.tree_ptr(), ca.current());
    const SyntaxNode nb(b.tree_ptr(), cb.current());
    bool descend = false;
    if (na.id() == nb.id()) {
      // the same node: equal
    } else if (na.named_child_count() == 0 || nb.named_child_count() == 0) {
      if (!texts_equal(na, nb)) { equal = false; break; }
    } else if (na.kind_id() != nb.kind_id() || na.child_count() != nb.child_count()) {
      equal = false;
      break;
    } else {
      descend = true;
    }
    if (descend) {
      ca.goto_first_child();
      cb.goto_first_child();
      ++depth;
      continue;
    }
    while (depth > 0) {
      if (ca.goto_next_sibling()) {
        cb.goto_next_sibling();
        break;
      }
      ca.goto_parent();
      cb.goto_parent();
      --depth;
    }
  }
  return equal;
}

bool insert_single_capture(CaptureEnv& env, std::string_view name, const SyntaxNode& node) {
  auto it = env.single_captures.find(name);
  if (it == env.single_captures.end()) {
    env.single_captures.emplace(std::string(name), node);
    return true;
  }
  if (!nodes_match_exactly(it->second, node)) return false;
  it->second = node;
  return true;
}

bool insert_ellipsis_capture(CaptureEnvHandle& env, std::optional<std::string_view> name,
                             std::vector<SyntaxNode> nodes, std::size_t skipped) {
  if (!name) return true;
  nodes.resize(nodes.size() > skipped ? nodes.size() - skipped : 0);
  const CaptureEnv& current = env.read();
  auto it = current.list_captures.find(*name);
  if (it != current.list_captures.end()) {
    std::vector<SyntaxNode> earlier;
    std::vector<SyntaxNode> later;
    for (const SyntaxNode& n : it->second) {
      if (n.is_named()) earlier.push_back(n);
    }
    for (const SyntaxNode& n : nodes) {
      if (n.is_named()) later.push_back(n);
    }
    if (earlier.size() != later.size()) return false;
    for (std::size_t i = 0; i < earlier.size(); ++i) {
      if (!nodes_match_exactly(earlier[i], later[i])) return false;
    }
  }
  CaptureMap<std::vector<SyntaxNode>>& lists = env.make_owned().list_captures;
  auto slot = lists.find(*name);
  if (slot != lists.end()) {
    slot->second = std::move(nodes);
  } else {
    lists.emplace(std::string(*name), std::move(nodes));
  }
  return true;
}

MatchStep match_pattern_element(const Pattern& pattern, const PatternElement& element,
                                const SyntaxNode& node, CaptureEnvHandle& env,
                                Strictness strictness, WorkBudget* work) {
  if (std::optional<MatchStep> r = match_shallow(pattern, element, node, env, strictness)) return *r;
  return walk_children(pattern, element, node, env, strictness, work);
}

std::optional<SyntaxNode> match_pattern_with_env(const Pattern& pattern, const SyntaxNode& node,
                                                 CaptureEnvHandle& env, WorkBudget* work) {
  if (pattern.elements.empty()) return std::nullopt;
  if (pattern.root_kind && *pattern.root_kind != node.kind_id()) return std::nullopt;
  CaptureEnvHandle fresh = CaptureEnvHandle::borrowing(env.read());
  if (match_pattern_element(pattern, pattern.root(), node, fresh, pattern.strictness, work) !=
      MatchStep::Matched) {
    return std::nullopt;
  }
  if (fresh.is_owned()) env.replace(fresh.take());
  return node;
}

std::optional<MatchedNode> match_pattern_at(const Pattern& pattern, const SyntaxNode& node, WorkBudget* work) {
  if (work && !work->spend()) return std::nullopt;
  CaptureEnvHandle env;
  std::optional<SyntaxNode> matched = match_pattern_with_env(pattern, node, env, work);
  if (!matched || (work && work->spent())) return std::nullopt;
  return MatchedNode{*matched, env.take()};
}

}  // namespace syntria
