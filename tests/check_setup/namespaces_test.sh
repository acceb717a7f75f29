#!/usr/bin/env bash
# What the test command says before its peers start when the machine
# refuses a namespace its tests make: root's mount and network namespaces
# (as root, or through sudo for a user), and a user's own user namespace,
# which a chroot refuses; root needs no user namespace. The kernel's
# answers are played by an unshare, and the user by an id, of the test's.
# Usage: namespaces_test.sh <scripts/check-support/namespaces.bash>
set -uo pipefail
# shellcheck source=scripts/check-support/namespaces.bash
. "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/unshare" <<'FAKE'
#!/bin/sh
# Refuses the kinds named in $REFUSED (root, user) as the kernel would.
case " $* " in *" --user "*) kind=user ;; *) kind=root ;; esac
case " $REFUSED " in *" $kind "*) echo "unshare: unshare failed: Operation not permitted" >&2; exit 1 ;; esac
exit 0
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/bin/sh
case "$1" in -u) echo "$AS_UID" ;; -un) echo "$AS_NAME" ;; *) exit 1 ;; esac
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin"/*
failures=0
# user id | refused kinds | status | the words' first line begins
cases=(
  "0|none|0|"
  "1000|none|0|"
  "0|user|0|"
  "0|root|1|the test command makes mount and network namespaces"
  "1000|root|1|the test command makes mount and network namespaces"
  "1000|user|1|the tests of a full disk, of read-only files and of a private network make a user namespace as dev"
  "1000|root user|1|the test command makes mount and network namespaces"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r uid refused expected_status expected_words <<<"$entry"
  said=$(PATH="$work/bin:$PATH" AS_UID=$uid AS_NAME=dev REFUSED=$refused namespaces_refused)
  status=$?
  first=$(head -1 <<<"$said")
  if [ "$status" != "$expected_status" ]; then
    echo "FAIL [$entry]: status $status"
    failures=$((failures + 1))
  elif [ -z "$expected_words" ] && [ -n "$said" ]; then
    echo "FAIL [$entry]: said \"$said\" where nothing is refused"
    failures=$((failures + 1))
  elif [ -n "$expected_words" ] && { [[ $first != "$expected_words"* ]] || [[ $said != *"Operation not permitted"* ]] ||
    [ "$(wc -l <<<"$said")" -ne 2 ]; }; then
    echo "FAIL [$entry]: said \"$said\""
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "namespaces: each refused namespace is said in words with the kernel's answer and what the run needs"
exit $((failures > 0))
