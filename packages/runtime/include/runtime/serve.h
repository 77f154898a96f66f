// The request loop: how the service reads requests from standard input,
// answers them on standard output, and ends.
//
// Single mode (the default): the whole input is one request; its answer is
// written without a line end. Line mode (an argument equal to
// "--persistent"): every input line is one request, answered by one line,
// written and flushed before the next line is read; blank lines are
// skipped; a `shutdown` request is answered and ends the loop.
//
// Requests are handled strictly one after the other on the calling thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace syntria::runtime {

enum class ServeMode { Single, Line };

// Line mode when any argument equals "--persistent" exactly (byte for byte,
// the whole argument); single mode otherwise. Other arguments are ignored.
ServeMode serve_mode_from_arguments(std::span<const std::string_view> arguments);

// A failure that ends the service: its text and, possibly, underlying causes.
struct ServiceError {
  std::string text;
  std::vector<std::string> causes;

  // What the process writes to standard error: "Error: " + text, then, when
  // there are causes, a blank line, "Caused by:" and one indented line per
  // cause; always ending in a line feed.
  std::string report() const;
};

// The failure text of input that is not valid UTF-8.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// Serves requests from in_fd, answering on out_fd, in the mode the
// arguments select. Success for every orderly end (end of input, shutdown,
// the one request of single mode), also after error answers. Fails when the
// input is not valid UTF-8 ("stream did not contain valid UTF-8"), or when
// reading in_fd or writing out_fd fails (the operating system's error text
// with " (os error N)"); answers written before the failure stay written.
Expected<void, ServiceError> serve_requests(std::span<const std::string_view> arguments,
                                            int in_fd, int out_fd);

// Whether s consists only of Unicode White_Space characters (true for the
// empty text). s must be valid UTF-8.
bool is_blank_line(std::string_view s);

// The process entry: opens closed standard streams on the null device,
// ignores the broken-pipe signal, serves standard input and output, prints
// a failure to standard error and returns the exit status: 0 after an
// orderly end, 1 after a failure.
int run_service_process(int argc, char** argv);

}  // namespace syntria::runtime
