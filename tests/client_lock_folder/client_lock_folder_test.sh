#!/usr/bin/env bash
# The program starts (without a display it gets as far as the accounting
# client's set-up, then ends with 101), as root and as another user, and
# the accounting tests' client attaches to the Firebird peer twice; then
# /tmp holds nothing of theirs, no "/tmp/firebird" above all, and a
# Firebird server started as its package's user, with the lock folder it
# takes by default, starts and answers. A lock folder left there by another
# user refuses that server ("operating system directive access failed").
#
# It runs in a mount namespace of its own with a fresh /tmp, so the
# machine's /tmp (and a lock folder already there) is neither seen nor
# touched. What it needs of the machine's /tmp is mounted back at its own
# place in the fresh one: the test's work folder, the program and the tests
# with the source and build folders they read (a checkout under /tmp), and
# the peer's folder for the attaches.
# Usage: client_lock_folder_test.sh <vontrel> <accounting_access_tests> <free-port.bash> <source folder> <build folder>
#        [<further folder to keep>...]
set -uo pipefail
program=$(realpath "$1")
access_tests=$(realpath "$2")
# shellcheck source=scripts/peers/free-port.bash
. "$3"
source_folder=$(realpath "$4")
build_folder=$(realpath "$5")
further_folders=()
for folder in "${@:6}"; do further_folders+=("$(realpath "$folder")"); done

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root, to start the Firebird server as its package's user in a namespace of its own" \
    "(scripts/check-network-lab runs it as root)"
  exit 77
fi
if ! id firebird >/dev/null 2>&1 || [ ! -x /usr/sbin/firebird ]; then
  echo "skipped: needs Debian's Firebird server (/usr/sbin/firebird and its user firebird)"
  exit 77
fi
if [ -z "${VONTREL_LOCK_FOLDER_INSIDE:-}" ]; then
  exec env VONTREL_LOCK_FOLDER_INSIDE=1 unshare --mount --propagation private bash "$0" "$@"
fi

failures=0
fail() { echo "FAIL [$1]: $2" >&2; failures=$((failures + 1)); }
work=$(mktemp -d "$build_folder/lock-folder.XXXXXX")
chmod 0755 "$work"
server_pid=
# The folders mounted back are never removed with the test's: were one
# still mounted in it, removing stays on the test's own file system.
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null
  rm -rf --one-file-system "$work"' EXIT

peer=false
peer_dir=
if [ -n "${VONTREL_FB_TEST_PORT:-}" ] && [ -d "${VONTREL_FB_TEST_DIR:-}" ]; then
  peer=true
  peer_dir=$(realpath "$VONTREL_FB_TEST_DIR")
fi
# kept_or_below <path>: the path is a kept folder or in one.
kept_or_below() {
  local folder
  for folder in ${kept[@]+"${kept[@]}"}; do
    case "$1/" in "$folder/"*) return 0 ;; esac
  done
  return 1
}
# The folders under the machine's /tmp that must stay where they are, the
# outermost of each nest once; every other name in the fresh /tmp
# afterwards was made by what ran here.
kept=()
while read -r folder; do
  case "$folder" in /tmp/*) ;; *) continue ;; esac
  kept_or_below "$folder" || kept+=("$folder")
done < <(printf '%s\n' "$work" "$(dirname "$program")" "$(dirname "$access_tests")" "$source_folder" \
  "$build_folder" ${peer_dir:+"$peer_dir"} ${further_folders[@]+"${further_folders[@]}"} | LC_ALL=C sort -u)
# The fresh /tmp is made beside the work folder with the kept folders in
# it, then moved over the machine's, which takes them along.
fresh=$work/fresh-tmp
mkdir "$fresh"
mount -t tmpfs -o mode=1777 tmpfs "$fresh" || { echo "cannot mount a private /tmp" >&2; exit 1; }
for folder in ${kept[@]+"${kept[@]}"}; do
  mkdir -p "$fresh${folder#/tmp}"
  mount --bind "$folder" "$fresh${folder#/tmp}" || { echo "cannot mount $folder back" >&2; exit 1; }
done
mount --move "$fresh" /tmp || { echo "cannot mount a private /tmp" >&2; exit 1; }
# A temporary folder the caller named may be under the /tmp it no longer sees.
export TMPDIR=/tmp
# kept_or_around <path>: the path is a kept folder, in one or above one.
kept_or_around() {
  local folder
  kept_or_below "$1" && return 0
  for folder in ${kept[@]+"${kept[@]}"}; do
    case "$folder/" in "$1/"*) return 0 ;; esac
  done
  return 1
}
tmp_entries() {
  local pruned=() folder
  for folder in ${kept[@]+"${kept[@]}"}; do pruned+=(-path "$folder" -prune -o); done
  find /tmp -mindepth 1 "${pruned[@]}" -printf '%u:%g %m %p\n' | while read -r owner mode path; do
    kept_or_around "$path" || echo "$path $owner $mode"
  done
}

# The program's start as a user: its own home and runtime folder, no display.
# as_user <name> <command>...: runs it as root, or as that user.
as_user() {
  local user=$1
  shift
  if [ "$user" = root ]; then "$@"; else setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "$@"; fi
}
program_start() {
  local user=$1 status=0
  mkdir -p "$work/$user/home" "$work/$user/runtime"
  chmod 0700 "$work/$user/runtime"
  [ "$user" = root ] || chown -R "$user:" "$work/$user"
  (cd "$work/$user" && as_user "$user" env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/$user/home" \
    XDG_RUNTIME_DIR="$work/$user/runtime" "$program") >"$work/$user.log" 2>&1 || status=$?
  [ "$status" = 101 ] || fail "start as $user" "exit status $status, not 101: $(cat "$work/$user.log")"
  grep -q 'cannot open the display' "$work/$user.log" ||
    fail "start as $user" "it ended before the display: $(cat "$work/$user.log")"
  [ -d "$work/$user/runtime/vontrel/firebird" ] ||
    fail "start as $user" "no lock folder of the client in the program's runtime folder"
  local left
  left=$(tmp_entries)
  [ -z "$left" ] || fail "start as $user" "/tmp holds: $left"
}

# Another user first, where that user can reach the program: a lock folder
# made by root belongs to the server's user, one made by a shop's user
# keeps the server out.
if as_user nobody test -x "$program" 2>/dev/null; then
  program_start nobody
else
  echo "the start as another user is left out: nobody cannot reach $program"
fi
program_start root

# The accounting client's own attaches to the peer.
if [ "$peer" = true ]; then
  if ! "$access_tests" --gtest_filter='ClientSignals.*:RemoteProvider.*' >"$work/attaches.log" 2>&1; then
    fail attaches "the attaches failed: $(cat "$work/attaches.log")"
  fi
  left=$(tmp_entries)
  [ -z "$left" ] || fail attaches "/tmp holds: $left"
elif [ -n "${CI:-}" ]; then
  fail attaches "no Firebird peer (VONTREL_FB_TEST_PORT and VONTREL_FB_TEST_DIR)"
else
  echo "the attaches are left out: no Firebird peer"
fi

# A Firebird server started afterwards, as the package starts it, on a port
# and configuration of its own; its lock folder is the default one. Its
# folder is in the private /tmp, which the server's user reaches wherever
# the test runs (a checkout in root's home is closed to it).
server_root=$(mktemp -d /tmp/server-root.XXXXXX)
chmod 0755 "$server_root"
package_root=/usr/lib/x86_64-linux-gnu/firebird/3.0
for part in firebird.msg intl plugins UDF lib plugins.conf; do
  [ -e "$package_root/$part" ] && ln -sfn "$package_root/$part" "$server_root/$part"
done
port=$(free_port)
printf 'RemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\n' "$port" >"$server_root/firebird.conf"
: >"$server_root/databases.conf"
: >"$server_root/fbtrace.conf"
(cd "$server_root" && exec setpriv --reuid=firebird --regid=firebird --init-groups env -u FIREBIRD_LOCK -u FIREBIRD_TMP \
  FIREBIRD="$server_root" /usr/sbin/firebird) >"$work/server.log" 2>&1 </dev/null &
server_pid=$!
answered=false
# A watchdog only: the server answers, or ends, well before it.
for _ in $(seq 1 1200); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then answered=true; break; fi
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$answered" = true ] || fail "server after" "the server did not start: $(cat "$work/server.log")"
# A server asked to end while it is still settling can stay: asked, given
# a watchdog's while, then ended, so the test never waits on it unbounded.
kill "$server_pid" 2>/dev/null
for _ in $(seq 1 100); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
kill -KILL "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null
server_pid=

[ "$failures" -eq 0 ] || exit 1
echo "client lock folder: the program's start and attaches left /tmp empty, and a Firebird server started after them"
