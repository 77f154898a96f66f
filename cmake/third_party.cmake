# The tree-sitter core, the grammars and V8. None of these sources is part of
# the repository: scripts/setup fetches them under deps/.

set(TS_LIB ${SYNTRIA_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib)
add_library(tree_sitter_core STATIC ${TS_LIB}/src/lib.c)
target_include_directories(tree_sitter_core SYSTEM PUBLIC ${TS_LIB}/include PRIVATE ${TS_LIB}/src)
target_compile_definitions(tree_sitter_core PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_compile_options(tree_sitter_core PRIVATE -O2 -w)
set_target_properties(tree_sitter_core PROPERTIES POSITION_INDEPENDENT_CODE ON)

# One object library per grammar, each compiling only against its own src/
# (the grammars ship different parser.h versions).
include(${CMAKE_SOURCE_DIR}/cmake/grammars.cmake)
# Grammars whose generated lexer the optimiser labours over once the
# sanitizer checks are in it: Swift's parser.c takes over two minutes under
# clang -O2 with ASan and UBSan (five seconds at -O0), where no other grammar
# takes fifteen seconds. Sanitized builds compile these unoptimised: the
# checks are the same, the parse loop in the tree-sitter core stays
# optimised, and the other grammars keep -O2 so that sanitized parsing (and
# fuzzing) stays fast.
set(SYNTRIA_GRAMMARS_UNOPTIMISED_WHEN_SANITIZED swift)

set(SYNTRIA_GRAMMAR_OBJECTS)
set(SYNTRIA_GRAMMAR_SYMBOLS)
list(LENGTH SYNTRIA_GRAMMARS _n)
math(EXPR _last "${_n} - 1")
foreach(i RANGE 0 ${_last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET SYNTRIA_GRAMMARS ${i} _name)
  list(GET SYNTRIA_GRAMMARS ${j} _dir)
  list(GET SYNTRIA_GRAMMARS ${k} _symbol)
  set(_src ${SYNTRIA_NODE_MODULES}/${_dir})
  set(_files ${_src}/parser.c)
  # A grammar whose scanner needs a guard is built through our wrapper, which
  # includes the scanner source itself.
  set(_guard ${CMAKE_SOURCE_DIR}/cmake/grammar_guards/${_name}_scanner.c)
  if(EXISTS ${_guard})
    list(APPEND _files ${_guard})
  elseif(EXISTS ${_src}/scanner.c)
    list(APPEND _files ${_src}/scanner.c)
  endif()
  add_library(grammar_${_name} OBJECT ${_files})
  target_include_directories(grammar_${_name} PRIVATE ${_src})
  target_compile_options(grammar_${_name} PRIVATE -O2 -w -fPIC)
  set(_parser_options)
  if(SYNTRIA_SANITIZE AND _name IN_LIST SYNTRIA_GRAMMARS_UNOPTIMISED_WHEN_SANITIZED)
    list(APPEND _parser_options -O0)
  endif()
  if(SYNTRIA_FUZZ)
    # The generated parse tables and lexer give the fuzzer no useful
    # coverage, and instrumenting every comparison of the lexer makes each
    # parse many times slower; the scanners stay instrumented.
    list(APPEND _parser_options
      -fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table)
  endif()
  if(_parser_options)
    set_source_files_properties(${_src}/parser.c PROPERTIES COMPILE_OPTIONS "${_parser_options}")
  endif()
  list(APPEND SYNTRIA_GRAMMAR_OBJECTS $<TARGET_OBJECTS:grammar_${_name}>)
  list(APPEND SYNTRIA_GRAMMAR_SYMBOLS ${_symbol})
endforeach()
add_library(syntria_grammars STATIC ${SYNTRIA_GRAMMAR_OBJECTS})
set_target_properties(syntria_grammars PROPERTIES LINKER_LANGUAGE C)

# V8 10.2, unpacked from Debian's libnode108/libnode-dev into deps/v8.
set(SYNTRIA_V8_ROOT ${CMAKE_SOURCE_DIR}/deps/v8/usr)
if(NOT EXISTS ${SYNTRIA_V8_ROOT}/include/node/v8-version.h)
  message(FATAL_ERROR "deps/v8 is missing: run scripts/setup (or make setup)")
endif()
file(STRINGS ${SYNTRIA_V8_ROOT}/include/node/v8-version.h _v8_version REGEX "define V8_(MAJOR|MINOR)_VERSION")
if(NOT _v8_version MATCHES "MAJOR_VERSION 10;.*MINOR_VERSION 2$")
  message(FATAL_ERROR "deps/v8 holds another V8 than 10.2: ${_v8_version}")
endif()
add_library(v8 SHARED IMPORTED GLOBAL)
set_target_properties(v8 PROPERTIES
  IMPORTED_LOCATION ${SYNTRIA_V8_ROOT}/lib/x86_64-linux-gnu/libnode.so.108
  INTERFACE_INCLUDE_DIRECTORIES ${SYNTRIA_V8_ROOT}/include/node)
add_library(syntria::v8 ALIAS v8)
# Executables that load V8 find the unpacked library through their rpath.
set(SYNTRIA_V8_RPATH ${SYNTRIA_V8_ROOT}/lib/x86_64-linux-gnu)
