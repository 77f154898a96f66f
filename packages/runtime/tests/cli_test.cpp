// Black-box tests of the built executable: real request bytes on standard
// input, exact answer bytes, standard error and exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace {

namespace fs = std::filesystem;
using namespace cli_test;

// Runs with standard output on a pipe whose reading end is already closed.
Outcome run_into_closed_pipe(const std::vector<std::string>& args, const std::string& input) {
  // The request text and the child's standard error both go through files in this directory, so
  // the whole input exists before the child starts and the error text can be read once it has
  // exited.
  TempDir dir;
  {
    std::ofstream(dir.file("in"), std::ios::binary) << input;
  }
  // The reading end is closed before the child starts, so its first write to standard output meets
  // a broken pipe; the callers expect that reported on standard error with exit status 1.
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  const int in = ::open(dir.file("in").c_str(), O_RDONLY);
  const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = spawn(args, in, pipe_fds[1], err);
  ::close(in);
  ::close(err);
  ::close(pipe_fds[1]);
  // Only status and err are filled in; nothing written to the closed pipe can be read back, so out
  // stays empty.
  Outcome r;
  r.status = wait_exit(pid);
  r.err = read_file(dir.file("err"));
  return r;
}

// The tail of every unknown-command message, with the names in the order the integer form of
// command selects: the rows below show 4 listing extensions and 6 shutting down.
const std::string kCommandList =
    "one of `parse_with_rule`, `parse_with_code`, `generate_tree_dump`, `validate_config`, "
    "`get_language_extensions`, `get_languages_from_path`, `shutdown`";

// id and path are pasted in without escaping, so they must hold no quote, backslash or control
// character for the request to stay valid JSON.
std::string path_request(const std::string& id, const std::string& path) {
  return R"({"id":")" + id + R"(","command":"get_languages_from_path","file_path":")" + path + R"("})";
}

// Without the exact kPersistent argument the whole of standard input is one request and the answer
// has no trailing line feed; a different case, an =value suffix or a single dash stays in single
// mode, while kPersistent anywhere in the list, even twice, switches to line mode and adds the
// line feed.
TEST(Cli, SingleMode) {
  struct Row {
    std::vector<std::string> args;
    std::string input;
    std::string output;
  };
  const std::string invalid = R"({"status":"error","message":"Invalid request JSON: )";
  const std::vector<Row> rows = {
      {{}, "", invalid + R"(EOF while parsing a value at line 1 column 0"})"},
      {{}, " \n", invalid + R"(EOF while parsing a value at line 2 column 0"})"},
      {{}, "{\"command\":6}\n{\"command\":6}\n", invalid + R"(trailing characters at line 2 column 1"})"},
      {{}, R"({"command":"nope"})", invalid + "unknown variant `nope`, expected " + kCommandList +
                                        R"( at line 1 column 18"})"},
      {{}, R"({"id":"q","command":"shutdown"})",
       R"({"id":"q","status":"success","data":{"message":"Shutting down"}})"},
      {{}, "\n\t" + path_request("1", "src/main.rs") + "\r\n ",
       R"({"id":"1","status":"success","data":["Rust"]})"},
      {{}, R"({"command":4,"language":"x"})", ""},  // checked below: 36 keys
      // Only the exact option selects line mode.
      {{"--Persistent"}, "{\"command\":6}\n{\"command\":6}", invalid + R"(trailing characters at line 2 column 1"})"},
      {{"--persistent=1"}, "{\"command\":6}\n", kShutdownAnswer},
      {{"-persistent", "x"}, "{\"command\":6}\n", kShutdownAnswer},
      {{"x", kPersistent, kPersistent}, "{\"command\":6}\n", kShutdownAnswer + "\n"},
  };
  for (const Row& row : rows) {
    Outcome r = run(row.args, row.input);
    EXPECT_EQ(r.status, 0) << row.input;
    EXPECT_EQ(r.err, "") << row.input;
    // An empty expected output marks the extension listing: only its start, with Rust first, and
    // its closing brace are compared.
    if (row.output.empty()) {
      EXPECT_EQ(r.out.rfind(R"({"status":"success","data":{"Rust":["rs"],)", 0), 0u) << r.out;
      EXPECT_EQ(r.out.back(), '}');
    } else {
      EXPECT_EQ(r.out, row.output) << row.input;
    }
  }
}

TEST(Cli, LineModeAnswersEachRequestLine) {
  const std::string nbsp = "\xc2\xa0";
  const std::string input =
      path_request("a", "x.py") + "\n" +
      "\n" +                        // empty
      " \t \n" +                     // spaces and tabs
      "\r\n" +                       // carriage return only
      nbsp + nbsp + "\n" +           // no-break spaces only
      nbsp + R"({"command":6})" + nbsp + "\n" +
      R"({"id":"x","command":"Shutdown"})" + "\n" +
      R"({"id":5,"command":"shutdown"})" + "\n" +
      R"({"id":null,"command":5,"file_path":"a/b.d.ts"})" + "\n" +
      R"({"id":"","command":"get_languages_from_path","file_path":"Makefile"})" + "\r\n" +
      R"({"id":"s","command":"shutdown"})" + "\r\n" +
      path_request("never", "x.rs") + "\n";
  Outcome r = run({kPersistent}, input);
  const std::string invalid = R"({"status":"error","message":"Invalid request JSON: )";
  EXPECT_EQ(r.out,
            R"({"id":"a","status":"success","data":["Python"]})" "\n" +
            invalid + "expected value at line 1 column 1\"}\n" +
            invalid + "unknown variant `Shutdown`, expected " + kCommandList + " at line 1 column 31\"}\n" +
            invalid + "invalid type: integer `5`, expected a string at line 1 column 7\"}\n" +
            R"({"status":"success","data":["TypeScript"]})" "\n"
            R"({"id":"","status":"success","data":[]})" "\n"
            R"({"id":"s","status":"success","data":{"message":"Shutting down"}})" "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The last line needs no line feed to be answered, a lone trailing carriage return is dropped, and
// a line of more than 20000 bytes is read whole.
TEST(Cli, LineModeEndsAtEndOfInput) {
  struct Row {
    std::string input;
    std::string output;
  };
  const std::vector<Row> rows = {
      {"", ""},
      {"\n\n", ""},
      {path_request("1", "a.go"), R"({"id":"1","status":"success","data":["Go"]})" "\n"},
      {path_request("1", "a.go") + "\r", R"({"id":"1","status":"success","data":["Go"]})" "\n"},
      // A line longer than the read buffer.
      {path_request("2", std::string(20000, 'd') + "/f.rs") + "\n",
       R"({"id":"2","status":"success","data":["Rust"]})" "\n"},
  };
  for (const Row& row : rows) {
    Outcome r = run({kPersistent}, row.input);
    EXPECT_EQ(r.out, row.output);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Bytes that are not UTF-8 earn no error answer: answers already given stay written, later lines
// are never answered, and the process exits with 1 after one message on standard error.
TEST(Cli, InvalidUtf8EndsTheService) {
  const std::string bad = "{\"command\":\"get_languages_from_path\",\"file_path\":\"\xff.rs\"}\n";
  Outcome line = run({kPersistent}, path_request("1", "a.rs") + "\n" + path_request("2", "b.c") + "\n" + bad +
                                    path_request("3", "c.rs") + "\n");
  EXPECT_EQ(line.out, R"({"id":"1","status":"success","data":["Rust"]})" "\n"
                      R"({"id":"2","status":"success","data":["C"]})" "\n");
  EXPECT_EQ(line.err, "Error: stream did not contain valid UTF-8\n");
  EXPECT_EQ(line.status, 1);

  Outcome single = run({}, bad);
  EXPECT_EQ(single.out, "");
  EXPECT_EQ(single.err, "Error: stream did not contain valid UTF-8\n");
  EXPECT_EQ(single.status, 1);
}

TEST(Cli, ClosedOutputIsAFailure) {
  const std::string expected = "Error: Broken pipe (os error 32)\n";
  Outcome line = run_into_closed_pipe({kPersistent}, path_request("1", "a.rs") + "\n");
  EXPECT_EQ(line.err, expected);
  EXPECT_EQ(line.status, 1);
  Outcome single = run_into_closed_pipe({}, path_request("1", "a.rs"));
  EXPECT_EQ(single.err, expected);
  EXPECT_EQ(single.status, 1);
  // The short answer to an unreadable request in single mode is only
  // flushed as the process ends, where a failure is not reported.
  Outcome malformed = run_into_closed_pipe({}, "{");
  EXPECT_EQ(malformed.err, "");
  EXPECT_EQ(malformed.status, 0);
}

// Line mode with no input stream given exits with 0 and no answer; single mode with only an output
// file answers exactly as for empty input.
TEST(Cli, ClosedStreamsAtStartReadAsEmpty) {
  pid_t pid = spawn({kPersistent}, -1, -1, -1);
  EXPECT_EQ(wait_exit(pid), 0);
  TempDir dir;
  const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid = spawn({}, -1, out, -1);
  ::close(out);
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_EQ(read_file(dir.file("out")),
            R"({"status":"error","message":"Invalid request JSON: EOF while parsing a value at line 1 column 0"})");
}

// Reads from fd until a line feed arrives, waiting at most a generous bound.
std::string read_answer_line(int fd) {
  // One byte per read call never takes bytes past the first line feed out of the pipe, where they
  // would be lost to the next call.
  std::string line;
  char c;
  while (line.empty() || line.back() != '\n') {
    pollfd p{fd, POLLIN, 0};
    // A timeout of 30000 milliseconds or a poll error returns the partial line, so the caller's
    // check fails instead of the run hanging.
    if (::poll(&p, 1, 30000) <= 0) break;
    if (::read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

// Each answer must be readable while the input pipe is still open and the next request unsent; an
// answer held back until more input arrived would make read_answer_line time out.
TEST(Cli, EachAnswerArrivesBeforeTheNextRequestIsSent) {
  int in_pipe[2];
  int out_pipe[2];
  ASSERT_EQ(::pipe(in_pipe), 0);
  ASSERT_EQ(::pipe(out_pipe), 0);
  pid_t pid = spawn({kPersistent}, in_pipe[0], out_pipe[1], 2);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // Each name serves as both id and path and holds nothing path_request would need to escape.
  for (const char* name : {"a.rs", "b.lua", "c.md"}) {
    const std::string request = path_request(name, name) + "\n";
    ASSERT_EQ(::write(in_pipe[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    EXPECT_NE(read_answer_line(out_pipe[0]).find(R"("status":"success")"), std::string::npos) << name;
  }
  // After the shutdown answer the service ends without waiting for the end
  // of its input (the pipe stays open).
  const std::string shutdown = "{\"command\":\"shutdown\"}\r\n";
  ASSERT_EQ(::write(in_pipe[1], shutdown.data(), shutdown.size()), static_cast<ssize_t>(shutdown.size()));
  EXPECT_EQ(read_answer_line(out_pipe[0]), kShutdownAnswer + "\n");
  EXPECT_EQ(wait_exit(pid), 0);
  ::close(in_pipe[1]);
  ::close(out_pipe[0]);
}

// A hundred thousand brackets inside a string are only characters, so the path still ends in .rs;
// the same brackets as JSON values go past the reader's nesting limit.
TEST(Cli, DeepNestingIsAnswered) {
  const std::string deep(100000, '[');
  Outcome in_string = run({}, R"({"command":"get_languages_from_path","file_path":")" + deep + R"(.rs"})");
  EXPECT_EQ(in_string.out, R"({"status":"success","data":["Rust"]})");
  EXPECT_EQ(in_string.status, 0);

  Outcome raw = run({kPersistent}, R"({"id":"d","command":6,"x":)" + deep + "\n" + R"({"command":6})" "\n");
  // The text before the brackets is 26 characters, so column 153 is the 127th bracket; the error
  // answer has no id although one came first, and the next line is still answered.
  EXPECT_EQ(raw.out, R"({"status":"error","message":"Invalid request JSON: recursion limit exceeded at line 1 column 153"})"
                     "\n" + kShutdownAnswer + "\n");
  EXPECT_EQ(raw.status, 0);
}

}  // namespace
