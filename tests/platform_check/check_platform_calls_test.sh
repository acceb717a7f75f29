#!/usr/bin/env bash
# check_platform_calls_test.sh <check script> <C++ compiler> <C compiler>
# <fixture_objects.sh> [python3]: lays out a source tree and a build tree
# beside it, compiles into the build tree every form of operating-system call
# the check must report (in every spelling that hid a call from reading the
# text; the spellings share a few objects, no two of one object calling the
# same function), and objects it must let through, writes the build's
# compile_commands.json and runs the check on them with the Python given.
# Fails naming every call the check missed and everything it reported
# wrongly.
set -euo pipefail
check=$1
cxx=$2
cc=$3
python=${5:-python3}
# shellcheck source=../check_fixtures/fixture_objects.sh
. "$4"
# The C++ the tree holds besides the spellings, as tracked files.
fixture_files=$(dirname "${BASH_SOURCE[0]}")/files
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
build=$tree/build
mkdir -p "$tree/src/feature" "$tree/src/other" "$tree/src/reader" "$tree/src/loop" "$tree/src/platform/core/linux" "$tree/src/platform/asio"
# floor | folder | may link | may use (outside)
write_rooms "0 | platform/core/ | — | GLib" "0 | platform/asio/ | — | Boost" "1 | other/ | platform_core | —" \
  "1 | feature/ | — | fmt" "1 | reader/ | — | —" \
  "1 | loop/ | — | GLib, Boost, SQLite, OpenSSL, libzip, libssh, libcurl, pugixml"

# The spellings, one a file under spellings/ (fixture_objects.sh's
# read_spellings says how each names what the check must report): calls of
# the C library's families and the standard library's file makers; OS work
# (under the C library's other names of the calls too: __open, gsignal);
# through an outside library its room does not list (GLib and GIO, libcurl),
# each naming every function of the library it calls; and the
# operating-system parts of the outside libraries in a room whose row lists
# them (GLib for its main loop, Boost for Asio, SQLite for its databases,
# OpenSSL for TLS, libzip for archives, libssh for SFTP, libcurl for HTTP,
# pugixml for XML), platform calls all the same.
spellings_folder=$(dirname "${BASH_SOURCE[0]}")/spellings
read_spellings "$spellings_folder/feature"
hits=("${spellings[@]}")
read_spellings "$spellings_folder/reader"
outside_hits=("${spellings[@]}")
read_spellings "$spellings_folder/loop"
library_hits=("${spellings[@]}")
cp "$fixture_files/src/feature/in_a_header.hpp" "$tree/src/feature/in_a_header.hpp"

feature=src/feature/CMakeFiles/vontrel_feature.dir
group_spellings "$tree/src/feature" "${hits[@]}"
for g in "${!group_files[@]}"; do
  file=${group_files[$g]##*/}
  if [[ $file == *.c ]]; then
    # shellcheck disable=SC2086 # the flags are words, split on purpose
    add_object "${group_files[$g]}" "$feature/$file.o" "$cc" -O0 -w ${group_flags[$g]}
  else
    # shellcheck disable=SC2086 # the flags are words, split on purpose
    add_object "${group_files[$g]}" "$feature/$file.o" "$cxx" "$cxx_standard" -O0 -w ${group_flags[$g]}
  fi
done

reader=src/reader/CMakeFiles/vontrel_reader.dir
feature_spelling_file=("${spelling_file[@]}")
group_spellings "$tree/src/reader" "${outside_hits[@]}"
# shellcheck disable=SC2034 # read through expect_each's name reference
reader_spelling_file=("${spelling_file[@]}")
for g in "${!group_files[@]}"; do
  # shellcheck disable=SC2086 # the flags are words, split on purpose
  add_object "${group_files[$g]}" "$reader/${group_files[$g]##*/}.o" "$cxx" "$cxx_standard" -O0 -w ${group_flags[$g]}
done
loop=src/loop/CMakeFiles/vontrel_loop.dir
group_spellings "$tree/src/loop" "${library_hits[@]}"
# shellcheck disable=SC2034 # read through expect_each's name reference
loop_spelling_file=("${spelling_file[@]}")
spelling_file=("${feature_spelling_file[@]}")
for g in "${!group_files[@]}"; do
  # shellcheck disable=SC2086 # the flags are words, split on purpose
  add_object "${group_files[$g]}" "$loop/${group_files[$g]##*/}.o" "$cxx" "$cxx_standard" -O0 -w ${group_flags[$g]}
done

# A fortified build turns the call into its checking form (__read_chk).
cp "$fixture_files/src/feature/fortified_read.cpp" "$tree/src/feature/fortified_read.cpp"
add_object "$tree/src/feature/fortified_read.cpp" "$feature/fortified_read.cpp.o" "$cxx" -O2 -D_FORTIFY_SOURCE=2 -w
hits+=("fortified_read.cpp|read||")
spelling_file+=("$tree/src/feature/fortified_read.cpp")

# A unity object: the report names the file of the batch that makes the call.
cp "$fixture_files/src/feature/batched.cpp" "$tree/src/feature/batched.cpp"
cp "$fixture_files/src/feature/batched_clean.cpp" "$tree/src/feature/batched_clean.cpp"
mkdir -p "$build/$feature/Unity"
printf '#include "%s"\n#include "%s"\n' "$tree/src/feature/batched_clean.cpp" "$tree/src/feature/batched.cpp" \
  >"$build/$feature/Unity/unity_0_cxx.cxx"
add_object "$build/$feature/Unity/unity_0_cxx.cxx" "$feature/Unity/unity_0_cxx.cxx.o" "$cxx" -O0 -w

# Code the check must let through: our own types' functions of the same
# names, std::filesystem's paths, listing and reading, reading streams, the
# names in comments and strings, the process's own id, clocks, sleeps,
# threads and stderr.
cp "$fixture_files/src/other/own.cpp" "$tree/src/other/own.cpp"
add_object "$tree/src/other/own.cpp" src/other/CMakeFiles/vontrel_other.dir/own.cpp.o "$cxx" "$cxx_standard" -O0 -w
# A tool that a command of the build runs, and the install does not take,
# may write its files through the standard library.
cp "$fixture_files/src/other/page_maker.cpp" "$tree/src/other/page_maker.cpp"
add_object "$tree/src/other/page_maker.cpp" src/other/CMakeFiles/other_page_maker.dir/page_maker.cpp.o "$cxx" -O0 -w
add_link EXECUTABLE src/other/other_page_maker src/other/CMakeFiles/other_page_maker.dir/page_maker.cpp.o
add_link CUSTOM src/other/page.html src/other/other_page_maker
cp "$fixture_files/src/other/clean.cpp" "$tree/src/other/clean.cpp"
add_object "$tree/src/other/clean.cpp" src/other/CMakeFiles/vontrel_other.dir/clean.cpp.o "$cxx" "$cxx_standard" -O0 -w
# The platform layer may make the calls, tests may, and so may the targets
# the check leaves out.
cp "$fixture_files/src/platform/core/linux/files.cpp" "$tree/src/platform/core/linux/files.cpp"
add_object "$tree/src/platform/core/linux/files.cpp" \
  src/platform/core/CMakeFiles/vontrel_platform_core.dir/linux/files.cpp.o "$cxx" -O0 -w
cp "$fixture_files/src/platform/asio/asio.cpp" "$tree/src/platform/asio/asio.cpp"
add_object "$tree/src/platform/asio/asio.cpp" src/platform/asio/CMakeFiles/vontrel_platform_asio.dir/asio.cpp.o "$cxx" -O0 -w
cp "$fixture_files/src/other/child_test.cpp" "$tree/src/other/child_test.cpp"
# Compiled once: its object stands, copied, for each target the check leaves
# out by how it is built (a test program that links the test support library
# or GoogleTest, a tool only a test waits for, a loadable module that links
# nothing of ours) and outside src/ (tests/ and bench/ build trees, not
# checked); and for a product program named as a test tool might be, which
# is checked.
child=src/other/CMakeFiles/other_tests.dir/child_test.cpp.o
add_object "$tree/src/other/child_test.cpp" "$child" "$cxx" -O0 -w
copies=(tests/support/CMakeFiles/vontrel_testing.dir/child.cpp.o)
for target in other_gtests other_tool other_module; do
  copies+=("src/other/CMakeFiles/$target.dir/child_test.cpp.o")
done
driver=src/feature/CMakeFiles/feature_driver.dir/child_test.cpp.o
copies+=("$driver")
add_link STATIC_LIBRARY tests/support/libvontrel_testing.a tests/support/CMakeFiles/vontrel_testing.dir/child.cpp.o
add_link EXECUTABLE src/other/other_tests "$child" "| tests/support/libvontrel_testing.a || src/other/other_tool"
add_link EXECUTABLE src/other/other_gtests src/other/CMakeFiles/other_gtests.dir/child_test.cpp.o \
  "| /usr/lib/x86_64-linux-gnu/libgtest.a"
add_link EXECUTABLE src/other/other_tool src/other/CMakeFiles/other_tool.dir/child_test.cpp.o
add_link MODULE_LIBRARY src/other/other_module.so src/other/CMakeFiles/other_module.dir/child_test.cpp.o
add_link EXECUTABLE src/feature/feature_driver "$driver" "| src/other/libvontrel_other.a"
# A path into /proc is read from the text, in each spelling.
cp "$fixture_files/src/feature/proc.cpp" "$tree/src/feature/proc.cpp"
cp "$fixture_files/src/feature/proc_joined.cpp" "$tree/src/feature/proc_joined.cpp"
cp "$fixture_files/src/feature/proc_folder.cpp" "$tree/src/feature/proc_folder.cpp"
cp "$fixture_files/src/feature/proc_raw.cpp" "$tree/src/feature/proc_raw.cpp"
cp "$fixture_files/src/feature/sys.cpp" "$tree/src/feature/sys.cpp"
cp "$fixture_files/src/feature/sys_joined.cpp" "$tree/src/feature/sys_joined.cpp"
proc_lines=(proc.cpp:2: proc_joined.cpp:3: proc_folder.cpp:2: proc_raw.cpp:3: sys.cpp:2: sys_joined.cpp:3:)
# SQL text that loads a library, read from the text, in each spelling; and
# text that only names the function.
cp "$fixture_files/src/feature/sql_load.cpp" "$tree/src/feature/sql_load.cpp"
cp "$fixture_files/src/other/sql_text.cpp" "$tree/src/other/sql_text.cpp"
sql_load_lines=(sql_load.cpp:2: sql_load.cpp:3: sql_load.cpp:4: sql_load.cpp:7:)
# An input file stream opened to write, read from the text, in each
# spelling (the mode written in the call, held in a variable, named through
# a stream's class); reading streams and the text that only names the mode
# pass.
cp "$fixture_files/src/feature/ifstream_writing.cpp" "$tree/src/feature/ifstream_writing.cpp"
writing_stream_lines=(ifstream_writing.cpp:5: ifstream_writing.cpp:6: ifstream_writing.cpp:7: ifstream_writing.cpp:8:
  ifstream_writing.cpp:10: ifstream_writing.cpp:11: ifstream_writing.cpp:13: ifstream_writing.cpp:15:
  ifstream_writing.cpp:16:)
# libcurl told to write a file it names (an option no symbol shows), read
# from the text; the options that only read, and the names in comments and
# strings, pass.
cp "$fixture_files/src/feature/curl_files.cpp" "$tree/src/feature/curl_files.cpp"
cp "$fixture_files/src/other/curl_options.cpp" "$tree/src/other/curl_options.cpp"
curl_file_lines=(curl_files.cpp:4: curl_files.cpp:5: curl_files.cpp:6: curl_files.cpp:7:)
printf 'getenv("HOME") "/proc/self"\n' >"$tree/src/other/notes.txt"

write_commands "${commands[@]}"
compile_objects
for copy in "${copies[@]}"; do
  add_object "$tree/src/other/child_test.cpp" "$copy" "$cxx" -O0 -w
  cp "$build/$child" "$build/$copy"
done
write_commands "${commands[@]}"

failures=0
if output=$("$python" "$check" "$tree" "$build" 2>&1); then
  echo "the check passed a tree with operating-system calls"
  failures=$((failures + 1))
fi
# expect_each <spellings> <their files> <declared> <objects' folder> <line of an object and a name...>:
# each spelling's every function reported on its object's line (the command
# given, with the object and the name, prints what the line holds), and the
# names of each object's spellings gathered into the array <declared>.
expect_each() {
  local -n cases=$1 files=$2 names_of=$3
  local folder=$4 i file names name object
  local -a list
  shift 4
  for i in "${!cases[@]}"; do
    IFS='|' read -r file names _ <<<"${cases[$i]}"
    object=$folder/${files[$i]##*/}.o
    IFS=, read -ra list <<<"$names"
    for name in "${list[@]}"; do
      # shellcheck disable=SC2004 # names_of is an associative array, by name reference
      names_of[$object]+="$name"$'\n'
      if [[ $output != *"  $("$@" "$object" "$name")"* ]]; then
        echo "not reported: $name of $file, in ${folder%%/CMakeFiles/*}/${files[$i]##*/}"
        failures=$((failures + 1))
      fi
    done
  done
}
family_line() { printf '%s (vontrel_feature): %s (' "$1" "$2"; }
outside_line() {
  local library=GLib
  [[ $2 != curl_* ]] || library=libcurl
  printf '%s (vontrel_reader): %s, of %s, which reader/ does not list' "$1" "$2" "$library"
}
# Each spelling's every function, in the object that holds it.
declare -A declared=()
expect_each hits spelling_file declared "$feature" family_line
# Nothing an object's spellings do not name: else two spellings of one object
# might make one name, and one of them would be missed unseen.
for object in "${!declared[@]}"; do
  while IFS= read -r name; do
    if [[ $'\n'${declared[$object]} != *$'\n'"$name"$'\n'* ]]; then
      echo "reported, yet named by no spelling of $object: $name"
      failures=$((failures + 1))
    fi
  done < <(grep -F "  $object (vontrel_feature): " <<<"$output" | sed -E 's/^.*\(vontrel_feature\): (.*) \([^()]*\), in .*$/\1/')
done
# Each outside library's every function, in the object that holds it, and
# nothing its spellings do not call.
declare -A called=()
expect_each outside_hits reader_spelling_file called "$reader" outside_line
while IFS= read -r line; do
  object=${line%% (vontrel_reader)*}
  name=${line#*(vontrel_reader): }
  name=${name%%,*}
  if [[ $'\n'${called[$object]-} != *$'\n'"$name"$'\n'* ]]; then
    echo "reported, yet called by no spelling of $object: $name"
    failures=$((failures + 1))
  fi
done < <(grep -F " (vontrel_reader): " <<<"$output" | grep -F " does not list" | sed 's/^ *//')
# Each outside library's operating-system part, in a room that lists the
# library: reported as a platform call, with the part's family.
library_line() {
  local library=GLib
  [[ $2 != boost::* ]] || library=Boost
  printf '%s (vontrel_loop): %s (' "$1" "$2"
}
# shellcheck disable=SC2034 # read through expect_each's name reference
declare -A reached=()
expect_each library_hits loop_spelling_file reached "$loop" library_line
if grep -F " (vontrel_loop): " <<<"$output" | grep -qF "which loop/ does not list"; then
  echo "reported wrongly: a library loop/ lists, as one it does not"
  failures=$((failures + 1))
fi
for name in kill setenv; do
  expect_line "  $driver (feature_driver): $name (" "$name in a product program named as a test tool might be"
done
if ! grep -qF "$feature/Unity/unity_0_cxx.cxx.o (vontrel_feature): fchmod (files), in src/feature/batched.cpp" <<<"$output"; then
  echo "not reported with its file: fchmod in the unity object"
  failures=$((failures + 1))
fi
for line in "${proc_lines[@]}"; do
  if ! grep -qF "src/feature/$line" <<<"$output"; then
    echo "not reported: the /proc path at src/feature/$line"
    failures=$((failures + 1))
  fi
done
for line in "${sql_load_lines[@]}"; do
  if ! grep -qF "src/feature/$line" <<<"$output"; then
    echo "not reported: the load_extension() call in SQL text at src/feature/$line"
    failures=$((failures + 1))
  fi
done
for line in "${writing_stream_lines[@]}"; do
  if ! grep -qF "src/feature/$line" <<<"$output"; then
    echo "not reported: the input file stream opened to write at src/feature/$line"
    failures=$((failures + 1))
  fi
done
for line in "${curl_file_lines[@]}"; do
  if ! grep -qF "src/feature/$line" <<<"$output"; then
    echo "not reported: the libcurl option that writes a file at src/feature/$line"
    failures=$((failures + 1))
  fi
done
findings=$(grep '^  ' <<<"$output" || true)
for wrong in "  src/other/" "  src/platform/" "  tests/support/" batched_clean.cpp; do
  if grep -qF "$wrong" <<<"$findings"; then
    echo "reported wrongly: $(grep -F "$wrong" <<<"$findings")"
    failures=$((failures + 1))
  fi
done

# A tree without such calls passes.
rm "$tree"/src/feature/proc*.cpp "$tree"/src/feature/sys*.cpp "$tree"/src/feature/sql_load.cpp \
  "$tree"/src/feature/ifstream_writing.cpp "$tree"/src/feature/curl_files.cpp
clean=()
for command in "${commands[@]}"; do
  [[ $command == *vontrel_feature.dir* || $command == *vontrel_reader.dir* || $command == *vontrel_loop.dir* ||
     $command == *feature_driver.dir* ]] ||
    clean+=("$command")
done
write_commands "${clean[@]}"
if ! clean_output=$("$python" "$check" "$tree" "$build" 2>&1); then
  echo "the check failed a clean tree: $clean_output"
  failures=$((failures + 1))
fi
# A build that is not there, or not finished, is a failure, never a pass.
rm "$build/src/other/CMakeFiles/vontrel_other.dir/clean.cpp.o"
if unbuilt_output=$("$python" "$check" "$tree" "$build" 2>&1) || ! grep -qF "build the tree first" <<<"$unbuilt_output"; then
  echo "the check passed, or failed for another reason, with an object not built: $unbuilt_output"
  failures=$((failures + 1))
fi
rm "$build/compile_commands.json"
if no_build_output=$("$python" "$check" "$tree" "$build" 2>&1) || ! grep -qF "build first" <<<"$no_build_output"; then
  echo "the check passed, or failed for another reason, without a build: $no_build_output"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "--- the check's output on the tree:"
  echo "$output"
  exit 1
fi
echo "every call reported, nothing else"
