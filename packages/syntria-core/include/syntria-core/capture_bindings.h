// The bindings of a capture environment taken as one value: what its three
// maps (single captures, list captures, transformed texts) hold, with the
// "secondary" list of related nodes left aside. A matcher that remembers an
// evaluation compares, copies, digests and restores bindings by these
// helpers instead of walking the three maps itself.
//
// Every function here reads or writes only the environments it is given;
// none keeps a reference past the call. "secondary" is never compared,
// copied or cleared: it is the list the relations append to, which callers
// keep apart from what a rule reads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntria-core/capture_env.h"

namespace syntria {

// True when `env` binds nothing ("secondary" aside).
bool binds_nothing(const CaptureEnv& env);

// True when `a` and `b` hold the same bindings ("secondary" aside).
bool same_bindings(const CaptureEnv& a, const CaptureEnv& b);

// An environment that binds nothing, alive for the whole program.
const CaptureEnv& unbound_env();

// A copy of the bindings of `env` with an empty "secondary"; null when it
// binds nothing.
std::unique_ptr<CaptureEnv> copy_bindings(const CaptureEnv& env);

// Makes `env` bind what `from` binds (nothing when null), keeping its own
// "secondary".
void replace_bindings(CaptureEnv& env, const CaptureEnv* from);

// The bytes the bindings of `env` take: its maps' entries with their
// names, nodes and texts (an estimate of what a copy of them holds).
std::size_t bindings_bytes(const CaptureEnv& env);

// A sorted list of names, for the functions below that leave some names
// aside; null stands for none.
using SortedNames = std::vector<std::string>;

// Calls `visit(name, value)` for every binding of `env`: single captures
// first (value a const SyntaxNode&), then list captures (a const
// std::vector<SyntaxNode>&), then transformed texts (a const std::string&),
// each map in its own order. Stops at the first call that returns false,
// and returns false then.
template <class Visit>
bool for_each_binding(const CaptureEnv& env, Visit&& visit) {
  for (const auto& [name, node] : env.single_captures) {
    if (!visit(name, node)) return false;
  }
  for (const auto& [name, nodes] : env.list_captures) {
    if (!visit(name, nodes)) return false;
  }
  for (const auto& [name, text] : env.transformed_values) {
    if (!visit(name, text)) return false;
  }
  return true;
}

// A copy of the bindings of `env` but those of the names in `except`.
CaptureEnv copy_bindings_except(const CaptureEnv& env, const SortedNames* except);

// True when `env`, the names in `except` left aside, binds exactly what
// `kept` binds; `kept` must bind none of those names (a copy made by
// copy_bindings_except with the same names).
bool same_bindings_except(const CaptureEnv& kept, const CaptureEnv& env, const SortedNames& except);

// What `env` binds to one name in each of its maps; null where nothing. The
// pointers are valid while `env` is unchanged.
struct NameBindingView {
  const SyntaxNode* single = nullptr;
  const std::vector<SyntaxNode>* list = nullptr;
  const std::string* text = nullptr;
};
NameBindingView view_binding(const CaptureEnv& env, std::string_view name);

// The same, copied: what a name was bound to, to be restored later.
struct NameBinding {
  std::optional<SyntaxNode> single;
  std::optional<std::vector<SyntaxNode>> list;
  std::optional<std::string> text;
};
NameBinding copy_binding(const CaptureEnv& env, std::string_view name);

// Makes `env` bind `name` as `binding` says in each map: set where it holds
// a value, removed where it holds none.
void restore_binding(CaptureEnv& env, const std::string& name, const NameBinding& binding);

}  // namespace syntria
