#!/usr/bin/env bash
# What a run of the test command left, judged on a /tmp and a home of the
# test's own: what is left in the run's temporary folder, a new Firebird
# lock folder in /tmp whoever owns it or the run's entry in one that was
# there, the X lock and socket of the display the run's server held and of
# a server still running with the run's mark, and a new entry at the top of
# the home or in .config and .local, each new folder once. Not what was
# there before (even when it changed), not the X servers' socket folder
# (/tmp/.X11-unix, whose path every X server shares), not the home's
# .cache, not the named caches nor the folders the run builds in, and never
# what another process of the same user makes in /tmp and the home's .cache
# while the run goes on (a compiler's temporary files, another X server,
# dconf, Mesa).
# Usage: run_leftovers_test.sh <scripts/check-support/run_leftovers.bash>
set -uo pipefail
work=$(mktemp -d)
other_work=
trap '[ -z "$other_work" ] || kill "$other_work" 2>/dev/null; [ -z "${left_server:-}" ] || kill "$left_server" 2>/dev/null
  rm -rf "$work"' EXIT
export leftovers_tmp=$work/tmp leftovers_home=$work/home
export CCACHE_DIR=$work/home/.cache/ccache npm_config_cache=$work/home/.npm
# shellcheck source=scripts/check-support/run_leftovers.bash
. "$1"
run_tmp=$work/tmp/vr.run
mkdir -p "$work/notes" "$leftovers_tmp/before" "$leftovers_tmp/.X11-unix" "$run_tmp" \
  "$leftovers_home"/{.config,.local/share,.npm,checkout/build} "$CCACHE_DIR"
echo setting >"$leftovers_home/.config/tool.conf"
leftovers_kept "$leftovers_home/checkout"
leftovers_start "$work/notes" "$run_tmp"

# Other work of the same user, all the while the run goes on: it writes in
# /tmp and the home's .cache, and its X server takes a display of its own.
(
  for round in $(seq 1 1000); do
    touch "$leftovers_tmp/cc$round.o" "$leftovers_tmp/.X$((round % 5 + 20))-lock"
    mkdir -p "$leftovers_home/.cache/dconf" "$leftovers_home/.cache/mesa_shader_cache" "$leftovers_tmp/tool-$round"
    touch "$leftovers_home/.cache/dconf/user" "$leftovers_home/.cache/mesa_shader_cache/index$round"
    sleep 0.01
  done
) &
other_work=$!
echo $$ >"$leftovers_tmp/.X30-lock"
touch "$leftovers_tmp/.X11-unix/X30"

# What the run does: on its display 7, its X server (which ends with it,
# leaving its lock), and a server it leaves running on display 8.
echo "     4242" >"$leftovers_tmp/.X7-lock"
touch "$leftovers_tmp/.X11-unix/X7"
DISPLAY=:7.0 leftovers_display_note "$work/notes"
env "$leftovers_mark_variable=$work/notes" sleep 600 &
left_server=$!
echo "$left_server" >"$leftovers_tmp/.X8-lock"
mkdir -p "$run_tmp/folder/deeper"
touch "$run_tmp/left.pdf" "$run_tmp/folder/deeper/file" "$leftovers_tmp/before/changed"
mkdir -p "$leftovers_home/.local/share/output_tests/storage"
touch "$leftovers_home/.local/share/output_tests/storage/cookies" "$leftovers_home/left-at-the-top"
echo changed >>"$leftovers_home/.config/tool.conf"
touch "$CCACHE_DIR/object" "$leftovers_home/.npm/package" "$leftovers_home/checkout/build/vontrel"
firebird_owner=
if [ "$(id -u)" -eq 0 ]; then firebird_owner=nobody; fi
mkdir "$leftovers_tmp/firebird"
[ -z "$firebird_owner" ] || chown "$firebird_owner" "$leftovers_tmp/firebird"

sleep 0.2
found=$(leftovers_found "$work/notes")
expected="$leftovers_tmp/.X11-unix/X7
$leftovers_tmp/.X7-lock
$leftovers_tmp/.X8-lock
$leftovers_tmp/firebird
$leftovers_home/.local/share/output_tests
$leftovers_home/left-at-the-top
$run_tmp/folder
$run_tmp/left.pdf"
expected=$(LC_ALL=C sort <<<"$expected")
if [ "$found" != "$expected" ]; then
  echo "FAIL: found
$found
not
$expected"
  exit 1
fi
kill "$other_work" "$left_server" 2>/dev/null
wait 2>/dev/null
other_work=
left_server=
# Another server took the run's display after the run's had gone: its lock
# and socket are its own.
echo "     4343" >"$leftovers_tmp/.X7-lock"
rm -rf "${run_tmp:?}"/* "$leftovers_tmp/.X8-lock"
rm -rf "$leftovers_home/.local/share/output_tests" "$leftovers_home/left-at-the-top"
taken=$(leftovers_found "$work/notes")
if [ "$taken" != "$leftovers_tmp/firebird" ]; then
  echo "FAIL: found \"$taken\" where another server holds the run's display, not the lock folder alone"
  exit 1
fi
# Nothing new: nothing found.
leftovers_start "$work/notes" "$run_tmp"
[ -z "$(leftovers_found "$work/notes")" ] || { echo "FAIL: found entries where nothing changed"; exit 1; }
# The X servers' socket folder, made by the run's server where there was
# none: its fixed path is every X server's, and it may stay.
rm -rf "$leftovers_tmp/.X11-unix"
leftovers_start "$work/notes" "$run_tmp"
mkdir -m 1777 "$leftovers_tmp/.X11-unix"
[ -z "$(leftovers_found "$work/notes")" ] || {
  echo "FAIL: found the X servers' socket folder the run made: $(leftovers_found "$work/notes")"
  exit 1
}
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
fresh_found=$(leftovers_home=$fresh bash -c 'set -euo pipefail; . "$1"; mkdir -p "$2/t"; leftovers_start "$2" "$2/t"; leftovers_found "$2"; echo listed' _ "$1" "$work/fresh-notes")
if [ "$fresh_found" != listed ]; then
  echo "FAIL: a home without .cache, .config and .local fails the listing or finds entries"
  exit 1
fi
# A fresh home where the run makes the compiler cache, and with it .cache,
# where other programs make theirs: nothing there is judged.
made=$work/made-home
mkdir -p "$made" "$work/made-notes/t"
made_found=$(leftovers_home=$made CCACHE_DIR=$made/.cache/ccache bash -c 'set -euo pipefail; . "$1"
  leftovers_start "$2" "$2/t"
  mkdir -p "$3/.cache/ccache/a" "$3/.cache/mesa_shader_cache"; touch "$3/.cache/mesa_shader_cache/index"
  leftovers_found "$2"' _ "$1" "$work/made-notes" "$made")
if [ -n "$made_found" ]; then
  echo "FAIL: in a fresh home with a new compiler cache found \"$made_found\" in the home's .cache"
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
  'set -euo pipefail; . "$1"; mkdir -p "$2/t"; leftovers_start "$2" "$2/t"; leftovers_found "$2"; echo listed' _ "$locked/run_leftovers.bash" \
  "$locked/notes" 2>&1)
chmod 0700 "$locked/tmp/firebird"
if [ "$locked_found" != listed ]; then
  echo "FAIL: a Firebird lock folder the run's user cannot read fails the listing or finds entries: $locked_found"
  exit 1
fi
echo "run leftovers: the run's own leftovers alone are found, each new folder once, beside other work of the same user"
