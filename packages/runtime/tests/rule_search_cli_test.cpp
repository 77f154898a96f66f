// parse_with_rule end to end: the built executable, real request lines and
// exact answers, over temporary workspaces outside any git checkout with
// HOME and XDG_CONFIG_HOME pointed at an empty folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli_support.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/commands/match_record.h"
#include "runtime/commands/rule_scan.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "walk_fixture.h"

namespace syntria::runtime {
namespace {

using walk_test::WalkFixture;

std::string json_text(const std::string& text) { return json::to_string(json::Value(text)); }

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + json_text(items[i]);
  return out + "]";
}

// The SHA-256 of a file as sha256sum computes it.
std::string sha256sum(const std::string& path) {
  std::string out;
  FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  return out.substr(0, 64);
}

struct Found {
  std::string path;
  std::string text;
  bool operator<(const Found& other) const {
    return std::tie(path, text) < std::tie(other.path, other.text);
  }
  bool operator==(const Found&) const = default;
  friend void PrintTo(const Found& f, std::ostream* out) { *out << f.path << ": " << f.text; }
};

class RuleSearch : public WalkFixture {
 protected:
  struct Request {
    std::string root;  // below the fixture, unless absolute or beginning with "./"
    std::string rule;
    std::vector<std::string> include = {"**/*"};
    std::vector<std::string> ignore;
    std::string language = "python";
    std::string constraints;  // raw JSON, absent when empty

    Request& in(std::string text) { return language = std::move(text), *this; }
    Request& includes(std::vector<std::string> globs) { return include = std::move(globs), *this; }
    Request& ignores(std::vector<std::string> globs) { return ignore = std::move(globs), *this; }
    Request& with(std::string json) { return constraints = std::move(json), *this; }
  };

  static Request search(std::string root, std::string rule) {
    Request r;
    r.root = std::move(root);
    r.rule = std::move(rule);
    return r;
  }

  std::string line(const Request& r) const {
    const bool as_sent = r.root.rfind("/", 0) == 0 || r.root.rfind("./", 0) == 0;
    std::string root = as_sent ? r.root : root_ + "/" + r.root;
    std::string out = R"({"id":"r","command":"parse_with_rule","workspace_root":)" +
                      json_text(root) + R"(,"include":)" + list(r.include) + R"(,"ignore":)" +
                      list(r.ignore) + R"(,"language":)" + json_text(r.language) + R"(,"rule":)" +
                      r.rule;
    if (!r.constraints.empty()) out += R"(,"constraints":)" + r.constraints;
    return out + "}";
  }

  cli_test::Outcome ask(const Request& r, const std::string& cwd = "") const {
    return cli_test::run({}, line(r), cwd);
  }

  // The records of a successful answer, each as (path, text), in answer order.
  std::vector<Found> found(const Request& r) const {
    cli_test::Outcome outcome = ask(r);
    EXPECT_EQ(outcome.status, 0);
    auto answer = json::parse(outcome.out);
    EXPECT_TRUE(answer) << outcome.out;
    std::vector<Found> out;
    if (!answer) return out;
    const json::Value* data = answer->find("data");
    EXPECT_TRUE(data != nullptr && data->kind() == json::Kind::Array) << outcome.out;
    if (data == nullptr || data->kind() != json::Kind::Array) return out;
    for (const json::Value& record : data->as_array()) {
      out.push_back(
          {record.find("file")->find("path")->as_string(), record.find("text")->as_string()});
    }
    return out;
  }

  std::set<Found> found_set(const Request& r) const {
    std::vector<Found> all = found(r);
    return {all.begin(), all.end()};
  }

  std::string error_of(const Request& r) const {
    cli_test::Outcome outcome = ask(r);
    auto answer = json::parse(outcome.out);
    if (!answer || answer->find("message") == nullptr) return "not an error: " + outcome.out;
    EXPECT_EQ(outcome.err, "") << "a walk ran";
    return answer->find("message")->as_string();
  }
};

TEST_F(RuleSearch, RecordsByteForByte) {
  // Multi-byte characters, CRLF line ends and a lone CR inside a line, which
  // counts as a character of that line.
  const std::string text = "let a = '\xC3\xA9';\r\nlet b = '\xC3\xBC'; \rlet c = 'x';\r\n";
  make("w/src/a.ts", text);
  const std::string sha = sha256sum(root_ + "/w/src/a.ts");
  auto record = [&](const char* content, int line, int start, int end, const char* symbol,
                    const std::string& shape) {
    return std::string(R"({"file":{"path":"src/a.ts","sha":")") + sha + R"("},"text":")" + content +
           R"(","range":{"start":{"line":)" + std::to_string(line) + R"(,"column":)" +
           std::to_string(start) + R"(},"end":{"line":)" + std::to_string(line) + R"(,"column":)" +
           std::to_string(end) + R"(}},"language":"ts","fingerprint":"symbol:)" + symbol +
           "|shape:" + sha256_hex(shape) + "\"}";
  };
  const std::string expected =
      R"({"id":"r","status":"success","data":[)" +
      record("'\xC3\xA9'", 1, 9, 12, "a", "string(':',string_fragment:\xC3\xA9,':')") + "," +
      record("'\xC3\xBC'", 2, 9, 12, "b", "string(':',string_fragment:\xC3\xBC,':')") + "," +
      record("'x'", 2, 23, 26, "c", "string(':',string_fragment:x,':')") + "]}";
  Request r = search("w", R"({"kind":"string"})").in("ts");
  cli_test::Outcome outcome = ask(r);
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(RuleSearch, NestedMatchesComeOuterFirstAndFilesStayTogether) {
  make("w/a.py", "f(g(h(1)))\n");
  for (int i = 0; i < 40; ++i)
    make("w/many/m" + std::to_string(i) + ".py", "p(q(" + std::to_string(i) + "))\n");
  std::vector<Found> all = found(search("w", R"({"kind":"call"})"));
  ASSERT_EQ(all.size(), 3u + 80u);
  // Each file's records form one run in pre-order, whatever the file order.
  std::map<std::string, std::vector<std::string>> runs;
  std::string previous;
  for (const Found& f : all) {
    if (f.path != previous) {
      EXPECT_TRUE(runs[f.path].empty()) << f.path << " is split";
    }
    runs[f.path].push_back(f.text);
    previous = f.path;
  }
  EXPECT_EQ(runs["a.py"], (std::vector<std::string>{"f(g(h(1)))", "g(h(1))", "h(1)"}));
  EXPECT_EQ(runs["many/m7.py"], (std::vector<std::string>{"p(q(7))", "q(7)"}));
}

TEST_F(RuleSearch, FilesSkippedSilently) {
  make("w/a.py", "x = 1\n");
  make("w/B.PY", "x = 2\n");       // upper-case extension
  make("w/.py", "x = 3\n");        // only a leading dot: no extension
  make("w/c.txt", "x = 4\n");      // another language's file
  make("w/d", "x = 5\n");          // no dot at all
  make("w/e.py", "x = '\xFF'\n");  // not UTF-8
  make("w/sub/f.py", "x = 6\n");
  cli_test::Outcome outcome = ask(search("w", R"({"kind":"integer"})"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(found_set(search("w", R"({"kind":"integer"})")),
            (std::set<Found>{{"a.py", "1"}, {"sub/f.py", "6"}}));
  if (::geteuid() != 0) {  // the super-user reads every file
    make("w/g.py", "x = 7\n");
    ::chmod((root_ + "/w/g.py").c_str(), 0);
    EXPECT_EQ(found_set(search("w", R"({"kind":"integer"})")).size(), 2u);
  }
}

TEST_F(RuleSearch, OnlyTheMainTreeIsSearched) {
  // The script's call would match if embedded trees were searched.
  make("w/index.html", "<p>x</p><script>f(1)</script>\n");
  EXPECT_EQ(found(search("w", R"({"regex":"^f\\(1\\)$"})").in("html")),
            (std::vector<Found>{{"index.html", "f(1)"}}));  // the raw_text of the script element
  // A fence of an unknown language fails the parse: the whole file is skipped.
  make("w/good.md", "# Title\n\n```python\nx\n```\n");
  make("w/bad.md", "# Title\n\n```klingon\nx\n```\n");
  EXPECT_EQ(found_set(search("w", R"({"kind":"atx_heading"})").in("markdown")),
            (std::set<Found>{{"good.md", "# Title\n"}}));
}

TEST_F(RuleSearch, PathsAndLanguageText) {
  make("w/src/a.ts", "let a = 1;\n");
  // The language text is answered as sent.
  cli_test::Outcome outcome = ask(search("w", R"({"kind":"number"})").in("TS"));
  EXPECT_NE(outcome.out.find(R"("language":"TS")"), std::string::npos) << outcome.out;
  // A root naming a file gives the empty path; an empty include walks the
  // root alone, so a directory root gives nothing.
  EXPECT_EQ(found(search("w/src/a.ts", R"({"kind":"number"})").includes({}).in("ts")),
            (std::vector<Found>{{"", "1"}}));
  EXPECT_EQ(found(search("w", R"({"kind":"number"})").includes({}).ignores({"[bad"}).in("ts")),
            std::vector<Found>{});
  // A root with a leading "./": the walked paths lose it and keep the root's name.
  cli_test::Outcome relative = ask(search("./w", R"({"kind":"number"})").in("ts"), root_);
  EXPECT_NE(relative.out.find(R"("path":"w/src/a.ts")"), std::string::npos) << relative.out;
  // A workspace without files of the language, and one that does not exist.
  EXPECT_EQ(found(search("w", R"({"kind":"identifier"})").in("go")), std::vector<Found>{});
  cli_test::Outcome missing = ask(search("nowhere", R"({"kind":"integer"})"));
  EXPECT_EQ(missing.out, R"({"id":"r","status":"success","data":[]})");
  EXPECT_EQ(missing.err.rfind("ERROR: ", 0), 0u) << missing.err;
}

TEST_F(RuleSearch, ErrorsInTheOrderOfTheChecks) {
  make("w/a.py", "x = 1\n");
  const std::string bad_rule = R"({"patern":"x"})";
  const std::string bad_constraints = R"({"A":5})";
  const std::string rule_text = rule_from_json(json::parse(bad_rule).value()).error();
  const std::string constraints_text =
      rule_map_from_json(json::parse(bad_constraints).value()).error();
  struct Row {
    Request request;
    std::string message;
  };
  // A root that does not exist: any walk would report it on standard error.
  const std::vector<Row> rows = {
      {search("nowhere", bad_rule).in("Klingon"), "Unsupported language: Klingon"},
      {search("nowhere", bad_rule).with(bad_constraints), rule_text},
      {search("nowhere", R"({"pattern":"$A"})").with(bad_constraints), constraints_text},
      {search("nowhere", R"({"kind":"no_such_kind"})"), "`rule` is not configured correctly."},
      {search("nowhere", R"({"pattern":"$A"})").with(R"({"A":{"kind":"no_such_kind"}})"),
       "`constraints` is not configured correctly."},
      {search("nowhere", R"({"kind":"integer"})").includes({"**/*.py"}).ignores({"[a"}),
       "Failed to build globs"},
      {search("nowhere", R"({"kind":"no_such_kind"})").includes({"[a"}),
       "`rule` is not configured correctly."},
  };
  for (const Row& row : rows) EXPECT_EQ(error_of(row.request), row.message) << line(row.request);
  // Absent and empty constraints both build.
  EXPECT_EQ(found(search("w", R"({"pattern":"$A = 1"})").with("{}")).size(), 1u);
}

TEST_F(RuleSearch, Fingerprints) {
  make("w/a.py",
       "class A:\n"
       "  def f(self):\n"
       "    def g():\n"
       "      h(a, b, c)\n"
       "      k(1, d)\n");
  cli_test::Outcome outcome = ask(search("w", R"({"kind":"identifier"})"));
  auto answer = json::parse(outcome.out);
  ASSERT_TRUE(answer) << outcome.out;
  std::map<std::string, std::string> by_text;
  for (const json::Value& record : answer->find("data")->as_array()) {
    by_text[record.find("text")->as_string()] = record.find("fingerprint")->as_string();
  }
  const std::string identifier = sha256_hex("IDENTIFIER");
  EXPECT_EQ(by_text["A"], "symbol:A|shape:" + identifier);
  EXPECT_EQ(by_text["self"], "symbol:A.f|shape:" + identifier + "|index:0");
  EXPECT_EQ(by_text["c"], "symbol:A.f.g|shape:" + identifier + "|index:2");
  EXPECT_EQ(by_text["d"], "symbol:A.f.g|shape:" + identifier + "|index:0");
  EXPECT_EQ(by_text["h"], "symbol:A.f.g|shape:" + identifier);
  // A call's shape.
  make("v/b.py", "f(x, 1)\n");
  cli_test::Outcome call = ask(search("v", R"({"kind":"call"})"));
  EXPECT_NE(
      call.out.find("symbol:unknown|shape:" +
                    sha256_hex("call(IDENTIFIER,argument_list((:(,IDENTIFIER,,:,,integer:1,):)))") +
                    "\""),
      std::string::npos)
      << call.out;
}

TEST_F(RuleSearch, DeepNestingIsAnswered) {
  // Deep enough to overflow any recursion over the tree on an ordinary stack.
  const int depth = 100000;
  make("w/deep.py", std::string(depth, '[') + "x" + std::string(depth, ']') + "\n");
  cli_test::Outcome outcome = ask(search("w", R"({"kind":"identifier"})"));
  EXPECT_EQ(outcome.status, 0);
  auto answer = json::parse(outcome.out);
  ASSERT_TRUE(answer) << outcome.out.substr(0, 300);
  const json::Value* data = answer->find("data");
  ASSERT_TRUE(data != nullptr) << outcome.out.substr(0, 300);
  ASSERT_EQ(data->as_array().size(), 1u);
  EXPECT_EQ(data->as_array()[0].find("fingerprint")->as_string(),
            "symbol:unknown|shape:" + sha256_hex("IDENTIFIER") + "|index:0");
}

// The answer of a search as the plain value form gives it: each file's
// records built in this process, converted to JSON values and written by
// the JSON writer, the files in the order `answer` shows them (files
// interleave in whatever order the workers finish).
// The records of one file made the plain way: the node ids of the scan's
// matches, then each record from its id through the node store.
std::vector<MatchRecord> plain_file_records(const ScanContext& context, const std::string& path) {
  std::optional<FileMatches> matches = scan_file_matches(context, path);
  std::vector<MatchRecord> records;
  if (!matches || !matches->root) return records;
  const std::vector<std::uint32_t> ids = scan_match_ids(*matches->root, *context.rule);
  if (ids.empty()) return records;
  MatchRecordBuilder builder(*matches->root, matches->path, sha256_hex(matches->root->text()),
                             context.language_text);
  for (std::uint32_t id : ids) records.push_back(builder.record(id).value());
  return records;
}

std::string value_form_answer(const std::string& opening, const std::string& root,
                              const std::vector<std::string>& files, const std::string& rule,
                              const std::string& answer) {
  PreparedRuleSpec spec;
  spec.rule = rule_from_json(json::parse(rule).value()).value();
  auto prepared =
      build_prepared_rule(spec, RuleBuildEnv{new_rule_registration(), Language::JavaScript});
  EXPECT_TRUE(prepared);
  if (!prepared) return "";
  ScanContext context{root, "js", std::make_shared<const PreparedRule>(std::move(*prepared)),
                      Language::JavaScript};
  std::map<std::string, std::string> by_path;
  for (const std::string& file : files) {
    std::vector<MatchRecord> records = plain_file_records(context, root + "/" + file);
    std::string text = json::to_string(match_records_to_json(records));
    if (!records.empty()) by_path[file] = text.substr(1, text.size() - 2);
  }
  std::vector<std::string> order;
  if (auto parsed = json::parse(answer.substr(0, answer.find_last_not_of('\n') + 1))) {
    if (const json::Value* data = parsed->find("data"); data && data->is_array()) {
      for (const json::Value& record : data->as_array()) {
        const std::string& path = record.find("file")->find("path")->as_string();
        if (order.empty() || order.back() != path) order.push_back(path);
      }
    }
  }
  std::string out = opening + "[";
  for (std::size_t i = 0; i < order.size(); ++i) {
    out += (i ? "," : "") + by_path[order[i]];
    by_path.erase(order[i]);
  }
  // Files the answer left out, or showed twice, make it differ.
  for (const auto& [path, text] : by_path) out += "," + text;
  return out + "]}";
}

// The written answer equals the value form byte for byte: in both modes,
// with and without `id`, over many files of texts the writer must escape.
TEST_F(RuleSearch, AnswersEqualTheValueForm) {
  std::vector<std::string> files;
  const std::vector<std::string> texts = {
      "let a = 'x\\u0001\\t\\\"q\\\\';\r\nf(a, \"\xc3\xa9\xe2\x80\xa8\", `t${b}`);\n",
      "const s = '\x7f/';\n", "// nothing to match but comments\n",
      "g(\"\xf0\x9f\x98\x80\", [1, 'two', h('three')]);\n",
  };
  for (int i = 0; i < 24; ++i) {
    files.push_back("src/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".js");
    make("w/" + files.back(), texts[i % texts.size()]);
  }
  const std::string root = root_ + "/w";
  struct Row {
    const char* id;  // the request's id entry, empty for none
    const char* opening;
    bool persistent;
    const char* rule;
  };
  const std::vector<Row> rows = {
      {R"("id":"r",)", R"({"id":"r","status":"success","data":)", false, R"({"kind":"string"})"},
      {"", R"({"status":"success","data":)", false, R"({"kind":"identifier"})"},
      {R"("id":"q\"\u0001\u00e9",)", "{\"id\":\"q\\\"\\u0001\xc3\xa9\",\"status\":\"success\",\"data\":",
       true, R"({"kind":"call_expression"})"},
      {R"("id":null,)", R"({"status":"success","data":)", true, R"({"kind":"string"})"},
      {R"("id":"e",)", R"({"id":"e","status":"success","data":)", true,
       R"({"kind":"goto_statement_nowhere"})"},
  };
  for (const Row& row : rows) {
    Request request = search("w", row.rule).in("js");
    std::string text = line(request);
    text.replace(1, std::string(R"("id":"r",)").size(), row.id);
    std::string expected = std::string(row.opening);
    if (std::string(row.rule).find("nowhere") != std::string::npos) {
      expected = std::string(R"({"id":"e","status":"error","message":"`rule` is not configured correctly."})");
    }
    cli_test::Outcome outcome =
        row.persistent ? cli_test::run({cli_test::kPersistent}, text + "\n" + text + "\n")
                       : cli_test::run({}, text);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    std::string first = outcome.out.substr(0, outcome.out.find('\n'));
    if (expected == row.opening) {
      expected = value_form_answer(row.opening, root, files, row.rule, first);
      EXPECT_GT(expected.size(), 200u);
    }
    EXPECT_EQ(row.persistent ? outcome.out.substr(0, first.size() + 1) : outcome.out,
              row.persistent ? expected + "\n" : expected)
        << text;
    if (row.persistent) {
      // The second answer follows whole on its own line.
      std::string second = outcome.out.substr(first.size() + 1);
      ASSERT_TRUE(second.ends_with("\n"));
      second.pop_back();
      if (expected.find("\"error\"") == std::string::npos) {
        expected = value_form_answer(row.opening, root, files, row.rule, second);
      }
      EXPECT_EQ(second, expected);
    }
  }
}

// Files of megabytes of records, sent in pieces while other workers finish
// files of every size, still answer each file's records together, in the
// matcher's order: the answer equals the value form byte for byte.
TEST_F(RuleSearch, LargeFilesAnswerWholeAmongOthers) {
  auto text = [](int statements) {
    std::string out;
    for (int i = 0; i < statements; ++i) {
      out += "v" + std::to_string(i) + " = f(w" + std::to_string(i) + ", '\u00e9\t');\n";
    }
    return out;
  };
  std::vector<std::string> files;
  for (int i = 0; i < 48; ++i) {
    // Megabytes of record text, a few hundred kilobytes, a record or two.
    const int statements = i % 12 == 0 ? 6000 : i % 4 == 1 ? 600 : 1 + i % 2;
    files.push_back("d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".js");
    make("w/" + files.back(), text(statements));
  }
  const std::string opening = R"({"id":"r","status":"success","data":)";
  for (const char* rule : {R"({"kind":"identifier"})", R"({"kind":"call_expression"})"}) {
    cli_test::Outcome outcome = cli_test::run({}, line(search("w", rule).in("js")));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_GT(outcome.out.size(), std::size_t{8} << 20);
    const std::string expected = value_form_answer(opening, root_ + "/w", files, rule, outcome.out);
    // Compared whole, shown from where they part (they are megabytes long).
    const auto differ = std::mismatch(outcome.out.begin(), outcome.out.end(), expected.begin(),
                                      expected.end());
    EXPECT_TRUE(outcome.out == expected)
        << rule << " answer " << std::string(differ.first, outcome.out.end()).substr(0, 300)
        << "\nexpected " << std::string(differ.second, expected.end()).substr(0, 300);
  }
}

// One file whose records stream past the kept megabyte while its matches
// nest (calls in calls, each record's text holding the next ones): the
// answer is the plain form's byte for byte.
TEST_F(RuleSearch, OneFileOfNestedMatchesStreamsWhole) {
  std::string text;
  for (int i = 0; i < 800; ++i) {
    std::string call = "x" + std::to_string(i);
    for (int depth = 0; depth < 12; ++depth) call = "f" + std::to_string(depth) + "(" + call + ", [\u00e9, 'a\tb'])";
    text += "v = " + call + ";\n";
  }
  make("w/nested.js", text);
  const std::string opening = R"({"id":"r","status":"success","data":)";
  for (const char* rule : {R"({"kind":"call_expression"})",
                           R"({"kind":"identifier","inside":{"kind":"call_expression"}})"}) {
    cli_test::Outcome outcome = cli_test::run({}, line(search("w", rule).in("js")));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_GT(outcome.out.size(), std::size_t{2} << 20) << rule;
    const std::string expected = value_form_answer(opening, root_ + "/w", {"nested.js"}, rule, outcome.out);
    const auto differ = std::mismatch(outcome.out.begin(), outcome.out.end(), expected.begin(),
                                      expected.end());
    EXPECT_TRUE(outcome.out == expected)
        << rule << " answer " << std::string(differ.first, outcome.out.end()).substr(0, 300)
        << "\nexpected " << std::string(differ.second, expected.end()).substr(0, 300);
  }
}

// A client that closes its end after the first bytes of a large answer
// ends the service as any failed write does, in both modes: the broken
// pipe's text on standard error and exit status 1; the walk stops with it.
TEST_F(RuleSearch, ClientClosingMidAnswerEndsTheService) {
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "v" + std::to_string(i) + ";\n";
  for (int f = 0; f < 60; ++f) make("w/f" + std::to_string(f) + ".js", text);
  const std::string request = line(search("w", R"({"kind":"identifier"})").in("js"));
  for (bool persistent : {false, true}) {
    cli_test::TempDir dir;
    std::ofstream(dir.file("in"), std::ios::binary)
        << (persistent ? request + "\n" + request + "\n" : request);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int in = ::open(dir.file("in").c_str(), O_RDONLY);
    const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = cli_test::spawn(persistent ? std::vector<std::string>{cli_test::kPersistent}
                                           : std::vector<std::string>{},
                                in, out[1], err);
    ::close(in);
    ::close(err);
    ::close(out[1]);
    std::string first;
    char buffer[4096];
    while (first.size() < 100) {
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      first.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    EXPECT_EQ(cli_test::wait_exit(pid), 1) << persistent;
    EXPECT_EQ(cli_test::read_file(dir.file("err")), "Error: Broken pipe (os error 32)\n");
    EXPECT_EQ(first.rfind(R"({"id":"r","status":"success","data":[{"file":{"path":"f)", 0), 0u)
        << first.substr(0, 100);
  }
}

// Twelve `inside` searches nested in one another over lists nested forty
// deep: tried plainly, each search repeats the ones below it at every
// ancestor, about 40^12 steps.
TEST_F(RuleSearch, NestedRelationsAnswer) {
  make("w/deep.py", std::string(40, '[') + "1" + std::string(40, ']') + "\n");
  auto nested = [](const std::string& outer) {
    std::string rule = R"({"kind":")" + outer + R"(","stopBy":"end"})";
    for (int i = 1; i < 12; ++i) rule = R"({"kind":"list","stopBy":"end","inside":)" + rule + "}";
    return R"({"kind":"integer","inside":)" + rule + "}";
  };
  EXPECT_EQ(found(search("w", nested("class_definition"))), std::vector<Found>{});
  EXPECT_EQ(found(search("w", nested("module"))), (std::vector<Found>{{"deep.py", "1"}}));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// A resident-set figure of /proc/{pid}/status ("VmRSS", "VmHWM") in KiB.
long status_kib(pid_t pid, const std::string& key) {
  std::string status = cli_test::read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find(key + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + key.size() + 1);
}

// Reads from fd until `text` holds `lines` line feeds or the stream ends.
void read_lines(int fd, std::string& text, long lines) {
  char buffer[1 << 16];
  long seen = std::count(text.begin(), text.end(), '\n');
  while (seen < lines) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen += std::count(buffer, buffer + n, '\n');
    text.append(buffer, static_cast<size_t>(n));
  }
}

// A large answer is written as its records are found, never held whole: the
// service's memory grows by much less than the answer, and after it a
// waiting service is back near the memory it had before.
TEST_F(RuleSearch, LargeAnswerLeavesLittleMemoryResident) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "v" + std::to_string(i) + ";\n";
  for (int f = 0; f < 300; ++f) make("w/f" + std::to_string(f) + ".js", text);
  int to_child[2], from_child[2];
  // The child keeps only the ends it reads and writes (else its standard
  // input would never end).
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  pid_t pid = cli_test::spawn({cli_test::kPersistent}, to_child[0], from_child[1], -1);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // A small search first, so that what a search needs at all (the rule
  // engine, the walk, the grammar) is counted before the large one.
  std::string small = line(search("w/f0.js", R"({"kind":"program"})").includes({}).in("js")) + "\n";
  ASSERT_EQ(::write(to_child[1], small.data(), small.size()), static_cast<ssize_t>(small.size()));
  std::string answer;
  read_lines(from_child[0], answer, 1);
  const long before = status_kib(pid, "VmRSS");
  // A second request, answered once the service is done with the first.
  std::string request = line(search("w", R"({"kind":"identifier"})").in("js")) + "\n" +
                        R"({"id":"after","command":"get_languages_from_path","file_path":"a.rs"})" +
                        "\n";
  ASSERT_EQ(::write(to_child[1], request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  read_lines(from_child[0], answer, 3);
  // All answers are out; the service now waits for the next line.
  long resident = status_kib(pid, "VmRSS");
  long peak = status_kib(pid, "VmHWM");
  ::close(to_child[1]);
  ::close(from_child[0]);
  EXPECT_EQ(cli_test::wait_exit(pid, 60), 0);
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 3);
  EXPECT_GT(answer.size(), size_t{16} << 20);
  EXPECT_TRUE(answer.ends_with("\n" R"({"id":"after","status":"success","data":["Rust"]})" "\n"));
  EXPECT_LT((peak - before) * 1024 * 2, static_cast<long>(answer.size()))
      << "before " << before << " KiB, peak " << peak << " KiB";
  EXPECT_LT((resident - before) * 3, peak - before)
      << "before " << before << " KiB, resident " << resident << " KiB, peak " << peak << " KiB";
}

}  // namespace
}  // namespace syntria::runtime
