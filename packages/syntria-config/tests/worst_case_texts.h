// Texts and rule documents of the worst cases that the work budget cuts,
// shared by its tests and its benchmark so both measure the same shapes.
#pragma once

#include <string>

namespace syntria::worst_case {

// Calls of nested arrays of names and numbers, about `nodes` nodes.
inline std::string mixed_code(int nodes) {
  std::string out;
  int made = 0;
  for (int round = 0; made < nodes; ++round) {
    const int depth = 1 + round % 3;
    std::string element = round % 2 == 0 ? "x" : "1";
    for (int i = 0; i < depth; ++i) element = "[" + element + ", y]";
    out += "f(" + element + ", 2);\n";
    made += 8 + 6 * depth;
  }
  return out;
}

// f(0, x, 2, x, ...) with `args` arguments.
inline std::string wide_call(int args) {
  std::string out = "f(";
  for (int i = 0; i < args; ++i) {
    if (i) out += ", ";
    out += i % 2 == 0 ? std::to_string(i) : "x";
  }
  return out + ");\n";
}

// A utility U of `levels` nthChild rules nested through their ofRule, the
// innermost reaching U again.
inline std::string nested_nth_child(int levels) {
  std::string inner = R"({"any":[{"kind":"number"},{"matches":"U"}]})";
  for (int i = 0; i < levels; ++i) inner = R"({"nthChild":{"position":"n","ofRule":)" + inner + "}}";
  return R"({"U":{"nthChild":{"position":1,"ofRule":)" + inner + "}}}";
}

// `levels` replace transforms, each doubling the ones of the one before.
inline std::string doubling_transforms(int levels) {
  std::string out = R"({"T0":{"replace":{"source":"$A","replace":"1","by":"11"}})";
  for (int i = 1; i < levels; ++i) {
    out += ",\"T" + std::to_string(i) + R"(":{"replace":{"source":"$T)" + std::to_string(i - 1) +
           R"(","replace":"1","by":"11"}})";
  }
  return out + "}";
}

}  // namespace syntria::worst_case
