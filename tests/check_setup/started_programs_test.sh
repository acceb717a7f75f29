#!/usr/bin/env bash
# Two programs of a "package" run when the setup check looks: a service
# that keeps running and a mailer that ends before the check judges (as a
# mail a package's install sent is delivered and its process ends). Only
# the service is judged started; a program of the package that no process
# runs is not seen at all.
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
[ "$failures" -eq 0 ] && echo "started programs: the service alone is judged started"
exit $((failures > 0))
