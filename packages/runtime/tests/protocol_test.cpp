// Request reading, answer writing and command dispatch, through the
// library's functions.
#include "runtime/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"
#include "runtime/commands.h"
#include "runtime/serve.h"

namespace syntria::runtime {
namespace {

// The variant list that every unknown-variant error repeats, in index order; there are seven
// names, so the integer 7 is out of range and `"command":6` selects `shutdown`.
const std::string kCommandList =
    "one of `parse_with_rule`, `parse_with_code`, `generate_tree_dump`, `validate_config`, "
    "`get_language_extensions`, `get_languages_from_path`, `shutdown`";

// Each row pairs a request line with the exact error text `parse_request_line` must give, or with
// an empty error when the line must parse. Top-level type errors report column 0 for an opening
// `[`, so 128 brackets fail on type before any depth limit. After the five characters of `{"x":`,
// 126 nested arrays still parse. The 127th bracket sits at column 132, where the recursion limit
// is reported.
TEST(Protocol, UnreadableRequests) {
  struct Row {
    std::string text;
    std::string error;
  };
  // The shared command member. `{` plus these 27 characters is 28 columns, so a line closed right
  // after it reports its missing field at column 29, the closing brace.
  const std::string rule = R"("command":"parse_with_rule")";
  const std::vector<Row> rows = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"[1]", "invalid type: sequence, expected struct RequestWrapper at line 1 column 0"},
      {"\"abc\"", "invalid type: string \"abc\", expected struct RequestWrapper at line 1 column 5"},
      {"12 ", "invalid type: integer `12`, expected struct RequestWrapper at line 1 column 2"},
      {"\ntrue ", "invalid type: boolean `true`, expected struct RequestWrapper at line 2 column 4"},
      {"{}", "missing field `command` at line 1 column 2"},
      {R"({"command":"nope"})", "unknown variant `nope`, expected " + kCommandList + " at line 1 column 18"},
      {R"({"command":"Shutdown"})", "unknown variant `Shutdown`, expected " + kCommandList + " at line 1 column 22"},
      {R"({"command":7})", "invalid value: integer `7`, expected variant index 0 <= i < 7 at line 1 column 13"},
      {R"({"command":-1})", "invalid type: integer `-1`, expected variant identifier at line 1 column 14"},
      {R"({"command":1.0})", "invalid type: floating point `1.0`, expected variant identifier at line 1 column 15"},
      {R"({"command":null})", "invalid type: null, expected variant identifier at line 1 column 16"},
      {R"({"command":["shutdown"]})", "invalid type: sequence, expected variant identifier at line 1 column 24"},
      {R"({"command":"shutdown","command":"shutdown"})", "duplicate field `command` at line 1 column 43"},
      {R"({"command":"nope","command":"shutdown"})", "unknown variant `nope`, expected " + kCommandList + " at line 1 column 39"},
      {R"({"id":5,"command":"shutdown"})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":false,"command":6})", "invalid type: boolean `false`, expected a string at line 1 column 11"},
      {"{\"id\":\"\xc3\xa9\",\"id\":1}", "duplicate field `id` at line 1 column 15"},
      {R"({"id":[1],"command":6})", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"id":"a","id":"b","command":6})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":null,"id" : null})", "duplicate field `id` at line 1 column 16"},
      {R"({"command":6} {"command":6})", "trailing characters at line 1 column 15"},
      {"{\"command\":6}\n{\"command\":6}", "trailing characters at line 2 column 1"},
      {"\xc2\xa0{\"command\":6}", "expected value at line 1 column 1"},
      {"{\"command\":6", "EOF while parsing an object at line 1 column 12"},
      {std::string(128, '[') , "invalid type: sequence, expected struct RequestWrapper at line 1 column 0"},
      {"{\"x\":" + std::string(126, '[') + std::string(126, ']') + ",\"command\":6}",
       ""},
      {"{\"x\":" + std::string(127, '['), "recursion limit exceeded at line 1 column 132"},
      // Fields: type errors in input order, then missing fields in order.
      {"{" + rule + R"(,"language":5,"language":"rust"})",
       "invalid type: integer `5`, expected a string at line 1 column 60"},
      {"{" + rule + R"(,"language":"rust","language":"rust"})",
       "duplicate field `language` at line 1 column 65"},
      {"{" + rule + R"(,"include":"src"})", "invalid type: string \"src\", expected a sequence at line 1 column 45"},
      {"{" + rule + R"(,"include":null})", "invalid type: null, expected a sequence at line 1 column 44"},
      {"{" + rule + R"(,"ignore":["a",2]})", "invalid type: integer `2`, expected a string at line 1 column 46"},
      {"{" + rule + "}", "missing field `workspace_root` at line 1 column 29"},
      {"{" + rule + R"(,"workspace_root":"/w"})", "missing field `language` at line 1 column 51"},
      {"{" + rule + R"(,"workspace_root":"/w","language":"rust"})", "missing field `rule` at line 1 column 69"},
      {R"({"command":"parse_with_code","workspace_root":"/w","language":"ts","rule":{}})",
       "missing field `typescript_code` at line 1 column 77"},
      {R"({"command":"generate_tree_dump","language":"rust","content":""})",
       "missing field `format` at line 1 column 63"},
      {R"({"command":"validate_config","language":"rust"})", "missing field `config` at line 1 column 47"},
      {R"({"command":"get_languages_from_path"})", "missing field `file_path` at line 1 column 37"},
      {R"({"command":"get_languages_from_path","file_path":null})",
       "invalid type: null, expected a string at line 1 column 54"},
  };
  // An empty expected error means the line must parse. The row's text is printed with any failure
  // so a broken row can be found in the table.
  for (const Row& row : rows) {
    auto parsed = parse_request_line(row.text);
    if (row.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << row.text << ": " << parsed.error().text();
      continue;
    }
    // Asserting here stops the test before `error()` is read from a result that holds a parsed
    // request.
    ASSERT_FALSE(parsed.has_value()) << row.text;
    EXPECT_EQ(parsed.error().text(), row.error) << row.text;
  }
}

// Records fill absent lists with empty vectors and keep a null rule as JSON null. A null
// `constraints` becomes no value. Names that differ only in case, such as `Rule`, are ignored. A
// member belonging to another command, like `typescript_code` given 5 in a rule request, is not
// type-checked. `"command":0` picks `parse_with_rule` by index.
TEST(Protocol, RequestRecordsWithDefaults) {
  auto w = parse_request_line(
      R"({"id":"","command":0,"language":"rust","rule":null,"workspace_root":"/w",)"
      R"("typescript_code":5,"constraints":null,"Rule":1})");
  ASSERT_TRUE(w.has_value()) << w.error().text();
  // An empty id string stays present, unlike the null id at the second request, which leaves no id
  // at all.
  EXPECT_EQ(w->id, std::optional<std::string>(""));
  const auto& r = std::get<ParseWithRule>(w->request);
  EXPECT_EQ(r.workspace_root, "/w");
  EXPECT_TRUE(r.include.empty());
  EXPECT_TRUE(r.ignore.empty());
  EXPECT_TRUE(r.rule.is_null());
  EXPECT_FALSE(r.constraints.has_value());

  // Members arrive in an order unlike the record's, and `id` comes last; field order does not
  // matter to the parse.
  auto c = parse_request_line(
      R"({"command":"parse_with_code","include":["a","b"],"rule":{"x":1},"language":"ts",)"
      R"("workspace_root":"/w","typescript_code":"export default {}","id":null})");
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_FALSE(c->id.has_value());
  const auto& code = std::get<ParseWithCode>(c->request);
  EXPECT_EQ(code.include, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(code.typescript_code, "export default {}");

  // Rule and constraints stay as JSON values and are written back byte for byte, keys in input
  // order.
  auto k = parse_request_line(R"({"command":"parse_with_rule","workspace_root":"/w","language":"x",)"
                              R"("rule":{"pattern":"$A"},"constraints":{"A":{"kind":"k"}}})");
  ASSERT_TRUE(k.has_value());
  const auto& kr = std::get<ParseWithRule>(k->request);
  EXPECT_EQ(json::to_string(kr.rule), R"({"pattern":"$A"})");
  ASSERT_TRUE(kr.constraints.has_value());
  EXPECT_EQ(json::to_string(*kr.constraints), R"({"A":{"kind":"k"}})");

  // White space around the object, including CR LF and a tab, is accepted. `file_path` is not a
  // shutdown field, so its wrong type is ignored.
  auto s = parse_request_line(" {\"command\":6,\"file_path\":1} \r\n\t");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(std::holds_alternative<Shutdown>(s->request));
}

// Field lookups are case-sensitive and map any name the record lacks to `Ignored`. `rule` is not a
// field of the code request, even though such requests may carry it.
TEST(Protocol, FieldIds) {
  EXPECT_EQ(rule_request_field_id("constraints"), RuleRequestField::Constraints);
  EXPECT_EQ(rule_request_field_id("Language"), RuleRequestField::Ignored);
  EXPECT_EQ(code_request_field_id("typescript_code"), CodeRequestField::TypescriptCode);
  EXPECT_EQ(code_request_field_id("rule"), CodeRequestField::Ignored);
  EXPECT_EQ(tree_dump_request_field_id("format"), TreeDumpRequestField::Format);
  // This is the type name used in the top-level "expected struct RequestWrapper" errors above.
  EXPECT_EQ(request_wrapper_expecting(), "struct RequestWrapper");
}

// An output stream that keeps the given number of writes in `written` and fails the write after
// them with a broken-pipe error.
class FailingStream : public OutputStream {
 public:
  explicit FailingStream(int writes_before_failure) : left_(writes_before_failure) {}
  Expected<void> write(std::string_view bytes) override {
    if (left_-- == 0) return unexpected(std::string("Broken pipe (os error 32)"));
    written += bytes;
    return {};
  }
  // Flushing never fails, so only write failures are exercised.
  Expected<void> flush() override { return {}; }
  std::string written;

 private:
  int left_;
};

// Each row must give the same bytes through `response_to_bytes` and through a stream that never
// fails. `id` comes first when present, then `status`, then `data` or `message`. Object keys keep
// insertion order, `b` before `a`. `/`, 0x7f and UTF-8 pass through raw. Newline, quote and other
// control characters are escaped.
TEST(Protocol, ResponseLayout) {
  struct Row {
    Response response;
    std::string bytes;
  };
  json::Value data = json::Value::object();
  data.add("b", 1);
  data.add("a", json::Value(json::Array{json::Value("x/\x7f\xc3\xa9")}));
  const std::vector<Row> rows = {
      {{std::nullopt, Success{data}}, R"({"status":"success","data":{"b":1,"a":["x/)" "\x7f\xc3\xa9" R"("]}})"},
      {{"7", ErrorBody{"line\n\"quoted\""}}, R"({"id":"7","status":"error","message":"line\n\"quoted\""})"},
      {{"", Success{json::Value()}}, R"({"id":"","status":"success","data":null})"},
      {{std::nullopt, ErrorBody{"\x01"}}, R"({"status":"error","message":"\u0001"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(response_to_bytes(row.response), row.bytes);
    // 1000 writes is more than any row needs, so this stream never fails here.
    FailingStream all(1000);
    ASSERT_TRUE(write_response(all, row.response).has_value());
    EXPECT_EQ(all.written, row.bytes);
  }
  // A failing write stops writing and reports the error; earlier pieces stay.
  FailingStream fails(2);
  // The two accepted writes make up `{"id":"7"`, and nothing after the refused write reaches the
  // stream.
  auto r = write_response(fails, Response{"7", Success{data}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Broken pipe (os error 32)");
  EXPECT_EQ(fails.written, R"({"id":"7")");
}

// Writes its text in the given pieces, or fails when asked a second time.
class PiecesData : public DataWriter {
 public:
  explicit PiecesData(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  // The first failing write's error is returned as is and the remaining pieces are skipped. A
  // second call fails, so a response writer that wrote the data twice would be caught.
  Expected<void> write(OutputStream& out) override {
    if (written_) return unexpected(std::string("written twice"));
    written_ = true;
    for (const std::string& piece : pieces_) {
      if (auto r = out.write(piece); !r) return r;
    }
    return {};
  }

 private:
  std::vector<std::string> pieces_;
  bool written_ = false;
};

// Streamed data follows the opening of the answer as it is produced; the
// answer is that of the same data given as a value.
TEST(Protocol, StreamedDataIsWrittenInPlace) {
  json::Value data(json::Array{json::Value(1), json::Value("\x01")});
  const std::vector<std::string> pieces = {"[1", ",", "\"\\u0001\"", "]"};
  // The run is done once without an id and once with an id of a lone quote, which must come out
  // escaped.
  for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("\"")}) {
    const std::string expected = response_to_bytes(Response{id, Success{data}});
    EXPECT_EQ(response_to_bytes(Response{id, StreamedSuccess{std::make_shared<PiecesData>(pieces)}}),
              expected);
    FailingStream all(1000);
    ASSERT_TRUE(write_response(all, Response{id, StreamedSuccess{std::make_shared<PiecesData>(pieces)}}));
    EXPECT_EQ(all.written, expected);
  }
  // A write failing inside the data stops the answer there.
  FailingStream fails(6);
  // The last two accepted writes are the pieces `[1` and `,`. The escaped string piece is refused,
  // so the answer ends mid-array.
  auto r = write_response(fails, Response{"7", StreamedSuccess{std::make_shared<PiecesData>(pieces)}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fails.written, R"({"id":"7","status":"success","data":[1,)");
}

// Runs a request through the dispatcher and writes its answer without an id.
std::string answer(Request request) {
  return response_to_bytes(Response{std::nullopt, handle_request(std::move(request))});
}

// The language name is resolved before anything else a command checks, so an unknown name wins
// even over a bad `format` such as `bogus`. The message repeats the name verbatim, which is why a
// leading space shows as two spaces.
TEST(Dispatch, LanguageResolutionComesFirst) {
  struct Row {
    Request request;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {ParseWithRule{"/w", {}, {}, " rust", json::Value(), std::nullopt},
       R"({"status":"error","message":"Unsupported language:  rust"})"},
      {ParseWithCode{"/w", {}, {}, "", ""}, R"({"status":"error","message":"Unsupported language: "})"},
      {GenerateTreeDump{"klingon", "", "bogus"},
       R"({"status":"error","message":"Unsupported language: klingon"})"},
      {ValidateConfig{"RUSTY", json::Value()}, R"({"status":"error","message":"Unsupported language: RUSTY"})"},
  };
  for (const Row& row : rows) EXPECT_EQ(answer(row.request), row.answer);
}

// Only the extension after the last dot of the last name counts, and it is matched
// case-sensitively, so `Main.RS` matches nothing. A trailing `/` or `/.` is dropped first. A
// directory's extension, a bare name, a name ending in a dot, and `.` or `..` give an empty list.
TEST(Dispatch, LanguagesFromPath) {
  struct Row {
    std::string path;
    std::string data;
  };
  const std::vector<Row> rows = {
      {"src/main.rs", R"(["Rust"])"},     {"include/x.h", R"(["C"])"},
      {"a/b.d.ts", R"(["TypeScript"])"},  {"dir/file.ts/", R"(["TypeScript"])"},
      {"x.makefile", R"(["Make"])"},       {"a/b.tsx/.", R"(["Tsx"])"},
      {"/abs/p.c++", R"(["Cpp"])"},        {"Main.RS", "[]"},
      {"Makefile", "[]"},                  {".bashrc", "[]"},
      {"x.", "[]"},                        {"", "[]"},
      {"a/..", "[]"},                      {"/", "[]"},
      {".", "[]"},                         {"..", "[]"},
      {"x.unknown", "[]"},                 {"dir.rs/file", "[]"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(answer(GetLanguagesFromPath{row.path}), R"({"status":"success","data":)" + row.data + "}")
        << row.path;
  }
}

TEST(Dispatch, LanguageExtensionsAndShutdown) {
  // `std::get<Success>` throws unless the extensions come back as a plain value rather than a
  // streamed one.
  auto body = handle_request(GetLanguageExtensions{});
  const json::Value& data = std::get<Success>(body).data;
  ASSERT_EQ(data.as_object().size(), 36u);
  // Extensions come back in stored order, not sorted.
  EXPECT_EQ(json::to_string(*data.find("Cpp")), R"(["cc","hpp","cpp","c++","hh","cxx","cu","ino"])");
  EXPECT_EQ(json::to_string(*data.find("GraphQL")), R"(["graphql","gql"])");
  EXPECT_EQ(answer(Shutdown{}), R"({"status":"success","data":{"message":"Shutting down"}})");
}

// Turns a command result into the body the dispatcher sends: success with its value, or an error
// carrying only the message.
ResponseBody body_of(CommandResult result) {
  if (result) return Success{std::move(*result)};
  return ErrorBody{std::move(result.error().message)};
}

// The same conversion for streamed results, whose success keeps the shared data writer.
ResponseBody body_of(StreamedResult result) {
  if (result) return StreamedSuccess{std::move(*result)};
  return ErrorBody{std::move(result.error().message)};
}

// The answer of command `Run` called directly with the record of `request`.
template <class Record, auto Run>
std::string direct_answer(const Request& request, Language language) {
  // `Run` is a template argument, so every instantiation is a plain function whose pointer fits
  // one table column.
  return response_to_bytes(Response{std::nullopt, body_of(Run(std::get<Record>(request), language))});
}

// A request whose language name resolves (aliases in any case) is answered
// by its own command with that language, whatever the command answers.
TEST(Dispatch, ResolvedLanguageReachesItsCommand) {
  struct Row {
    Request request;
    Language language;
    std::string (*direct)(const Request&, Language);
  };
  const std::string workspace = "/nonexistent-workspace";
  // Aliases resolve case-insensitively: `TS` to TypeScript, `C#` to CSharp, `Terraform` to Hcl,
  // `golang` to Go.
  const std::vector<Row> rows = {
      {ParseWithRule{workspace, {}, {}, "TS", json::Value(), std::nullopt}, Language::TypeScript,
       direct_answer<ParseWithRule, run_parse_with_rule>},
      {ParseWithCode{workspace, {}, {}, "C#", "x"}, Language::CSharp,
       direct_answer<ParseWithCode, run_parse_with_code>},
      {GenerateTreeDump{"Terraform", "", "sexp"}, Language::Hcl,
       direct_answer<GenerateTreeDump, run_generate_tree_dump>},
      {ValidateConfig{"golang", json::Value()}, Language::Go,
       direct_answer<ValidateConfig, run_validate_config>},
  };
  for (const Row& row : rows) {
    const std::string answer = response_to_bytes(Response{std::nullopt, handle_request(row.request)});
    EXPECT_EQ(answer, row.direct(row.request, row.language));
    // If the dispatcher failed to resolve the alias, this check reports the unsupported-language
    // answer directly.
    EXPECT_EQ(answer.find("Unsupported language"), std::string::npos) << answer;
  }
}

// A line is blank when it is empty or made only of Unicode white space decoded from UTF-8.
// Zero-width space, byte-order mark and NUL do not count as white space.
TEST(Serve, BlankLinesAreUnicodeWhiteSpaceOnly) {
  struct Row {
    std::string line;
    bool blank;
  };
  const std::vector<Row> rows = {
      {"", true},
      {" \t\v\f\r", true},
      {"\xc2\x85\xc2\xa0\xe1\x9a\x80", true},                      // U+0085 U+00A0 U+1680
      {"\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9", true},  // U+2000 U+200A U+2028 U+2029
      {"\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80", true},              // U+202F U+205F U+3000
      {"\xe2\x80\x8b", false},                                      // U+200B is not white space
      {"\xef\xbb\xbf", false},                                      // U+FEFF neither
      {std::string(1, '\0'), false},
      {" x ", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_blank_line(row.line), row.blank) << row.line;
}

// Only an argument exactly equal to `--persistent`, at any position, selects line mode. Prefixes,
// values, single dashes and other cases do not.
TEST(Serve, OnlyTheExactOptionSelectsLineMode) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(serve_mode_from_arguments(V{}), ServeMode::Single);
  EXPECT_EQ(serve_mode_from_arguments(V{"a", "--persistent"}), ServeMode::Line);
  EXPECT_EQ(serve_mode_from_arguments(V{"--persistent=true", "--persist", "-persistent", "--PERSISTENT"}),
            ServeMode::Single);
  // A report is `Error: ` plus the message. When causes exist, a `Caused by:` block follows after
  // a blank line, each cause indented four spaces.
  EXPECT_EQ((ServiceError{"boom", {}}).report(), "Error: boom\n");
  EXPECT_EQ((ServiceError{"boom", {"low"}}).report(), "Error: boom\n\nCaused by:\n    low\n");
}

}  // namespace
}  // namespace syntria::runtime
