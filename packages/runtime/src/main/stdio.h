// Standard streams as file descriptors: a buffered line reader, whole-input
// reading and an output stream, failing with the operating system's error
// texts (os_error_text).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "runtime/protocol.h"

namespace syntria::runtime {

// Reads lines from a file descriptor through one 8192-byte buffer.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line with its line feed, if it has one; none at the end of
  // input when no byte was read. A line may span many buffer fills. Fails
  // with the OS error text when reading fails; the bytes are not checked
  // here.
  Expected<std::optional<std::string>> next_line();

  // Reads past the rest of the current line, its line feed included,
  // keeping none of it (after next_line ran out of memory on a line too
  // long to hold). Fails as next_line does.
  Expected<void> skip_line();

 private:
  // Refills the buffer when it is empty; false at the end of input.
  Expected<bool> fill();

  int fd_;
  char buffer_[kBufferSize];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reads fd to its end. Fails with the OS error text.
Expected<std::string> read_all(int fd);

// Writes all of bytes to fd, retrying short and interrupted writes. Fails
// with the OS error text.
Expected<void> write_all(int fd, std::string_view bytes);

// An OutputStream over a file descriptor with a buffer of `capacity` bytes:
// pieces are collected until the next would overflow the buffer, pieces as
// large as the buffer go straight through, and flush writes what is
// buffered.
class FdOutputStream : public OutputStream {
 public:
  FdOutputStream(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {}

  Expected<void> write(std::string_view bytes) override;
  Expected<void> flush() override;

  // The number of bytes given to write so far, written or not.
  std::size_t bytes_accepted() const { return accepted_; }
  // The number of bytes that reached the file descriptor.
  std::size_t bytes_written() const { return written_; }

 private:
  Expected<void> write_through(std::string_view bytes);

  int fd_;
  std::size_t capacity_;
  std::string pending_;
  std::size_t accepted_ = 0;
  std::size_t written_ = 0;
};

}  // namespace syntria::runtime
