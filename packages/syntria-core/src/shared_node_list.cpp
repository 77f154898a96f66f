#include "syntria-core/shared_node_list.h"

#include <atomic>
#include <unordered_set>

namespace syntria {

namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > SharedNodeList::kSaturated - b ? SharedNodeList::kSaturated : a + b;
}

// Parts of fewer nodes than this are copied rather than referred to: a
// copy costs no more than the segment a reference takes, and reading stays
// shallow.
constexpr std::uint64_t kCopiedPart = 8;

}  // namespace

struct SharedNodeList::Segment {
  std::shared_ptr<Segment> prev;
  // The nodes of this segment, and of the chain up to and including it.
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  // A run of nodes, or (ref_last set) the part of another chain after
  // ref_stop up to ref_last.
  std::vector<SyntaxNode> nodes;
  std::shared_ptr<Segment> ref_last;
  std::shared_ptr<Segment> ref_stop;

  bool is_run() const { return ref_last == nullptr; }

  // Chains are long and parts refer to parts: the segments this one alone
  // holds are let go of one at a time here rather than each by the one
  // before it, which would nest as deeply as the chains.
  ~Segment() {
    std::vector<std::shared_ptr<Segment>> pending;
    auto take = [&pending](std::shared_ptr<Segment>& held) {
      if (held) pending.push_back(std::move(held));
    };
    take(prev);
    take(ref_last);
    take(ref_stop);
    while (!pending.empty()) {
      std::shared_ptr<Segment> next = std::move(pending.back());
      pending.pop_back();
      if (next.use_count() == 1) {
        // Held by nothing else: whatever other threads did with it is done.
        std::atomic_thread_fence(std::memory_order_acquire);
        take(next->prev);
        take(next->ref_last);
        take(next->ref_stop);
      }
    }
  }
};

std::uint64_t SharedNodeList::size() const {
  if (!last_) return 0;
  if (last_->total != kSaturated) return last_->total - (stop_ ? stop_->total : 0);
  // The chain counts past 2^64: the part after stop_ may not.
  std::uint64_t n = 0;
  for (const Segment* s = last_.get(); s && s != stop_.get() && n != kSaturated; s = s->prev.get()) {
    n = add_saturating(n, s->count);
  }
  return n;
}

void SharedNodeList::push_back(const SyntaxNode& node) {
  if (last_ && last_->is_run() && last_.use_count() == 1) {
    // No other list or segment holds the run: it grows in place.
    std::atomic_thread_fence(std::memory_order_acquire);
    last_->nodes.push_back(node);
    last_->count = add_saturating(last_->count, 1);
    last_->total = add_saturating(last_->total, 1);
    return;
  }
  auto segment = std::make_shared<Segment>();
  segment->total = add_saturating(last_ ? last_->total : 0, 1);
  segment->count = 1;
  segment->nodes.push_back(node);
  segment->prev = std::move(last_);
  last_ = std::move(segment);
}

void SharedNodeList::append(const SharedNodeList& other) {
  if (other.empty()) return;
  if (&other == this) {
    const SharedNodeList same = other;
    append(same);
    return;
  }
  if (empty()) {
    *this = other;
    return;
  }
  // The part of a chain that goes on from where this list ends.
  if (other.stop_ == last_) {
    last_ = other.last_;
    return;
  }
  const std::uint64_t count = other.size();
  if (count < kCopiedPart) {
    Reader reader(other);
    while (const SyntaxNode* node = reader.next()) push_back(*node);
    return;
  }
  auto segment = std::make_shared<Segment>();
  segment->total = add_saturating(last_->total, count);
  segment->count = count;
  segment->ref_last = other.last_;
  segment->ref_stop = other.stop_;
  segment->prev = std::move(last_);
  last_ = std::move(segment);
}

SharedNodeList SharedNodeList::since(const SharedNodeList& earlier) const {
  if (earlier.empty()) return *this;
  SharedNodeList out;
  if (empty() || earlier.last_ == last_) return out;
  out.last_ = last_;
  out.stop_ = earlier.last_;
  return out;
}

std::optional<SyntaxNode> SharedNodeList::front() const {
  Reader reader(*this);
  if (const SyntaxNode* node = reader.next()) return *node;
  return std::nullopt;
}

std::optional<SyntaxNode> SharedNodeList::back() const {
  const Segment* s = last_.get();
  while (s && !s->is_run()) s = s->ref_last.get();
  if (!s || s->nodes.empty()) return std::nullopt;
  return s->nodes.back();
}

std::vector<SyntaxNode> SharedNodeList::to_vector(std::size_t limit) const {
  std::vector<SyntaxNode> out;
  Reader reader(*this);
  while (out.size() < limit) {
    const SyntaxNode* node = reader.next();
    if (!node) break;
    out.push_back(*node);
  }
  return out;
}

bool SharedNodeList::operator==(const SharedNodeList& other) const {
  if (last_ == other.last_ && stop_ == other.stop_) return true;
  if (size() != other.size()) return false;
  Reader a(*this);
  Reader b(other);
  for (;;) {
    const SyntaxNode* x = a.next();
    const SyntaxNode* y = b.next();
    if (!x || !y) return !x && !y;
    if (!(*x == *y)) return false;
  }
}

std::size_t SharedNodeList::stored_nodes() const {
  std::size_t n = 0;
  std::unordered_set<const Segment*> seen;
  std::vector<const Segment*> pending;
  auto visit = [&](const std::shared_ptr<Segment>& s) {
    if (s && seen.insert(s.get()).second) pending.push_back(s.get());
  };
  visit(last_);
  visit(stop_);
  while (!pending.empty()) {
    const Segment* s = pending.back();
    pending.pop_back();
    n += s->nodes.size();
    visit(s->prev);
    visit(s->ref_last);
    visit(s->ref_stop);
  }
  return n;
}

SharedNodeList::Reader::Reader(const SharedNodeList& list) {
  if (!list.empty()) enter(list.last_.get(), list.stop_.get());
}

void SharedNodeList::Reader::enter(const Segment* last, const Segment* stop) {
  std::vector<const Segment*> part;
  for (const Segment* s = last; s && s != stop; s = s->prev.get()) part.push_back(s);
  parts_.push_back(std::move(part));
}

const SyntaxNode* SharedNodeList::Reader::next() {
  for (;;) {
    if (run_) {
      if (in_run_ < run_->nodes.size()) return &run_->nodes[in_run_++];
      run_ = nullptr;
    }
    if (parts_.empty()) return nullptr;
    std::vector<const Segment*>& part = parts_.back();
    if (part.empty()) {
      parts_.pop_back();
      continue;
    }
    const Segment* s = part.back();
    part.pop_back();
    if (s->is_run()) {
      run_ = s;
      in_run_ = 0;
    } else {
      enter(s->ref_last.get(), s->ref_stop.get());
    }
  }
}

}  // namespace syntria
