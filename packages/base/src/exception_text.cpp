/*
 * Rethrows the stored exception to reach its what() text, and gives one fixed text for non-std
 * exceptions and null.
 */
#include "base/exception_text.h"

namespace syntria {

std::string exception_text(std::exception_ptr failure) {
  if (!failure) return "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace syntria
