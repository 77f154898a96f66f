// Matching the relational rules: the candidates of `inside` (ancestors,
// nearest first), `has` (descendants, in pre-order), `precedes` (later
// siblings) and `follows` (earlier siblings, nearest first), tried in order
// with the inner rule until one matches. The candidate it matches is the
// related node, labelled "secondary"; the relation itself matches the node
// it was tried at. Stop rules run in environments of their own; every
// descent moves a tree cursor, so no search recurses over the tree.
//
// A search reached with no captures bound, or whose inner rule reads and
// writes no capture, is the same search wherever it starts along its
// candidates: the search from a node is the first candidate, then the
// search from that candidate. Each search therefore
// remembers, at every candidate it passed, the outcome of the search from
// there (when no loop was cut short since), and a later search that reaches
// such a candidate takes the rest from it. `inside` keeps these on the
// shared ancestor path, the others in the scope's memo.
#include <array>
#include <vector>

#include "rule/match_state.h"
#include "rule/preorder_cursor.h"
#include "syntria-core/capture_bindings.h"

namespace syntria::rule_match {

namespace {

// The candidate search of one relational match.
struct Search {
  const RelationalRule& relation;
  CaptureEnvHandle& env;
  MatchState& scope;

  // The candidate when the inner rule matches it: the related node.
  std::optional<SyntaxNode> try_inner(const SyntaxNode& candidate) const {
    if (!match_rule_in(*relation.rule, candidate, env, scope)) return std::nullopt;
    return candidate;
  }
  bool stops_at(const SyntaxNode& candidate) const {
    return relation.stop_by.kind == StopBy::Kind::Rule && stop_rule_matches(*relation.stop_by.rule, candidate, scope);
  }
  bool is_stop_rule() const { return relation.stop_by.kind == StopBy::Kind::Rule; }
  // How the search from here on can be remembered or recalled: keyed by
  // the values of the names the inner rule reads, as they are now.
  OutcomeKeyBasis key_basis() const { return key_basis_with(names(), env.read()); }
  // The names the inner rule reads (null: not known).
  const NameList* names() const { return inner_facts().names; }
  // True when the inner rule reads and writes no capture: its outcomes
  // keep no bindings.
  bool env_free() const { return inner_facts().env_free; }
  // The facts of the inner rule, looked up once per search.
  const RuleFacts& inner_facts() const {
    if (!inner_facts_) inner_facts_ = &scope.analysis().facts(*relation.rule);
    return *inner_facts_;
  }
  EvaluationOutcome outcome(const OutcomeKeyBasis& keying, const SharedNodeList& secondary_from,
                  const std::optional<SyntaxNode>& related) const {
    return keyed_outcome(keying, env.read(), secondary_from, related);
  }

  mutable const RuleFacts* inner_facts_ = nullptr;
};

// A list that holds its first N items in place: most searches pass a few
// remembered points, and a heap list per search would cost more than the
// search.
template <class T, std::size_t N>
class SmallList {
 public:
  void push_back(const T& item) {
    if (size_ < N) {
      first_[size_] = item;
    } else {
      rest_.push_back(item);
    }
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return i < N ? first_[i] : rest_[i - N]; }
  T& back() { return size_ <= N ? first_[size_ - 1] : rest_.back(); }
  void pop_back() {
    if (size_ > N) rest_.pop_back();
    --size_;
  }

 private:
  std::array<T, N> first_{};
  std::vector<T> rest_;
  std::size_t size_ = 0;
};

// A point of a search from which the rest of the search is remembered once
// its outcome is known.
struct Pending {
  MemoKey key;
  SharedNodeList secondary_from;
  std::uint64_t cuts;
  OutcomeKeyBasis keying;
};

// Remembers the outcome `related` for every pending point after which no
// loop was cut short.
void remember_all(const Search& search, const SmallList<Pending, 4>& pending,
                  const std::optional<SyntaxNode>& related) {
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const Pending& point = pending[i];
    search.scope.memo().remember_since(point.key, search.outcome(point.keying, point.secondary_from, related),
                                       point.cuts, point.keying, search.env.read());
  }
}

// The parent of `node`, from the scope's ancestor path: asking the tree
// walks down from the root, a step per level, which over a deep tree costs
// more than the whole of an ordinary search and is not counted as work.
std::optional<SyntaxNode> parent_on_path(MatchState& scope, const SyntaxNode& node) {
  const std::size_t ancestors = scope.path().ancestors_of(node, scope.work_budget());
  if (ancestors == 0) return std::nullopt;
  return SyntaxNode(node.tree_ptr(), scope.path().node(ancestors - 1));
}

// The levels of the tree a sibling lookup passes that count as a unit of
// work: the tree finds a node's nearest sibling by walking down from the
// root to its parent.
constexpr std::size_t kLevelsPerUnit = 4;

// The sibling right after (forward) or right before `node`, as the tree
// gives it, with the walk down to its parent spent as work; nothing once
// the budget is spent.
std::optional<SyntaxNode> neighbor_sibling(MatchState& scope, const SyntaxNode& node, bool forward) {
  if (!scope.spend_work(scope.path().ancestors_of(node, scope.work_budget()) / kLevelsPerUnit)) return std::nullopt;
  return forward ? node.next_sibling() : node.prev_sibling();
}

// ---- inside ----

[[gnu::noinline]] std::optional<SyntaxNode> match_parent_in_field(const Search& search, const SyntaxNode& node, std::uint16_t field) {
  std::optional<SyntaxNode> parent = parent_on_path(search.scope, node);
  if (!parent) return std::nullopt;
  std::optional<SyntaxNode> in_field = parent->child_by_field_id(field);
  if (!in_field || !(*in_field == node)) return std::nullopt;
  return search.try_inner(*parent);
}

// A search remembered on the ancestor path (with nothing the inner rule
// reads bound, and nothing cut short), else in the scope's memo.
struct PathPending {
  std::size_t index;
  const void* id;
  const void* below;
  SharedNodeList secondary_from;
  std::uint64_t cuts;
  OutcomeKeyBasis keying;
};

MemoKey ancestor_key(const Search& search, const void* ancestor, const void* below, std::uint64_t bound) {
  // With a field, the search from an ancestor depends on the child it was
  // reached from, whose parent the ancestor is.
  if (below) return MemoKey{&search.relation, below, MemoWhat::AncestorsInField, bound};
  return MemoKey{&search.relation, ancestor, MemoWhat::Ancestors, bound};
}

void remember_on_path(const Search& search, const SmallList<PathPending, 4>& pending,
                      const std::optional<SyntaxNode>& related) {
  MatchState& scope = search.scope;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const PathPending& point = pending[i];
    if (point.cuts != scope.stack().cuts()) {
      // Not the same search wherever it is asked: the path keeps only
      // those that are.
      scope.memo().remember_since(ancestor_key(search, point.id, point.below, point.keying.hash),
                                  search.outcome(point.keying, point.secondary_from, related), point.cuts,
                                  point.keying, search.env.read());
      continue;
    }
    if (point.keying.hash != 0) {
      scope.memo().remember(ancestor_key(search, point.id, point.below, point.keying.hash),
                            search.outcome(point.keying, point.secondary_from, related));
      continue;
    }
    // Nested searches may have moved the path away from this ancestor.
    if (!scope.path().still_holds(point.index, point.id)) continue;
    scope.path().keep_inside_outcome(point.index, &search.relation, point.below,
                                     search.outcome(point.keying, point.secondary_from, related));
  }
}

// Every ancestor, nearest first (End), or up to and including the first the
// stop rule matches; with a field, only the ancestors whose child in it is
// the node on the path down to `node` are tried, while the stop rule is
// tested at every ancestor.
[[gnu::noinline]] std::optional<SyntaxNode> find_ancestor(const Search& search, const SyntaxNode& node,
                                        std::optional<std::uint16_t> field) {
  MatchState& scope = search.scope;
  const SyntaxTree* tree = node.tree_ptr();
  SmallList<PathPending, 4> pending;
  std::optional<SyntaxNode> related;
  SyntaxNode below = node;
  std::size_t count = scope.path().ancestors_of(node, scope.work_budget());
  while (count > 0) {
    if (!scope.spend_work()) break;
    const std::size_t at = count - 1;
    const SyntaxNode ancestor(tree, scope.path().node(at));
    const void* below_key = field ? below.id() : nullptr;
    OutcomeKeyBasis keying = search.key_basis();
    if (keying.usable) {
      const EvaluationOutcome* known = nullptr;
      if (keying.hash == 0) {
        known = scope.path().inside_outcome(at, &search.relation, below_key);
        if (known) replay(*known, search.env);
      }
      if (!known) {
        known = scope.memo().replay_remembered(ancestor_key(search, ancestor.id(), below_key, keying.hash),
                                               search.env, &keying);
      }
      if (known) {
        related = known->reported;
        break;
      }
      pending.push_back(
          {at, ancestor.id(), below_key, search.env.read().secondary, scope.stack().cuts(), std::move(keying)});
    }
    const bool stop = search.stops_at(ancestor);
    bool in_field = true;
    if (field) {
      std::optional<SyntaxNode> child = ancestor.child_by_field_id(*field);
      in_field = child && *child == below;
    }
    if (in_field) {
      if ((related = search.try_inner(ancestor))) break;
    }
    if (stop) break;
    // The nested evaluations may have moved the path; the ancestors of
    // `ancestor` are those above it on the path when it is still there.
    if (scope.path().still_holds(at, ancestor.id())) {
      count = at;
    } else {
      count = scope.path().ancestors_of(ancestor, scope.work_budget());
    }
    below = ancestor;
  }
  remember_on_path(search, pending, related);
  return related;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_inside(const Search& search, const SyntaxNode& node) {
  const std::optional<std::uint16_t> field = search.relation.field;
  if (search.relation.stop_by.kind == StopBy::Kind::Neighbor) {
    if (field) return match_parent_in_field(search, node, *field);
    std::optional<SyntaxNode> parent = parent_on_path(search.scope, node);
    if (!parent) return std::nullopt;
    return search.try_inner(*parent);
  }
  return find_ancestor(search, node, field);
}

// ---- has ----

// Every child of `parent` in order, named and unnamed, with the inner rule.
[[gnu::noinline]] std::optional<SyntaxNode> find_child(const Search& search, const SyntaxNode& parent) {
  ChildrenIter children = parent.children();
  while (std::optional<SyntaxNode> child = children.next()) {
    if (!search.scope.spend_work()) break;
    if (auto related = search.try_inner(*child)) return related;
  }
  return std::nullopt;
}

// The descendants of `top` in pre-order: at each the inner rule is tried,
// then (with a stop rule) the stop rule; a descendant the stop rule matches
// is not descended into.
[[gnu::noinline]] std::optional<SyntaxNode> walk_below(const Search& search, const SyntaxNode& top) {
  const bool with_stop = search.is_stop_rule();
  TreeCursor cursor(top.raw());
  if (!cursor.goto_first_child()) return std::nullopt;
  std::size_t depth = 1;
  for (;;) {
    if (!search.scope.spend_work()) return std::nullopt;
    const SyntaxNode candidate(top.tree_ptr(), cursor.current());
    if (std::optional<SyntaxNode> related = search.try_inner(candidate)) return related;
    if (!(with_stop && search.stops_at(candidate)) && cursor.goto_first_child()) {
      ++depth;
      continue;
    }
    // On to the next node after this subtree, never above `top`.
    while (!cursor.goto_next_sibling()) {
      if (--depth == 0 || !cursor.goto_parent()) return std::nullopt;
    }
  }
}

// ---- has, one forward search for a scan ----

// The order in pre-order of two nodes of one tree, when their bytes tell
// it: negative when `a` comes first, 0 for the same node, positive when `b`
// does. A node that starts earlier comes first; of two that start together
// the longer holds the other, unless either is empty or both are equal.
std::optional<int> preorder(TSNode a, TSNode b) {
  if (a.id == b.id) return 0;
  const std::uint32_t a_start = ts_node_start_byte(a);
  const std::uint32_t b_start = ts_node_start_byte(b);
  if (a_start != b_start) return a_start < b_start ? -1 : 1;
  const std::uint32_t a_end = ts_node_end_byte(a);
  const std::uint32_t b_end = ts_node_end_byte(b);
  if (a_end == a_start || b_end == b_start || a_end == b_end) return std::nullopt;
  return a_end > b_end ? -1 : 1;
}

// Whether `later`, which comes after the non-empty `top` in pre-order, is
// below it: a later node that is not starts at its end or after. An empty
// node right at the end may be either.
std::optional<bool> below(TSNode top, TSNode later) {
  const std::uint32_t end = ts_node_end_byte(top);
  const std::uint32_t start = ts_node_start_byte(later);
  if (start == end && ts_node_end_byte(later) == start) return std::nullopt;
  return start < end;
}

// True when the inner rule of `search` answers at a node by the node
// alone: it reads and writes no capture and holds no search, so it leaves
// the environment as it is and reports the node it is tried at.
bool inner_by_node_alone(const Search& search) {
  const RuleFacts& facts = search.inner_facts();
  return !facts.worth_remembering && facts.env_free;
}

// The first node below `top` in pre-order that the inner rule matches,
// from the scan's forward search: the searches of a scan's nodes in
// pre-order then try each node once. Nothing when the search cannot tell
// (`top` comes before what it has passed, or the bytes leave the order
// open); the search below is then made the plain way.
std::optional<std::optional<SyntaxNode>> find_below_ahead(const Search& search, const SyntaxNode& top) {
  const TSNode t = top.raw();
  if (ts_node_start_byte(t) == ts_node_end_byte(t)) return std::nullopt;
  ForwardSearch& scan = search.scope.forward_searches().of(&search.relation);
  const SyntaxTree* tree = top.tree_ptr();
  using Answer = std::optional<SyntaxNode>;
  if (scan.tree == tree) {
    const std::optional<int> after_from = preorder(scan.from, t);
    if (!after_from || *after_from > 0) return std::nullopt;
    if (scan.at_end) return Answer{};
    const std::optional<int> before_next = preorder(t, scan.next);
    if (!before_next) return std::nullopt;
    if (*before_next < 0) {
      if (!scan.matches) return Answer{};
      const std::optional<bool> is_below = below(t, scan.next);
      if (!is_below) return std::nullopt;
      return *is_below ? Answer{SyntaxNode(tree, scan.next)} : Answer{};
    }
    if (!advance_in_preorder(scan.cursor, t)) {
      scan.tree = nullptr;
      return std::nullopt;
    }
  } else {
    scan.tree = tree;
    scan.cursor.reset(tree->root_node().raw());
    if (!advance_in_preorder(scan.cursor, t)) {
      scan.tree = nullptr;
      return std::nullopt;
    }
  }
  // The cursor is on `top`: its subtree in pre-order, up to the first
  // match.
  scan.from = t;
  scan.matches = false;
  scan.at_end = false;
  std::size_t depth = 0;
  for (;;) {
    if (!search.scope.spend_work()) return Answer{};
    if (scan.cursor.goto_first_child()) {
      ++depth;
    } else {
      bool moved = false;
      while (!(moved = scan.cursor.goto_next_sibling())) {
        if (!scan.cursor.goto_parent()) break;
        if (depth > 0) --depth;
      }
      if (!moved) {
        scan.at_end = true;
        return Answer{};
      }
      if (depth == 0) {
        // The first node after the subtree of `top`.
        scan.next = scan.cursor.current();
        return Answer{};
      }
    }
    const SyntaxNode candidate(tree, scan.cursor.current());
    if (search.try_inner(candidate)) {
      scan.next = candidate.raw();
      scan.matches = true;
      return Answer{candidate};
    }
  }
}

// Subtrees searched in fewer steps than this are searched again rather
// than remembered: the memo then holds a small part of the nodes while
// every search stays within that many steps of a remembered subtree.
constexpr std::uint64_t kRememberedWork = 16;

// walk_below, remembering the search below every node it enters with no
// captures bound (when it took enough steps) and taking a remembered one
// whole. Captures bound stay bound, so once the search starts with some
// that the inner rule may read, nothing is remembered.
[[gnu::noinline]] std::optional<SyntaxNode> find_below(const Search& search, const SyntaxNode& top) {
  MatchState& scope = search.scope;
  if (search.relation.stop_by.kind == StopBy::Kind::End && inner_by_node_alone(search)) {
    if (std::optional<std::optional<SyntaxNode>> known = find_below_ahead(search, top)) return *known;
  }
  if (!binds_nothing(search.env.read())) {
    // A search outside every other search is asked once per node of a
    // scan: remembering it would cost more than it saves.
    if (scope.stack().search_depth() <= 1 || !search.names()) return walk_below(search, top);
  }
  if (!binds_nothing(search.env.read()) && search.env_free()) {
    // Captures bound that the inner rule never reads: the search below
    // `top` is remembered whole. Searches nested k deep then walk each
    // subtree once per level, and a search that starts with captures (a
    // pattern that binds, then `has`) walks as fast as one without a memo.
    const MemoKey key{&search.relation, top.id(), MemoWhat::Subtree};
    if (const EvaluationOutcome* known = scope.memo().replay_remembered(key, search.env)) return known->reported;
    // The inner rule reads and writes no capture: the outcome leaves the
    // captures as they are.
    static const NameList kNoNames;
    OutcomeKeyBasis keying;
    keying.usable = true;
    keying.names = &kNoNames;
    const SharedNodeList secondary_from = search.env.read().secondary;
    const std::uint64_t cuts = scope.stack().cuts();
    std::optional<SyntaxNode> related = walk_below(search, top);
    scope.memo().remember_since(key, search.outcome(keying, secondary_from, related), cuts, keying,
                                search.env.read());
    return related;
  }
  const bool with_stop = search.is_stop_rule();
  struct Entered {
    Pending point;
    std::uint64_t steps;
  };
  SmallList<Entered, 16> entered;  // the nodes whose subtree the cursor is in, outermost first
  std::uint64_t steps = 0;
  std::optional<SyntaxNode> related;
  bool finished = false;
  auto key_of = [&](const SyntaxNode& n, std::uint64_t bound) {
    return MemoKey{&search.relation, n.id(), MemoWhat::Subtree, bound};
  };
  // Enters the subtree of `n`; false when its outcome was taken whole. The
  // key is taken as the captures stand on entering: the inner rule's failed
  // attempts may leave some.
  auto enter = [&](const SyntaxNode& n) -> bool {
    OutcomeKeyBasis keying = search.key_basis();
    const MemoKey key = key_of(n, keying.hash);
    const EvaluationOutcome* known = keying.usable ? scope.memo().replay_remembered(key, search.env, &keying) : nullptr;
    if (known) {
      if (known->reported) {
        related = known->reported;
        finished = true;
      }
      steps += kRememberedWork;
      return false;
    }
    entered.push_back({{key, search.env.read().secondary, scope.stack().cuts(), std::move(keying)}, steps});
    return true;
  };
  // Leaves the subtree last entered: searched through with no match, or
  // (at the end) with the outcome of the whole search.
  auto leave = [&]() {
    const Entered& last = entered.back();
    const Pending& point = last.point;
    // A search in which loops were cut short costs more than its steps.
    if (point.keying.usable && (steps - last.steps >= kRememberedWork || point.cuts != scope.stack().cuts())) {
      scope.memo().remember_since(point.key, search.outcome(point.keying, point.secondary_from, related),
                                  point.cuts, point.keying, search.env.read());
    }
    entered.pop_back();
  };
  if (!enter(top)) return related;
  TreeCursor cursor(top.raw());
  bool more = cursor.goto_first_child();
  while (more) {
    if (!scope.spend_work()) break;
    const SyntaxNode candidate(top.tree_ptr(), cursor.current());
    ++steps;
    if ((related = search.try_inner(candidate))) break;
    bool into = !(with_stop && search.stops_at(candidate)) && candidate.child_count() > 0;
    if (into) {
      into = enter(candidate);
      if (finished) break;
    }
    if (into && cursor.goto_first_child()) continue;
    if (into) leave();
    // On to the next node after this subtree, never above `top`.
    while (!(more = cursor.goto_next_sibling())) {
      leave();
      if (entered.empty() || !cursor.goto_parent()) break;
    }
  }
  // Every subtree still entered ends with the outcome found.
  while (!entered.empty()) leave();
  return related;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_has(const Search& search, const SyntaxNode& node) {
  const StopBy::Kind stop = search.relation.stop_by.kind;
  if (!search.relation.field) {
    if (stop == StopBy::Kind::Neighbor) return find_child(search, node);
    return find_below(search, node);
  }
  std::optional<SyntaxNode> in_field = node.child_by_field_id(*search.relation.field);
  if (!in_field) return std::nullopt;
  if (stop == StopBy::Kind::Neighbor) return search.try_inner(*in_field);
  if (auto related = search.try_inner(*in_field)) return related;
  if (stop == StopBy::Kind::End) return find_below(search, *in_field);
  if (search.stops_at(*in_field)) return std::nullopt;
  return find_child(search, *in_field);
}

// ---- precedes and follows ----

// The siblings after (forward) or before (backward, nearest first) `node`,
// up to and including the first the stop rule matches (or all, for End).
// The cursor starts at the first child of the parent that ends after the
// node's start (the node itself unless it is empty); for the root, at its
// first child.
[[gnu::noinline]] std::optional<SyntaxNode> find_sibling(const Search& search, const SyntaxNode& node, bool forward) {
  MatchState& scope = search.scope;
  std::optional<SyntaxNode> parent = parent_on_path(scope, node);
  TreeCursor cursor(parent ? parent->raw() : node.raw());
  if (!cursor.goto_first_child_for_byte(node.start_byte())) return std::nullopt;
  SmallList<Pending, 4> pending;
  std::optional<SyntaxNode> related;
  for (;;) {
    if (!scope.spend_work()) break;
    const SyntaxNode from(node.tree_ptr(), cursor.current());
    OutcomeKeyBasis keying = search.key_basis();
    if (keying.usable) {
      const MemoKey key{&search.relation, from.id(), MemoWhat::Siblings, keying.hash};
      if (const EvaluationOutcome* known = scope.memo().replay_remembered(key, search.env, &keying)) {
        related = known->reported;
        break;
      }
      pending.push_back({key, search.env.read().secondary, scope.stack().cuts(), std::move(keying)});
    }
    if (!(forward ? cursor.goto_next_sibling() : cursor.goto_previous_sibling())) break;
    const SyntaxNode candidate(node.tree_ptr(), cursor.current());
    const bool stop = search.stops_at(candidate);
    if ((related = search.try_inner(candidate))) break;
    if (stop) break;
  }
  remember_all(search, pending, related);
  return related;
}

[[gnu::noinline]] std::optional<SyntaxNode> match_sibling(const Search& search, const SyntaxNode& node, bool forward) {
  if (search.relation.stop_by.kind == StopBy::Kind::Neighbor) {
    std::optional<SyntaxNode> neighbor = neighbor_sibling(search.scope, node, forward);
    if (!neighbor) return std::nullopt;
    return search.try_inner(*neighbor);
  }
  return find_sibling(search, node, forward);
}

}  // namespace

std::optional<SyntaxNode> find_related(RuleTag tag, const RelationalRule& relation, const SyntaxNode& node,
                                       CaptureEnvHandle& env, MatchState& scope) {
  const Search search{relation, env, scope};
  const SearchLevel level(scope.stack());
  switch (tag) {
    case RuleTag::Inside: return match_inside(search, node);
    case RuleTag::Has: return match_has(search, node);
    case RuleTag::Precedes: return match_sibling(search, node, true);
    case RuleTag::Follows: return match_sibling(search, node, false);
    default: return std::nullopt;
  }
}

std::optional<SyntaxNode> match_relation(RuleTag tag, const RelationalRule& relation, const SyntaxNode& node,
                                         CaptureEnvHandle& env, MatchState& scope) {
  const std::optional<SyntaxNode> related = find_related(tag, relation, node, env, scope);
  if (!related) return std::nullopt;
  if (scope.labels_related()) add_secondary_label(env.make_owned(), *related);
  // The relation holds of the node it was tried at: that node is the match,
  // wherever the rule stands.
  return node;
}

}  // namespace syntria::rule_match
