# syntria_package(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# Declares one package of packages/<dir>: a static library from every .cpp
# under src/ (except src/main.cpp), its public headers under include/, and,
# when tests/ holds .cpp files, one GoogleTest executable registered with ctest.
# tests/fuzz/ is not part of it: in a SYNTRIA_FUZZ build each
# tests/fuzz/<target>.cpp is a libFuzzer executable fuzz_<target>, and ctest
# runs it over its committed corpus tests/fuzz/corpus/<target>/.
# New files are picked up without editing any CMakeLists.txt.
function(syntria_package)
  cmake_parse_arguments(P "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "/src/main\\.cpp$")
  if(_srcs)
    add_library(${P_NAME} STATIC ${_srcs})
    target_include_directories(${P_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                          PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${P_NAME} PUBLIC ${P_DEPS})
  else()
    add_library(${P_NAME} INTERFACE)
    target_include_directories(${P_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${P_NAME} INTERFACE ${P_DEPS})
  endif()
  syntria_warnings(${P_NAME})

  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER _tests EXCLUDE REGEX "/tests/fuzz/")
  if(_tests)
    add_executable(${P_NAME}_tests ${_tests})
    target_include_directories(${P_NAME}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                      ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${P_NAME}_tests PRIVATE ${P_NAME} ${P_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    set_target_properties(${P_NAME}_tests PROPERTIES BUILD_RPATH "${SYNTRIA_V8_RPATH}")
    target_compile_definitions(${P_NAME}_tests PRIVATE
      SYNTRIA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SYNTRIA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    syntria_warnings(${P_NAME}_tests)
    gtest_discover_tests(${P_NAME}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "SYNTRIA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()

  if(SYNTRIA_FUZZ)
    file(GLOB _fuzz_targets CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*.cpp)
    foreach(_source ${_fuzz_targets})
      get_filename_component(_target ${_source} NAME_WE)
      syntria_fuzz_target(${_target} ${_source} ${P_NAME} ${P_TEST_DEPS})
    endforeach()
  endif()
endfunction()

# One libFuzzer executable fuzz_<name> from <source>, linked with the given
# libraries, and a ctest test that runs it once over every committed input of
# tests/fuzz/corpus/<name>/ (a regression test: a crash or a failed check
# fails it).
function(syntria_fuzz_target name source)
  add_executable(fuzz_${name} ${source})
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                 ${CMAKE_SOURCE_DIR}/packages/base/tests/fuzz)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES BUILD_RPATH "${SYNTRIA_V8_RPATH}"
                                               RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  syntria_warnings(fuzz_${name})
  set(_corpus ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  add_test(NAME fuzz_${name}.corpus
           COMMAND fuzz_${name} -runs=0 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz/${name}- ${_corpus})
endfunction()

function(syntria_warnings target)
  get_target_property(_type ${target} TYPE)
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  endif()
endfunction()
