#!/usr/bin/env bash
# check_outside_json_test.sh <check script> <C++ compiler>
# <fixture_objects.sh> [python3]: lays out a source tree and a build tree
# beside it, compiles into the build tree, unoptimised as the test build is,
# every spelling of a JSON parse or a regex match the check must report
# (every form its overview names, each with the forms the report must name,
# so that a form dropped from the check fails here; the spellings share a few
# objects, no two of one object making the same form), and objects it must
# let through, writes the build's compile_commands.json and runs the check on
# them with the Python given. Fails naming every parse the check missed and
# everything it reported wrongly.
set -euo pipefail
check=$1
cxx=$2
python=${4:-python3}
# shellcheck source=../check_fixtures/fixture_objects.sh
. "$3"
# The C++ the tree holds besides the spellings, as tracked files.
fixture_files=$(dirname "${BASH_SOURCE[0]}")/files
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
build=$tree/build
mkdir -p "$tree/src/feature" "$tree/src/codes" "$tree/src/records" "$tree/src/answers" "$tree/include/tinyjson"
# floor | folder | may link | may use (outside)
write_rooms "0 | codes/ | — | nlohmann_json" "0 | records/ | — | Boost, GLib, JavaScriptCore, nlohmann_json" \
  "1 | feature/ | — | Boost, GLib, JavaScriptCore, nlohmann_json" "1 | answers/ | — | nlohmann_json" \
  "2 | linking/ | records | —"

# JavaScriptCore's compiler flags, from the package the build uses.
webkit_flags=$(pkg-config --cflags javascriptcoregtk-4.1)

# The spellings, one a file under spellings/feature/ (fixture_objects.sh's
# read_spellings says how each names the forms the check must name: every
# form its code makes).
read_spellings "$(dirname "${BASH_SOURCE[0]}")/spellings/feature"
hits=("${spellings[@]}")

# JSON read from an answer by a parser the check does not know, in a room
# that lists none: one header-only (a stand-in of the fixture's own include
# folder, which no package of the machine holds), and JavaScriptCore
# evaluating the answer's text. Each is found by the library whose headers
# it read.
cp "$fixture_files/include/tinyjson/tinyjson.hpp" "$tree/include/tinyjson/tinyjson.hpp"
answers=src/answers/CMakeFiles/vontrel_answers.dir
cp "$fixture_files/src/answers/header_only_parser.cpp" "$tree/src/answers/header_only_parser.cpp"
add_object "$tree/src/answers/header_only_parser.cpp" "$answers/header_only_parser.cpp.o" "$cxx" "$cxx_standard" -O0 -w \
  "-I$tree/include"
cp "$fixture_files/src/answers/evaluate.cpp" "$tree/src/answers/evaluate.cpp"
# shellcheck disable=SC2086 # the flags are words, split on purpose
add_object "$tree/src/answers/evaluate.cpp" "$answers/evaluate.cpp.o" "$cxx" "$cxx_standard" -O0 -w $webkit_flags
# A parser copied into the tree, where no target builds from it: into a
# folder that is no room, into the build tree (as configure_file writes
# one), and a room's header read by a room that may not use it. Let through:
# a header of the room itself, one of a room its row may link, and the
# precompiled header CMake writes for a target.
mkdir -p "$tree/src/vendor" "$tree/src/linking" "$build/src/answers/generated" \
  "$build/src/linking/CMakeFiles/vontrel_linking.dir"
cp "$fixture_files/src/vendor/parser.hpp" "$tree/src/vendor/parser.hpp"
cp "$fixture_files/build/src/answers/generated/parser.hpp" "$build/src/answers/generated/parser.hpp"
cp "$fixture_files/src/records/record.hpp" "$tree/src/records/record.hpp"
cp "$fixture_files/src/codes/code.hpp" "$tree/src/codes/code.hpp"
cp "$fixture_files/src/answers/own.hpp" "$tree/src/answers/own.hpp"
cp "$fixture_files/build/src/linking/CMakeFiles/vontrel_linking.dir/cmake_pch.hxx" "$build/src/linking/CMakeFiles/vontrel_linking.dir/cmake_pch.hxx"
cp "$fixture_files/src/answers/copied_parsers.cpp" "$tree/src/answers/copied_parsers.cpp"
add_object "$tree/src/answers/copied_parsers.cpp" "$answers/copied_parsers.cpp.o" "$cxx" "$cxx_standard" -O0 -w "-I$build/src"
cp "$fixture_files/src/linking/linked.cpp" "$tree/src/linking/linked.cpp"
add_object "$tree/src/linking/linked.cpp" src/linking/CMakeFiles/vontrel_linking.dir/linked.cpp.o "$cxx" "$cxx_standard" -O0 -w \
  -include "$build/src/linking/CMakeFiles/vontrel_linking.dir/cmake_pch.hxx"
copied=("$answers/copied_parsers.cpp.o (vontrel_answers): reads src/vendor/parser.hpp, in no room of the table"
  "$answers/copied_parsers.cpp.o (vontrel_answers): reads src/answers/generated/parser.hpp of the build tree, which is no source of vontrel_answers"
  "$answers/copied_parsers.cpp.o (vontrel_answers): reads src/codes/code.hpp, of codes/, which answers/ may not use")

# A parser of a Debian package that no name of the table stands for: its
# headers are neither the standard library's nor a listed library's.
json_glib_flags=$(pkg-config --cflags json-glib-1.0)
cp "$fixture_files/src/answers/unlisted_package.cpp" "$tree/src/answers/unlisted_package.cpp"
# shellcheck disable=SC2086 # the flags are words, split on purpose
add_object "$tree/src/answers/unlisted_package.cpp" "$answers/unlisted_package.cpp.o" "$cxx" "$cxx_standard" -O0 -w \
  $json_glib_flags
unknown_parsers=(
  "$answers/unlisted_package.cpp.o (vontrel_answers): reads /usr/include/json-glib-1.0/* of package libjson-glib-dev, which answers/ does not list"
  "$answers/header_only_parser.cpp.o (vontrel_answers): reads $tree/include/tinyjson/tinyjson.hpp of no package of the machine, which answers/ does not list"
  "$answers/evaluate.cpp.o (vontrel_answers): reads * of JavaScriptCore, which answers/ does not list"
)

feature=src/feature/CMakeFiles/vontrel_feature.dir
group_spellings "$tree/src/feature" "${hits[@]}"
for g in "${!group_files[@]}"; do
  # shellcheck disable=SC2086 # the flags are words, split on purpose
  add_object "${group_files[$g]}" "$feature/${group_files[$g]##*/}.o" "$cxx" "$cxx_standard" -O0 -w ${group_flags[$g]}
done

# A plain parse, compiled once: its object stands, copied, for the allowed
# file in an object of its own (let through), the same file in a unity batch
# (reported, since the batch's other files would be let through with it),
# tests, which may parse what they check (known by how they are built: a
# test program that links the test support library or GoogleTest, a tool
# only a test waits for), and a product program named as a test tool might
# be (reported).
cp "$fixture_files/src/codes/country_codes.cpp" "$tree/src/codes/country_codes.cpp"
parsed=src/codes/CMakeFiles/vontrel_codes.dir/country_codes.cpp.o
add_object "$tree/src/codes/country_codes.cpp" "$parsed" "$cxx" "$cxx_standard" -O0 -w
cp "$fixture_files/src/codes/other_codes.cpp" "$tree/src/codes/other_codes.cpp"
batch=$build/src/codes/CMakeFiles/vontrel_codes_batched.dir/Unity/unity_0_cxx.cxx
mkdir -p "$(dirname "$batch")"
printf '#include "%s"\n#include "%s"\n' "$tree/src/codes/other_codes.cpp" "$tree/src/codes/country_codes.cpp" >"$batch"
cp "$tree/src/codes/country_codes.cpp" "$tree/src/records/reader_test.cpp"
cp "$tree/src/codes/country_codes.cpp" "$tree/src/answers/driver.cpp"
copies=("$batch|src/codes/CMakeFiles/vontrel_codes_batched.dir/Unity/unity_0_cxx.cxx.o")
for target in records_tests records_gtests records_started; do
  copies+=("$tree/src/records/reader_test.cpp|src/records/CMakeFiles/$target.dir/reader_test.cpp.o")
done
driver=src/answers/CMakeFiles/answers_driver.dir/driver.cpp.o
copies+=("$tree/src/answers/driver.cpp|$driver")
add_link STATIC_LIBRARY tests/support/libvontrel_testing.a tests/support/CMakeFiles/vontrel_testing.dir/testing.cpp.o
add_link EXECUTABLE src/records/records_tests src/records/CMakeFiles/records_tests.dir/reader_test.cpp.o \
  "| tests/support/libvontrel_testing.a || src/records/records_started"
add_link EXECUTABLE src/records/records_gtests src/records/CMakeFiles/records_gtests.dir/reader_test.cpp.o \
  "| /usr/lib/x86_64-linux-gnu/libgmock.a"
add_link EXECUTABLE src/records/records_started src/records/CMakeFiles/records_started.dir/reader_test.cpp.o
add_link EXECUTABLE src/answers/answers_driver "$driver" "| src/records/libvontrel_records.a"

# Code the check must let through: values built, written and compared, the
# word "parse" in our own functions, comments and strings.
cp "$fixture_files/src/records/clean.cpp" "$tree/src/records/clean.cpp"
add_object "$tree/src/records/clean.cpp" src/records/CMakeFiles/vontrel_records.dir/clean.cpp.o "$cxx" "$cxx_standard" -O0 -w
# The other libraries' writers: a Boost.JSON value and a property tree
# written out, a JavaScriptCore value and a json-glib node turned into text.
cp "$fixture_files/src/records/clean_writers.cpp" "$tree/src/records/clean_writers.cpp"
# shellcheck disable=SC2086 # the flags are words, split on purpose
add_object "$tree/src/records/clean_writers.cpp" src/records/CMakeFiles/vontrel_records.dir/clean_writers.cpp.o \
  "$cxx" "$cxx_standard" -O0 -w $webkit_flags

# SQLite's JSON functions and operators in the project's SQL text: in the
# strings of a source (plain, raw, one on a later line of its file, one
# whose name is split across two literals side by side) and in an
# SQL file; the file the check names may use the function it names, and
# only that one.
mkdir -p "$tree/db" "$tree/src/roraru_agent"
cp "$fixture_files/src/feature/sql_json.cpp" "$tree/src/feature/sql_json.cpp"
cat >"$tree/db/schema.sql" <<'SQL'
-- A comment may say json_extract(x) and a -> b.
CREATE TABLE notes (text TEXT DEFAULT 'json_valid(x) -> y');
CREATE VIEW totals AS SELECT answer ->> '$.total' AS total, json_type(answer) AS type FROM answers;
SQL
cp "$fixture_files/src/roraru_agent/table_reconcile.cpp" "$tree/src/roraru_agent/table_reconcile.cpp"
sql_hits=("src/feature/sql_json.cpp:2: SQLite json_extract:" "src/feature/sql_json.cpp:4: SQLite json_each:"
  "src/feature/sql_json.cpp:5: SQLite ->>:" "src/feature/sql_json.cpp:5: SQLite ->:" "src/feature/sql_json.cpp:6: SQLite jsonb:"
  "src/feature/sql_json.cpp:6: SQLite json:" "db/schema.sql:3: SQLite ->>:" "db/schema.sql:3: SQLite json_type:"
  "src/feature/sql_json.cpp:7: SQLite json_extract:" "src/roraru_agent/table_reconcile.cpp:2: SQLite json_extract:")
# And in the spellings only the compiled text shows (a name a macro writes,
# quotes or joins), or that SQLite reads as a call though the name is not
# written right before "(" (quoted as an identifier, a comment between, a
# name or its part put in by fmt, a path built in SQL after an arrow): the
# lines that end in "// SQLite <forms>".
cp "$fixture_files/src/feature/sql_spellings.cpp" "$tree/src/feature/sql_spellings.cpp"
add_object "$tree/src/feature/sql_spellings.cpp" "$feature/sql_spellings.cpp.o" "$cxx" "$cxx_standard" -O0 -w
while IFS=: read -r line text; do
  IFS=, read -ra forms <<<"${text##*// SQLite }"
  for form in "${forms[@]}"; do sql_hits+=("src/feature/sql_spellings.cpp:$line: SQLite ${form# }:"); done
done < <(grep -nE '[;"] +// SQLite ' "$tree/src/feature/sql_spellings.cpp")
# Not SQLite's JSON: our own functions of such names, an arrow in a message,
# the names in comments.
cp "$fixture_files/src/records/sql_clean.cpp" "$tree/src/records/sql_clean.cpp"
cp "$fixture_files/src/records/sql_test.cpp" "$tree/src/records/sql_test.cpp"

write_commands "${commands[@]}"
compile_objects
for copy in "${copies[@]}"; do
  add_object "${copy%%|*}" "${copy#*|}" "$cxx" "$cxx_standard" -O0 -w
  cp "$build/$parsed" "$build/${copy#*|}"
done
# The allowed file holding a form it is not allowed (an accept): reported.
accepting=src/codes/CMakeFiles/vontrel_codes_accepting.dir/country_codes.cpp.o
add_object "$tree/src/codes/country_codes.cpp" "$accepting" "$cxx" "$cxx_standard" -O0 -w
for i in "${!hits[@]}"; do
  if [[ ${hits[$i]} == accept.cpp\|* ]]; then cp "$build/$feature/${spelling_file[$i]##*/}.o" "$build/$accepting"; fi
done
write_commands "${commands[@]}"

failures=0
if output=$("$python" "$check" "$tree" "$build" 2>&1); then
  echo "the check passed a tree with JSON parses"
  failures=$((failures + 1))
fi
# Each spelling's every form, on the line of the object that holds it, and no
# form that none of the object's spellings makes: else two spellings of one
# object might make one form, and one of them would be missed unseen.
declare -A declared=()
for i in "${!hits[@]}"; do
  IFS='|' read -r file forms _ <<<"${hits[$i]}"
  source=src/feature/${spelling_file[$i]##*/}
  declared[$source]+=", ${forms//,/, }"
  prefix="  $feature/${source##*/}.o (vontrel_feature), from $source: "
  reported=$(grep -F "$prefix" <<<"$output" || true)
  IFS=, read -ra list <<<"$forms"
  for form in "${list[@]}"; do
    if [[ ", ${reported#"$prefix"}, " != *", $form, "* ]]; then
      echo "not reported: $form of $file, in $source"
      failures=$((failures + 1))
    fi
  done
done
for source in "${!declared[@]}"; do
  prefix="  $feature/${source##*/}.o (vontrel_feature), from $source: "
  reported=$(grep -F "$prefix" <<<"$output" || true)
  IFS=, read -ra list <<<"${reported#"$prefix"}"
  for form in "${list[@]}"; do
    if [[ "${declared[$source]}, " != *", ${form# }, "* ]]; then
      echo "reported, yet made by no spelling of $source: ${form# }"
      failures=$((failures + 1))
    fi
  done
done
if ! grep -qF "unity_0_cxx.cxx.o (vontrel_codes_batched), from src/codes/other_codes.cpp, src/codes/country_codes.cpp: nlohmann parse (compile src/codes/country_codes.cpp outside unity batches)" <<<"$output"; then
  echo "not reported: the allowed file in a unity batch"
  failures=$((failures + 1))
fi
if ! grep -qE "country_codes.cpp.o \(vontrel_codes_accepting\), from src/codes/country_codes.cpp: (.*, )?nlohmann accept" <<<"$output"; then
  echo "not reported: a form the allowed file may not hold"
  failures=$((failures + 1))
fi
reported=$(grep -F "  $answers/" <<<"$output" | sed 's/^  //' || true)
for line in "${unknown_parsers[@]}"; do
  found=0
  # shellcheck disable=SC2053 # the expected line may hold a pattern
  while IFS= read -r entry; do [[ $entry != $line ]] || found=1; done <<<"$reported"
  if [ "$found" = 0 ]; then
    echo "not reported: $line"
    failures=$((failures + 1))
  fi
done
expect_line "  $driver (answers_driver), from src/answers/driver.cpp: nlohmann parse" \
  "the parse in a product program named as a test tool might be"
for line in "${copied[@]}"; do
  expect_line "  $line" "a header no target of the room builds from"
done
if grep -F "  $answers/copied_parsers.cpp.o" <<<"$output" | grep -qF "own.hpp" ||
  grep -qF "vontrel_linking" <<<"$output"; then
  echo "reported wrongly: a header of the room itself, of a room it may link, or a precompiled header"
  failures=$((failures + 1))
fi
sql_reported=$(grep -F ": SQLite " <<<"$output" || true)
for line in "${sql_hits[@]}"; do
  expect_line "  $line" "SQLite's JSON in the project's SQL"
done
if [ "$(wc -l <<<"$sql_reported")" -ne "${#sql_hits[@]}" ] || grep -qF "table_reconcile.cpp:1:" <<<"$sql_reported"; then
  echo "reported wrongly, as SQLite's JSON: $sql_reported"
  failures=$((failures + 1))
fi
findings=$(grep '^  ' <<<"$output" || true)
for wrong in src/records/ vontrel_codes.dir; do
  if grep -qF "$wrong" <<<"$findings"; then
    echo "reported wrongly: $(grep -F "$wrong" <<<"$findings")"
    failures=$((failures + 1))
  fi
done

# A tree without such parses passes.
rm -r "$tree/db" "$tree/src/roraru_agent" "$tree/src/feature/sql_json.cpp" "$tree/src/feature/sql_spellings.cpp"
clean=()
for command in "${commands[@]}"; do
  [[ $command == *vontrel_feature.dir* || $command == *vontrel_codes_batched.dir* ||
     $command == *vontrel_codes_accepting.dir* || $command == *answers* ]] || clean+=("$command")
done
write_commands "${clean[@]}"
if ! clean_output=$("$python" "$check" "$tree" "$build" 2>&1); then
  echo "the check failed a clean tree: $clean_output"
  failures=$((failures + 1))
fi
# A build that is not there, or not finished, is a failure, never a pass.
rm "$build/src/records/CMakeFiles/vontrel_records.dir/clean.cpp.o"
if unbuilt_output=$("$python" "$check" "$tree" "$build" 2>&1) || ! grep -qF "build the tree first" <<<"$unbuilt_output"; then
  echo "the check passed, or failed for another reason, with an object not built: $unbuilt_output"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "--- the check's output on the tree:"
  echo "$output"
  exit 1
fi
echo "every parse reported, nothing else"
