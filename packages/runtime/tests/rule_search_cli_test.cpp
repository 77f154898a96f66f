// parse_with_rule end to end: the built executable, real request lines and
// exact answers, over temporary workspaces outside any git checkout with
// HOME and XDG_CONFIG_HOME pointed at an empty folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli_support.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/commands/match_record.h"
#include "syntria-config/rule.h"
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

// After a large answer a waiting service gives the memory of its records
// back: resident memory falls well below its peak.
TEST_F(RuleSearch, LargeAnswerLeavesLittleMemoryResident) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
  std::string text;
  for (int i = 0; i < 1500; ++i) text += "v" + std::to_string(i) + ";\n";
  for (int f = 0; f < 50; ++f) make("w/f" + std::to_string(f) + ".js", text);
  int to_child[2], from_child[2];
  // The child keeps only the ends it reads and writes (else its standard
  // input would never end).
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  pid_t pid = cli_test::spawn({cli_test::kPersistent}, to_child[0], from_child[1], -1);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // A second request, answered once the service is done with the first.
  std::string request = line(search("w", R"({"kind":"identifier"})").in("js")) + "\n" +
                        R"({"id":"after","command":"get_languages_from_path","file_path":"a.rs"})" +
                        "\n";
  ASSERT_EQ(::write(to_child[1], request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[1 << 16];
  while (std::count(answer.begin(), answer.end(), '\n') < 2) {
    ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  // Both answers are out; the service now waits for the next line.
  long resident = status_kib(pid, "VmRSS");
  long peak = status_kib(pid, "VmHWM");
  ::close(to_child[1]);
  ::close(from_child[0]);
  EXPECT_EQ(cli_test::wait_exit(pid, 60), 0);
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 2);
  EXPECT_GT(answer.size(), size_t{16} << 20);
  EXPECT_TRUE(answer.ends_with("\n" R"({"id":"after","status":"success","data":["Rust"]})" "\n"));
  EXPECT_LT(resident * 3, peak) << "resident " << resident << " KiB, peak " << peak << " KiB";
}

}  // namespace
}  // namespace syntria::runtime
