// sandbox.js, the ES module of the syntax-tree extension. It runs once in
// every runtime before any script and defines the script-side API over the
// operations: the globals `runtime` (readFile) and `syntria` (parse), root
// objects and node objects. Operations take and give only numeric ids; the
// objects here only pair those ids with methods.
#include <string_view>

#include "runtime/scripting/extensions/parse.h"

namespace syntria::scripting {
namespace {

// The raw delimiter `js` lets the module text hold any `)"` without ending the literal. When the
// module is evaluated it keeps Reflect, Math, Number, Proxy, Array.isArray and the two symbols in
// its own constants, so a script that later reassigns those globals does not change how walks are
// chosen or made. Each patched method's wrapper follows the original's parameter count, capped at
// 2: shift (0) takes walkingMethod[0], indexOf (1) takes [1], and splice (2) takes [2]. In sort's
// loop, the array-like {0: "b", 2: "a", length: 3} gathers ["b", "a"], sorts them to ["a", "b"],
// sets indexes 0 and 1, and deletes index 2.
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

// The engine's own loops over an array's length (indexOf, reverse, splice,
// the gathering of a sort, ...) never stop to look for a termination: over
// a sparse array or an array-like object of length 2^32 or 2^53 they would
// keep a script going long past its time budget. So the methods that walk
// a receiver (or an argument) by its length take it directly only when it
// is an array of at most kLongestWalk elements (a second or two of such a
// loop at most); anything else they walk through a proxy whose traps are
// script functions, where a termination takes effect at the next element.
// Results are the same either way. (Typed arrays are bounded by the memory
// their buffers may take; their own loops end within seconds.)
const kLongestWalk = 2 ** 24;
const apply = Reflect.apply;
const reflect = {
  get: Reflect.get, set: Reflect.set, has: Reflect.has, deleteProperty: Reflect.deleteProperty,
  defineProperty: Reflect.defineProperty, getOwnPropertyDescriptor: Reflect.getOwnPropertyDescriptor,
  ownKeys: Reflect.ownKeys,
};
const toObject = Object;
const Math = globalThis.Math;
const Number = globalThis.Number;
const isArray = Array.isArray;
const iteratorKey = Symbol.iterator;
const spreadableKey = Symbol.isConcatSpreadable;
const ProxyOf = Proxy;
const walkTraps = {
  get: (target, key) => reflect.get(target, key),
  set: (target, key, value) => reflect.set(target, key, value),
  has: (target, key) => reflect.has(target, key),
  deleteProperty: (target, key) => reflect.deleteProperty(target, key),
  defineProperty: (target, key, descriptor) => reflect.defineProperty(target, key, descriptor),
  getOwnPropertyDescriptor: (target, key) => reflect.getOwnPropertyDescriptor(target, key),
  ownKeys: (target) => reflect.ownKeys(target),
};
// The length of an array-like, as the engine's methods read it.
const lengthOf = (object) => {
  const length = Math.trunc(Number(object.length));
  return length > 0 ? Math.min(length, Number.MAX_SAFE_INTEGER) : 0;
};
// `value` as a walk takes it: itself when the engine's loop over it is short.
const walked = (value) => {
  const length = ops.op_array_walk_length(value);
  if (length >= 0 && length <= kLongestWalk) return value;
  if (value === null || (typeof value !== "object" && typeof value !== "function")) return value;
  return new ProxyOf(value, walkTraps);
};
// Stores `value` at `index` of a list of our own, past any accessor a
// script put on Array.prototype.
const put = (list, index, value) =>
  reflect.defineProperty(list, index, { value, writable: true, enumerable: true, configurable: true });
// Replaces method `name` of `target` with make(original). A method made by
// a method definition, as here, is no constructor, like the engine's; its
// name and length are those of the original when make() declares as many
// parameters.
const replaceMethod = (target, name, make) => {
  const original = target[name];
  if (typeof original === "function") target[name] = make(original);
};
// A walk through the proxy shows the script its own receiver: a method
// that answers its receiver (fill, reverse, copyWithin) answers `this`, and
// a callback is handed `this` as the array it is called for, never the
// proxy.
const callbackMethods = new Set([
  "every", "filter", "find", "findIndex", "findLast", "findLastIndex", "flatMap", "forEach", "map",
  "some",
]);
const reducingMethods = new Set(["reduce", "reduceRight"]);
const withReceiver = (name, callback, self) => {
  if (typeof callback !== "function") return callback;
  if (reducingMethods.has(name)) {
    return (accumulated, value, index) => apply(callback, undefined, [accumulated, value, index, self]);
  }
  return function (value, index) { return apply(callback, this, [value, index, self]); };
};
// The walk of a method call: `original` on the walked receiver, which the
// script sees as its own receiver.
const walkingCall = (name, original, self, args) => {
  const target = walked(self);
  if (target === self) return apply(original, self, args);
  if (callbackMethods.has(name) || reducingMethods.has(name)) {
    const own = [];
    for (let i = 0; i < args.length; i++) put(own, i, args[i]);
    put(own, 0, withReceiver(name, args[0], self));
    args = own;
  }
  const result = apply(original, target, args);
  return result === target ? self : result;
};
// A method named `name` that walks its calls of `original`, declaring the
// original's number of parameters.
const walkingMethod = [
  (name, original) => ({ [name]() { return walkingCall(name, original, this, arguments); } })[name],
  (name, original) => ({ [name](a) { return walkingCall(name, original, this, arguments); } })[name],
  (name, original) => ({ [name](a, b) { return walkingCall(name, original, this, arguments); } })[name],
];
for (const name of [
  "copyWithin", "every", "fill", "filter", "find", "findIndex", "findLast", "findLastIndex",
  "flat", "flatMap", "forEach", "includes", "indexOf", "join", "lastIndexOf", "map", "reduce",
  "reduceRight", "reverse", "shift", "slice", "some", "splice", "toLocaleString",
  "unshift", "toReversed", "toSorted", "toSpliced", "with",
]) {
  replaceMethod(Array.prototype, name, (original) =>
    walkingMethod[Math.min(original.length, 2)](name, original));
}
// The engine's sort gathers the elements of a long receiver without a look
// for termination even through a proxy; for such a receiver the gathering
// and the writing back are loops here, and the engine sorts the gathered
// (dense) elements.
const failed = (what, key) => new TypeError(`Cannot ${what} property ${key} while sorting`);
replaceMethod(Array.prototype, "sort", (original) => ({
  sort(compare) {
    const target = walked(this);
    if (target === this || (compare !== undefined && typeof compare !== "function")) {
      return apply(original, this, arguments);
    }
    const object = toObject(this);
    const length = lengthOf(object);
    const items = [];
    let count = 0;
    for (let k = 0; k < length; k++) {
      if (!reflect.has(object, k)) continue;
      put(items, count++, reflect.get(object, k));
    }
    apply(original, items, compare === undefined ? [] : [compare]);
    for (let j = 0; j < length; j++) {
      if (j < count) {
        if (!reflect.set(object, j, items[j])) throw failed("set", j);
      } else if (!reflect.deleteProperty(object, j)) {
        throw failed("delete", j);
      }
    }
    return object;
  },
}).sort);
// concat walks the arguments it spreads, too.
replaceMethod(Array.prototype, "concat", (original) => ({
  concat(item) {
    // Only what is spread is walked; anything else is an element of the
    // result, itself.
    const spreadWalked = (item) => {
      if (item === null || typeof item !== "object") return item;
      const flag = item[spreadableKey];
      return (flag !== undefined ? !!flag : isArray(item)) ? walked(item) : item;
    };
    const args = [];
    for (let i = 0; i < arguments.length; i++) put(args, i, spreadWalked(arguments[i]));
    return apply(original, spreadWalked(this), args);
  },
}).concat);
// Array.from walks an argument that is not iterable by its length. The
// iterator method is read once, as the engine would: the engine is handed
// an iterable that gives it, or the argument walked as an array-like.
replaceMethod(Array, "from", (original) => ({
  from(items) {
    if (items === null || items === undefined) return apply(original, this, arguments);
    const iterate = items[iteratorKey];
    const args = [];
    for (let i = 0; i < arguments.length; i++) put(args, i, arguments[i]);
    if (iterate !== null && iterate !== undefined) {
      put(args, 0, { [iteratorKey]: () => apply(iterate, items, []) });
    } else {
      put(args, 0, walked(toObject(items)));
    }
    return apply(original, this, args);
  },
}).from);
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

// Returns a view of kSandboxSource, a string literal with static storage. The view therefore stays
// valid for the whole program, and the caller need not copy it. Every call returns the same text.
std::string_view sandbox_module_source() { return kSandboxSource; }

// Answers walked() in the module above. It gives the length of argument 0 when the engine reports
// that value as an array, and -1 otherwise. Reading an array's length this way does not visit its
// elements, so the answer costs the same for an array of 3 elements as for one of 2^32 - 1. For
// example, [1, 2, 3].indexOf(2) gets 3, which is at most kLongestWalk, so indexOf runs on the
// array itself. indexOf called on {length: 2 ** 53} gets -1, so walked() wraps that object in the
// proxy.
void op_array_walk_length(OpCall& call) {
  // Only the first argument is read, and walked() passes exactly one value. A primitive such as a
  // number or a string falls into the -1 case below.
  v8::Local<v8::Value> value = call.arg(0);
  // An array length is an unsigned 32-bit value of at most 2^32 - 1, which a double holds exactly.
  // walked() can therefore compare the true length with kLongestWalk (2^24). For example, a sparse
  // array made by new Array(2 ** 32 - 1) yields 4294967295 and is walked through the proxy. For
  // non-arrays (plain objects, typed arrays, strings, undefined), the -1 fails walked()'s length
  // >= 0 test. Such a value is then proxied when it is an object or function and returned as it is
  // otherwise.
  double length = value->IsArray() ? value.As<v8::Array>()->Length() : -1;
  // Packing the answer into one number avoids a separate flag. Since -1 is never a valid array
  // length, the module cannot mistake it for one, and it compares the result with ordinary numeric
  // operators.
  call.set_result(v8::Number::New(call.isolate(), length));
}


}  // namespace syntria::scripting
