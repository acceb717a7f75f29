#!/usr/bin/env bash
# Two programs of a "package" run when the setup check looks: a service
# that keeps running and a mailer that ends before the check judges (as a
# mail a package's install sent is delivered and its process ends). Only
# the service is judged started; a program of the package that no process
# runs is not seen at all, nor one that only shares the service's path.
# Usage: started_programs_test.sh <scripts/check-support/started_programs.bash>
set -uo pipefail
# shellcheck source=scripts/check-support/started_programs.bash
. "$1"
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
for program in service mailer idle; do cp /bin/sleep "$work/$program"; done
"$work/service" 600 &
pids+=($!)
"$work/mailer" 600 &
mailer=$!
pids+=("$mailer")
# Both run their programs before the check looks.
for _ in $(seq 1 600); do
  [ "$(readlink "/proc/$mailer/exe" 2>/dev/null)" = "$work/mailer" ] &&
    [ "$(readlink "/proc/${pids[0]}/exe" 2>/dev/null)" = "$work/service" ] && break
  sleep 0.1
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
running=$(processes_running "$work/service" "$work/mailer" "$work/idle")
[ "$(cut -d' ' -f3 <<<"$running" | sort | tr '\n' ' ')" = "$work/mailer $work/service " ] ||
  fail "the look found \"$running\", not the mailer and the service"
kill "$mailer"
wait "$mailer" 2>/dev/null
started=$(still_running_after 5 <<<"$running")
[ "$started" = "$work/service" ] || fail "judged started: \"$started\", not the service alone"

# A process that ends while the look reads: its link no longer reads. Two
# processes in a process folder of the test's own, and a reader whose
# first read fails (whichever process the look reads first): that process
# is left out whole, and the other keeps its own line.
fake=$work/proc
for entry in "100 service" "200 mailer"; do
  read -r pid program <<<"$entry"
  mkdir -p "$fake/$pid"
  ln -s "$work/$program" "$fake/$pid/exe"
  # The start time is the line's 22nd field.
  echo "$pid ($program) S $(seq -s ' ' 4 21) ${pid}7" >"$fake/$pid/stat"
done
cat >"$work/reader" <<READER
#!/bin/sh
if mkdir "$work/first-read" 2>/dev/null; then echo "\$1" >"$work/failed-read"; exit 1; fi
exec readlink "\$1"
READER
chmod +x "$work/reader"
read_whole=$(process_root=$fake exe_link_reader=$work/reader processes_running "$work/service" "$work/mailer")
case "$(cat "$work/failed-read" 2>/dev/null)" in
  "$fake/100/exe") expected="200 2007 $work/mailer" ;;
  "$fake/200/exe") expected="100 1007 $work/service" ;;
  *) expected="(a first read that failed)" ;;
esac
[ "$read_whole" = "$expected" ] || fail "with a link that no longer reads the look found \"$read_whole\", not \"$expected\""

# A process of another root (the machine's, seen from a chroot) whose link
# reads as the service's path but runs another file of that name: it is not
# the service this install started, and only the process that runs the
# service's own file is found.
mkdir -p "$work/elsewhere" "$fake/300"
cp /bin/sleep "$work/elsewhere/service"
ln -s "$work/elsewhere/service" "$fake/300/exe"
echo "300 (service) S $(seq -s ' ' 4 21) 3007" >"$fake/300/stat"
cat >"$work/other-root-reader" <<READER
#!/bin/sh
case "\$1" in */300/exe) echo "$work/service" ;; *) exec readlink "\$1" ;; esac
READER
chmod +x "$work/other-root-reader"
same_path=$(process_root=$fake exe_link_reader=$work/other-root-reader processes_running "$work/service")
[ "$same_path" = "100 1007 $work/service" ] ||
  fail "with another root's file of the service's path the look found \"$same_path\", not the service's own process"

[ "$failures" -eq 0 ] && echo "started programs: the service alone is judged started, a process that ends mid-look is left out whole, and another root's file of the same path is not the service"
exit $((failures > 0))
