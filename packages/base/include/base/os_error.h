// The operating system's error texts, safe to build on any thread.
#pragma once

#include <string>

namespace syntria {

// The system's description of errno value `error_number`, e.g. "Broken
// pipe"; for an unknown value the system's "Unknown error N".
std::string os_error_description(int error_number);

// The description followed by " (os error N)", e.g. "Broken pipe (os error
// 32)": the form every answer and report of the service uses.
std::string os_error_text(int error_number);

}  // namespace syntria
