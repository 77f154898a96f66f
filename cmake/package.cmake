# syntria_package(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# Declares one package of packages/<dir>: a static library from every .cpp
# under src/ (except src/main.cpp), its public headers under include/, and,
# when tests/ holds .cpp files, one GoogleTest executable registered with ctest.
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
endfunction()

function(syntria_warnings target)
  get_target_property(_type ${target} TYPE)
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  endif()
endfunction()
