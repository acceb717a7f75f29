#!/usr/bin/env bash
# What a run of the test command left in /tmp and the home, judged on a
# /tmp and a home of the test's own: a new entry of the run's user at the
# top of /tmp, and a new entry at the top of the home or in its XDG
# folders, each new folder once, and a new Firebird lock folder in /tmp
# whoever owns it; not what was there before (even when it changed), not
# another user's, not the X servers' socket folder, not the named caches
# nor the folders the run builds in; nor a fresh home's .cache holding a
# named cache alone, nor the Firebird package's own lock folder its
# installation made.
# Usage: run_leftovers_test.sh <scripts/check-support/run_leftovers.bash>
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export leftovers_tmp=$work/tmp leftovers_home=$work/home
export CCACHE_DIR=$work/home/.cache/ccache npm_config_cache=$work/home/.npm
# shellcheck source=scripts/check-support/run_leftovers.bash
. "$1"
mkdir -p "$work/notes" "$leftovers_tmp/before" "$leftovers_home"/{.config,.local/share,.npm,checkout/build} "$CCACHE_DIR"
echo setting >"$leftovers_home/.config/tool.conf"
leftovers_kept "$leftovers_home/checkout"
leftovers_start "$work/notes"

# What the run does.
touch "$leftovers_tmp/left.pdf" "$leftovers_tmp/before/changed"
mkdir "$leftovers_tmp/.X11-unix"
mkdir -p "$leftovers_home/.local/share/output_tests/storage"
touch "$leftovers_home/.local/share/output_tests/storage/cookies" "$leftovers_home/left-at-the-top"
echo changed >>"$leftovers_home/.config/tool.conf"
touch "$CCACHE_DIR/object" "$leftovers_home/.npm/package" "$leftovers_home/checkout/build/vontrel"
firebird_owner=
if [ "$(id -u)" -eq 0 ]; then
  touch "$leftovers_tmp/another-users"
  chown nobody "$leftovers_tmp/another-users"
  firebird_owner=nobody
fi
mkdir "$leftovers_tmp/firebird"
[ -z "$firebird_owner" ] || chown "$firebird_owner" "$leftovers_tmp/firebird"

found=$(leftovers_found "$work/notes")
expected="$leftovers_tmp/firebird
$leftovers_tmp/left.pdf
$leftovers_home/.local/share/output_tests
$leftovers_home/left-at-the-top"
if [ "$found" != "$expected" ]; then
  echo "FAIL: found
$found
not
$expected"
  exit 1
fi
# Nothing new: nothing found.
leftovers_start "$work/notes"
[ -z "$(leftovers_found "$work/notes")" ] || { echo "FAIL: found entries where nothing changed"; exit 1; }
# A fresh home, without the XDG folders, is listed as the test command
# lists it, under errexit: nothing is found, and the listing does not fail.
fresh=$work/fresh-home
mkdir -p "$fresh" "$work/fresh-notes"
fresh_found=$(leftovers_home=$fresh bash -c 'set -euo pipefail; . "$1"; leftovers_start "$2"; leftovers_found "$2"; echo listed' _ "$1" "$work/fresh-notes")
if [ "$fresh_found" != listed ]; then
  echo "FAIL: a home without .cache, .config and .local fails the listing or finds entries"
  exit 1
fi
# A fresh home's .cache made for the compiler's cache alone is no leftover;
# anything else in it is, named below it.
fresh=$work/fresh-cache-home
mkdir -p "$fresh" "$work/fresh-cache-notes"
fresh_found=$(leftovers_home=$fresh CCACHE_DIR=$fresh/.cache/ccache bash -c '
  set -euo pipefail
  . "$1"
  leftovers_start "$2"
  mkdir -p "$leftovers_home/.cache/ccache/0"
  echo "only the compiler cache: [$(leftovers_found "$2")]"
  mkdir -p "$leftovers_home/.cache/mesa_shader_cache/index"
  echo "and a shader cache: [$(leftovers_found "$2")]"' _ "$1" "$work/fresh-cache-notes")
if [ "$fresh_found" != "only the compiler cache: []
and a shader cache: [$fresh/.cache/mesa_shader_cache]" ]; then
  echo "FAIL: a fresh home's .cache is judged by what is in it, found:
$fresh_found"
  exit 1
fi
# The Firebird server package's lock folder, made while the run installs
# its packages: its user's and empty, it is the package's; with a file in
# it, or another owner, it is the run's.
if [ "$(id -u)" -eq 0 ] && id firebird >/dev/null 2>&1; then
  package_cases=(
    "firebird:empty:"
    "firebird:a root file:$leftovers_tmp/firebird"
    "nobody:empty:$leftovers_tmp/firebird"
  )
  for case in "${package_cases[@]}"; do
    IFS=: read -r owner content expected <<<"$case"
    rm -rf "$leftovers_tmp/firebird"
    leftovers_start "$work/notes"
    mkdir "$leftovers_tmp/firebird"
    chown "$owner" "$leftovers_tmp/firebird"
    [ "$content" = empty ] || touch "$leftovers_tmp/firebird/fb_rename_guard"
    leftovers_packages_installed "$work/notes"
    found=$(leftovers_found "$work/notes")
    if [ "$found" != "$expected" ]; then
      echo "FAIL: a lock folder of $owner's, $content, made while the packages installed: found [$found], not [$expected]"
      exit 1
    fi
  done
  rm -rf "$leftovers_tmp/firebird"
fi
echo "run leftovers: the run's new entries alone are found, each new folder once"
