// Black-box: the service under a memory cap (RLIMIT_AS, as `prlimit --as`
// sets it) refuses what would exhaust it and serves the next request; with
// its standard output closed it fails at the first answer.
#include <sys/resource.h>

#include "cli_support.h"

namespace {

using namespace cli_test;

// An address-sanitized executable reserves far more address space than any
// cap of these tests allows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs the executable with its address space capped at `cap` bytes.
Outcome run_capped(const std::vector<std::string>& args, const std::string& input, rlim_t cap,
                   const std::string& cwd = "", int seconds = 120) {
  rlimit old{};
  ::getrlimit(RLIMIT_AS, &old);
  // Set around the fork, so that the child starts with it; the parent
  // starts nothing meanwhile.
  rlimit capped{cap, old.rlim_max};
  TempDir dir;
  {
    std::ofstream(dir.file("in"), std::ios::binary) << input;
  }
  const int in = ::open(dir.file("in").c_str(), O_RDONLY);
  const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::setrlimit(RLIMIT_AS, &capped);
  pid_t pid = spawn(args, in, out, err, cwd);
  ::setrlimit(RLIMIT_AS, &old);
  ::close(in);
  ::close(out);
  ::close(err);
  Outcome r;
  r.status = wait_exit(pid, seconds);
  r.out = read_file(dir.file("out"));
  r.err = read_file(dir.file("err"));
  return r;
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string kPing = R"({"id":"p","command":"get_languages_from_path","file_path":"a.rs"})";
const std::string kPingAnswer = R"({"id":"p","status":"success","data":["Rust"]})";

constexpr rlim_t kGiB = rlim_t{1} << 30;
// A quarter of the cap, in MiB: the memory budget of one parse.
std::string parse_budget_mib(rlim_t cap) { return std::to_string(cap / 4 / (1 << 20)); }

// Under a cap: a tree dump whose tree passes the memory budget, a rule
// search over a file of deeply nested brackets, and a request line too long
// to hold. Each is answered (or its file skipped) and the next request is
// served.
TEST(ResourceLimitsCli, MemoryHungryRequestsUnderACapAreRefusedAndTheServiceGoesOn) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-sanitized service cannot run under an address-space cap";
  const rlim_t cap = kGiB;
  const rlim_t small_cap = 400 << 20;
  TempDir workspace;
  {
    const std::size_t depth = 250000;
    std::ofstream(workspace.file("deep.yaml")) << repeat("[", depth) << "1" << repeat("]", depth) << "\n";
    std::ofstream(workspace.file("small.yaml")) << "[1]\n";
  }
  const std::string root = workspace.file("").string();
  struct Row {
    const char* label;
    rlim_t cap;
    std::string request;
    // The answer line, or a text it must hold when `whole` is false.
    std::string answer;
    bool whole;
    std::string errors;
  };
  const Row rows[] = {
      {"tree dump", cap,
       R"({"id":"d","command":"generate_tree_dump","language":"javascript","format":"sexp","content":")" +
           repeat("a;", 2000000) + R"("})",
       R"({"id":"d","status":"error","message":"the syntax tree needs more memory than the budget of )" +
           parse_budget_mib(cap) + R"( MiB"})",
       true, ""},
      {"rule search", cap,
       R"({"id":"r","command":"parse_with_rule","workspace_root":")" + root +
           R"(","include":["**"],"language":"yaml","rule":{"regex":"^1$"}})",
       R"("path":"small.yaml")", false, "ERROR: deep.yaml: skipped, its syntax tree passed the memory budget\n"},
      {"request line", small_cap,
       R"({"id":"l","command":"get_languages_from_path","file_path":")" + repeat("x", small_cap / 2) + "\"}",
       R"({"status":"error","message":"Out of memory: the request needed more memory than the service could allocate"})",
       true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Outcome r = run_capped({kPersistent}, row.request + "\n" + kPing + "\n", row.cap);
    const std::size_t line_end = r.out.find('\n');
    ASSERT_NE(line_end, std::string::npos) << r.err;
    const std::string first = r.out.substr(0, line_end);
    if (row.whole) {
      EXPECT_EQ(first, row.answer);
    } else {
      EXPECT_NE(first.find(row.answer), std::string::npos) << first.substr(0, 300);
      EXPECT_EQ(first.find("deep.yaml"), std::string::npos);
    }
    EXPECT_EQ(r.out.substr(line_end + 1), kPingAnswer + "\n");
    EXPECT_EQ(r.err, row.errors);
    EXPECT_EQ(r.status, 0);
  }
}

// A closed standard output is reopened so that writes fail as they would
// on the closed stream: the first answer ends the service with status 1
// and the error on standard error, in both modes. Without any answer to
// write the service ends in order.
TEST(ResourceLimitsCli, ClosedStandardOutputFailsAtTheFirstAnswer) {
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    std::string errors;
    int status;
  };
  const Row rows[] = {
      {"line mode", {kPersistent}, kPing + "\n" + kPing + "\n", "Error: Bad file descriptor (os error 9)\n", 1},
      {"single mode", {}, kPing, "Error: Bad file descriptor (os error 9)\n", 1},
      {"no request", {kPersistent}, "", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    {
      std::ofstream(dir.file("in"), std::ios::binary) << row.input;
    }
    const int in = ::open(dir.file("in").c_str(), O_RDONLY);
    const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = spawn(row.args, in, -1, err);
    ::close(in);
    ::close(err);
    EXPECT_EQ(wait_exit(pid), row.status);
    EXPECT_EQ(read_file(dir.file("err")), row.errors);
  }
}

}  // namespace
