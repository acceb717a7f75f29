#!/usr/bin/env bash
# check_shop_opens_test.sh <check script> <C++ compiler> <fixture_objects.sh>
# [python3]: lays out a source tree and a build tree beside it, compiles
# into the build tree openings of SQLite files in every spelling that hid
# one from reading the text (a qualified name, SQLite's other openings, a
# macro, a name joined by the preprocessor, a pointer to the function, an
# inline function of a header, a name reached through an alias, an ATTACH
# or a VACUUM INTO as a literal, put in by fmt and built at run time, in any
# case), openings that say why they may be plain, the accounting server's
# attachment texts, openings of the guarded open's own
# file that do not name the program's VFS, the connection layer that defines the
# opening and a test program's own unit, writes the build's
# compile_commands.json and runs the check on them with the Python given.
# Each line of a spelling that ends in "// reported" must be reported at
# its file and line, and nothing else. Fails naming every opening the check
# missed and everything it reported wrongly.
set -euo pipefail
check=$1
cxx=$2
python=${4:-python3}
# shellcheck source=../check_fixtures/fixture_objects.sh
. "$3"
fixture_files=$(dirname "${BASH_SOURCE[0]}")/files
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
build=$tree/build
cp -r "$fixture_files/src" "$tree/src"
write_rooms "0 | localdb/ | — | SQLite" "1 | feature/ | localdb | SQLite"

add_object "$tree/src/localdb/sqlite.cpp" src/localdb/CMakeFiles/vontrel_localdb.dir/sqlite.cpp.o \
  "$cxx" "$cxx_standard" -O0 -w
feature=src/feature/CMakeFiles/vontrel_feature.dir
for file in "$tree"/src/feature/*.cpp; do
  name=${file##*/}
  [ "$name" != look_at.cpp ] || continue
  add_object "$file" "$feature/$name.o" "$cxx" "$cxx_standard" -O0 -w
done
tests=src/feature/CMakeFiles/feature_tests.dir
add_object "$tree/src/feature/look_at.cpp" "$tests/look_at.cpp.o" "$cxx" "$cxx_standard" -O0 -w
add_link EXECUTABLE src/feature/feature_tests "$tests/look_at.cpp.o" "| /usr/lib/x86_64-linux-gnu/libgtest.a"
write_commands "${commands[@]}"
compile_objects

failures=0
if output=$("$python" "$check" "$tree" "$build" 2>&1); then
  echo "the check passed a tree with plain openings"
  failures=$((failures + 1))
fi
expected=()
while IFS=: read -r file line _; do
  expected+=("${file#"$tree"/}:$line: a plain SQLite open")
done < <(grep -Hn '// reported$' "$tree"/src/feature/*)
while IFS=: read -r file line _; do
  expected+=("${file#"$tree"/}:$line: an opening of the shop's file not through the program's VFS")
done < <(grep -Hn '// reported$' "$tree"/src/localdb/shop_database_open.cpp)
expected+=("$feature/alias.cpp.o: holds vontrel::localdb::Connection::open, named at no place")
for line in "${expected[@]}"; do
  expect_line "$line" "an opening"
done
while IFS= read -r line; do
  known=0
  for wanted in "${expected[@]}"; do [[ $line != *"$wanted"* ]] || known=1; done
  if [ "$known" = 0 ]; then
    echo "reported wrongly: $line"
    failures=$((failures + 1))
  fi
done < <(grep -v '^check-shop-opens: ' <<<"$output")

# The openings marked, the tree passes.
sed -i '/\/\/ reported$/d; /(void)plain;/d; /(void)named;/d' "$tree"/src/localdb/shop_database_open.cpp
rm "$tree"/src/feature/{qualified,sqlite3_open16,sqlite3_open,through_a_macro,pointer,in_a_header,alias,attach}.cpp
kept=()
for command in "${commands[@]}"; do
  [[ $command == *'/qualified.cpp"'* || $command == *'/sqlite3_open16.cpp"'* || $command == *'/sqlite3_open.cpp"'* ||
     $command == *'/through_a_macro.cpp"'* || $command == *'/pointer.cpp"'* || $command == *'/in_a_header.cpp"'* ||
     $command == *'/alias.cpp"'* || $command == *'/attach.cpp"'* ]] || kept+=("$command")
done
write_commands "${kept[@]}"
if ! clean_output=$("$python" "$check" "$tree" "$build" 2>&1); then
  echo "the check failed the marked openings: $clean_output"
  failures=$((failures + 1))
fi
# A build that is not there is a failure, never a pass.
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
echo "every plain opening reported, nothing else"
