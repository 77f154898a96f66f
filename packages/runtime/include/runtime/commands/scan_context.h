// What every worker of one rule search reads: the request's root, language
// and prepared rule, and what a file's text must hold to be worth parsing.
// Built once per request before the walk starts, shared by reference
// counting among the walk's workers and the threads that parse after it,
// and never changed afterwards; it lives until the last of them lets go.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "syntria-config/rule/text_requirement.h"
#include "syntria-core/lang/core.h"

namespace syntria {
struct PreparedRule;
}

namespace syntria::runtime {

struct ScanContext {
  // The workspace root exactly as the request sent it.
  std::filesystem::path root;
  // The request's language text exactly as sent; every record carries it.
  std::string language_text;
  // The request's prepared rule, matched by all workers at once.
  std::shared_ptr<const PreparedRule> rule;
  // The resolved language.
  Language language;
  // What a file's text must contain for `rule` to match in it
  // (prepared_rule_text_requirement); by default nothing.
  TextRequirement requirement{};
  // Whether a file whose text cannot meet `requirement` is passed over
  // before it is parsed. Turned off only to compare the records with and
  // without the skipping.
  bool skip_unmatchable = true;
};

}  // namespace syntria::runtime
