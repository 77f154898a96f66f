// A `syntria --persistent` process that a benchmark talks to through pipes
// on its standard streams.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "bench_support.h"

namespace syntria::bench {

// A running `syntria --persistent` with pipes to its standard streams.
class Service {
 public:
  explicit Service(const std::filesystem::path& exe) {
    PipedChild child = spawn_piped({exe.string(), "--persistent"});
    if (child.pid < 0) std::abort();
    pid_ = child.pid;
    to_ = child.to;
    from_ = child.from;
  }
  ~Service() {
    ::close(to_);
    ::close(from_);
    ::waitpid(pid_, nullptr, 0);
  }

  // Sends one request line and returns the answer line.
  std::string ask(const std::string& request) {
    std::string line = request + "\n";
    for (std::size_t done = 0; done < line.size();) {
      ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      if (n <= 0) return {};
      done += static_cast<std::size_t>(n);
    }
    std::string answer;
    // Only bytes not yet looked at are searched for the line end, so a long
    // answer is read in time proportional to its length.
    std::size_t searched = 0;
    for (;;) {
      std::size_t end = pending_.find('\n', searched);
      searched = pending_.size();
      if (end != std::string::npos) {
        answer = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return answer;
      }
      char buffer[1 << 16];
      ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // What ask_summary keeps of an answer.
  struct Summary {
    std::size_t bytes = 0;    // the answer line's length, without its line feed
    std::size_t matches = 0;  // how often the needle occurs in it
    std::string head;         // its first bytes
  };

  // Sends one request line and reads its answer line without keeping it:
  // its length, the occurrences of `needle` and its first 300 bytes, so
  // that answers of any size can be measured.
  Summary ask_summary(const std::string& request, const std::string& needle) {
    std::string line = request + "\n";
    for (std::size_t done = 0; done < line.size();) {
      ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      if (n <= 0) return {};
      done += static_cast<std::size_t>(n);
    }
    Summary summary;
    // The end of what was read, kept so that a needle cut by a read is found.
    std::string carry;
    for (;;) {
      char buffer[1 << 16];
      ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return summary;
      std::string_view chunk(buffer, static_cast<std::size_t>(n));
      const std::size_t end = chunk.find('\n');
      std::string_view part = chunk.substr(0, end);
      if (summary.head.size() < 300) summary.head.append(part.substr(0, 300 - summary.head.size()));
      summary.bytes += part.size();
      std::string text = carry + std::string(part);
      for (std::size_t at = text.find(needle); at != std::string::npos;
           at = text.find(needle, at + 1)) {
        ++summary.matches;
      }
      const std::size_t keep = std::min(text.size(), needle.size() - 1);
      carry = text.substr(text.size() - keep);
      if (end != std::string_view::npos) {
        pending_.assign(chunk.substr(end + 1));
        return summary;
      }
    }
  }

  // The processor time (user and system) the process has used, in seconds.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // Resets the kernel's record of the peak resident set.
  void reset_peak() const {
    std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
  }

  // The peak resident set since the last reset, in MiB.
  double peak_mib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

}  // namespace syntria::bench
