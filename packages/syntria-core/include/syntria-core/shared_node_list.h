// A list of nodes built by appending, whose copies share what they hold:
// copying a list, appending a whole other list to it and taking the part
// appended after an earlier copy of it each cost constant time, and the
// memory held grows with the appends made, not with the length of the
// lists. Matching keeps the related nodes of relational rules in one
// ("secondary", capture_env.h): evaluations remembered and replayed append
// what they appended again, so a list may come to repeat the same nodes
// more often than its memory could hold one by one.
//
// A list is a chain of segments, newest last, each either a run of nodes
// or a reference to a part of another chain. Segments are never changed
// once a second list (or segment) holds them; a list alone with its last
// run of nodes appends to it in place. Reading a list goes through it in
// order, with a stack of its own, however deeply parts refer to parts.
//
// Lengths count to 2^64 - 1 and stay there (saturated()): such a list is
// never read through, and whatever else is asked of it stays exact.
//
// A list and its copies may live on different threads: shared segments
// are only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "syntria-core/tree_sitter.h"

namespace syntria {

class SharedNodeList {
  struct Segment;

 public:
  static constexpr std::uint64_t kSaturated = UINT64_MAX;

  SharedNodeList() = default;

  bool empty() const { return last_ == nullptr; }
  // The number of nodes; kSaturated when it does not fit.
  std::uint64_t size() const;
  bool saturated() const { return size() == kSaturated; }

  void push_back(const SyntaxNode& node);
  // Appends the nodes of `other` (which may be this list), sharing them.
  void append(const SharedNodeList& other);
  // The nodes appended to this list since it was `earlier`: a copy taken
  // before, which the appends since have extended (an empty `earlier`
  // gives the whole list). Shares them.
  SharedNodeList since(const SharedNodeList& earlier) const;

  // The first and last node; nothing for an empty list.
  std::optional<SyntaxNode> front() const;
  std::optional<SyntaxNode> back() const;
  // The nodes in order (at most `limit` of them).
  std::vector<SyntaxNode> to_vector(std::size_t limit = SIZE_MAX) const;
  // The same nodes in the same order.
  bool operator==(const SharedNodeList& other) const;

  // The nodes the list's segments hold one by one, each counted once
  // however often the list repeats it: what its memory grows with.
  std::size_t stored_nodes() const;

  // Reads a list in order. The list must outlive the reader and stay
  // unchanged while it reads.
  class Reader {
   public:
    explicit Reader(const SharedNodeList& list);
    // The next node, or null at the end.
    const SyntaxNode* next();

   private:
    void enter(const Segment* last, const Segment* stop);
    // The segments of the parts being read, the next one last.
    std::vector<std::vector<const Segment*>> parts_;
    const Segment* run_ = nullptr;
    std::size_t in_run_ = 0;
  };

 private:
  // The nodes of the chain ending at last_ after stop_ (all of the chain
  // when stop_ is null); both null for an empty list.
  std::shared_ptr<Segment> last_;
  std::shared_ptr<Segment> stop_;
};

}  // namespace syntria
