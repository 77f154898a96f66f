/*
 * Stores capture bindings for utility answers so that equal bindings share one copy, and measures
 * the answer table's memory: shared_bindings reuses `like` or the last copy made before copying
 * `env`, and footprint_bytes adds each answer plus each distinct bindings object once.
 */
#include "rule/utility_answers.h"

#include <unordered_set>

#include "syntria-core/capture_bindings.h"

namespace syntria::rule_match {

std::shared_ptr<const CaptureEnv> UtilityAnswerTable::shared_bindings(const CaptureEnv& env,
                                                                      const std::shared_ptr<const CaptureEnv>& like) {
  if (binds_nothing(env)) return nullptr;
  if (like && same_bindings(*like, env)) return like;
  // Equal bindings met one after another share the copy remembered here.
  if (last_bindings_ && same_bindings(*last_bindings_, env)) return last_bindings_;
  last_bindings_ = copy_bindings(env);
  return last_bindings_;
}

std::size_t UtilityAnswerTable::footprint_bytes() const {
  if (!table_) return 0;
  // Bindings shared by several answers are counted once, by address.
  std::unordered_set<const CaptureEnv*> counted;
  std::size_t bytes = 0;
  auto count = [&](const std::shared_ptr<const CaptureEnv>& env) {
    if (env && counted.insert(env.get()).second) bytes += bindings_bytes(*env);
  };
  for (const auto& [key, answers] : *table_) {
    for (const UtilityAnswer& answer : answers) {
      bytes += sizeof(UtilityAnswer);
      count(answer.before);
      count(answer.after);
    }
  }
  return bytes;
}

}  // namespace syntria::rule_match
