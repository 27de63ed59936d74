# tw_library(<name> [DEPS <targets>...])
# Builds libs/<name>: sources from src/, public headers from include/.
# The target is tw_<name>, with the alias tarnwick::<name>.
function(tw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(tw_${name} STATIC ${srcs})
  add_library(tarnwick::${name} ALIAS tw_${name})
  target_include_directories(tw_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(tw_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TW_ALL_LIBS tw_${name})
endfunction()

# Extra link dependencies of one module of src/ (platform, utils, ..., lib), collected from
# cmake/deps/*.cmake before src/ is configured: tw_module_link(<module> <targets>...)
function(tw_module_link module)
  set_property(GLOBAL APPEND PROPERTY TW_MODULE_LINKS_${module} ${ARGN})
endfunction()

# Extra test-only link dependencies: tw_test_link(<targets>...)
function(tw_test_link)
  set_property(GLOBAL APPEND PROPERTY TW_TEST_EXTRA_LINKS ${ARGN})
endfunction()

# Precompiled headers for the test programs: GoogleTest, the standard library, fmt and
# Asio's coroutine headers, which every test file reads, parsed once for all of them. (Not
# for the libraries: with debug information each header set is 120 MB on disk, and there
# the time goes into code generation rather than parsing.)
option(TARNWICK_PCH "Build the tests with precompiled headers" ON)
set(TW_PCH_HEADERS <algorithm> <chrono> <expected> <filesystem> <functional> <map> <memory>
                   <mutex> <optional> <string> <string_view> <vector> <fmt/format.h>
                   <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
                   <boost/asio/use_awaitable.hpp> <gtest/gtest.h> <gmock/gmock.h>)
# tw_precompile(<target>)
function(tw_precompile target)
  if(TARNWICK_PCH)
    target_precompile_headers(${target} PRIVATE ${TW_PCH_HEADERS})
  endif()
endfunction()
# tw_precompile_from(<target> <holder>): the precompiled headers of <holder>, whose compile
# flags <target> shares (-Winvalid-pch tells when it does not).
function(tw_precompile_from target holder)
  if(TARNWICK_PCH)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endif()
endfunction()
