# Sanitized builds.
#
# SYNTRIA_SANITIZE compiles and links everything (the grammars and the
# tree-sitter core included) with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the process. The vptr check
# stays off: the shipped V8 library has no RTTI for the classes we derive
# from it.
#
# SYNTRIA_FUZZ (clang only, implies SYNTRIA_SANITIZE) also instruments the
# code for libFuzzer's coverage feedback and builds one fuzz target per
# packages/<name>/tests/fuzz/*.cpp (see cmake/package.cmake). The GoogleTest
# suites are built too, so one sanitized build serves both the fuzz targets
# and the sanitized run of the suite.
option(SYNTRIA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(SYNTRIA_FUZZ "Build the libFuzzer targets (clang; implies SYNTRIA_SANITIZE)" OFF)

if(SYNTRIA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SYNTRIA_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  set(SYNTRIA_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(SYNTRIA_SANITIZE)
  set(_sanitizers -fsanitize=address,undefined -fno-sanitize=vptr)
  add_compile_options(${_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(${_sanitizers})
endif()
