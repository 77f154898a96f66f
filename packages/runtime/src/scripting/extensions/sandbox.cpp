// sandbox.js, the ES module of the syntax-tree extension. It runs once in
// every runtime before any script and defines the script-side API over the
// operations: the globals `runtime` (readFile) and `syntria` (parse), root
// objects and node objects. Operations take and give only numeric ids; the
// objects here only pair those ids with methods.
#include <string_view>

#include "runtime/scripting/extensions/parse.h"

namespace syntria::scripting {
namespace {

constexpr std::string_view kSandboxSource = R"js(
import * as ops from "ext:core/ops";

// A node of a parsed root: its root id and node id, and methods that ask
// the operations about it. Methods whose operation gives an id return a
// node, those that give a list of ids return an array of nodes.
class AstNode {
  constructor(rootId, nodeId) {
    this._rootId = rootId;
    this._nodeId = nodeId;
  }

  #node(id) {
    return id === null || id === undefined ? null : new AstNode(this._rootId, id);
  }
  #nodes(ids) {
    return ids.map((id) => new AstNode(this._rootId, id));
  }

  // Properties.
  id() { return ops.op_node_id(this._rootId, this._nodeId); }
  range() { return ops.op_node_range(this._rootId, this._nodeId); }
  kind() { return ops.op_node_kind(this._rootId, this._nodeId); }
  text() { return ops.op_node_text(this._rootId, this._nodeId); }
  isLeaf() { return ops.op_node_is_leaf(this._rootId, this._nodeId); }
  isNamed() { return ops.op_node_is_named(this._rootId, this._nodeId); }
  isNamedLeaf() { return ops.op_node_is_named_leaf(this._rootId, this._nodeId); }

  // Relational predicates on a pattern text.
  matches(pattern) { return ops.op_node_matches(this._rootId, this._nodeId, pattern); }
  inside(pattern) { return ops.op_node_inside(this._rootId, this._nodeId, pattern); }
  has(pattern) { return ops.op_node_has(this._rootId, this._nodeId, pattern); }
  precedes(pattern) { return ops.op_node_precedes(this._rootId, this._nodeId, pattern); }
  follows(pattern) { return ops.op_node_follows(this._rootId, this._nodeId, pattern); }

  // Navigation.
  children() { return this.#nodes(ops.op_node_children(this._rootId, this._nodeId)); }
  parent() { return this.#node(ops.op_node_parent(this._rootId, this._nodeId)); }
  next() { return this.#node(ops.op_node_next(this._rootId, this._nodeId)); }
  nextAll() { return this.#nodes(ops.op_node_next_all(this._rootId, this._nodeId)); }
  prev() { return this.#node(ops.op_node_prev(this._rootId, this._nodeId)); }
  prevAll() { return this.#nodes(ops.op_node_prev_all(this._rootId, this._nodeId)); }
  ancestors() { return this.#nodes(ops.op_node_ancestors(this._rootId, this._nodeId)); }
  child(index) { return this.#node(ops.op_node_child(this._rootId, this._nodeId, index)); }
  field(name) { return this.#node(ops.op_node_field(this._rootId, this._nodeId, name)); }
  fieldChildren(name) {
    return this.#nodes(ops.op_node_field_children(this._rootId, this._nodeId, name));
  }

  // Searches below the node (the node itself included).
  find(pattern) { return this.#node(ops.op_node_find(this._rootId, this._nodeId, pattern)); }
  findAll(pattern) { return this.#nodes(ops.op_node_find_all(this._rootId, this._nodeId, pattern)); }
  findByKind(kindId) {
    return this.#node(ops.op_node_find_by_kind(this._rootId, this._nodeId, kindId));
  }
  findAllByKind(kindId) {
    return this.#nodes(ops.op_node_find_all_by_kind(this._rootId, this._nodeId, kindId));
  }
  findByRule(rule) { return this.#node(ops.op_node_find_by_rule(this._rootId, this._nodeId, rule)); }
  findAllByRule(rule) {
    return this.#nodes(ops.op_node_find_all_by_rule(this._rootId, this._nodeId, rule));
  }

  // Edits: computed, never applied to the root or to any file.
  replace(text) { return ops.op_node_replace(this._rootId, this._nodeId, text); }
  commitEdits(edits) { return ops.op_node_commit_edits(this._rootId, this._nodeId, edits); }
}

// A parsed source, named by its root id.
class SyntriaRoot {
  constructor(rootId) {
    this._rootId = rootId;
  }
  root() { return new AstNode(this._rootId, ops.op_root_node(this._rootId)); }
  filename() { return ops.op_root_filename(this._rootId); }
}

const frozenGlobal = (name, value) =>
  Object.defineProperty(globalThis, name, {
    value: Object.freeze(value),
    enumerable: false,
    writable: false,
    configurable: false,
  });

frozenGlobal("runtime", {
  // The text of a file below the workspace root.
  readFile: async (path) => ops.op_read_file(path),
});

frozenGlobal("syntria", {
  // The root object of `source` parsed as `language`.
  parse: async (language, source) => new SyntriaRoot(await ops.op_parse(language, source)),
  AstNode,
  SyntriaRoot,
});
)js";

}  // namespace

std::string_view sandbox_module_source() { return kSandboxSource; }

}  // namespace syntria::scripting
