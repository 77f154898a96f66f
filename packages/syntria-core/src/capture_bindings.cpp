/*
 * Treats the three name maps of a CaptureEnv (single captures, list captures and transformed
 * values) as one set of bindings: it tests and compares them, copies them whole or without a
 * sorted list of excluded names, estimates their memory, and saves one name's entries so they can
 * be put back. copy_binding and restore_binding work as a pair: the first copies every entry a
 * name has before the env changes, and the second sets those entries again and erases any the name
 * lacked. The copies and comparisons here cover only those three maps and never the env's
 * secondary list.
 */
#include "syntria-core/capture_bindings.h"

#include <algorithm>
#include <type_traits>

namespace syntria {

namespace {

// `names` must be sorted for binary_search to work, and a null list excludes nothing, so every
// name counts as kept.
bool is_among(const SortedNames* names, const std::string& name) {
  return names && std::binary_search(names->begin(), names->end(), name);
}

// Sets `name` in `map` to `value`, or removes it when there is none.
template <class Map, class Value>
void set_or_erase(Map& map, const std::string& name, const std::optional<Value>& value) {
  if (value) {
    map.insert_or_assign(name, *value);
  } else {
    map.erase(name);
  }
}

}  // namespace

// Only the three maps count, so an env that holds only secondary nodes still binds nothing here.
bool binds_nothing(const CaptureEnv& env) {
  return env.single_captures.empty() && env.transformed_values.empty() && env.list_captures.empty();
}

// Compares the three maps by value and leaves the secondary nodes out of the comparison.
bool same_bindings(const CaptureEnv& a, const CaptureEnv& b) {
  return a.single_captures == b.single_captures && a.transformed_values == b.transformed_values &&
         a.list_captures == b.list_captures;
}

const CaptureEnv& unbound_env() {
  static const CaptureEnv kEmpty;
  return kEmpty;
}

// An env with no bindings gives nullptr rather than an allocation, so callers must read null as
// the empty env.
std::unique_ptr<CaptureEnv> copy_bindings(const CaptureEnv& env) {
  if (binds_nothing(env)) return nullptr;
  auto copy = std::make_unique<CaptureEnv>();
  replace_bindings(*copy, &env);
  return copy;
}

// Passing null clears the three maps, and other members of `env` are left as they were.
void replace_bindings(CaptureEnv& env, const CaptureEnv* from) {
  if (from) {
    env.single_captures = from->single_captures;
    env.transformed_values = from->transformed_values;
    env.list_captures = from->list_captures;
  } else {
    env.single_captures.clear();
    env.transformed_values.clear();
    env.list_captures.clear();
  }
}

// This is an estimate: the env itself, then for each entry a string header, the name's bytes and
// the value's size, plus the nodes of a list or the characters of a text. For the name "x" bound
// to the text "abc", that adds two std::string sizes and 4 bytes.
std::size_t bindings_bytes(const CaptureEnv& env) {
  std::size_t bytes = sizeof(CaptureEnv);
  for_each_binding(env, [&](const std::string& name, const auto& value) {
    using Value = std::decay_t<decltype(value)>;
    bytes += sizeof(std::string) + name.size() + sizeof(Value);
    if constexpr (std::is_same_v<Value, std::vector<SyntaxNode>>) bytes += value.size() * sizeof(SyntaxNode);
    if constexpr (std::is_same_v<Value, std::string>) bytes += value.size();
    return true;
  });
  return bytes;
}

// Builds fresh maps and leaves `env` untouched; with `except` null the result holds all three maps
// whole.
CaptureEnv copy_bindings_except(const CaptureEnv& env, const SortedNames* except) {
  CaptureEnv copy;
  for (const auto& [name, node] : env.single_captures) {
    if (!is_among(except, name)) copy.single_captures.emplace(name, node);
  }
  for (const auto& [name, nodes] : env.list_captures) {
    if (!is_among(except, name)) copy.list_captures.emplace(name, nodes);
  }
  for (const auto& [name, text] : env.transformed_values) {
    if (!is_among(except, name)) copy.transformed_values.emplace(name, text);
  }
  return copy;
}

// Each map of `env`, minus the excluded names, must equal the same map of `kept`. Every name found
// must be in `kept` with an equal value, and the number of matches must equal the size of kept's
// map, so `kept` may hold no extra names. Names in `kept` are not filtered, so an excluded name
// present there makes the counts differ. For example, kept {a} and env {a, b} with b excluded give
// 1 match of 1, which is true.
bool same_bindings_except(const CaptureEnv& kept, const CaptureEnv& env, const SortedNames& except) {
  auto same = [&](const auto& kept_map, const auto& found) {
    std::size_t matched = 0;
    for (const auto& [name, value] : found) {
      if (is_among(&except, name)) continue;
      auto it = kept_map.find(name);
      if (it == kept_map.end() || !(it->second == value)) return false;
      ++matched;
    }
    return matched == kept_map.size();
  };
  return same(kept.single_captures, env.single_captures) && same(kept.list_captures, env.list_captures) &&
         same(kept.transformed_values, env.transformed_values);
}

// The pointers point into env's maps and stay valid only while those entries are not erased. A
// name may be bound in more than one map, so more than one pointer can be set.
NameBindingView view_binding(const CaptureEnv& env, std::string_view name) {
  NameBindingView view;
  if (auto it = env.single_captures.find(name); it != env.single_captures.end()) view.single = &it->second;
  if (auto it = env.list_captures.find(name); it != env.list_captures.end()) view.list = &it->second;
  if (auto it = env.transformed_values.find(name); it != env.transformed_values.end()) view.text = &it->second;
  return view;
}

// Unlike view_binding, this copies the values, so the result survives later changes to env and can
// be passed to restore_binding.
NameBinding copy_binding(const CaptureEnv& env, std::string_view name) {
  const NameBindingView view = view_binding(env, name);
  NameBinding binding;
  if (view.single) binding.single = *view.single;
  if (view.list) binding.list = *view.list;
  if (view.text) binding.text = *view.text;
  return binding;
}

// A part the binding lacks is erased, so a name that had no list before is left with no list
// again.
void restore_binding(CaptureEnv& env, const std::string& name, const NameBinding& binding) {
  set_or_erase(env.single_captures, name, binding.single);
  set_or_erase(env.list_captures, name, binding.list);
  set_or_erase(env.transformed_values, name, binding.text);
}

}  // namespace syntria
