#!/usr/bin/env bash
# The pcscd check run as root on a build folder of a user who is not root
# (nobody's, with one stand-in MyKad test): afterwards every entry of the
# folder is still the user's, and the user's own ctest runs there.
# Usage: pcscd_check_build_folder_test.sh <scripts/check-pcscd-peer>
set -uo pipefail
check=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the check runs as root (scripts/check-network-lab runs this test as root)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
build=$work/build
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
mkdir "$build" && chown nobody:nogroup "$build"
as_nobody tee "$build/CTestTestfile.cmake" >/dev/null <<'CTEST'
add_test(stand_in_mykad_test "/bin/true")
set_tests_properties(stand_in_mykad_test PROPERTIES LABELS smartcard)
CTEST
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$check" "$build" >"$work/check.out" 2>&1 || fail "the check failed: $(cat "$work/check.out")"
not_theirs=$(find "$build" ! -user nobody -printf '%u %p\n')
[ -z "$not_theirs" ] || fail "the check left entries in the user's build folder not theirs: $not_theirs"
as_nobody ctest --test-dir "$build" >"$work/own.out" 2>&1 ||
  fail "the user's own ctest failed in the build folder after the check: $(cat "$work/own.out")"

[ "$failures" -eq 0 ] && echo "pcscd check on a user's build folder: all cases passed"
exit $((failures > 0))
