// Rule documents with global utilities (with kinds, and with constraints
// that reach global utilities in turn) beside local ones, reached through
// stop rules that can match nowhere, `not`, nthChild's ofRule and fields,
// against the plain matcher: node by node, alone and in a scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <cstdlib>
#include <random>
#include <vector>

#include "rule_reference.h"
#include "rule_support.h"
#include "syntria-core/node_store.h"

namespace syntria {
namespace {

// ---- the documents ----

struct Doc {
  std::string rule;
  std::string utils;    // local, JSON map or empty
  std::vector<std::pair<std::string, std::string>> globals;  // id -> rule
  std::vector<std::string> constraints;  // per global: JSON map or empty
};

struct Gen {
  reference::Choices& c;
  unsigned locals;
  unsigned globals;
  std::string ref(bool global_only) {
    const unsigned n = global_only ? globals : locals + globals;
    if (n == 0) return R"({"kind":"number"})";
    const unsigned i = c.pick(n);
    if (global_only || i >= locals) return "{\"matches\":\"G" + std::to_string(global_only ? i : i - locals) + "\"}";
    return "{\"matches\":\"U" + std::to_string(i) + "\"}";
  }
  std::string atom() {
    static constexpr std::string_view kAtoms[] = {
        R"({"kind":"number"})", R"({"kind":"identifier"})", R"({"kind":"array"})", R"({"pattern":"$B"})",
        R"({"pattern":"[$$$, $A]"})", R"({"pattern":"$A"})", R"({"regex":"x"})", R"({"kind":"call_expression"})"};
    return std::string(kAtoms[c.pick(8)]);
  }
  // A stop rule that can match nowhere, reaching `inner`.
  std::string dead(const std::string& inner) {
    switch (c.pick(4)) {
      case 0:
        return R"({"nthChild":{"position":1,"ofRule":{"all":[{"has":)" + strip(inner) +
               R"(,"stopBy":"end"}},{"any":[]}]}}})";
      case 1:
        return R"({"nthChild":{"position":"2n+1","ofRule":{"inside":{"all":[)" + inner +
               R"(,{"has":{"any":[]}}],"stopBy":"end"}}}})";
      case 2:
        return R"({"all":[)" + inner +
               R"(,{"nthChild":{"position":1,"ofRule":{"all":[{"pattern":"$B"},{"has":{"any":[]}}]}}}]})";
      default: return R"({"has":{"nthChild":{"position":1,"ofRule":{"inside":{"all":[)" + inner + R"(,{"any":[]}]}}}}})";
    }
  }
  // `rule` without its closing brace, for appending keys.
  static std::string strip(std::string rule) {
    rule.pop_back();
    return rule;
  }
  std::string body(int depth, bool global_only) {
    const unsigned what = depth >= 4 ? c.pick(3) : c.pick(14);
    switch (what) {
      case 0: return ref(global_only);
      case 1: return atom();
      case 2: return ref(global_only);
      case 3: return "{\"not\":" + body(depth + 1, global_only) + "}";
      case 4: return "{\"any\":[" + atom() + "," + body(depth + 1, global_only) + "]}";
      case 5: return "{\"all\":[" + body(depth + 1, global_only) + "," + atom() + "]}";
      case 6: return "{\"all\":[" + body(depth + 1, global_only) + "," + body(depth + 1, global_only) + "]}";
      case 7:
        return "{\"nthChild\":{\"position\":\"2n+1\",\"ofRule\":{\"any\":[{\"kind\":\"number\"}," +
               body(depth + 1, global_only) + "]}}}";
      case 8: return "{\"nthChild\":{\"position\":" + std::string(c.pick(2) ? "1" : "\"n+2\"") + ",\"ofRule\":" + body(depth + 1, global_only) + "}}";
      default: {
        static constexpr std::string_view kRelations[] = {"inside", "has", "precedes", "follows"};
        const unsigned r = c.pick(4);
        std::string out = "{\"" + std::string(kRelations[r]) + "\":";
        std::string inner = body(depth + 1, global_only);
        inner.pop_back();
        out += inner;
        if (r < 2 && c.pick(5) == 0) out += r == 0 ? R"(,"field":"left")" : R"(,"field":"arguments")";
        switch (c.pick(5)) {
          case 0: break;
          case 1: out += R"(,"stopBy":"end")"; break;
          case 2: out += ",\"stopBy\":" + body(depth + 1, global_only); break;
          default: out += ",\"stopBy\":" + dead(c.pick(2) ? ref(global_only) : body(depth + 1, global_only));
        }
        return out + "}}";
      }
    }
  }
};

Doc random_global_document(reference::Choices& c) {
  Doc d;
  Gen g{c, 1 + c.pick(3), c.pick(3)};
  if (g.locals) {
    d.utils = "{";
    for (unsigned i = 0; i < g.locals; ++i) {
      if (i) d.utils += ",";
      d.utils += "\"U" + std::to_string(i) + "\":" + g.body(1, false);
    }
    d.utils += "}";
  }
  for (unsigned i = 0; i < g.globals; ++i) {
    d.globals.emplace_back("G" + std::to_string(i), g.body(1, true));
    switch (c.pick(4)) {
      case 0: d.constraints.push_back(R"({"B":{"kind":"number"}})"); break;
      case 1: d.constraints.push_back("{\"B\":" + g.body(2, true) + "}"); break;
      default: d.constraints.emplace_back();
    }
  }
  d.rule = g.body(1, false);
  switch (c.pick(5)) {
    case 0: d.rule = R"({"all":[{"pattern":"$A"},)" + d.rule + "]}"; break;
    case 1: d.rule = "{\"not\":" + d.rule + "}"; break;
    case 2: d.rule = R"({"all":[{"not":)" + d.rule + R"(},{"pattern":"$A"}]})"; break;
    default: break;
  }
  return d;
}

std::optional<std::string> global_document_difference(const Doc& d, const std::string& code, reference::Tally* tally) {
  RuleRegistration registration = new_rule_registration();
  auto globals = registration.global_utilities;
  // The globals hold the map that holds them: emptied on the way out, so
  // that nothing is left holding itself.
  struct EmptiedOnExit {
    std::shared_ptr<PreparedRuleMap> map;
    ~EmptiedOnExit() { map->clear(); }
  } emptied{globals};
  // Placeholders first, so that globals may name one another (and loop
  // through composites, which only a document's own utilities refuse).
  for (const auto& [id, text] : d.globals) {
    PreparedRuleSpec spec;
    spec.rule = *reference::rule_of(R"({"kind":"number"})");
    auto built = build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::JavaScript});
    if (!built) return std::nullopt;
    (*globals)[id] = std::make_shared<PreparedRule>(std::move(*built));
  }
  std::string globals_text;
  for (std::size_t i = 0; i < d.globals.size(); ++i) {
    PreparedRuleSpec spec;
    auto r = reference::rule_of(d.globals[i].second);
    if (!r) {
      return std::nullopt;
    }
    spec.rule = std::move(*r);
    if (!d.constraints[i].empty()) {
      auto m = reference::rule_map_of(d.constraints[i]);
      if (!m) return std::nullopt;
      spec.constraints = std::move(*m);
    }
    RuleRegistration own = new_rule_registration();
    own.global_utilities = globals;
    auto built = build_prepared_rule(spec, RuleBuildEnv{own, Language::JavaScript});
    if (!built && spec.constraints) {
      // The rule names no $B: without constraints.
      spec.constraints.reset();
      built = build_prepared_rule(spec, RuleBuildEnv{own, Language::JavaScript});
      globals_text += d.globals[i].first + " (no constraints) ";
    } else {
      globals_text += d.globals[i].first + " constraints " + d.constraints[i] + " ";
    }
    if (!built) {
      return std::nullopt;
    }
    (*globals)[d.globals[i].first] = std::make_shared<PreparedRule>(std::move(*built));
    globals_text += d.globals[i].second + "\n";
  }
  PreparedRuleSpec spec;
  auto r = reference::rule_of(d.rule);
  if (!r) return std::nullopt;
  spec.rule = std::move(*r);
  if (!d.utils.empty()) {
    auto m = reference::rule_map_of(d.utils);
    if (!m) return std::nullopt;
    spec.utils = std::move(*m);
  }
  auto prepared = build_prepared_rule(spec, RuleBuildEnv{registration, Language::JavaScript});
  if (!prepared) {
    return std::nullopt;
  }
  if (tally) ++tally->documents;
  // Globals may be filled after a rule is built, so scans keep trying a
  // rule that names one: whether it can match is asked of the rule as the
  // globals are now.
  const bool tried = rule_match::RuleAnalysis::of_rule(prepared->rule).can_match(prepared->rule);
  return reference::prepared_difference(*prepared, tried, code,
                                        "rule " + d.rule + "\nutils " + d.utils + "\nglobals " + globals_text, tally,
                                        400);
}

// What a rule knows of the global utilities it reaches is what they were
// when it was prepared. A global replaced afterwards is read as it is now:
// the scans and matches that begin then analyse the rule again, and answer
// as the plain matcher does. Each row replaces a global whose facts differ
// from those of its replacement in one way the matcher reads, once over
// the old one and once after it is erased, when the replacement is often
// made at the address the old one had.
TEST(GlobalUtilityFacts, MatchesAfterAGlobalIsReplacedReadTheReplacement) {
  struct Row {
    const char* rule;
    const char* utils;
    const char* before;
    const char* after;
  };
  const std::vector<Row> rows = {
      // Matched nowhere, so the local utility that names it was never run.
      {R"({"has": {"matches": "U", "stopBy": "end"}})", R"({"U": {"matches": "G"}})", R"({"inside": {"any": []}})",
       R"({"kind": "number"})"},
      // Read no capture, so searches for it were shared whatever $A held.
      {R"({"all": [{"pattern": "$A"}, {"inside": {"matches": "G", "stopBy": "end"}}]})", "",
       R"({"kind": "call_expression"})", R"({"all": [{"kind": "call_expression"}, {"has": {"pattern": "$A", "stopBy": "end"}}]})"},
  };
  const std::string code = "f(x, [1, y], g(x, 2));\nh(y);";
  auto parsed = parse_source(code, Language::JavaScript);
  ASSERT_TRUE(parsed.has_value());
  for (const Row& row : rows) {
    for (const bool erased_first : {false, true}) {
      RuleRegistration registration = new_rule_registration();
      auto globals = registration.global_utilities;
      auto global = [&](const char* text) {
        PreparedRuleSpec spec;
        spec.rule = *reference::rule_of(text);
        RuleRegistration own = new_rule_registration();
        own.global_utilities = globals;
        auto built = build_prepared_rule(spec, RuleBuildEnv{own, Language::JavaScript});
        EXPECT_TRUE(built.has_value()) << text;
        return std::make_shared<PreparedRule>(std::move(*built));
      };
      (*globals)["G"] = global(row.before);
      PreparedRuleSpec spec;
      spec.rule = *reference::rule_of(row.rule);
      if (*row.utils) spec.utils = *reference::rule_map_of(row.utils);
      auto prepared = build_prepared_rule(spec, RuleBuildEnv{registration, Language::JavaScript});
      ASSERT_TRUE(prepared.has_value()) << row.rule;
      if (erased_first) globals->erase("G");
      (*globals)["G"] = global(row.after);
      std::vector<std::string> scanned;
      {
        ParsedRoot root = *parse_source_with_injections("javascript", code, "test.js");
        RuleMatchIter iter(root.main().root_node(), *prepared, root);
        while (std::optional<SyntaxNode> node = next_scan_match(iter)) scanned.emplace_back(node->text());
      }
      std::vector<std::string> plain;
      PreOrderWalk walk(parsed->root_node());
      while (auto node = walk.next()) {
        if (auto match = reference::match_at(*prepared, *node)) plain.emplace_back(match->node.text());
      }
      EXPECT_FALSE(plain.empty()) << row.rule;
      EXPECT_EQ(scanned, plain) << row.rule << " with " << row.after << (erased_first ? ", erased first" : "");
      const auto difference = reference::prepared_difference(*prepared, true, code, row.rule, nullptr);
      EXPECT_FALSE(difference.has_value()) << *difference;
      globals->clear();
    }
  }
}

TEST(GlobalUtilityDifferential, DocumentsWithGlobalUtilitiesAgreeWithThePlainMatcher) {
  const unsigned seed = 2628;
  const int rounds = 1000;
  std::mt19937 random(seed);
  int differences = 0;
  reference::Tally tally;
  int with_globals = 0;
  for (int round = 0; round < rounds && differences < 3; ++round) {
    std::vector<std::uint8_t> bytes(96);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    reference::Choices c(bytes.data(), bytes.size());
    const std::string code = reference::random_code(c);
    const Doc d = random_global_document(c);
    if (!d.globals.empty()) ++with_globals;
    if (auto found = global_document_difference(d, code, &tally)) {
      ADD_FAILURE() << *found;
      ++differences;
    }
  }
  std::printf("%d documents (%d with globals drawn), %d matches, %d judged to match nowhere\n", tally.documents,
              with_globals, tally.matches, tally.unmatchable);
  EXPECT_GT(tally.documents, 600);
  EXPECT_GT(with_globals, 450);
  EXPECT_GT(tally.matches, 4000);
}

}  // namespace
}  // namespace syntria

namespace syntria {
namespace {

// The work units a findAllByRule scan of `code` with `rule` spends.
std::uint64_t work_of_scan(const PreparedRule& rule, const std::string& code) {
  ParsedRoot root = *parse_source_with_injections("javascript", code, "test.js");
  WorkBudget budget(std::uint64_t{1} << 40);
  const std::uint64_t given = budget.left();
  RuleMatchIter iter(root.main().root_node(), rule, root, &budget);
  while (next_match_node_id(iter)) {
  }
  return given - budget.left();
}

// A global utility that reaches itself, scanned on its own, is known to
// the matcher as the utility it is (that it matches nowhere, which names
// it reads): it spends what the same document spends prepared apart,
// which reaches the global as a utility only.
TEST(GlobalUtilityFacts, AGlobalScannedOnItsOwnKnowsItselfAsAUtility) {
  const std::vector<std::string> rules = {
      R"({"has": {"matches": "G", "stopBy": "end"}})",
      R"({"all": [{"pattern": "$A"}, {"has": {"matches": "G", "stopBy": "end"}}]})",
  };
  const std::string code = "x = " + std::string(60, '[') + "1" + std::string(60, ']') + ";\n";
  for (const std::string& rule : rules) {
    RuleRegistration registration = new_rule_registration();
    auto build = [&](const std::string& text) {
      PreparedRuleSpec spec;
      spec.rule = *reference::rule_of(text);
      auto built = build_prepared_rule(spec, RuleBuildEnv{registration, Language::JavaScript});
      EXPECT_TRUE(built.has_value()) << text;
      return std::make_shared<PreparedRule>(std::move(*built));
    };
    // The rule names itself, so a first G is there when it is built.
    (*registration.global_utilities)["G"] = build(R"({"kind": "number"})");
    const std::shared_ptr<PreparedRule> global = build(rule);
    (*registration.global_utilities)["G"] = global;
    const std::shared_ptr<PreparedRule> apart = build(rule);
    EXPECT_EQ(work_of_scan(*global, code), work_of_scan(*apart, code)) << rule;
    registration.global_utilities->clear();
  }
}

}  // namespace
}  // namespace syntria
