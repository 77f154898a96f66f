// Allocation failures inside a request: the request is answered with the
// out-of-memory error (or, in a rule search, the file is skipped with a line
// on standard error) and the next request is served.
//
// This binary's operator new can be armed to fail every allocation from a
// given size on, as an exhausted machine would fail the large ones first.
// Its blocks come from malloc and go back to free, whichever header's
// inline code allocated them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "runtime/commands.h"
#include "runtime/protocol.h"

namespace {

std::atomic<std::size_t> g_fail_from{0};  // 0: no allocation fails

}  // namespace

void* operator new(std::size_t size) {
  const std::size_t fail_from = g_fail_from.load(std::memory_order_relaxed);
  if (fail_from != 0 && size >= fail_from) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// The non-throwing form too: blocks of every form go back through the
// plain delete below, so all of them must come from malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  const std::size_t fail_from = g_fail_from.load(std::memory_order_relaxed);
  if (fail_from != 0 && size >= fail_from) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace syntria::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFailFrom = std::size_t{1} << 20;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The answer line to a request text, with allocations of kFailFrom bytes or
// more failing while the request runs and its answer is made when `armed`.
std::string answer(const std::string& request_text, bool armed) {
  auto wrapper = parse_request_line(request_text);
  EXPECT_TRUE(wrapper.has_value());
  if (!wrapper) return "";
  if (armed) g_fail_from = kFailFrom;
  std::string bytes;
  try {
    bytes = response_to_bytes(Response{wrapper->id, handle_request(std::move(wrapper->request))});
  } catch (const std::bad_alloc&) {
    bytes = "bad_alloc left the request";
  }
  g_fail_from = 0;
  return bytes;
}

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("syntria-oom-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    std::ofstream(root_ / "big.js") << repeat("a;", kFailFrom);
    std::ofstream(root_ / "small.js") << "b;\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string rule_request(const std::string& rule) const {
    return R"({"id":"r","command":"parse_with_rule","workspace_root":")" + root_.string() +
           R"(","include":["**"],"language":"javascript","rule":)" + rule + "}";
  }

  fs::path root_;
};

const std::string kPing = R"({"id":"p","command":"get_languages_from_path","file_path":"a.rs"})";
const std::string kPingAnswer = R"({"id":"p","status":"success","data":["Rust"]})";
const std::string kOutOfMemoryAnswer =
    R"({"id":"d","status":"error","message":"Out of memory: the request needed more memory than the service could allocate"})";

TEST_F(OutOfMemory, ARequestThatCannotAllocateIsAnsweredWithTheErrorAndTheNextIsServed) {
  const std::string content = repeat("a;", kFailFrom);
  struct Row {
    const char* label;
    std::string request;
  };
  const Row rows[] = {
      {"the parse's copy of the text",
       R"({"id":"d","command":"generate_tree_dump","language":"javascript","format":"sexp","content":")" +
           content + R"("})"},
      {"the dump's node list",
       R"({"id":"d","command":"generate_tree_dump","language":"javascript","format":"ast","content":")" +
           repeat("a;", 40000) + R"("})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(answer(row.request, true), kOutOfMemoryAnswer);
    EXPECT_EQ(answer(kPing, false), kPingAnswer);
  }
}

// The worker that meets the failure skips the file and names it; the other
// files are answered. Both ways of scanning: during the walk (a rule
// without a literal) and after it (a rule with one).
TEST_F(OutOfMemory, ARuleSearchSkipsTheFileThatCannotAllocate) {
  for (const std::string rule : {R"({"kind":"identifier"})", R"({"pattern":"b"})"}) {
    SCOPED_TRACE(rule);
    ::testing::internal::CaptureStderr();
    const std::string armed = answer(rule_request(rule), true);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "ERROR: big.js: skipped, out of memory\n");
    EXPECT_NE(armed.find(R"("path":"small.js")"), std::string::npos) << armed;
    EXPECT_EQ(armed.find("big.js"), std::string::npos) << armed;
    EXPECT_EQ(answer(kPing, false), kPingAnswer);
  }
}

}  // namespace
}  // namespace syntria::runtime
