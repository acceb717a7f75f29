#!/usr/bin/env bash
# The run command's build is configured the same whatever the test command
# installed: with mold on the machine, the run command's configuration
# links with the default linker and plain archives, and only the tests'
# (which asks for mold) names mold and thin archives. A build the run
# command made before a test run is then still current after it.
# Usage: run_build_test.sh <source tree>
set -uo pipefail
source_tree=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2" >&2; failures=$((failures + 1)); }

# configure <folder> <arguments>...: the tree configured into the folder.
configure() {
  local folder=$1
  shift
  cmake -S "$source_tree" -B "$folder" -G Ninja "$@" >"$folder.log" 2>&1 ||
    fail "$(basename "$folder")" "cmake failed: $(tail -20 "$folder.log")"
}
# links_with <folder>: "mold" and "thin" for what the folder's build uses.
links_with() {
  grep -q -- '-fuse-ld=mold' "$1/build.ninja" && echo mold
  grep -q -- ' qcST ' "$1/CMakeFiles/rules.ninja" && echo thin
}

# The run command's own configuration (scripts/run).
configure "$work/run" -DCMAKE_BUILD_TYPE=Release -DVONTREL_BUILD_TESTS=OFF
used=$(links_with "$work/run" | tr '\n' ' ')
[ -z "$used" ] || fail run "the run command's build links with: $used"

if command -v mold >/dev/null; then
  configure "$work/tests" -DCMAKE_BUILD_TYPE=Debug -DVONTREL_BUILD_TESTS=OFF -DVONTREL_TEST_LINKER=ON
  used=$(links_with "$work/tests" | tr '\n' ' ')
  [ "$used" = "mold thin " ] || fail tests "the tests' build links with \"$used\", not mold and thin archives"
else
  echo "mold is not installed: the tests' build links as the run command's"
fi

[ "$failures" -eq 0 ] || exit 1
echo "run build: the run command's build links the same with mold installed, the tests' with mold"
