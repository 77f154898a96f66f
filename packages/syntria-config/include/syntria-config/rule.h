// Rules, as the layers of the rule folder, bottom up: the rule document and
// its reading (document.h), the built rule and its registration
// (built_rule.h), how a rule is built (build_rule.h), the kinds a rule can
// match (kind_set.h), and matching a rule (match_rule.h) or a prepared rule
// and its scans (match_prepared.h). What a prepared rule is and how it is
// prepared is in prepared_rule.h.
#pragma once

#include "syntria-config/rule/build_rule.h"
#include "syntria-config/rule/built_rule.h"
#include "syntria-config/rule/document.h"
#include "syntria-config/rule/kind_set.h"
#include "syntria-config/rule/match_prepared.h"
#include "syntria-config/rule/match_rule.h"
