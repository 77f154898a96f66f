# Debug information.
#
# SYNTRIA_LINE_TABLES_ONLY keeps only the line tables and function names
# (gcc -g1, clang -gline-tables-only) in place of full debug information:
# enough for backtraces and sanitizer reports, not for reading variables in
# a debugger, and about a quarter less compile time. The generated code is
# the same either way. Sanitized builds, whose reports are read rather than
# stepped through, default to it; CI's plain build turns it on too (see the
# Makefile).
if(SYNTRIA_SANITIZE)
  set(_line_tables_default ON)
else()
  set(_line_tables_default OFF)
endif()
option(SYNTRIA_LINE_TABLES_ONLY "Keep only line tables as debug information"
       ${_line_tables_default})

if(SYNTRIA_LINE_TABLES_ONLY)
  # Compile options follow the build type's flags, so this level replaces
  # the -g of RelWithDebInfo and Debug.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
endif()
