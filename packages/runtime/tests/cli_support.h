// Helpers of the black-box tests: running the built executable on request
// bytes and collecting its output, standard error and exit status.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;

// A fresh temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "syntria-cli-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path file(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Starts the executable with the given descriptors as its standard
// streams (-1 closes the stream in the child), in `cwd` when not empty.
inline pid_t spawn(const std::vector<std::string>& args, int in, int out, int err,
                   const std::string& cwd = "") {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int fds[3] = {in, out, err};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] < 0) {
        ::close(target);
      } else if (fds[target] != target) {
        ::dup2(fds[target], target);
      }
    }
    std::vector<char*> argv;
    std::string exe = SYNTRIA_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for the child; kills it and reports -1 when it has not ended within
// a generous bound of `seconds` (a hang guard, not a speed measurement).
inline int wait_exit(pid_t pid, int seconds = 30) {
  for (int i = 0; i < seconds * 100; ++i) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs the executable on input bytes (through a file), in `cwd` when not
// empty, and collects its output; `seconds` bounds the wait.
inline Outcome run(const std::vector<std::string>& args, const std::string& input,
                   const std::string& cwd = "", int seconds = 30) {
  TempDir dir;
  {
    std::ofstream(dir.file("in"), std::ios::binary) << input;
  }
  const int in = ::open(dir.file("in").c_str(), O_RDONLY);
  const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = spawn(args, in, out, err, cwd);
  ::close(in);
  ::close(out);
  ::close(err);
  Outcome r;
  r.status = wait_exit(pid, seconds);
  r.out = read_file(dir.file("out"));
  r.err = read_file(dir.file("err"));
  return r;
}

inline const std::string kPersistent = "--persistent";
inline const std::string kShutdownAnswer = R"({"status":"success","data":{"message":"Shutting down"}})";

// One request line and the answer line expected for it.
struct Exchange {
  const char* request;
  const char* answer;
};

// Sends every request in one persistent run and compares the answers line
// by line.
inline void expect_answers(const std::vector<Exchange>& rows) {
  std::string input, expected;
  for (const Exchange& row : rows) {
    input += std::string(row.request) + "\n";
    expected += std::string(row.answer) + "\n";
  }
  Outcome r = run({kPersistent}, input);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace cli_test

// The name the search tests use.
namespace cli_support = cli_test;
