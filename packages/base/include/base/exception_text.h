// The text of a caught C++ exception, for code that must turn exceptions
// into error values at a boundary they may not cross (threads, the script
// engine's frames).
#pragma once

#include <exception>
#include <string>

namespace syntria {

// What `failure` says: what() of a std::exception, "unknown exception" for
// anything else (and for a null pointer).
std::string exception_text(std::exception_ptr failure);

}  // namespace syntria
