# Compiling in batches (CMake's unity build): the files of one target read the same heavy
# headers and instantiate the same templates, which a batch does once. Names private to a
# file (anonymous namespaces, file-scope using-directives, macros) must differ within a
# target. -DTARNWICK_UNITY=OFF builds one object per file everywhere.
option(TARNWICK_UNITY "Compile the application's and the tests' files in batches" ON)
set(TARNWICK_UNITY_BATCH 8 CACHE STRING "Files per batch")
# Each batch of a test program instantiates the test framework's and the application's
# templates anew, so fewer, larger batches cost less compile time in all.
set(TARNWICK_TEST_UNITY_BATCH 16 CACHE STRING "Files per batch in the test programs")
# tw_unity(<target> [<files per batch>])
function(tw_unity target)
  set(batch ${TARNWICK_UNITY_BATCH})
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  if(TARNWICK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # In a batch every file is an included one, where g++ takes a file's own
    # anonymous-namespace types for ones a header would give every includer.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # g++ 12 inlines more across a batch and then sees uninitialised reads inside
    # std::optional<std::string> assignments that are not there.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
endfunction()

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
  # Packages whose files share private names: dravlin's models (kFields, P, the codecs),
  # service_ipc's mutexes.
  if(NOT name MATCHES "^(dravlin|service_ipc)$")
    tw_unity(tw_${name})
  endif()
  if(name STREQUAL "base")
    tw_precompile(tw_base ${TW_APP_PCH_HEADERS})
    # GIO's flags bring -pthread to some modules; the shared set needs the same on all.
    if(TARNWICK_PCH)
      target_compile_options(tw_base PUBLIC -pthread)
    endif()
  else()
    tw_precompile_from(tw_${name} tw_base)
  endif()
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

# Precompiled headers: the standard library, fmt, nlohmann-json and Asio's coroutine and
# executor headers, which most files read, parsed once. GCC takes a set only under the
# flags and the optimisation level it was built with (-Winvalid-pch tells when they
# differ), so there are three: the application's modules and the packages of libs/ share
# tw_base's; the test programs of libs/ share tw_testsupport_libs's, with GoogleTest; those
# of the application share tw_testsupport's, which adds what the application's headers
# bring (nlohmann-json, more of Asio). -DTARNWICK_PCH=OFF builds without.
option(TARNWICK_PCH "Build with precompiled headers" ON)
set(TW_APP_PCH_HEADERS <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable>
                       <cstdint> <cstring> <deque> <expected> <filesystem> <fstream> <functional>
                       <map> <memory> <mutex> <optional> <set> <shared_mutex> <span> <string>
                       <string_view> <thread> <unordered_map> <unordered_set> <utility> <variant>
                       <vector> <fmt/format.h> <nlohmann/json.hpp> <boost/asio/awaitable.hpp>
                       <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
                       <boost/asio/io_context.hpp> <boost/asio/strand.hpp>
                       <boost/asio/use_awaitable.hpp>
                       <boost/asio/experimental/awaitable_operators.hpp>
                       <boost/asio/as_tuple.hpp> <boost/asio/any_io_executor.hpp>)
set(TW_TEST_PCH_HEADERS <algorithm> <chrono> <expected> <filesystem> <functional> <map> <memory>
                        <mutex> <optional> <string> <string_view> <vector> <fmt/format.h>
                        <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
                        <boost/asio/use_awaitable.hpp> <gtest/gtest.h> <gmock/gmock.h>)
set(TW_APP_TEST_PCH_HEADERS ${TW_TEST_PCH_HEADERS} <array> <atomic> <condition_variable> <cstdlib>
                            <cstring> <deque> <fstream> <future> <set> <shared_mutex> <span>
                            <thread> <unordered_map> <unordered_set> <utility> <variant>
                            <nlohmann/json.hpp> <boost/asio/io_context.hpp>
                            <boost/asio/strand.hpp> <boost/asio/detached.hpp>
                            <boost/asio/as_tuple.hpp>
                            <boost/asio/experimental/awaitable_operators.hpp>
                            <boost/asio/ip/tcp.hpp>)
# tw_precompile(<target> <headers>...)
function(tw_precompile target)
  if(TARNWICK_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
# tw_precompile_from(<target> <holder>): the precompiled headers of <holder>, whose compile
# flags <target> shares.
function(tw_precompile_from target holder)
  if(TARNWICK_PCH)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endif()
endfunction()

# Parts of the program loaded on first use (platform/modules.hpp): shared objects written
# beside the executable, exporting their entry alone. They are built from their own sources
# and header-only code of the application, so they share no state with the program but
# what it hands them. tw_loaded_module(<name> FILE <file> SOURCES <files>... LIBS <targets>...)
# The targets of all modules are listed in the global property TW_LOADED_MODULES.
function(tw_loaded_module name)
  cmake_parse_arguments(ARG "" "FILE" "SOURCES;LIBS" ${ARGN})
  set(t tw_loaded_${name})
  add_library(${t} MODULE ${ARG_SOURCES})
  get_filename_component(stem ${ARG_FILE} NAME_WE)
  set_target_properties(${t} PROPERTIES PREFIX "" OUTPUT_NAME ${stem} SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/libs/base/include
                                          ${CMAKE_BINARY_DIR}/libs/base/generated)
  # Everything it needs is named at link time: a symbol left for the program to supply
  # would tie the module to one program's internals.
  target_link_options(${t} PRIVATE -Wl,--no-undefined)
  target_link_libraries(${t} PRIVATE ${ARG_LIBS} fmt::fmt Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TW_LOADED_MODULES ${t})
endfunction()

# A program that links the application loads its modules from its own folder, so a folder
# of such programs other than the executable's gets links to the modules; call this in
# the directory that adds the program. tw_carry_modules(<target>)
function(tw_carry_modules target)
  string(MAKE_C_IDENTIFIER "${CMAKE_CURRENT_BINARY_DIR}" id)
  set(links tw_modules_${id})
  if(NOT TARGET ${links})
    get_property(mods GLOBAL PROPERTY TW_LOADED_MODULES)
    set(outs "")
    foreach(m IN LISTS mods)
      get_target_property(stem ${m} OUTPUT_NAME)
      set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}.so)
      add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${m}> ${out}
        DEPENDS ${m} VERBATIM)
      list(APPEND outs ${out})
    endforeach()
    add_custom_target(${links} DEPENDS ${outs})
  endif()
  add_dependencies(${target} ${links})
endfunction()
