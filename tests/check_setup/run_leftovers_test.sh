#!/usr/bin/env bash
# What a run of the test command left in /tmp and the home, judged on a
# /tmp and a home of the test's own: a new entry of the run's user at the
# top of /tmp, and a new entry at the top of the home or in its XDG
# folders, each new folder once, and a new Firebird lock folder in /tmp
# whoever owns it, or the run's entry in one that was there; not what
# was there before (even when it changed), not
# another user's, not the X servers' socket folder, not the named caches
# nor the folders the run builds in, nor a .cache made for the compiler
# cache alone.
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
# The Firebird lock folder there before the run (the machine's server made
# it): the run's own entry in it is found, another user's (the server's) is
# not.
touch "$leftovers_tmp/firebird/fb_lock_of_the_run"
if [ "$(id -u)" -eq 0 ]; then
  touch "$leftovers_tmp/firebird/fb_lock_of_the_server"
  chown nobody "$leftovers_tmp/firebird/fb_lock_of_the_server"
fi
in_folder=$(leftovers_found "$work/notes")
if [ "$in_folder" != "$leftovers_tmp/firebird/fb_lock_of_the_run" ]; then
  echo "FAIL: in the Firebird lock folder that was there before found \"$in_folder\", not the run's entry alone"
  exit 1
fi
# A fresh home, without the XDG folders, is listed as the test command
# lists it, under errexit: nothing is found, and the listing does not fail.
fresh=$work/fresh-home
mkdir -p "$fresh" "$work/fresh-notes"
fresh_found=$(leftovers_home=$fresh bash -c 'set -euo pipefail; . "$1"; leftovers_start "$2"; leftovers_found "$2"; echo listed' _ "$1" "$work/fresh-notes")
if [ "$fresh_found" != listed ]; then
  echo "FAIL: a home without .cache, .config and .local fails the listing or finds entries"
  exit 1
fi
# A fresh home where the run makes the compiler cache, and with it .cache:
# .cache is no leftover, another cache beside the compiler's is.
made=$work/made-home
mkdir -p "$made" "$work/made-notes"
made_found=$(leftovers_home=$made CCACHE_DIR=$made/.cache/ccache bash -c 'set -euo pipefail; . "$1"; leftovers_start "$2"
  mkdir -p "$3/.cache/ccache/a" "$3/.cache/mesa_shader_cache"; touch "$3/.cache/mesa_shader_cache/index"
  leftovers_found "$2"' _ "$1" "$work/made-notes" "$made")
if [ "$made_found" != "$made/.cache/mesa_shader_cache" ]; then
  echo "FAIL: in a fresh home with a new compiler cache found \"$made_found\", not the other cache alone"
  exit 1
fi
# A Firebird lock folder the run's user cannot read (the server's, 0770),
# listed under errexit as the test command lists it: the listing does not
# fail, and nothing is found. Root reads every folder, so a root run lists
# it as another user.
locked=$work/locked
mkdir -p "$locked/tmp/firebird" "$locked/home" "$locked/notes"
cp "$1" "$locked/run_leftovers.bash"
chmod 0755 "$work" "$locked" "$locked/tmp" "$locked/home"
as_another=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 0700 "$locked/tmp/firebird"
  chown nobody "$locked/notes"
  as_another=(runuser -u nobody --)
else
  chmod 0000 "$locked/tmp/firebird"
fi
# shellcheck disable=SC2016 # the inner shell expands them
locked_found=$("${as_another[@]}" env leftovers_tmp="$locked/tmp" leftovers_home="$locked/home" bash -c \
  'set -euo pipefail; . "$1"; leftovers_start "$2"; leftovers_found "$2"; echo listed' _ "$locked/run_leftovers.bash" \
  "$locked/notes" 2>&1)
chmod 0700 "$locked/tmp/firebird"
if [ "$locked_found" != listed ]; then
  echo "FAIL: a Firebird lock folder the run's user cannot read fails the listing or finds entries: $locked_found"
  exit 1
fi
echo "run leftovers: the run's new entries alone are found, each new folder once, also in a Firebird lock folder that was there"
