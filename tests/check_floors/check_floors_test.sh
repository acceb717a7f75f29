#!/usr/bin/env bash
# The floor check against a tiny tree of three libraries (base on floor 0,
# mid on 1 linking base, top on 2 linking mid; top's entry header opens with
# an overview): the clean tree passes, and each case breaks it in one way and
# names the line the check must print. The last cases build the tree with
# CMake and Ninja and break it in ways only the build shows.
# Usage: check_floors_test.sh <scripts/check-floors> [python3]
set -uo pipefail
check=$1
python=${2:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# write_tree <folder>: the clean tree.
write_tree() {
  local root=$1
  mkdir -p "$root/src/base" "$root/src/mid" "$root/src/top"
  cat >"$root/ARCHITECTURE.md" <<'EOF'
# Architecture

A large library's entry header opens with an overview. Entry headers: `top/top.hpp`.

## Libraries, floor by floor

| floor | folder | what it is | may link | may use (outside) |
|---|---|---|---|---|
| 0 | `base/` | the ground | — | — |
| 1 | `mid/` | the middle | base | fmt |
| 2 | `top/` | the roof | everything below but base | — |

## Where things go
EOF
  echo 'vontrel_library(base)' >"$root/src/base/CMakeLists.txt"
  printf '%s\n' 'vontrel_library(mid DEPS vontrel_base fmt::fmt)' \
    'vontrel_tests(mid DEPS vontrel_mid)' >"$root/src/mid/CMakeLists.txt"
  printf '%s\n' '# The roof.' 'vontrel_library(top' '  DEPS vontrel_mid)' \
    'vontrel_tests(top DEPS vontrel_top vontrel_testing)' >"$root/src/top/CMakeLists.txt"
  echo '#pragma once' >"$root/src/base/base.hpp"
  echo '#include "base/base.hpp"' >"$root/src/base/base.cpp"
  echo '#pragma once' >"$root/src/mid/mid.hpp"
  printf '%s\n' '#include "mid/mid.hpp"' '#include "base/base.hpp"' >"$root/src/mid/mid.cpp"
  printf '%s\n' '#include "top/top.hpp"' '#include "mid/mid.hpp"' '#include <vector>' >"$root/src/top/top.cpp"
  # The overview names every file of top but its test.
  printf '%s\n' '#pragma once' '// The roof, in the order data flows through it.' '// Open first: this file.' \
    '//   top (this file), top.cpp, top_parts: the roof and its parts' '//' '// The roof as its users see it.' \
    >"$root/src/top/top.hpp"
  echo '#pragma once' >"$root/src/top/top_parts.hpp"
  # A test may include what the library reaches through its links.
  printf '%s\n' '#include "top/top.hpp"' '#include "base/base.hpp"' '#include "testing/temp_folder.hpp"' \
    >"$root/src/top/top_test.cpp"
}

failures=0
# has_lines <expected lines> <output>: each expected line is a line of the output.
has_lines() {
  local line
  while IFS= read -r line; do
    [ -z "$line" ] || grep -qxF -- "$line" <<<"$2" || return 1
  done <<<"$1"
}
# case <name> <expected status> <expected lines or ""> <commands that break the tree>
case_() {
  local name=$1 status=$2 expected=$3 breakage=$4
  local root="$work/$name"
  write_tree "$root"
  (cd "$root" && eval "$breakage")
  local output got
  output=$("$python" "$check" "$root" 2>&1)
  got=$?
  if [ "$got" != "$status" ]; then
    echo "FAIL $name: status $got, expected $status"; echo "$output"; failures=$((failures + 1)); return
  fi
  if ! has_lines "$expected" "$output"; then
    echo "FAIL $name: no line \"$expected\" in:"; echo "$output"; failures=$((failures + 1)); return
  fi
  if [ -z "$expected" ] && [ -n "$output" ]; then
    echo "FAIL $name: printed"; echo "$output"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

case_ clean 0 "" ":"
case_ link_up 1 "base/: base (floor 0) links mid (floor 1)" \
  "echo 'vontrel_library(base DEPS vontrel_mid)' >src/base/CMakeLists.txt
   sed -i 's/| the ground | — | — |/| the ground | mid | — |/' ARCHITECTURE.md"
case_ link_sideways 1 "top/: top (floor 1) links mid (floor 1)" \
  "sed -i 's/^| 2 | \`top/| 1 | \`top/; s/everything below but base/mid/' ARCHITECTURE.md"
case_ link_up_later_call 1 "base/: base (floor 0) links top (floor 2)" \
  "echo 'target_link_libraries(vontrel_base PRIVATE vontrel_top)' >>src/base/CMakeLists.txt
   sed -i 's/| the ground | — | — |/| the ground | top | — |/' ARCHITECTURE.md"
case_ tests_link_up 1 "mid/: the tests of mid (floor 1) link top (floor 2)" \
  "sed -i 's/vontrel_tests(mid DEPS vontrel_mid)/vontrel_tests(mid DEPS vontrel_mid vontrel_top)/' src/mid/CMakeLists.txt"
case_ include_up 1 "src/base/base.hpp:2: includes top/top.hpp of top (floor 2), which base does not link" \
  "echo '#include \"top/top.hpp\"' >>src/base/base.hpp"
case_ include_through_link 1 "src/top/top.cpp:4: includes base/base.hpp of base (floor 0), which top does not link" \
  "echo '#include \"base/base.hpp\"' >>src/top/top.cpp"
case_ test_include_up 1 "src/mid/mid_test.cpp:1: includes top/top.hpp of top (floor 2), which neither mid nor its tests link" \
  "echo '#include \"top/top.hpp\"' >src/mid/mid_test.cpp"
# A link carried by a target of the library's own (INTERFACE or ALIAS) is the
# library's link; an include in angle brackets or relative to the file's
# folder is an include.
case_ link_through_an_interface_target 1 "base/: base (floor 0) links top (floor 2) through base_extras
src/base/base.cpp:2: includes top/top.hpp of top (floor 2), on or above the floor of base (0)" \
  "printf '%s\n' 'add_library(base_extras INTERFACE)' 'target_link_libraries(base_extras INTERFACE vontrel_top)' \
     'target_link_libraries(vontrel_base PRIVATE base_extras)' >>src/base/CMakeLists.txt
   echo '#include <top/top.hpp>' >>src/base/base.cpp
   sed -i 's/| the ground | — | — |/| the ground | top | — |/' ARCHITECTURE.md"
case_ link_through_an_alias 1 "mid/: mid (floor 1) links top (floor 2) through mid_roof" \
  "printf '%s\n' 'add_library(mid_roof ALIAS vontrel_top)' 'target_link_libraries(vontrel_mid PRIVATE mid_roof)' \
     >>src/mid/CMakeLists.txt"
case_ include_of_a_linked_library_sideways 1 \
  "src/top/top.cpp:4: includes mid/mid.hpp of mid (floor 2), on or above the floor of top (2)" \
  "sed -i 's/^| 1 | \`mid/| 2 | \`mid/; s/everything below but base/mid/' ARCHITECTURE.md
   echo '#include <mid/mid.hpp>' >>src/top/top.cpp"
case_ angle_bracket_include_in_the_text 1 "src/base/base.cpp:2: includes top/top.hpp of top (floor 2), which base does not link" \
  "echo '#include <top/top.hpp>' >>src/base/base.cpp"
case_ relative_include_in_the_text 1 "src/mid/mid.cpp:3: includes top/top.hpp of top (floor 2), which mid does not link" \
  "echo '#include \"../top/top.hpp\"' >>src/mid/mid.cpp"
case_ cell_short 1 "ARCHITECTURE.md: mid/ may link: the table lacks base and lists nothing it does not link" \
  "sed -i 's/| the middle | base | fmt |/| the middle | — | fmt |/' ARCHITECTURE.md"
case_ cell_long 1 "ARCHITECTURE.md: top/ may link: the table lacks nothing and lists base it does not link" \
  "sed -i 's/everything below but base/base, mid/' ARCHITECTURE.md"
case_ row_missing 1 "ARCHITECTURE.md: no row for base/ (vontrel_base)" \
  "sed -i '/the ground/d' ARCHITECTURE.md"
case_ overview_names_a_gone_file 1 "src/top/top.hpp: the overview names top_beams.cpp, which top does not have" \
  "sed -i 's|//   top (this file)|//   top_beams.cpp, top (this file)|' src/top/top.hpp"
case_ overview_leaves_a_file_out 1 "src/top/top.hpp: the overview does not name top_tiles, a file of top" \
  "echo '#pragma once' >src/top/top_tiles.hpp"
case_ overview_leaves_out_a_platform_file 1 "src/top/top.hpp: the overview does not name top_linux, a file of top" \
  "mkdir -p src/top/linux && echo '' >src/top/linux/top_linux.cpp"
case_ overview_past_its_paragraph_does_not_count 1 "src/top/top.hpp: the overview does not name top_parts, a file of top" \
  "sed -i 's|, top_parts: the roof and its parts|: the roof|; s|// The roof as its users see it.|// The roof and top_parts as its users see them.|' src/top/top.hpp"
case_ row_without_library 1 "ARCHITECTURE.md: a row for gone/, which is no library" \
  "sed -i 's/^| 2 | \`top/| 3 | \`gone\/\` | x | — | — |\n| 2 | \`top/' ARCHITECTURE.md"

case_ row_of_four_cells 1 "ARCHITECTURE.md:9: a row of 4 cells, not 5 (floor, folder, what it is, may link, may use outside)" \
  "sed -i 's/| the ground | — | — |/| the ground | — |/' ARCHITECTURE.md"
case_ outside_library_unknown 1 \
  "ARCHITECTURE.md: mid/ may use fmtlib, which is no outside library the checks know (LIBRARIES in scripts/check-support/outside_libraries.py)" \
  "sed -i 's/| the middle | base | fmt |/| the middle | base | fmtlib |/' ARCHITECTURE.md"
# Links named through a variable of the same CMakeLists.txt, in every branch
# of an if(): the reading of the text alone follows them.
case_ links_in_a_variable 0 "" \
  "printf '%s\n' 'set(mid_deps vontrel_base)' 'if(NOT FUZZ)' '  list(APPEND mid_deps fmt::fmt)' 'endif()' \
     'vontrel_library(mid DEPS \${mid_deps})' >src/mid/CMakeLists.txt"
case_ link_up_in_a_variable 1 "base/: base (floor 0) links top (floor 2)" \
  "printf '%s\n' 'set(base_deps)' 'list(APPEND base_deps vontrel_top)' 'vontrel_library(base DEPS \${base_deps})' \
     >src/base/CMakeLists.txt
   sed -i 's/| the ground | — | — |/| the ground | top | — |/' ARCHITECTURE.md"

# A root given as "." or left to the check's own default (the tree the
# script sits in) finds the same includes as a root given whole.
for how in dot default; do
  root="$work/relative_$how"
  write_tree "$root"
  echo '#include "top/top.hpp"' >>"$root/src/base/base.hpp"
  mkdir -p "$root/scripts"
  cp -r "$check" "$(dirname "$check")/check-support" "$root/scripts/"
  if [ "$how" = dot ]; then
    output=$(cd "$root" && "$python" "$check" . 2>&1)
  else
    output=$(cd "$work" && "$python" "$root/scripts/$(basename "$check")" 2>&1)
  fi
  if grep -qxF "src/base/base.hpp:2: includes top/top.hpp of top (floor 2), which base does not link" <<<"$output"; then
    echo "ok   include_up_with_a_${how}_root"
  else
    echo "FAIL include_up_with_a_${how}_root: the include not reported in:"; echo "$output"; failures=$((failures + 1))
  fi
done

case_ entry_header_without_overview 1 \
  "src/top/top.hpp: an entry header without an overview (a first comment paragraph that says \"Open first:\")" \
  "printf '%s\n' '#pragma once' '// The roof.' >src/top/top.hpp"
case_ entry_header_gone 1 "ARCHITECTURE.md: the entry header mid/gone.hpp does not exist" \
  "sed -i 's|Entry headers: \`top/top.hpp\`|Entry headers: \`top/top.hpp\`, \`mid/gone.hpp\`|' ARCHITECTURE.md"

# The built tree: a project whose vontrel_library makes a static library of
# the folder's sources. Each case breaks it, builds it again and restores it.
built="$work/built"
write_tree "$built"
cat >"$built/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.16)
project(floors CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_library(fmt::fmt INTERFACE IMPORTED)
function(vontrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test[.]cpp$")
  add_library(vontrel_${name} STATIC ${sources})
  target_include_directories(vontrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vontrel_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()
function(vontrel_tests)
endfunction()
add_subdirectory(src)
PROJECT
printf 'add_subdirectory(%s)\n' base mid top >"$built/src/CMakeLists.txt"
if ! cmake -S "$built" -B "$built/build" -G Ninja >"$work/configure.log" 2>&1; then
  echo "FAIL the fixture project does not configure:"; cat "$work/configure.log"; exit 1
fi
case_build="$built/build"
# build_case <name> <expected status> <expected lines or ""> (<file> <line added to it>)...
build_case() {
  local name=$1 status=$2 expected=$3
  shift 3
  local -a files=()
  while [ $# -gt 0 ]; do
    files+=("$1")
    cp "$built/$1" "$work/saved.${#files[@]}"
    printf '%s\n' "$2" >>"$built/$1"
    shift 2
  done
  local output got
  if ! output=$(cmake --build "$case_build" 2>&1); then
    echo "FAIL $name: the fixture does not build:"; echo "$output"; failures=$((failures + 1))
  else
    output=$("$python" "$check" "$built" "$case_build" 2>&1)
    got=$?
    if [ "$got" != "$status" ]; then
      echo "FAIL $name: status $got, expected $status"; echo "$output"; failures=$((failures + 1))
    elif ! has_lines "$expected" "$output"; then
      echo "FAIL $name: no line \"$expected\" in:"; echo "$output"; failures=$((failures + 1))
    elif [ -z "$expected" ] && [ -n "$output" ]; then
      echo "FAIL $name: printed"; echo "$output"; failures=$((failures + 1))
    else
      echo "ok   $name"
    fi
  fi
  local n
  for n in "${!files[@]}"; do cp "$work/saved.$((n + 1))" "$built/${files[$n]}"; done
}
build_case built_clean 0 "" src/base/base.cpp ""
build_case angle_bracket_include 1 \
  "src/base/CMakeFiles/vontrel_base.dir/base.cpp.o: the build of base reads src/top/top.hpp of top (floor 2), which base does not link" \
  src/base/base.cpp "#include <top/top.hpp>"
build_case relative_include 1 \
  "src/mid/CMakeFiles/vontrel_mid.dir/mid.cpp.o: the build of mid reads src/top/top.hpp of top (floor 2), which mid does not link" \
  src/mid/mid.cpp '#include "../top/top.hpp"'
build_case link_in_the_top_cmakelists 1 "base/: base (floor 0) links top (floor 2)" \
  src/CMakeLists.txt "target_link_libraries(vontrel_base PRIVATE vontrel_top)"
# An INTERFACE target named through a variable, which reading the text cannot
# follow: CMake's link graph shows the arrow, and the build the header read.
build_case link_through_an_interface_target_in_a_variable 1 \
  "base/: base (floor 0) links top (floor 2) through base_extras
src/base/CMakeFiles/vontrel_base.dir/base.cpp.o: the build of base reads src/top/top.hpp of top (floor 2), on or above the floor of base (0)" \
  src/base/CMakeLists.txt "add_library(base_extras INTERFACE)
target_link_libraries(base_extras INTERFACE vontrel_top)
set(extras base_extras)
target_link_libraries(vontrel_base PRIVATE \${extras})" \
  src/base/base.cpp "#include <top/top.hpp>"

# A function of a higher floor declared by hand and called, with no include
# and no link: the object leaves its name undefined, and only a library its
# room may not use defines it.
build_case hand_declared_function_of_a_higher_floor 1 \
  "src/base/CMakeFiles/vontrel_base.dir/base.cpp.o (vontrel_base): _Z9top_valuev, of top (floor 2), which base (floor 0) may not use" \
  src/base/base.cpp "int top_value();
int base_value() { return top_value(); }" \
  src/top/top.cpp "int top_value() { return 2; }"
# An outside library's header, read by a room whose row does not list it.
curl_header=$(printf '#include <curl/curl.h>\n' | c++ -x c++ -M - | tr -s ' ' '\n' | grep -m1 '/curl/curl[.]h$')
build_case outside_header_not_listed 1 \
  "src/top/CMakeFiles/vontrel_top.dir/top.cpp.o (vontrel_top): reads $curl_header of libcurl, which top/ does not list" \
  src/top/top.cpp "#include <curl/curl.h>"

# The tree built by clang, as the tests' build is. Clang's objects read its
# own headers (stddef.h through <cstddef>), which are the compiler's; and an
# object that takes a precompiled header is listed as reading every header
# the precompiled one was made of, which its own text did not include.
if ! cmake -S "$built" -B "$built/build-clang" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >"$work/configure.log" 2>&1; then
  echo "FAIL the fixture project does not configure with clang:"; cat "$work/configure.log"; exit 1
fi
case_build="$built/build-clang"
build_case clang_own_headers_and_a_precompiled_outside_header 0 "" \
  src/top/CMakeLists.txt "target_precompile_headers(vontrel_top PRIVATE <curl/curl.h>)" \
  src/top/top.cpp "#include <cstddef>
std::size_t top_size() { return sizeof(int); }"
build_case clang_outside_header_beside_a_precompiled_one 1 \
  "src/top/CMakeFiles/vontrel_top.dir/top.cpp.o (vontrel_top): reads $curl_header of libcurl, which top/ does not list" \
  src/top/CMakeLists.txt "target_precompile_headers(vontrel_top PRIVATE <cstddef>)" \
  src/top/top.cpp "#include <curl/curl.h>"
# A header of the precompiled one that the object's own text includes too
# is read by the object, as a GCC build lists it.
build_case clang_precompiled_outside_header_its_own_text_includes 1 \
  "src/top/CMakeFiles/vontrel_top.dir/top.cpp.o (vontrel_top): reads $curl_header of libcurl, which top/ does not list" \
  src/top/CMakeLists.txt "target_precompile_headers(vontrel_top PRIVATE <curl/curl.h>)" \
  src/top/top.cpp "#include <curl/curl.h>"

[ "$failures" = 0 ] || { echo "$failures case(s) failed"; exit 1; }
