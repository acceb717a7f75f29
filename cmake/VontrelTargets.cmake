# vontrel_library(<name> [DEPS <targets>...] [EXCLUDE <files>...]
#                 [UNITY | NO_UNITY] [UNITY_EXCLUDE <files>...] [NO_PCH]
#                 [FUZZ_SOURCES <files>...])
#   One static library per folder: every .cpp of the folder except the
#   *_test.cpp files (and the EXCLUDE files, named relative to the folder),
#   target name vontrel_<name>, include root src/. A library of at least
#   VONTREL_UNITY_MIN_FILES files is a unity build unless NO_UNITY says
#   otherwise; UNITY makes a smaller one a unity build as well. NO_PCH: no
#   precompiled header, for sources that use none of its headers: loading
#   it costs each translation unit some seconds (the JSON library's
#   templates are instantiated again in every one), more than a few
#   standard headers take to read.
#   FUZZ_SOURCES: in the fuzz build (VONTREL_FUZZ), the library holds only
#   these files (relative to the folder): those the fuzz targets' links
#   take. That build compiles every file with the sanitizers, and the
#   library's other files would be compiled for nothing. A file the fuzz
#   targets come to need and the list lacks fails their link with its
#   undefined symbols.
# vontrel_tests(<name> [DEPS <targets>...] [LABELS <labels>...]
#               [NO_UNITY] [UNITY_EXCLUDE <files>...])
#   One test executable per library from the folder's *_test.cpp files,
#   registered with CTest through gtest_discover_tests; a unity build unless
#   NO_UNITY says otherwise.
# UNITY_EXCLUDE names files (relative to the folder) that are compiled on
# their own in a unity build: only for a file that cannot share its
# translation unit, e.g. one that defines platform macros before its
# includes.
set(VONTREL_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)

# Unity builds put several source files into one translation unit, so the
# heavy headers (JSON, fmt, GoogleTest) are parsed once per batch instead of
# once per file: the cold build of everything on a small CI machine is the
# limit they serve. Files of one batch share their anonymous namespaces, so
# two helpers of the same name in files of one folder clash: give them
# distinct names or share one. A batch also hides an include that one of
# its files forgot: build with the option off now and then to catch that.
option(VONTREL_UNITY_BUILD "Compile the test executables and the larger libraries as unity builds" ON)
# One batch a target (0: all its files): each batch loads the precompiled
# header and instantiates and compiles the JSON, fmt, test and standard
# templates its files use again: batches of sixteen files took a third
# more processor time where a target had more than sixteen. The
# largest batches (the center agent's library, the local database's
# tests) stay under a minute and 1.7 GB. Two files make a batch: one that
# stands alone pays all of it.
set(VONTREL_UNITY_BATCH 0 CACHE STRING "Source files per unity translation unit (0: all of a target)")
set(VONTREL_UNITY_MIN_FILES 2 CACHE STRING "Source files from which a library is a unity build")

# vontrel_unity(<target> [EXCLUDE <files>...])
#   Makes the target a unity build (when VONTREL_UNITY_BUILD is on); the
#   EXCLUDE files, relative to the current folder, are compiled on their own.
function(vontrel_unity target)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  if(NOT VONTREL_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VONTREL_UNITY_BATCH})
  foreach(excluded IN LISTS ARG_EXCLUDE)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${excluded} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# CI turns warnings into errors so that none comes back; headers of other
# libraries come in as system headers and do not count.
option(VONTREL_WARNINGS_AS_ERRORS "Fail the build on a compiler warning in the project's own code" OFF)

function(vontrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VONTREL_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The heavy headers nearly every file includes, compiled once for all
# libraries and once for all test executables: a precompiled header with
# GoogleTest takes some 15 s of processor time to make, well over a hundred
# times over when each target made its own. The two anchor targets carry
# the definitions that the users of the headers have (fmt's, GoogleTest's),
# so that the compiler accepts their header for every target; -Winvalid-pch
# (an error in CI) reports a target it would not accept it for. The fuzz
# build gives its sanitizers to every target through the global flags, so
# one shared header fits it as well.
set(VONTREL_PCH_HEADERS <nlohmann/json.hpp> <fmt/format.h> <string> <string_view> <vector> <expected> <optional> <map> <memory>)
set(VONTREL_TEST_PCH_HEADERS ${VONTREL_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
option(VONTREL_SHARED_PCH "One precompiled header for all libraries and one for all tests" ON)
if(VONTREL_SHARED_PCH)
  set(anchor ${CMAKE_BINARY_DIR}/vontrel_pch_anchor.cpp)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "// Compiled only to make the shared precompiled header.\n")
  endif()
  add_library(vontrel_pch_library OBJECT ${anchor})
  # -pthread (which defines _REENTRANT) comes with GTK's flags to some
  # targets; every user of a shared header compiles with it.
  target_compile_options(vontrel_pch_library PRIVATE -pthread)
  target_link_libraries(vontrel_pch_library PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(vontrel_pch_library PRIVATE ${VONTREL_PCH_HEADERS})
  if(VONTREL_BUILD_TESTS)
    add_library(vontrel_pch_tests OBJECT ${anchor})
    target_compile_options(vontrel_pch_tests PRIVATE -pthread)
    target_link_libraries(vontrel_pch_tests PRIVATE nlohmann_json::nlohmann_json fmt::fmt GTest::gtest GTest::gmock)
    target_precompile_headers(vontrel_pch_tests PRIVATE ${VONTREL_TEST_PCH_HEADERS})
  endif()
endif()

# vontrel_pch(<target> LIBRARY|TESTS)
#   The precompiled header of a target: the shared one of the libraries or
#   of the tests (with VONTREL_SHARED_PCH off, one of its own of the same
#   headers).
function(vontrel_pch target kind)
  if(kind STREQUAL "TESTS")
    set(headers ${VONTREL_TEST_PCH_HEADERS})
    set(shared vontrel_pch_tests)
  else()
    set(headers ${VONTREL_PCH_HEADERS})
    set(shared vontrel_pch_library)
  endif()
  if(VONTREL_SHARED_PCH)
    target_compile_options(${target} PRIVATE -pthread)
    target_precompile_headers(${target} REUSE_FROM ${shared})
  else()
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# vontrel_test_build(<target> LIBRARY|TESTS [UNITY_EXCLUDE <files>...])
#   A test program or test support library made without vontrel_tests
#   (its own sources, links or test properties) compiles as the tests do:
#   with the shared precompiled header of that kind and as one unity
#   batch. It links the header's libraries, whose definitions the compiler
#   asks of every user of the header.
function(vontrel_test_build target kind)
  cmake_parse_arguments(ARG "" "" "UNITY_EXCLUDE" ${ARGN})
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  if(kind STREQUAL "TESTS")
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  endif()
  vontrel_pch(${target} ${kind})
  vontrel_unity(${target} EXCLUDE ${ARG_UNITY_EXCLUDE})
endfunction()

# vontrel_fuzz_sources(<sources variable> <files>...)
#   Narrows the library's sources to the files named (relative to the
#   current folder); a name that is not one of its sources is an error, so
#   that a renamed or removed file does not leave the list silently short.
function(vontrel_fuzz_sources sources_variable)
  set(kept)
  foreach(file IN LISTS ARGN)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    if(NOT path IN_LIST ${sources_variable})
      message(FATAL_ERROR "FUZZ_SOURCES names ${file}, which is not a source of the library in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND kept ${path})
  endforeach()
  set(${sources_variable} ${kept} PARENT_SCOPE)
endfunction()

function(vontrel_library name)
  cmake_parse_arguments(ARG "UNITY;NO_UNITY;NO_PCH" "" "DEPS;PRIVATE_DEPS;EXCLUDE;UNITY_EXCLUDE;FUZZ_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_fuzz\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(VONTREL_FUZZ AND ARG_FUZZ_SOURCES)
    vontrel_fuzz_sources(sources ${ARG_FUZZ_SOURCES})
  endif()
  add_library(vontrel_${name} STATIC ${sources})
  target_include_directories(vontrel_${name} PUBLIC ${VONTREL_SRC_ROOT})
  target_link_libraries(vontrel_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vontrel_warnings(vontrel_${name})
  if(NOT ARG_NO_PCH)
    vontrel_pch(vontrel_${name} LIBRARY)
  endif()
  list(LENGTH sources source_count)
  if(NOT ARG_NO_UNITY AND (ARG_UNITY OR source_count GREATER_EQUAL VONTREL_UNITY_MIN_FILES))
    vontrel_unity(vontrel_${name} EXCLUDE ${ARG_UNITY_EXCLUDE})
  endif()
endfunction()

function(vontrel_tests name)
  if(NOT VONTREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS;LABELS;UNITY_EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    VONTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VONTREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  vontrel_warnings(${name}_tests)
  vontrel_pch(${name}_tests TESTS)
  if(NOT ARG_NO_UNITY)
    vontrel_unity(${name}_tests EXCLUDE ${ARG_UNITY_EXCLUDE})
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name}_tests
    TEST_PREFIX "${name}."
    TEST_LIST ${name}_TESTS
    DISCOVERY_TIMEOUT 60)
  vontrel_test_labels(${name}_TESTS ${ARG_LABELS})
endfunction()

# vontrel_test_labels(<test list variable> <labels>...)
#   Gives every test that gtest_discover_tests listed in the variable (its
#   TEST_LIST) all the labels. Labels handed to the discovery as PROPERTIES
#   lose every label but the first (the discovery script splits the list
#   into separate arguments), so they are set by a script that CTest runs
#   after the discovered tests are known.
function(vontrel_test_labels list_variable)
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${list_variable}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${list_variable})\n"
    "  set_tests_properties(\${${list_variable}} PROPERTIES LABELS \"${ARGN}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# Adds every leaf folder below the current one that has a CMakeLists.txt,
# skipping those not named in VONTREL_FOLDERS (paths relative to src/ for
# src, and to the source root otherwise) when that list is set.
function(vontrel_add_folders relative_to)
  file(GLOB_RECURSE folder_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT folder_lists)
  foreach(list_file IN LISTS folder_lists)
    get_filename_component(folder ${list_file} DIRECTORY)
    file(RELATIVE_PATH name ${relative_to} ${folder})
    if(VONTREL_FOLDERS AND NOT name IN_LIST VONTREL_FOLDERS)
      continue()
    endif()
    add_subdirectory(${folder})
  endforeach()
endfunction()

# vontrel_node_tests(<prefix> PARSE <name> SOURCES <files...> TESTS <files...>)
#   Front-end scripts tested under node: <prefix>.<name> has node parse every
#   source file, <prefix>.node_tests runs node's own test runner over the
#   test files. Both are unit tests.
function(vontrel_node_tests prefix)
  cmake_parse_arguments(ARG "" "PARSE" "SOURCES;TESTS" ${ARGN})
  find_program(VONTREL_NODE node REQUIRED)
  # Node 18, Debian 12's, gives a module no global `crypto`, which later ones
  # do: where node can leave it out, the tests run without it, as there.
  if(NOT DEFINED VONTREL_NODE_AS_18)
    execute_process(COMMAND ${VONTREL_NODE} --no-experimental-global-webcrypto -e ""
                    RESULT_VARIABLE without_webcrypto OUTPUT_QUIET ERROR_QUIET)
    if(without_webcrypto EQUAL 0)
      set(VONTREL_NODE_AS_18 --no-experimental-global-webcrypto CACHE INTERNAL "node's options that play Node 18")
    else()
      set(VONTREL_NODE_AS_18 "" CACHE INTERNAL "node's options that play Node 18")
    endif()
  endif()
  set(check_commands "")
  foreach(source IN LISTS ARG_SOURCES)
    string(APPEND check_commands "\"${VONTREL_NODE}\" --check \"${source}\" && ")
  endforeach()
  add_test(NAME ${prefix}.${ARG_PARSE} COMMAND sh -c "${check_commands}true")
  add_test(NAME ${prefix}.node_tests COMMAND ${VONTREL_NODE} ${VONTREL_NODE_AS_18} --test ${ARG_TESTS})
  set_tests_properties(${prefix}.${ARG_PARSE} ${prefix}.node_tests PROPERTIES LABELS unit)
endfunction()
