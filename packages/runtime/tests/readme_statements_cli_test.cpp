// What the README tells a client about the service, checked end to end
// against the built executable: which files a search reads, which request
// errors carry the `id`, what rule building and validation answer, how
// script modules and roots behave, and how requests are read. Workspaces
// live in a temporary folder outside any git checkout, with HOME and
// XDG_CONFIG_HOME pointed at an empty folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_support.h"
#include "json/reader.h"
#include "json/writer.h"
#include "walk_fixture.h"

namespace {

using cli_test::kPersistent;
using walk_test::WalkFixture;

std::string json_text(const std::string& text) {
  return syntria::json::to_string(syntria::json::Value(text));
}

// A module that returns the root node of every file it is run on.
const std::string kRootOfEveryFile =
    "export default { find(ctx: any, astRoot: SyntriaRoot) { return [astRoot.root()]; } };";

std::string rule_search(const std::string& root, const std::string& language,
                        const std::string& include, const std::string& rule,
                        const std::string& extra = "") {
  return R"({"id":"r","command":"parse_with_rule","workspace_root":")" + root +
         R"(","include":)" + include + R"(,"language":")" + language + R"(","rule":)" + rule +
         extra + "}";
}

std::string script_search(const std::string& root, const std::string& language,
                          const std::string& include, const std::string& module) {
  return R"({"id":"c","command":"parse_with_code","workspace_root":")" + root +
         R"(","include":)" + include + R"(,"language":")" + language +
         R"(","typescript_code":)" + json_text(module) + "}";
}

class ReadmeStatements : public WalkFixture {
 protected:
  // The answer lines to `requests`, sent in one line-mode run from the
  // fixture's folder.
  cli_test::Outcome serve(const std::vector<std::string>& requests,
                          const std::vector<std::string>& args = {kPersistent}) const {
    std::string input;
    for (const std::string& request : requests) input += request + "\n";
    return cli_test::run(args, input, root_);
  }

  // The sorted paths of a search's records, or "error: " and the message
  // without the script engine's stack frames, whose positions the protocol
  // does not fix.
  std::vector<std::string> paths_of(const std::string& request) const {
    cli_test::Outcome r = serve({request});
    auto answer = syntria::json::parse(r.out);
    if (!answer) return {"unreadable answer: " + r.out};
    if (answer->find("status")->as_string() != "success") {
      const std::string& message = answer->find("message")->as_string();
      return {"error: " + message.substr(0, message.find("\n    at "))};
    }
    std::vector<std::string> paths;
    for (const syntria::json::Value& record : answer->find("data")->as_array()) {
      paths.push_back(record.find("file")->find("path")->as_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

// Include globs select files, not folders; a matched file is read even when
// hidden or ignored; hidden and ignored folders are entered only when a glob
// matches the folder; the rule search tests extensions, the script search
// does not.
TEST_F(ReadmeStatements, WhichFilesASearchReads) {
  make("ws/top.rs", "fn top() {}\n");
  make("ws/.h.rs", "fn h() {}\n");
  make("ws/.d/x.rs", "fn d() {}\n");
  make("ws/sub/x.rs", "fn a() {}\n");
  make("ws/ign/y.rs", "fn i() {}\n");
  make("ws/.gitignore", "ign/\n");
  make("ws/.env", "X=1\n");
  make("ws/Makefile", "all:\n");
  make("ws/x.makefile", "all:\n");
  git_init("ws");
  const std::string files = R"({"kind":"source_file"})";
  const std::string makefiles = R"({"kind":"makefile"})";
  const std::string programs = R"({"kind":"program"})";
  struct Row {
    const char* what;
    std::string request;
    std::vector<std::string> paths;
  };
  const std::vector<Row> rows = {
      {"a plain glob selects hidden files", rule_search("ws", "rust", R"(["**/*.rs"])", files),
       {".h.rs", "sub/x.rs", "top.rs"}},
      {"a path into a hidden folder alone", rule_search("ws", "rust", R"([".d/x.rs"])", files), {}},
      {"the hidden folder matched too", rule_search("ws", "rust", R"([".d", ".d/x.rs"])", files),
       {".d/x.rs"}},
      {"everything below the root", rule_search("ws", "rust", R"(["**/*"])", files),
       {".d/x.rs", ".h.rs", "ign/y.rs", "sub/x.rs", "top.rs"}},
      {"a folder glob with a slash", rule_search("ws", "rust", R"(["sub/"])", files), {}},
      {"a folder name", rule_search("ws", "rust", R"(["sub"])", files), {}},
      {"the folder's contents", rule_search("ws", "rust", R"(["sub/**"])", files), {"sub/x.rs"}},
      {"ignore after include",
       rule_search("ws", "rust", R"(["**/*.rs"])", files, R"(,"ignore":["sub"])"),
       {".h.rs", "top.rs"}},
      {"Makefile has no extension", rule_search("ws", "make", R"(["*"])", makefiles),
       {"x.makefile"}},
      {".env has no extension", rule_search("ws", "bash", R"([".env"])", programs), {}},
      {"the script search reads .env", script_search("ws", "bash", R"([".env"])", kRootOfEveryFile),
       {".env"}},
      {"the script search reads Makefile",
       script_search("ws", "make", R"(["Makefile"])", kRootOfEveryFile), {"Makefile"}},
  };
  for (const Row& row : rows) EXPECT_EQ(paths_of(row.request), row.paths) << row.what;
}

// A leading "!" excludes in `include` and is plain text in `ignore`; a root
// written with a leading "./" keeps its own name in the walked paths, which
// the script's file reads then do not find.
TEST_F(ReadmeStatements, NegatedGlobsAndDotSlashRoots) {
  make("neg/a.rs", "fn a() {}\n");
  make("neg/b.rs", "fn b() {}\n");
  make("neg/!c.rs", "fn c() {}\n");
  make("neg/sub/d.rs", "fn d() {}\n");
  make("neg/.h/e.rs", "fn e() {}\n");
  const std::string files = R"({"kind":"source_file"})";
  struct Row {
    const char* what;
    std::string request;
    std::vector<std::string> paths;
  };
  const std::vector<Row> rows = {
      {"an include glob with ! excludes",
       rule_search("neg", "rust", R"(["*.rs", "!a.rs"])", files), {"!c.rs", "b.rs", "sub/d.rs"}},
      {"only ! globs select every other file",
       rule_search("neg", "rust", R"(["!b.rs"])", files), {"!c.rs", "a.rs", "sub/d.rs"}},
      {"a name that begins with !", rule_search("neg", "rust", R"(["\\!c.rs"])", files),
       {"!c.rs"}},
      {"! in ignore is plain text",
       rule_search("neg", "rust", R"(["*.rs"])", files, R"(,"ignore":["!c.rs"])"),
       {"a.rs", "b.rs", "sub/d.rs"}},
      {"a rule search from ./neg", rule_search("./neg", "rust", R"(["a.rs"])", files),
       {"neg/a.rs"}},
      {"a script search from ./neg", script_search("./neg", "rust", R"(["a.rs"])", kRootOfEveryFile),
       {"error: Execution error: Uncaught Error: Module execution failed: Path validation failed: "
        "Invalid path: Path does not exist: neg/a.rs"}},
  };
  for (const Row& row : rows) EXPECT_EQ(paths_of(row.request), row.paths) << row.what;
}

// A rule search matches in the file's own tree: the script embedded in an
// Html file is searched by a script's findAll from the root, not by a rule.
TEST_F(ReadmeStatements, RuleSearchStaysInTheHostTree) {
  make("html/a.html", "<script>let a = 1;</script>\n");
  // Only the host's raw_text node has this text; the embedded program and
  // its declaration would have it too.
  EXPECT_EQ(paths_of(rule_search("html", "html", R"(["*.html"])", R"({"regex":"^let a = 1;$"})")),
            std::vector<std::string>{"a.html"});
  EXPECT_EQ(paths_of(script_search(
                "html", "html", R"(["*.html"])",
                "export default { find(c: any, r: SyntriaRoot) { return r.root().findAll('let $A = $B'); } };")),
            std::vector<std::string>{"a.html"});
}

// A Markdown fence whose info string holds more than a language name makes
// the file unparsable: the rule search skips it, the script search fails.
TEST_F(ReadmeStatements, FenceInfoBeyondALanguageName) {
  make("md/plain.md", "# t\n\n```rust\nfn a() {}\n```\n");
  make("md/flags.md", "# t\n\n```rust,no_run\nfn a() {}\n```\n");
  EXPECT_EQ(paths_of(rule_search("md", "markdown", R"(["*.md"])", R"({"kind":"fenced_code_block"})")),
            std::vector<std::string>{"plain.md"});
  EXPECT_EQ(paths_of(script_search("md", "markdown", R"(["flags.md"])", kRootOfEveryFile)),
            std::vector<std::string>{
                "error: Execution error: Uncaught Error: Module execution failed: Unknown injected "
                "language 'rust,no_run': Unsupported language: rust,no_run"});
}

// Answers that hold no records, compared whole: request errors that carry
// the id, rule documents that read but do not build, configurations that
// validate although the rule search refuses them, languages without a
// grammar, and language queries.
TEST_F(ReadmeStatements, ExactAnswers) {
  make("ws/a.rs", "fn a() {}\n");
  const std::string none = "[]";  // only the root itself is looked at
  const std::string not_built = R"({"id":"r","status":"error","message":"`rule` is not configured correctly."})";
  const std::string valid = R"({"id":"v","status":"success","data":{"valid":true}})";
  const std::string incompatible =
      R"({"id":"d","status":"error","message":"incompatible `Language` is assigned to a `Parser`."})";
  auto validate = [](const std::string& config) {
    return R"({"id":"v","command":"validate_config","language":"rust","config":)" + config + "}";
  };
  auto dump = [](const std::string& language) {
    return R"({"id":"d","command":"generate_tree_dump","language":")" + language +
           R"(","content":"x","format":"sexp"})";
  };
  auto languages_of = [](const std::string& path) {
    return R"({"id":"p","command":"get_languages_from_path","file_path":")" + path + R"("})";
  };
  struct Row {
    std::string request;
    std::string answer;
  };
  const std::vector<Row> table = {
      // Values of the wrong shape under rule, constraints and config.
      {rule_search("ws", "rust", none, R"("x")"),
       R"({"id":"r","status":"error","message":"invalid type: string \"x\", expected struct SerializableRule"})"},
      {rule_search("ws", "rust", none, R"({"kind":"identifier"})", R"(,"constraints":[1])"),
       R"({"id":"r","status":"error","message":"invalid type: sequence, expected a map"})"},
      {rule_search("ws", "rust", none, R"({"kind":"identifier"})", R"(,"constraints":null)"),
       R"({"id":"r","status":"success","data":[]})"},
      {validate(R"("x")"), R"({"id":"v","status":"error","message":"Config must include a 'rule' field"})"},
      {validate(R"({"rule":"x"})"),
       R"({"id":"v","status":"error","message":"invalid type: string \"x\", expected struct RuleConfig"})"},
      // Inside a rule the last of two equal keys counts.
      {rule_search("ws", "rust", none, R"({"kind":"nokind","kind":"identifier"})"),
       R"({"id":"r","status":"success","data":[]})"},
      {rule_search("ws", "rust", none, R"({"kind":"identifier","kind":"nokind"})"), not_built},
      // Rules that read but do not build answer only the fixed text.
      {rule_search("ws", "rust", none, R"({"kind":"nokind"})"), not_built},
      {rule_search("ws", "rust", none, R"({"regex":"("})"), not_built},
      {rule_search("ws", "rust", none, R"({})"), not_built},
      {rule_search("ws", "rust", none, R"({"matches":"u"})"), not_built},
      {rule_search("ws", "rust", none, R"({"kind":"identifier","precedes":{"kind":"identifier","field":"name"}})"),
       not_built},
      {rule_search("ws", "rust", none, R"({"pattern":"$A"})", R"(,"constraints":{"A":{"kind":"nokind"}})"),
       R"({"id":"r","status":"error","message":"`constraints` is not configured correctly."})"},
      // The same documents pass validation.
      {validate(R"({"rule":{"patern":"x"}})"), valid},
      {validate(R"({"rule":{}})"), valid},
      {validate(R"({"rule":{"matches":"u"}})"), valid},
      {validate(R"({"rule":{"pattern":"$A"},"constraints":{"A":{"kind":"nokind"}}})"), valid},
      // Forms the rule search takes that validation refuses.
      {validate(R"({"rule":{"kind":"source_file > function_item"}})"),
       R"({"id":"v","status":"error","message":"Invalid node kind 'source_file > function_item' for language Rust"})"},
      {validate(R"({"rule":{"pattern":{"context":"fn a() {}"}}})"),
       R"({"id":"v","status":"error","message":"invalid type: map, expected a string"})"},
      {rule_search("ws", "rust", none, R"({"kind":"source_file > function_item"})"),
       R"({"id":"r","status":"success","data":[]})"},
      {rule_search("ws", "rust", none, R"({"pattern":{"context":"fn a() {}"}})"),
       R"({"id":"r","status":"success","data":[]})"},
      // A root naming a file is searched only when it has an extension of
      // the language.
      {rule_search("ws/a.rs", "javascript", none, R"({"kind":"program"})"),
       R"({"id":"r","status":"success","data":[]})"},
      // Known languages without a grammar.
      {dump("cmake"), incompatible},
      {dump("proto"), incompatible},
      {dump("graphql"), incompatible},
      {rule_search("ws", "cmake", none, R"({"kind":"identifier"})"), not_built},
      // The extension is the text after the last dot of the last component.
      {languages_of("Makefile"), R"({"id":"p","status":"success","data":[]})"},
      {languages_of("x.makefile"), R"({"id":"p","status":"success","data":["Make"]})"},
      {languages_of(".env"), R"({"id":"p","status":"success","data":[]})"},
  };
  std::vector<std::string> requests;
  std::string expected;
  for (const Row& row : table) {
    requests.push_back(row.request);
    expected += row.answer + "\n";
  }
  cli_test::Outcome r = serve(requests);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A workspace root that does not exist answers success with no records and
// names the root on standard error, in both searches.
TEST_F(ReadmeStatements, MissingWorkspaceRoot) {
  cli_test::Outcome r = serve({rule_search("nowhere", "rust", R"(["**/*.rs"])", R"({"kind":"source_file"})"),
                               script_search("nowhere", "rust", R"(["**/*.rs"])", kRootOfEveryFile)});
  EXPECT_EQ(r.out, "{\"id\":\"r\",\"status\":\"success\",\"data\":[]}\n"
                   "{\"id\":\"c\",\"status\":\"success\",\"data\":[]}\n");
  EXPECT_EQ(r.err, "ERROR: nowhere: No such file or directory\n"
                   "ERROR: nowhere: No such file or directory\n");
  EXPECT_EQ(r.status, 0);
}

// Only the exact argument selects line mode: a misspelt one reads the whole
// input as one request.
TEST_F(ReadmeStatements, MisspeltPersistentMeansSingleMode) {
  const std::string shutdown = R"({"command":"shutdown"})";
  cli_test::Outcome r = serve({shutdown, shutdown}, {"--persistant"});
  EXPECT_EQ(r.out, R"({"status":"error","message":"Invalid request JSON: trailing characters at line 2 column 1"})");
  EXPECT_EQ(r.status, 0);
}

// Script modules and roots: a class counts by its static find, the root's
// file name is "anonymous", console output goes nowhere, and a file that is
// not UTF-8 fails the search without its name.
TEST_F(ReadmeStatements, ScriptModulesAndRoots) {
  make("js/a.js", "f(1);\n");
  make("bad/a.js", "f(1);\n");
  make("bad/b.js", "\xff\xfe");
  const std::string wrong_export =
      "error: Execution error: Uncaught Error: Module execution failed: Module must export "
      "default object with find function";
  struct Row {
    const char* what;
    std::string module;
    const char* root;
    std::vector<std::string> paths;
  };
  const std::vector<Row> rows = {
      {"a class with a static find",
       "export default class { static find(c: any, r: SyntriaRoot) { return [r.root()]; } }", "js",
       {"a.js"}},
      {"a class with an instance find",
       "export default class { find(c: any, r: SyntriaRoot) { return [r.root()]; } }", "js",
       {wrong_export}},
      {"the root's file name",
       "export default { find(c: any, r: SyntriaRoot) {"
       " if (r.filename() !== 'anonymous') throw new Error(r.filename()); return [r.root()]; } }",
       "js", {"a.js"}},
      {"the classes are on syntria, not global",
       "export default { find(c: any, r: SyntriaRoot) {"
       " if (typeof (globalThis as any).AstNode !== 'undefined' || !(r instanceof syntria.SyntriaRoot)"
       " || !(r.root() instanceof syntria.AstNode)) throw new Error('classes'); return [r.root()]; } }",
       "js", {"a.js"}},
      {"a file that is not UTF-8", kRootOfEveryFile, "bad", {"error: Failed to read file"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(paths_of(script_search(row.root, "javascript", R"(["*.js"])", row.module)), row.paths)
        << row.what;
  }
  cli_test::Outcome r = serve({script_search(
      "js", "javascript", R"(["*.js"])",
      "export default { find() { console.log('out'); console.error('err'); return []; } }")});
  EXPECT_EQ(r.out, "{\"id\":\"c\",\"status\":\"success\",\"data\":[]}\n");
  EXPECT_EQ(r.err, "");
}

// Requests may be written ahead of the answers, and a line of several
// megabytes is read like any other.
TEST_F(ReadmeStatements, RequestsAheadAndLongLines) {
  const std::string pad(5'500'000, 'x');
  cli_test::Outcome r = serve({
      R"({"id":"1","command":"get_languages_from_path","file_path":"a.rs","pad":")" + pad + R"("})",
      R"({"id":"2","command":"get_languages_from_path","file_path":"b.py"})",
      R"({"id":"3","command":"shutdown"})",
  });
  EXPECT_EQ(r.out,
            "{\"id\":\"1\",\"status\":\"success\",\"data\":[\"Rust\"]}\n"
            "{\"id\":\"2\",\"status\":\"success\",\"data\":[\"Python\"]}\n"
            "{\"id\":\"3\",\"status\":\"success\",\"data\":{\"message\":\"Shutting down\"}}\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
