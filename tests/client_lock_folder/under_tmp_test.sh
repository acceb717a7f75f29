#!/usr/bin/env bash
# The lock folder's test run from a checkout and a build folder under /tmp,
# which its fresh /tmp hides, on paths with a space: the source and build
# folders are mounted there, in a mount namespace of this test's own, and
# the test runs from them as a clone under /tmp runs it. The folders they
# were built in stay too, where the tests find their fixtures.
# Usage: under_tmp_test.sh <client_lock_folder_test.sh> <vontrel> <accounting_access_tests> <free-port.bash>
#        <source folder> <build folder>
set -uo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root, to mount the checkout under /tmp in a namespace of its own" \
    "(scripts/check-network-lab runs it as root)"
  exit 77
fi
source_folder=$(realpath "$5")
build_folder=$(realpath "$6")
# mapped <path> <from> <to>: the path's place under <to> when it is in <from>.
mapped() { echo "$3${1#"$2"}"; }
mapped_all() {
  case "$1/" in
    "$build_folder/"*) mapped "$1" "$build_folder" "$place/build folder" ;;
    "$source_folder/"*) mapped "$1" "$source_folder" "$place/source folder" ;;
    *) echo "$1" ;;
  esac
}
# In the run's temporary folder where that lies under /tmp, where the run
# judges what a killed test left.
parent=/tmp
case "${TMPDIR:-}" in /tmp/?*) parent=${TMPDIR%/} ;; esac
place=$(mktemp -d "$parent/vontrel-lock-clone.XXXXXX")
chmod 0755 "$place"
trap 'rmdir "$place/build folder" "$place/source folder" "$place"' EXIT
mkdir "$place/build folder" "$place/source folder"
script=$(mapped_all "$(realpath "$1")")
program=$(mapped_all "$(realpath "$2")")
access_tests=$(mapped_all "$(realpath "$3")")
free_port=$(mapped_all "$(realpath "$4")")
# shellcheck disable=SC2016 # expanded by the shell in the namespace
unshare --mount --propagation private bash -c '
  mount --bind "$1" "$3/source folder" && mount --bind "$2" "$3/build folder" || exit 1
  cd "$3/build folder/tests/client_lock_folder" || exit 1
  shift 3
  exec bash "$@"' bash "$source_folder" "$build_folder" "$place" \
  "$script" "$program" "$access_tests" "$free_port" "$place/source folder" "$place/build folder" \
  "$source_folder" "$build_folder"
