#include "base/os_error.h"

#include <cstring>

namespace syntria {

std::string os_error_description(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer;
  // unlike strerror it shares no state between threads.
  return std::string(::strerror_r(error_number, buffer, sizeof buffer));
}

std::string os_error_text(int error_number) {
  return os_error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace syntria
