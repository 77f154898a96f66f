// The capture environment of one match: what the meta-variables of a
// pattern (and the relations and transforms of a rule) recorded, the
// copy-on-write handle through which matchers receive it, and MatchedNode,
// the result of a successful match.
//
// Ownership: a CaptureEnv owns its keys and transformed texts; the
// SyntaxNode values in it borrow their SyntaxTree, which must outlive the
// environment (and every MatchedNode holding it). An environment belongs to
// one match on one thread; it may be moved to another thread together with
// the trees its nodes refer to.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "syntria-core/meta_var.h"
#include "syntria-core/shared_node_list.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {

// Hash for maps keyed by owned text that are looked up by string_view.
struct CaptureKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <typename V>
using CaptureMap = std::unordered_map<std::string, V, CaptureKeyHash, std::equal_to<>>;

// The label under which relational rules collect the related nodes.
inline constexpr std::string_view kSecondaryLabel = "secondary";

// The captures of one match. Keys are compared as exact byte strings; no
// operation depends on the maps' iteration order. A new environment is empty
// and allocates nothing.
struct CaptureEnv {
  // One node per name ($NAME, and $$$NAME where it matched a single node).
  CaptureMap<SyntaxNode> single_captures;
  // A list of nodes per name ($$$NAME).
  CaptureMap<std::vector<SyntaxNode>> list_captures;
  // A text per transform name.
  CaptureMap<std::string> transformed_values;
  // The list under the label "secondary": the related nodes relational
  // rules found, in order. Kept apart from the other lists: matching
  // appends to it (and replays what remembered evaluations appended) far
  // more often than it is read, and copies of it share its nodes.
  SharedNodeList secondary;

  bool empty() const {
    return single_captures.empty() && list_captures.empty() && transformed_values.empty() &&
           secondary.empty();
  }
};

// The copy-on-write holder of a CaptureEnv: either a read-only reference to
// an environment owned elsewhere (which must outlive the handle) or an owned
// environment. Writers call make_owned() first; a match that writes nothing
// therefore never copies the referenced environment. Movable, not copyable.
class CaptureEnvHandle {
 public:
  // A handle holding an empty environment of its own; nothing is allocated
  // before the first write.
  CaptureEnvHandle() = default;
  // A handle owning `env`.
  explicit CaptureEnvHandle(CaptureEnv&& env) : owned_(std::make_unique<CaptureEnv>(std::move(env))) {}
  // A handle referring read-only to `env`.
  static CaptureEnvHandle borrowing(const CaptureEnv& env) {
    CaptureEnvHandle h;
    h.borrowed_ = &env;
    return h;
  }
  CaptureEnvHandle(CaptureEnvHandle&&) noexcept = default;
  CaptureEnvHandle& operator=(CaptureEnvHandle&&) noexcept = default;
  CaptureEnvHandle(const CaptureEnvHandle&) = delete;
  CaptureEnvHandle& operator=(const CaptureEnvHandle&) = delete;

  // The environment held: the owned one, else the referenced one, else a
  // shared empty environment.
  const CaptureEnv& read() const;
  // True when the handle has made or been given an environment of its own
  // (after make_owned() or replace(), or when built from an environment).
  bool is_owned() const { return owned_ != nullptr; }
  // Makes the handle own its environment (copying a referenced one, once)
  // and returns it for writing.
  CaptureEnv& make_owned();
  // Moves an owned environment out, or copies a referenced one. The handle
  // is left holding an empty owned environment.
  CaptureEnv take();
  // Makes the handle own `env`, dropping whatever it held.
  void replace(CaptureEnv&& env);

 private:
  const CaptureEnv* borrowed_ = nullptr;
  std::unique_ptr<CaptureEnv> owned_;
};

// A successful match: the reported node and the captures of the match.
struct MatchedNode {
  SyntaxNode node;
  CaptureEnv env;
};

// Appends `node` to the list under "secondary" (`env.secondary`; the same
// node may appear twice).
void add_secondary_label(CaptureEnv& env, const SyntaxNode& node);

// The text captured for `var`, viewing into a source text or into `env`:
//   Capture {name}: the text of the single capture `name`, else the
//     transformed value `name`, else nothing;
//   EllipsisCapture {name}: the source from the first node's start to the
//     last node's end (separators, whitespace and comments included);
//     nothing for an empty or missing list;
//   Discard, Ellipsis: nothing.
// The view is valid while `env` is unchanged and the trees are alive.
std::optional<std::string_view> captured_text(const CaptureEnv& env, const MetaVarSpec& var);

// A copy of the list under `name` in `env.list_captures` (`env.secondary`
// for "secondary"), or an empty list.
std::vector<SyntaxNode> ellipsis_captures_of(const CaptureEnv& env, std::string_view name);

// Stores `text` under `name` in `env.transformed_values`, replacing an
// earlier value. When `source` refers to a captured node (Capture: the
// single capture; EllipsisCapture: the first node of a non-empty list) and
// `text` spans several lines, the lines first lose the indentation of the
// line on which that node begins (reindent_text to 0 from line_indent_at).
void replacement_text_for(CaptureEnv& env, const MetaVarSpec& source, std::string_view name,
                          std::string text);

}  // namespace syntria
