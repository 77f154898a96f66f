// Test helpers of the walker tests: a temporary folder outside any git
// checkout with HOME and XDG_CONFIG_HOME pointed at an empty folder inside
// it, file creation, and running git in the fixture.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace walk_test {

namespace fs = std::filesystem;

// Keeps an environment variable's value and puts it back on destruction.
class EnvSave {
 public:
  explicit EnvSave(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) old_ = value;
  }
  ~EnvSave() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class WalkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/syntria-walk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  // Creates `rel` below the fixture: a directory when it ends in "/",
  // otherwise a file holding `text`, with its parent directories.
  void make(const std::string& rel, const std::string& text = "") const {
    const std::string path = root_ + "/" + rel;
    if (!rel.empty() && rel.back() == '/') {
      fs::create_directories(path);
      return;
    }
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Runs a shell command in `dir` (relative to the fixture) with git's
  // system config off; returns its standard output.
  std::string run(const std::string& dir, const std::string& command) const {
    const std::string full = "cd '" + root_ + "/" + dir + "' && GIT_CONFIG_NOSYSTEM=1 " + command;
    std::string out;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << full;
    return out;
  }

  void git_init(const std::string& dir) const { run(dir, "git init -q ."); }

  std::string root_;
  std::string home_;

 private:
  EnvSave save_home_{"HOME"};
  EnvSave save_xdg_{"XDG_CONFIG_HOME"};
};

// Splits a NUL-separated text.
inline std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace walk_test
