// The syntax-tree extension: its state, its operation table and op_parse.
#include "runtime/scripting/extensions/parse.h"

#include <string>
#include <utility>

#include "runtime/scripting/module.h"
#include "scripting/extensions/node_ops.h"

namespace syntria::scripting {
namespace {

// Prefixes the failure of the blocking task itself, which differs from a parse that ran and
// failed.
constexpr std::string_view kTaskJoinError = "Task join error: ";
// Every root made by op_parse gets this file name, which root_filename_work later returns.
constexpr const char* kParsedFileName = "anonymous";

// The operations of the extension, in the order the extension declares
// them. Synchronous operations on a root are rows {name, false,
// &root_op<work>}.
const OpDecl kSyntriaOps[] = {
    {"op_parse", true, &op_parse},
    {"op_root_node", false, &root_op<&root_node_work>},
    {"op_root_filename", false, &root_op<&root_filename_work>},
    {"op_node_range", false, &root_op<&node_range_work>},
    {"op_node_text", false, &root_op<&node_text_work>},
    {"op_node_kind", false, &root_op<&node_kind_work>},
    {"op_node_is_leaf", false, &root_op<&node_is_leaf_work>},
    {"op_node_is_named", false, &root_op<&node_is_named_work>},
    {"op_node_is_named_leaf", false, &root_op<&node_is_named_leaf_work>},
    {"op_node_id", false, &op_node_id},
    {"op_node_matches", false, &root_op<&node_matches_work>},
    {"op_node_inside", false, &root_op<&node_inside_work>},
    {"op_node_has", false, &root_op<&node_has_work>},
    {"op_node_precedes", false, &root_op<&node_precedes_work>},
    {"op_node_follows", false, &root_op<&node_follows_work>},
    {"op_node_children", false, &root_op<&node_children_work>},
    {"op_node_parent", false, &root_op<&node_parent_work>},
    {"op_node_next", false, &root_op<&node_next_work>},
    {"op_node_next_all", false, &root_op<&node_next_all_work>},
    {"op_node_prev", false, &root_op<&node_prev_work>},
    {"op_node_prev_all", false, &root_op<&node_prev_all_work>},
    {"op_node_ancestors", false, &root_op<&node_ancestors_work>},
    {"op_node_child", false, &root_op<&node_child_work>},
    {"op_node_find", false, &root_op<&node_find_work>},
    {"op_node_find_all", false, &root_op<&node_find_all_work>},
    {"op_node_find_by_kind", false, &root_op<&node_find_by_kind_work>},
    {"op_node_find_all_by_kind", false, &root_op<&node_find_all_by_kind_work>},
    {"op_node_find_by_rule", false, &root_op<&node_find_by_rule_work>},
    {"op_node_find_all_by_rule", false, &root_op<&node_find_all_by_rule_work>},
    {"op_node_field", false, &root_op<&node_field_work>},
    {"op_node_field_children", false, &root_op<&node_field_children_work>},
    {"op_node_replace", false, &root_op<&node_replace_work>},
    {"op_node_commit_edits", false, &root_op<&node_commit_edits_work>},
    {"op_thrown_value_text", false, &op_thrown_value_text},
    {"op_array_walk_length", false, &op_array_walk_length},
};

using ParseOutcome = Expected<ParsedRoot>;

// Runs on the runtime's thread once the parse task has finished: stores the
// root under the next id and fulfils the promise with it.
void settle_parse(OpSettle& settle, Expected<ParseOutcome, std::string> outcome) {
  // The outer Expected failing means the task never produced an outcome; the inner one failing
  // means parsing failed, and its text is passed on unchanged.
  if (!outcome) return settle.reject(op_error(std::string(kTaskJoinError) + outcome.error()));
  if (!*outcome) return settle.reject(op_error(std::move(*outcome).error()));
  uint32_t id = 0;
  {
    // The hold lives only inside this block, so the state is released before the promise is
    // resolved.
    OpStateHold hold(settle.state());
    SyntriaState* state = syntria_state_mut(hold);
    // The state can be missing when the hold was not acquired or no SyntriaState was put, so the
    // promise is rejected instead of storing the root.
    if (state == nullptr) return settle.reject(op_error(std::string(parse_detail::kNoState)));
    // Post-increment hands out the counter's current value and advances it, e.g. a counter of 3
    // stores this root as 3 and leaves 4 for the next parse.
    id = state->next_root_id++;
    state->roots.insert_or_assign(id, std::move(**outcome));
  }
  settle.resolve(OpValue(id));
}

}  // namespace

// Must run before any operation, since syntria_state_mut only finds a SyntriaState that was put
// here.
void init_syntria_state(OpState& state) { state.put(SyntriaState{}); }

SyntriaState* syntria_state_mut(OpStateHold& hold) {
  // Callers get null when the hold was not acquired or no SyntriaState is stored, and must check
  // for it.
  if (!hold.acquired()) return nullptr;
  return hold.state().try_get<SyntriaState>();
}

void op_parse(OpCall& call) {
  // Both strings are read on the runtime's thread and moved into the task, so the blocking parse
  // owns its inputs and touches no script value.
  std::string language = read_string_arg(call.isolate(), call.arg(0));
  std::string source = read_string_arg(call.isolate(), call.arg(1));
  // The table marks op_parse as asynchronous; settle_parse runs once the task has finished, and
  // only then is the root stored.
  call.spawn_blocking<ParseOutcome>(
      [language = std::move(language), source = std::move(source)]() mutable {
        return parse_source_with_injections(language, std::move(source), kParsedFileName);
      },
      &settle_parse);
}

// Bundles the name, the operation table in its declared order, the state initializer and the
// sandbox module into one extension.
Extension runtime_syntria() {
  Extension extension;
  extension.name = "runtime_syntria";
  extension.ops.assign(std::begin(kSyntriaOps), std::end(kSyntriaOps));
  extension.init_state = &init_syntria_state;
  extension.module =
      ModuleEntry{std::string(kSandboxSpecifier), std::string(sandbox_module_source())};
  return extension;
}

}  // namespace syntria::scripting
