#!/usr/bin/env bash
# The run command started from a shop's folder outside the checkout: the
# program starts in that folder with the arguments as given, so a relative
# database folder is created there and nothing in the checkout; the build
# still runs in the checkout. Without a display the program creates the
# folder, says it cannot open the display and ends with 101, so no window is
# needed.
# Usage: run_command_test.sh <scripts/run> <built vontrel>
set -uo pipefail
run_script=$1
program=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A stand-in checkout with the real run command; its setup does nothing and
# the cmake on the path records where it ran; the build folder holds the
# built program.
checkout=$work/checkout
mkdir -p "$checkout/scripts" "$work/bin" "$work/build/src/app" "$work/till" "$work/home" "$work/runtime"
chmod 0700 "$work/runtime"
cp "$run_script" "$checkout/scripts/run"
printf '#!/bin/sh\n' >"$checkout/scripts/setup"
# shellcheck disable=SC2016 # the stand-in expands it when it runs
printf '#!/bin/sh\necho "$PWD" >>"%s"\n' "$work/cmake-folders" >"$work/bin/cmake"
chmod +x "$checkout/scripts/setup" "$work/bin/cmake"
ln -s "$program" "$work/build/src/app/vontrel"
checkout_before=$(cd "$checkout" && find . | sort)

failures=0
fail() { echo "FAIL [$1]: $2" >&2; failures=$((failures + 1)); }

# case name | arguments (one a line) | the database folder it must create
cases=(
  "relative folder|shop|$work/till/shop"
  "nested relative folder with a space|sub/my shop|$work/till/sub/my shop"
  "absolute folder|$work/elsewhere/shop|$work/elsewhere/shop"
  "no folder: the default one|--self-kiosk|$work/home/lumacrest/vontrel7"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name argument expected <<<"$entry"
  rm -f "$work/cmake-folders"
  status=0
  (cd "$work/till" &&
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PATH="$work/bin:$PATH" \
      VONTREL_BUILD_DIR="$work/build" bash ../checkout/scripts/run "$argument") >"$work/output" 2>&1 || status=$?
  [ "$status" = 101 ] || fail "$name" "exit status $status, not 101: $(cat "$work/output")"
  grep -qx 'error while running deskshell application: cannot open the display' "$work/output" ||
    fail "$name" "no display error: $(cat "$work/output")"
  [ -d "$expected" ] || fail "$name" "$expected was not created"
  [ "$(cat "$work/cmake-folders" 2>/dev/null)" = "$(printf '%s\n%s' "$checkout" "$checkout")" ] ||
    fail "$name" "the build did not run in the checkout: $(cat "$work/cmake-folders" 2>/dev/null)"
  [ "$(cd "$checkout" && find . | sort)" = "$checkout_before" ] ||
    fail "$name" "the checkout changed: $(cd "$checkout" && find . | sort)"
done

[ "$failures" -eq 0 ] || exit 1
echo "run command: ${#cases[@]} cases started the program in the caller's folder"
