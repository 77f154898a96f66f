// File-descriptor input and output for the request loop.
#include "main/stdio.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/os_error.h"

namespace syntria::runtime {

// Bytes in [begin_, end_) are read but not yet used, and no read is made while any remain. A
// zero-byte read resets both indices to 0 and reports the end of input. A read interrupted by a
// signal is retried.
Expected<bool> LineReader::fill() {
  if (begin_ < end_) return true;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(os_error_text(errno));
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    return n > 0;
  }
}

// The line grows by one buffer's worth per fill until a line feed turns up. begin_ moves only
// after append returns, so if append throws bad_alloc the bytes not taken stay in the buffer and
// skip_line starts from them.
Expected<std::optional<std::string>> LineReader::next_line() {
  std::string line;
  bool read_any = false;
  for (;;) {
    auto more = fill();
    if (!more) return unexpected(std::move(more).error());
    if (!*more) break;
    read_any = true;
    const char* start = buffer_ + begin_;
    const std::size_t available = end_ - begin_;
    const void* lf = std::memchr(start, '\n', available);
    if (lf != nullptr) {
      const std::size_t take = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
      line.append(start, take);
      begin_ += take;
      return std::optional<std::string>(std::move(line));
    }
    line.append(start, available);
    begin_ = end_;
  }
  // Input that ends without a line feed still yields its last bytes as a line; only an end reached
  // before any byte gives none.
  if (!read_any) return std::optional<std::string>();
  return std::optional<std::string>(std::move(line));
}

Expected<void> LineReader::skip_line() {
  for (;;) {
    auto more = fill();
    if (!more) return unexpected(std::move(more).error());
    // The end of input counts as the end of the skipped line.
    if (!*more) return {};
    const char* start = buffer_ + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    if (lf != nullptr) {
      begin_ += static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
      return {};
    }
    begin_ = end_;
  }
}

Expected<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(os_error_text(errno));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Expected<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(os_error_text(errno));
    // A short write drops only the bytes that went out, and the loop sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Expected<void> FdOutputStream::write(std::string_view bytes) {
  accepted_ += bytes.size();
  // Example with capacity 1024: 1000 bytes pending and a 100-byte piece make 1100, so the 1000 are
  // flushed and the piece is buffered; a 2000-byte piece goes straight out after the flush.
  if (pending_.size() + bytes.size() > capacity_) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= capacity_) return write_through(bytes);
  pending_.append(bytes);
  return {};
}

Expected<void> FdOutputStream::flush() {
  // A moved-from string is valid but unspecified, hence the clear.
  std::string bytes = std::move(pending_);
  pending_.clear();
  return write_through(bytes);
}

Expected<void> FdOutputStream::write_through(std::string_view bytes) {
  // Counted before the write: a failed write may have passed some bytes.
  written_ += bytes.size();
  return write_all(fd_, bytes);
}

}  // namespace syntria::runtime
