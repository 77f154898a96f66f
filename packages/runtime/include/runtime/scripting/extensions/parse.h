// The syntax-tree extension `runtime_syntria`: the roots a script has
// parsed (SyntriaState), the operations over them and the sandbox module
// that gives scripts the globals `runtime` and `syntria`.
//
// Roots and nodes cross into scripts only as unsigned 32-bit ids: a root id
// names a ParsedRoot of the runtime's SyntriaState, a node id a node of that
// root's node store.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "base/expected.h"
#include "runtime/scripting/runtime.h"
#include "syntria-core/node_store.h"

namespace syntria::scripting {

// The extension's record in the operation state: every source op_parse has
// parsed in the runtime, by root id, and the id the next stored root gets.
// Ids count from 0 in the order parses complete and wrap after 2^32 - 1; a
// root stored under an id already present replaces (and drops) the earlier.
struct SyntriaState {
  std::unordered_map<uint32_t, ParsedRoot> roots;
  uint32_t next_root_id = 0;
};

// Puts a new, empty SyntriaState into `state`, replacing one already there.
void init_syntria_state(OpState& state);

// The SyntriaState of the operation state held by `hold`; nullptr when the
// hold was not acquired or the runtime was built without the extension (a
// fault of the host, never of a script).
SyntriaState* syntria_state_mut(OpStateHold& hold);

// The specifier of the sandbox module.
inline constexpr std::string_view kSandboxSpecifier = "ext:runtime_syntria/sandbox.js";

// The source text of the sandbox module.
std::string_view sandbox_module_source();

// `op_array_walk_length` (synchronous): the length of its argument when it
// is an array itself (not a proxy of one), read without running script
// code; -1 for anything else. The sandbox module decides with it whether
// the engine's loop over a value is short enough to run without a look for
// termination.
void op_array_walk_length(OpCall& call);

// The extension: its operations in table order, init_syntria_state and the
// sandbox module.
Extension runtime_syntria();

// `op_parse` (asynchronous): language text and source text in, a promise of
// the new root id out. The parse runs on the blocking pool with the file
// name "anonymous"; its failure text ("Unsupported language: {}", "Unknown
// injected language '{}': {}") rejects the promise unchanged and consumes no
// root id; a parse task that ends abnormally rejects it with
// "Task join error: {}".
void op_parse(OpCall& call);

// ---------------------------------------------------------------------------
// Synchronous operations on one root.
//
// root_op<Work> is the entry of a synchronous operation whose first script
// argument is a root id. Work has the signature
//     Expected<OpValue, OpError> work(const ParsedRoot& root, Args... args)
// where every Args type has an ArgReader (uint32_t ids and std::string texts
// have one). The entry runs the steps every such operation shares:
//   1. read the root id and then `args` left to right; the first argument
//      that cannot be read ends the call with its OpError;
//   2. take the SyntriaState (exclusively, for the rest of the work);
//   3. look the root up ("Invalid root ID" when absent);
//   4. run `work` on it;
//   5. give the state back;
//   6. convert the result for the script, or throw the OpError.
// So adding an operation is writing its work function and one row
// {"op_name", false, &root_op<work>} in the extension's table.
template <auto Work>
void root_op(OpCall& call);

// ---------------------------------------------------------------------------
// Implementation details below.

namespace parse_detail {

inline constexpr std::string_view kInvalidRootId = "Invalid root ID";
inline constexpr std::string_view kNoState = "SyntriaState is not available in the operation state";

template <class F>
struct RootWork;

template <class Root, class... Args>
struct RootWork<Expected<OpValue, OpError> (*)(Root, Args...)> {
  static_assert(std::is_same_v<std::decay_t<Root>, ParsedRoot>,
                "the first parameter of a root operation is the ParsedRoot");
  template <auto Work>
  static Expected<OpValue, OpError> run(OpCall& call) {
    auto args = read_args<uint32_t, std::decay_t<Args>...>(call, 0);
    if (!args) return unexpected(std::move(args).error());
    OpStateHold hold(call.state());
    SyntriaState* state = syntria_state_mut(hold);
    if (state == nullptr) return unexpected(op_error(std::string(kNoState)));
    auto root = state->roots.find(std::get<0>(*args));
    if (root == state->roots.end()) return unexpected(op_error(std::string(kInvalidRootId)));
    return std::apply([&](uint32_t, auto&... rest) { return Work(root->second, rest...); }, *args);
  }
};

}  // namespace parse_detail

template <auto Work>
void root_op(OpCall& call) {
  // The hold ends inside run(); the result is converted after it.
  Expected<OpValue, OpError> result =
      parse_detail::RootWork<decltype(Work)>::template run<Work>(call);
  call.finish(result);
}

}  // namespace syntria::scripting
