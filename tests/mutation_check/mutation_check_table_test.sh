#!/usr/bin/env bash
# The mutation check's table against the tree, then against a copy of the
# tree (links to its files) that lacks one file the table names: the check of
# the table and a run of that fault must both fail, naming the file, and the
# run must build nothing.
# Usage: mutation_check_table_test.sh <source folder> [python3]
set -uo pipefail
source_dir=$1
python=${2:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$python" "$source_dir/scripts/mutation-check" --check-table >"$work/tree.out" 2>&1 ||
  fail "the table names what the tree does not hold: $(cat "$work/tree.out")"

# The copy, and the first fault's file taken out of it.
mkdir -p "$work/copy/scripts"
cp "$source_dir/scripts/mutation-check" "$work/copy/scripts/"
cp -rs "$source_dir/src" "$work/copy/src"
read -r name file _ < <("$python" "$source_dir/scripts/mutation-check" --list)
if [ -z "$file" ] || [ ! -L "$work/copy/$file" ]; then fail "the table's first fault names no file of the tree: $file"; fi
rm -f "$work/copy/$file"

if "$python" "$work/copy/scripts/mutation-check" --check-table >"$work/check.out" 2>&1; then
  fail "the check of the table passed without $file"
fi
grep -qF "$name: no file $file" "$work/check.out" || fail "the check of the table did not name $file: $(cat "$work/check.out")"

BUILD_DIR="$work/build" "$python" "$work/copy/scripts/mutation-check" "$name" >"$work/run.out" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "a run of $name passed without $file"
grep -qF "no file $file" "$work/run.out" || fail "a run of $name did not name $file: $(cat "$work/run.out")"
[ ! -e "$work/build/mutation-logs" ] || fail "a run of $name went on to build without $file"

[ "$failures" -eq 0 ] && echo "mutation check table: all cases passed"
exit $((failures > 0))
