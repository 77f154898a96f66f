/*
 * Pins the exact texts of os_error_text, with its number suffix, and of exception_text for
 * std::exception, non-std and null failures.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "base/exception_text.h"
#include "base/os_error.h"

namespace syntria {
namespace {

TEST(OsErrorText, DescriptionThenNumber) {
  EXPECT_EQ(os_error_description(EPIPE), "Broken pipe");
  EXPECT_EQ(os_error_text(EPIPE), "Broken pipe (os error 32)");
  EXPECT_EQ(os_error_text(EFBIG), "File too large (os error 27)");
}

TEST(ExceptionText, WhatOrUnknown) {
  EXPECT_EQ(exception_text(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  // An int is no std::exception, so it reaches the catch-all branch.
  EXPECT_EQ(exception_text(std::make_exception_ptr(42)), "unknown exception");
  EXPECT_EQ(exception_text(nullptr), "unknown exception");
}

}  // namespace
}  // namespace syntria
