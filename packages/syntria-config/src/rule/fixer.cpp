// The parts of a built fix expansion.
#include "syntria-config/rule/fixer.h"

namespace syntria {

const Rule& FixExpansion::rule() const { return *sibling_search.relation()->rule; }
const StopBy& FixExpansion::stop_by() const { return sibling_search.relation()->stop_by; }

}  // namespace syntria
