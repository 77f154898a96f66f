// The request loop in its two modes, and the process entry around it.
#include "runtime/serve.h"

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <unistd.h>

#include "base/unicode.h"
#include "base/utf8.h"
#include "main/stdio.h"
#include "runtime/commands.h"
#include "runtime/protocol.h"

namespace syntria::runtime {
namespace {

constexpr std::string_view kPersistentOption = "--persistent";

// The output buffer of single mode. Small pieces of an answer collect in it
// and reach the stream when it fills or is flushed.
constexpr std::size_t kSingleModeBuffer = 1024;

ServiceError failure(std::string text) { return ServiceError{std::move(text), {}}; }

// The answer to a request that ran out of memory; without `id` for a line
// that could not be held or read in memory.
Response out_of_memory_response(std::optional<std::string> id = std::nullopt) {
  return Response{std::move(id), ErrorBody{std::string(kOutOfMemoryText)}};
}

// Removes the line feed that ends a line and then, only then, one carriage
// return before it.
void strip_line_end(std::string& line) {
  if (line.empty() || line.back() != '\n') return;
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The output buffer of a streamed answer in line mode: the records of many
// small files go out together in writes of about this size.
constexpr std::size_t kStreamedAnswerBuffer = std::size_t{64} << 10;

Expected<void, ServiceError> write_line(int out_fd, const Response& response, size_t* written);

// The failure that ends the service when an answer ran out of memory after
// part of it was written: the rest of its line cannot be made.
constexpr std::string_view kOutOfMemoryMidAnswer = "out of memory while writing an answer";

// Writes a streamed answer and its line feed while its data is produced.
// When the answer runs out of memory before any of it reached the output,
// the out-of-memory answer is written in its place.
Expected<void, ServiceError> write_streamed_line(int out_fd, const Response& response,
                                                 size_t* written) {
  FdOutputStream out(out_fd, kStreamedAnswerBuffer);
  Expected<void> w;
  try {
    w = write_response(out, response);
    if (w) w = out.write("\n");
    if (w) w = out.flush();
  } catch (const std::bad_alloc&) {
    if (out.bytes_written() > 0) return unexpected(failure(std::string(kOutOfMemoryMidAnswer)));
    return write_line(out_fd, out_of_memory_response(response.id), written);
  }
  if (written != nullptr) *written = out.bytes_accepted();
  if (!w) return unexpected(failure(std::move(w).error()));
  return {};
}

// Writes the response and its line feed; `written`, when given, receives
// the number of bytes.
Expected<void, ServiceError> write_line(int out_fd, const Response& response,
                                        size_t* written) {
  if (std::holds_alternative<StreamedSuccess>(response.body)) {
    return write_streamed_line(out_fd, response, written);
  }
  std::string bytes;
  try {
    bytes = response_to_bytes(response);
    bytes += '\n';
  } catch (const std::bad_alloc&) {
    // Nothing of the answer was written: the out-of-memory answer, which
    // is small, takes its place.
    bytes = response_to_bytes(out_of_memory_response(response.id));
    bytes += '\n';
  }
  if (written != nullptr) *written = bytes.size();
  if (auto r = write_all(out_fd, bytes); !r) return unexpected(failure(std::move(r).error()));
  return {};
}

// Answers from this size on are followed by handing the allocator's free
// memory back to the system; small answers leave little to give back.
constexpr size_t kReleaseMemoryAfterBytes = size_t{8} << 20;

Expected<void, ServiceError> serve_lines(int in_fd, int out_fd) {
  LineReader reader(in_fd);
  for (;;) {
    Expected<std::optional<std::string>> next = std::optional<std::string>();
    try {
      next = reader.next_line();
    } catch (const std::bad_alloc&) {
      // A line too long to hold in memory: its bytes so far are released,
      // the rest is passed over, and it is answered like a request that ran
      // out of memory (without id: none could be read).
      if (auto skipped = reader.skip_line(); !skipped) return unexpected(failure(std::move(skipped).error()));
      if (auto w = write_line(out_fd, out_of_memory_response(), nullptr); !w) return w;
      continue;
    }
    if (!next) return unexpected(failure(std::move(next).error()));
    if (!*next) return {};
    std::string line = std::move(**next);
    if (!is_valid_utf8(line)) return unexpected(failure(std::string(kInvalidUtf8Text)));
    strip_line_end(line);
    if (is_blank_line(line)) continue;

    std::optional<Expected<RequestWrapper, json::ReadError>> read;
    try {
      read.emplace(parse_request_line(line));
    } catch (const std::bad_alloc&) {
      line = std::string();
      if (auto w = write_line(out_fd, out_of_memory_response(), nullptr); !w) return w;
      continue;
    }
    Expected<RequestWrapper, json::ReadError>& wrapper = *read;
    if (!wrapper) {
      if (auto w = write_line(out_fd, malformed_request_response(wrapper.error()), nullptr); !w) return w;
      continue;
    }
    if (std::holds_alternative<Shutdown>(wrapper->request)) {
      return write_line(out_fd, Response{std::move(wrapper->id), Success{shutdown_data()}}, nullptr);
    }
    std::optional<std::string> id = std::move(wrapper->id);
    size_t written = 0;
    {
      ResponseBody body = handle_request(std::move(wrapper->request));
      if (auto w = write_line(out_fd, Response{std::move(id), std::move(body)}, &written); !w) {
        return w;
      }
    }
    // The allocator keeps the memory of a large answer's records for later
    // allocations; a service that waits between requests gives it back.
    if (written >= kReleaseMemoryAfterBytes) ::malloc_trim(0);
  }
}

Expected<void, ServiceError> serve_single(int in_fd, int out_fd) {
  auto input = read_all(in_fd);
  if (!input) return unexpected(failure(std::move(input).error()));
  if (!is_valid_utf8(*input)) return unexpected(failure(std::string(kInvalidUtf8Text)));

  FdOutputStream out(out_fd, kSingleModeBuffer);
  auto wrapper = parse_request_line(*input);
  if (!wrapper) {
    if (auto w = write_response(out, malformed_request_response(wrapper.error())); !w) {
      return unexpected(failure(std::move(w).error()));
    }
    // Flushed as the process ends; a failure here is not reported.
    (void)out.flush();
    return {};
  }
  std::optional<std::string> id = std::move(wrapper->id);
  ResponseBody body = handle_request(std::move(wrapper->request));
  Response response{std::move(id), std::move(body)};
  Expected<void> w;
  try {
    w = write_response(out, response);
  } catch (const std::bad_alloc&) {
    if (out.bytes_written() > 0) return unexpected(failure(std::string(kOutOfMemoryMidAnswer)));
    // What was buffered of the answer is dropped with the stream.
    FdOutputStream fresh(out_fd, kSingleModeBuffer);
    w = write_response(fresh, out_of_memory_response(std::move(response.id)));
    if (w) w = fresh.flush();
    if (!w) return unexpected(failure(std::move(w).error()));
    return {};
  }
  if (!w) return unexpected(failure(std::move(w).error()));
  if (auto f = out.flush(); !f) return unexpected(failure(std::move(f).error()));
  return {};
}

// Opens each closed standard stream on the null device, so that no file
// the service opens later takes its number: standard input then reads as
// empty, standard error swallows what is written, and standard output,
// opened for reading only, fails every write as the closed stream would
// ("Bad file descriptor"), so that the first answer ends the service with
// that error instead of vanishing.
void reopen_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

ServeMode serve_mode_from_arguments(std::span<const std::string_view> arguments) {
  for (std::string_view argument : arguments) {
    if (argument == kPersistentOption) return ServeMode::Line;
  }
  return ServeMode::Single;
}

std::string ServiceError::report() const {
  std::string out = "Error: " + text + "\n";
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    out += causes.size() == 1 ? "    " : "    " + std::to_string(i) + ": ";
    out += causes[i] + "\n";
  }
  return out;
}

bool is_blank_line(std::string_view s) { return is_all_white_space(s); }

Expected<void, ServiceError> serve_requests(std::span<const std::string_view> arguments,
                                            int in_fd, int out_fd) {
  if (serve_mode_from_arguments(arguments) == ServeMode::Line) return serve_lines(in_fd, out_fd);
  return serve_single(in_fd, out_fd);
}

int run_service_process(int argc, char** argv) {
  reopen_closed_standard_streams();
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  auto served = serve_requests(arguments, STDIN_FILENO, STDOUT_FILENO);
  if (!served) {
    (void)write_all(STDERR_FILENO, served.error().report());
    return 1;
  }
  return 0;
}

}  // namespace syntria::runtime
